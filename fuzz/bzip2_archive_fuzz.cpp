// Bzip2 detection, loading, testing and extraction on arbitrary bytes, in the bzip2 view and, when
// the content is a tar archive, in the tar view through the paged stream.
#include "formats/AbBzip2Typ.h"
#include "formats_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    TMemoryStream source;
    formatsfuzz::Source(source, Data, Size);
    TAbArchiveKind kind = akUnknown;
    try {
        kind = DetectBzip2Archive(source);
    } catch (const Exception& e) {
        formatsfuzz::Expected(e);
    }
    for (const bool tarView : {false, true}) {
        TAbBzip2Archive archive(&source, "fuzz.tbz2");
        archive.SetTarAutoHandle(tarView);
        archive.SetIsBzippedTar(tarView || kind == akBzippedTar);
        formatsfuzz::Exercise(archive);
    }
    return 0;
}
