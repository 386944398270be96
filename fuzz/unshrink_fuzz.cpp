// Unshrink on arbitrary bytes; the whole input is the compressed stream.
#include "legacy_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    legacyfuzz::Run(Data, Size, 1, 1 << 20, 0, 0);
    return 0;
}
