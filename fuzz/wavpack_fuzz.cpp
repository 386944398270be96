// A WavPack item's data on arbitrary bytes. Failing to open is the library's error
// ("WavPack decompression failed: ..."); anything else that escapes, an assertion included, is a
// finding.
#include <string>

#include "decompress/AbWavPack.h"
#include "libmethods_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    libfuzz::TInput input(Data, Size);
    libfuzz::TSinkStream sink;
    try {
        DecompressWavPack(input, sink);
    } catch (const EAssertionFailed&) {
        std::abort();
    } catch (const Exception& e) {
        if (e.Message.rfind("WavPack decompression failed: ", 0) != 0)
            std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
