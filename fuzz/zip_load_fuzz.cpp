// ZIP loading and item extraction on arbitrary bytes: the input is the archive, loaded from a
// memory stream; each item is tested, then extracted to a memory stream with a fixed password
// and no prompt. Engine and platform errors (all derived from Exception) are expected outcomes;
// anything else, including a failed assertion, is a finding.
#include <cstdint>
#include <cstdlib>

#include "archive/AbExcept.h"
#include "decompress/AbUnzPrc.h"
#include "platform/SysUtils.h"
#include "zip/AbZipTyp.h"

namespace {

bool ExpectedFailure(const Exception& E)
{
    return dynamic_cast<const EAssertionFailed*>(&E) == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    TMemoryStream source;
    if (Size > 0)
        source.WriteBuffer(Data, static_cast<std::int64_t>(Size));
    source.SetPosition(0);

    TAbZipArchive archive(&source, "fuzz.zip");
    // One try of the one password: the same wrong password tried again finds nothing new.
    archive.Password = "password";
    archive.PasswordRetries = 0;
    try {
        archive.Load();
    } catch (const Exception& e) {
        if (!ExpectedFailure(e))
            std::abort();
        return 0;
    }

    for (int i = 0; i < archive.Count(); ++i) {
        TAbZipItem* item = archive.Items(i);
        try {
            TestZipItem(&archive, item);
        } catch (const Exception& e) {
            if (!ExpectedFailure(e))
                std::abort();
        }
        try {
            TMemoryStream out;
            ExtractZipItemToStream(&archive, item, &out);
        } catch (const Exception& e) {
            if (!ExpectedFailure(e))
                std::abort();
        }
    }
    return 0;
}
