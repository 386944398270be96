// The sink that testing decodes into: a ring that keeps the last bytes written, so that a decoder
// may read back or seek within its recent output; everything older is forgotten.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Classes.h"

class TAbBitBucketStream : public TStream {
public:
    // The ring holds Size bytes when Size is 4096, 8192 or 32768 (else 32768), plus 1024.
    explicit TAbBitBucketStream(std::uint32_t Size);

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // Always accepts every byte.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return FSize; }

    std::uint32_t RingSize() const { return FRingSize; }

private:
    std::unique_ptr<std::uint8_t[]> FRing;
    std::uint32_t FRingSize;
    std::uint32_t FReadPos = 0;
    std::int64_t FPosition = 0;
    std::int64_t FSize = 0;
    std::uint32_t FTail = 0;
};
