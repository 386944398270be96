// A stream that keeps the most recent output in memory in front of the real output, so that the
// legacy decoders can copy from it; everything older reaches the target exactly once, in order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/Classes.h"

class TabSlidingWindowStream : public TStream {
public:
    static constexpr std::int32_t ChunkSize = 8192;
    static constexpr int ChunkCount = 5;

    // Addresses Target from position 0, whatever position it had.
    explicit TabSlidingWindowStream(TStream& Target);
    // Writes out what is still held; errors of the target are lost here, so callers that care
    // call WriteAll first.
    ~TabSlidingWindowStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return FSize; }

    // Writes every held chunk to the target (once; later calls do nothing until more is written).
    void WriteAll();

    // The first position still held in memory, and one past the last written.
    std::int64_t WindowStart() const { return FWindowStart; }
    // A byte already written, straight from memory; Pos must lie in [WindowStart, Size).
    std::uint8_t ByteAt(std::int64_t Pos) const
    {
        const auto offset = static_cast<std::uint32_t>(Pos - FWindowStart);
        return FChunks[offset / ChunkSize][offset % ChunkSize];
    }

private:
    void WriteChunk(int Index);
    void SlideWindow();

    TStream& FTarget;
    std::array<std::unique_ptr<std::uint8_t[]>, ChunkCount> FChunks;
    std::int64_t FWindowStart = -ChunkSize * (ChunkCount - 1);
    std::int32_t FLastFill = 0;
    int FChunkIndex = ChunkCount - 1;
    std::int32_t FChunkOffset = 0;
    std::int32_t FWindowOffset = ChunkSize * (ChunkCount - 1);
    std::int64_t FSize = 0;
    bool FDirty = false;
};
