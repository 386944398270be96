// An LZMA item's data on arbitrary bytes: after the claimed size, the ZIP LZMA header, the
// properties and the stream. The only acceptable failures are the LZMA errors and the stream
// read error of a short header.
#include <vector>

#include "archive/AbExcept.h"
#include "decompress/AbLZMA.h"
#include "libmethods_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::int64_t size = libfuzz::TakeSize(Data, Size);
    if (size < 0)
        return 0;
    libfuzz::TInput input(Data, Size);
    libfuzz::TSinkStream sink;
    try {
        std::uint8_t header[4];
        input.ReadBuffer(header, 4);
        const int length = header[2] | header[3] << 8;
        std::vector<std::uint8_t> properties(static_cast<std::size_t>(length) + 1);
        input.ReadBuffer(properties.data(), length);
        DecompressLzma(properties.data(), length, input, size, sink);
        if (sink.Position() > size)
            std::abort();
    } catch (const EAbLZMAException&) {
    } catch (const EReadError&) {
    } catch (...) {
        std::abort();
    }
    return 0;
}
