// Shared by the bzip2, LZMA and WavPack fuzz targets: a sink that drops what is written, the input
// as a stream, and its first bytes read as the item's uncompressed size.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/Classes.h"

namespace libfuzz {

// Drops the output and counts it.
using TSinkStream = TNullStream;

// A memory stream over the input, positioned at its start.
class TInput : public TMemoryStream {
public:
    TInput(const std::uint8_t* Data, std::size_t Size)
    {
        WriteBuffer(Data, static_cast<std::int64_t>(Size));
        SetPosition(0);
    }
};

// The uncompressed size an item claims: the first 3 bytes, so at most 16 MiB, enough for several
// blocks of every method and small enough for the fuzzer's pace.
inline std::int64_t TakeSize(const std::uint8_t*& Data, std::size_t& Size)
{
    if (Size < 3)
        return -1;
    const std::int64_t claimed = Data[0] | Data[1] << 8 | Data[2] << 16;
    Data += 3;
    Size -= 3;
    return claimed;
}

}  // namespace libfuzz
