// Unreduce on arbitrary bytes. The first byte picks the factor (low two bits) and the size to
// produce (up to 64 KB); the rest is the compressed stream.
#include "legacy_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1)
        return 0;
    const std::uint8_t mode = Data[0];
    legacyfuzz::Run(Data + 1, Size - 1, static_cast<std::uint8_t>(2 + (mode & 3)),
                    ((mode >> 2) + 1) * 1024, 0, 0);
    return 0;
}
