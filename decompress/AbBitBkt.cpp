// The discarding ring stream.
#include "decompress/AbBitBkt.h"

#include <algorithm>
#include <cstring>

#include "archive/AbExcept.h"

TAbBitBucketStream::TAbBitBucketStream(std::uint32_t Size)
{
    // The extra 1024 bytes let a seek go back by the full base size, as Seek refuses a distance
    // equal to the ring's.
    const std::uint32_t base = (Size == 4096 || Size == 8192 || Size == 32768) ? Size : 32768;
    FRingSize = base + 1024;
    FRing = std::make_unique<std::uint8_t[]>(FRingSize);
}

std::int64_t TAbBitBucketStream::Write(const void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return Count < 0 ? 0 : Count;
    const auto* p = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t left = Count;
    // Only the last FRingSize bytes can survive; the rest still pass through in ring-sized
    // pieces so that size and positions advance as they would.
    while (left > FRingSize) {
        // With a ring of 5120, a write of 12000 passes on 5120, then 1760, and leaves 5120 for the
        // code below. No piece exceeds the ring, so the call recurses one level deep.
        const std::int64_t piece = std::min<std::int64_t>(FRingSize, left - FRingSize);
        Write(p, piece);
        p += piece;
        left -= piece;
    }
    const auto n = static_cast<std::uint32_t>(left);
    // Fills up to the end of the ring, then wraps the remainder to its start.
    const std::uint32_t first = std::min(n, FRingSize - FTail);
    std::memcpy(FRing.get() + FTail, p, first);
    std::memcpy(FRing.get(), p + first, n - first);
    FTail = (FTail + n) % FRingSize;
    FSize += n;
    // Writing appends at the end wherever a seek had moved the position, and leaves nothing to
    // read until the next seek back.
    FPosition = FSize;
    FReadPos = FTail;
    return Count;
}

std::int64_t TAbBitBucketStream::Read(void* Buffer, std::int64_t Count)
{
    if (Count > FRingSize)
        throw EAbBBSReadTooManyBytes(Count);
    if (Count <= 0)
        return 0;
    // Unread bytes up to the tail, across the wrap if needed: in a ring of 5120, a tail of 100 and
    // a read position of 5000 give 220. A request for more throws instead of returning a short
    // count.
    const std::uint32_t avail = FTail >= FReadPos ? FTail - FReadPos : FRingSize - FReadPos + FTail;
    // A full ring has FReadPos == FTail after a seek back by FRingSize; such a seek is refused,
    // so avail is never ambiguous.
    if (avail < Count)
        throw EAbBBSReadTooManyBytes(Count);
    auto* out = static_cast<std::uint8_t*>(Buffer);
    const auto n = static_cast<std::uint32_t>(Count);
    const std::uint32_t first = std::min(n, FRingSize - FReadPos);
    std::memcpy(out, FRing.get() + FReadPos, first);
    std::memcpy(out + first, FRing.get(), n - first);
    FReadPos = (FReadPos + n) % FRingSize;
    FPosition += n;
    return Count;
}

std::int64_t TAbBitBucketStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    std::int64_t target;
    switch (Origin) {
    case soBeginning: target = Offset; break;
    case soCurrent: target = FPosition + Offset; break;
    case soEnd:
        if (Offset == 0) {
            FPosition = FSize;
            FReadPos = FTail;
            return FSize;
        }
        target = FSize + Offset;
        break;
    default: throw EAbBBSInvalidOrigin();
    }
    if (target > FSize || target <= FSize - FRingSize)
        throw EAbBBSSeekOutsideBuffer();
    FPosition = target;
    // Steps back from the tail by the distance to the end. That distance is below the ring size,
    // so one added ring length undoes the wrap: tail 100, distance 220, ring 5120 gives -120, then
    // 5000.
    std::int64_t read = static_cast<std::int64_t>(FTail) - (FSize - target);
    if (read < 0)
        read += FRingSize;
    FReadPos = static_cast<std::uint32_t>(read);
    return FPosition;
}
