// Inflate on arbitrary bytes. The first byte picks the mode; the rest is the compressed stream.
// Any outcome but a return or EAbInflateError is a finding, and so is a source left beyond its
// end.
#include <cstdint>
#include <cstdlib>

#include "decompress/AbDfDec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1)
        return 0;
    const std::uint8_t mode = Data[0];
    TMemoryStream source;
    source.WriteBuffer(Data + 1, static_cast<std::int64_t>(Size - 1));
    source.SetPosition(0);
    TNullStream sink;
    TAbDeflateHelper helper;
    std::int32_t flags = helper.Flags();
    if (mode & 1)
        flags |= FlagDeflate64;
    if (mode & 2)
        flags |= FlagAdler32;
    if (mode & 4)
        flags |= FlagCountOnly;
    helper.SetFlags(flags);
    if (mode & 8)
        helper.SetOutputLimit(512);
    try {
        Inflate(&source, &sink, &helper);
    } catch (const EAbInflateError&) {}
    if (source.Position() > static_cast<std::int64_t>(Size - 1))
        std::abort();
    return 0;
}
