/*
 * Turns a byte stream into bits for the Inflate decoder. Bytes move from the source into a 16 KiB
 * buffer and from there, one at a time, into a 64-bit accumulator whose low end holds the next
 * bit. Reads and peeks first top up the accumulator, which refills the buffer once that is used
 * up. Peeking past the end of the input is tolerated, but consuming past it throws. Closing seeks
 * the source back over what was fetched but not consumed, so the source must be seekable.
 */
#include "decompress/AbDfStrm.h"

#include <cmath>

namespace {
// Zeroed bytes behind the buffer so an 8-byte load near its end stays inside the allocation.
constexpr std::int64_t kSlack = 8;
}  // namespace

TAbDfInBitStream::TAbDfInBitStream(TStream* Stream, TAbReadProgressEvent OnProgress,
                                   std::int64_t InputSize)
    : FStream(Stream)
{
    AbAssert(Stream != nullptr,
             "TAbDfInBitStream.Create: Cannot create a bit stream wrapping a nil stream");
    FBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(BufferSize + kSlack));
    FPos = FEnd = FBuffer.get();
    // Only the low 32 bits of the size count for the percentage.
    const auto size32 = static_cast<std::int32_t>(InputSize);
    // The test for a positive size also keeps the divisor in ibsFillBuffer above zero.
    if (OnProgress && size32 > 0) {
        FOnProgress = std::move(OnProgress);
        FInputSize = size32;
    }
}

TAbDfInBitStream::~TAbDfInBitStream()
{
    try {
        Close();
    } catch (...) {
        // Close() already ran on every normal path; a seek failing during unwinding is dropped.
    }
}

void TAbDfInBitStream::Close()
{
    if (FClosed)
        return;
    // Set before the seek, so that the destructor does not repeat a seek that threw.
    FClosed = true;
    // Whole bytes still in the accumulator were not consumed; a partly used byte was.
    const std::int64_t unread = (FEnd - FPos) + FBitCount / 8;
    // With 3 bytes left in the buffer and 13 bits in the accumulator, this steps back 3 + 13 / 8 =
    // 4 bytes.
    FStream->Seek(FStream->Seek(0, soCurrent) - unread, soBeginning);
}

void TAbDfInBitStream::NoMoreData(const char* where)
{
    throw EAbInternalInflateError(std::string("no more compressed data in stream [") + where + "]");
}

// Moves the unread tail to the front and reads behind it until 8 bytes are there or the source is
// dry. Both pointers are set again, so a caller must not keep an old copy of them.
bool TAbDfInBitStream::ibsFillBuffer()
{
    const std::int64_t kept = FEnd - FPos;
    AbAssert(kept < 8, "TAbDfInBitStream.ibsFillBuffer: the buffer should be almost empty");
    std::uint8_t* base = FBuffer.get();
    std::memmove(base, FPos, static_cast<std::size_t>(kept));
    FPos = base;
    FEnd = base + kept;
    if (FDry)
        return kept > 0;

    std::int64_t delivered = 0;
    for (;;) {
        const std::int64_t got = FStream->Read(FEnd, BufferSize - (FEnd - base));
        if (got <= 0) {
            FDry = true;
            break;
        }
        FEnd += got;
        delivered += got;
        // A source that trickles a few bytes at a time is read again until a word is there.
        if (FEnd - base >= 8)
            break;
    }
    std::memset(FEnd, 0, kSlack);
    if (FEnd == base)
        return false;
    // With an input size of 40000, a first read of 16384 bytes gives 40.96 and reports 41.
    if (delivered > 0 && FOnProgress) {
        FBytesRead += delivered;
        // nearbyint rounds halves to even, like the platform's rounding.
        const double percent = std::nearbyint(static_cast<double>(FBytesRead) * 100.0 /
                                              static_cast<double>(FInputSize));
        FOnProgress(static_cast<std::int32_t>(percent));
    }
    return true;
}

