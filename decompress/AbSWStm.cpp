/*
 * Buffers a growing output in five 8 KB chunks forming a window that ends in the chunk being
 * filled, so recent bytes can be read back from memory. Write appends at the end only; whenever
 * the last chunk fills, SlideWindow sends the oldest one to the target and moves the window on by
 * a chunk. Seek and Read move within that window, and a caller that went back must return to the
 * end before writing again.
 */
#include "decompress/AbSWStm.h"

#include <algorithm>
#include <cstring>

#include "archive/AbConst.h"

namespace {

constexpr std::int32_t MaxPiece = 32768;
constexpr std::int32_t Chunk = TabSlidingWindowStream::ChunkSize;
constexpr int Last = TabSlidingWindowStream::ChunkCount - 1;

[[noreturn]] void Fail(std::int32_t Code)
{
    throw Exception(AbMessageOf(Code));
}

}  // namespace

TabSlidingWindowStream::TabSlidingWindowStream(TStream& Target) : FTarget(Target)
{
    // Until 32768 bytes are written the window also covers positions below 0, and reading those
    // has to give zeros.
    for (auto& chunk : FChunks)
        chunk = std::make_unique<std::uint8_t[]>(Chunk);  // zeroed
    FTarget.SetPosition(0);
}

TabSlidingWindowStream::~TabSlidingWindowStream()
{
    // An exception leaving a destructor would end the program.
    try {
        WriteAll();
    } catch (...) {}
}

std::int64_t TabSlidingWindowStream::Write(const void* Buffer, std::int64_t Count)
{
    if (FWindowStart + FWindowOffset != FSize)
        Fail(AbErrSWSNotEndofStream);
    Count = std::min<std::int64_t>(Count, MaxPiece);
    if (Count <= 0)
        return 0;
    const auto* src = static_cast<const std::uint8_t*>(Buffer);
    auto left = static_cast<std::int32_t>(Count);
    std::int32_t n = std::min(left, Chunk - FChunkOffset);
    std::memcpy(FChunks[Last].get() + FChunkOffset, src, static_cast<std::size_t>(n));
    FDirty = true;
    FChunkOffset += n;
    src += n;
    left -= n;
    while (left > 0) {
        SlideWindow();
        n = std::min(left, Chunk);
        std::memcpy(FChunks[Last].get(), src, static_cast<std::size_t>(n));
        FChunkOffset = n;
        src += n;
        left -= n;
    }
    // A first write of 10000 bytes slides once and leaves 1808 in the last chunk: window start
    // -24576 plus offset 34576 gives 10000, the new size.
    FWindowOffset = FChunkOffset + Chunk * Last;
    FLastFill = FChunkOffset;
    FSize += Count;
    // Sliding at once keeps the end below offset 40960, so a Seek to the end gets a chunk index of
    // at most 4.
    if (FChunkOffset == Chunk)
        SlideWindow();
    return Count;
}

std::int64_t TabSlidingWindowStream::Read(void* Buffer, std::int64_t Count)
{
    Count = std::min<std::int64_t>(Count, MaxPiece);
    Count = std::min<std::int64_t>(Count, FSize - (FWindowStart + FWindowOffset));
    if (Count <= 0)
        return 0;
    auto* dst = static_cast<std::uint8_t*>(Buffer);
    std::int64_t left = Count;
    while (left > 0) {
        if (FChunkOffset == Chunk) {
            ++FChunkIndex;
            FChunkOffset = 0;
        }
        const auto n =
            static_cast<std::int32_t>(std::min<std::int64_t>(left, Chunk - FChunkOffset));
        std::memcpy(dst, FChunks[FChunkIndex].get() + FChunkOffset, static_cast<std::size_t>(n));
        dst += n;
        left -= n;
        FChunkOffset += n;
        FWindowOffset += n;
    }
    return Count;
}

std::int64_t TabSlidingWindowStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    std::int64_t target;
    switch (Origin) {
    case soBeginning: target = Offset; break;
    case soCurrent: target = FWindowStart + FWindowOffset + Offset; break;
    case soEnd: target = FSize + Offset; break;
    default: Fail(AbErrSWSInvalidOrigin);
    }
    if (target < FWindowStart || target > FSize)
        Fail(AbErrSWSInvalidNewOrigin);
    FWindowOffset = static_cast<std::int32_t>(target - FWindowStart);
    FChunkIndex = FWindowOffset / Chunk;
    FChunkOffset = FWindowOffset % Chunk;
    return target;
}

void TabSlidingWindowStream::WriteChunk(int Index)
{
    const std::int64_t pos = std::int64_t{Index} * Chunk + FWindowStart;
    if (pos < 0)
        return;
    // The target is addressed with a 32-bit seek; beyond it the seek is reported as failed.
    if (pos > INT32_MAX || FTarget.Seek(pos, soBeginning) == -1)
        Fail(AbErrSWSSeekFailed);
    const std::int32_t count = Index == Last ? FLastFill : Chunk;
    if (FTarget.Write(FChunks[Index].get(), count) != count)
        Fail(AbErrSWSWriteFailed);
}

void TabSlidingWindowStream::SlideWindow()
{
    // This has to come first, since the target position is worked out from FWindowStart and the
    // rotation reuses chunk 0 as the new last one.
    WriteChunk(0);
    std::rotate(FChunks.begin(), FChunks.begin() + 1, FChunks.end());
    FWindowStart += Chunk;
    FChunkOffset = 0;
    FWindowOffset = Chunk * Last;
    FLastFill = 0;
}

void TabSlidingWindowStream::WriteAll()
{
    if (!FDirty)
        return;
    for (int i = 0; i <= Last; ++i)
        WriteChunk(i);
    // Cleared only once all chunks are out, so after a failure a later call, the destructor's
    // included, tries again.
    FDirty = false;
}
