// Gzip detection, loading, testing and extraction on arbitrary bytes, in the gzip view and, when
// the content is a tar archive, in the tar view through the paged stream.
#include "formats/AbGzTyp.h"
#include "formats_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    TMemoryStream source;
    formatsfuzz::Source(source, Data, Size);
    TAbArchiveKind kind = akUnknown;
    try {
        kind = DetectGzipArchive(source);
    } catch (const Exception& e) {
        formatsfuzz::Expected(e);
    }
    for (const bool tarView : {false, true}) {
        TAbGzipArchive archive(&source, "fuzz.tgz");
        archive.SetTarAutoHandle(tarView);
        archive.SetIsGzippedTar(tarView || kind == akGzippedTar);
        formatsfuzz::Exercise(archive);
    }
    return 0;
}