// Adds whole bytes above the bits already held: with 5 bits there and 13 needed, one byte goes in
// at bit 5. On failure the bits gathered so far stay, so a smaller request can still succeed.
bool TAbDfInBitStream::EnsureSlow(unsigned Need)
{
    while (FBitCount < Need) {
        if (FPos == FEnd && !ibsFillBuffer())
            return false;
        if (FPos == FEnd)
            return false;
        FBitBuf |= static_cast<std::uint64_t>(*FPos++) << FBitCount;
        FBitCount += 8;
    }
    return true;
}

std::uint32_t TAbDfInBitStream::PeekBits(int Count)
{
    AbAssert(Count >= 1 && Count <= 32,
             "TAbDfInBitStream.PeekBits: count of bits must be between 1 and 32 inclusive");
    // The result is ignored on purpose: a decoder may peek 15 bits for a code when only 7 are
    // left, and fails only if it then discards more than 7.
    Ensure(static_cast<unsigned>(Count));
    FBitsPeeked = Count;
    return static_cast<std::uint32_t>(FBitBuf) & BitMask[Count];
}

void TAbDfInBitStream::DiscardBits(int Count)
{
    if (Count < 1 || Count > 32)
        throw EAbInternalInflateError(
            "count of bits must be between 1 and 32 inclusive [TAbDfInBitStream.DiscardBits]");
    AbAssert(Count <= FBitsPeeked,
             "TAbDfInBitStream.DiscardBits: discarding more bits than peeked");
    // Each discard needs a new peek before it, as this makes a second one fail the assertion.
    FBitsPeeked = 0;
    const auto n = static_cast<unsigned>(Count);
    if (!Ensure(n))
        NoMoreData("TAbDfInBitStream.DiscardBits");
    FBitBuf >>= n;
    FBitCount -= n;
}

bool TAbDfInBitStream::ReadBit()
{
    if (!Ensure(1))
        NoMoreData("TAbDfInBitStream.ReadBit");
    const bool bit = FBitBuf & 1;
    FBitBuf >>= 1;
    FBitCount -= 1;
    return bit;
}

std::int32_t TAbDfInBitStream::ReadBits(int Count)
{
    if (Count < 1 || Count > 16)
        throw EAbInternalInflateError(
            "count of bits must be between 1 and 16 inclusive [TAbDfInBitStream.ReadBits]");
    const auto n = static_cast<unsigned>(Count);
    if (!Ensure(n))
        NoMoreData("TAbDfInBitStream.ReadBits");
    const auto value = static_cast<std::int32_t>(FBitBuf & BitMask[n]);
    FBitBuf >>= n;
    FBitCount -= n;
    return value;
}

void TAbDfInBitStream::SkipToByteBoundary()
{
    // Bytes enter the accumulator whole, so the remainder is the unread part of the current byte:
    // 21 bits drop 5 and leave two full bytes.
    const unsigned drop = FBitCount % 8;
    FBitBuf >>= drop;
    FBitCount -= drop;
}

// Bytes in the accumulator precede those at FPos, so they go out first: with 24 bits held, a
// request for 10 bytes takes 3 from there and 7 from the buffer. Stale bits above the count must
// be cleared before FPos moves on, or later bytes would be OR-ed into them.
void TAbDfInBitStream::ReadBuffer(void* Buffer, std::int64_t Count)
{
    AbAssert(FBitCount % 8 == 0,
             "TAbDfInBitStream.ReadBuffer. cannot read a buffer unless the stream is byte-aligned");
    auto* out = static_cast<std::uint8_t*>(Buffer);
    while (Count > 0 && FBitCount > 0) {
        *out++ = static_cast<std::uint8_t>(FBitBuf);
        FBitBuf >>= 8;
        FBitCount -= 8;
        --Count;
    }
    if (Count == 0)
        return;
    // The accumulator is empty; what is left above its count are bytes copied below.
    FBitBuf = 0;
    while (Count > 0) {
        if (FPos == FEnd && !ibsFillBuffer())
            NoMoreData("TAbDfInBitStream.ReadBuffer");
        const std::int64_t avail = FEnd - FPos;
        const std::int64_t piece = Count < avail ? Count : avail;
        std::memcpy(out, FPos, static_cast<std::size_t>(piece));
        out += piece;
        FPos += piece;
        Count -= piece;
    }
}
