// Tar loading, detection, testing and extraction on arbitrary bytes.
#include "formats/AbTarTyp.h"
#include "formats_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    TMemoryStream source;
    formatsfuzz::Source(source, Data, Size);
    try {
        DetectTarArchive(source);
    } catch (const Exception& e) {
        formatsfuzz::Expected(e);
    }
    TAbTarArchive archive(&source, "fuzz.tar");
    formatsfuzz::Exercise(archive);
    return 0;
}
