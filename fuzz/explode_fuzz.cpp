// Explode on arbitrary bytes. The first byte picks the dictionary (bit 0), the literal tree
// (bit 1) and the size to produce (up to 64 KB); the rest is the compressed stream.
#include "legacy_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1)
        return 0;
    const std::uint8_t mode = Data[0];
    legacyfuzz::Run(Data + 1, Size - 1, 6, ((mode >> 2) + 1) * 1024,
                    static_cast<std::uint8_t>(mode & 1 ? 2 : 1),
                    static_cast<std::uint8_t>(mode & 2 ? 3 : 2));
    return 0;
}
