// Split archives on arbitrary bytes: the input is cut into two to four images, written as
// set.z01, set.z02, ... and set.zip in a scratch folder, and the set is loaded through its last
// image and every item decoded. Engine and platform errors are expected outcomes;
// a failed assertion, any other exception and the sanitizers' reports are findings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "archive/AbExcept.h"
#include "decompress/AbUnzPrc.h"
#include "platform/SysUtils.h"
#include "zip/AbZipTyp.h"

namespace {

std::string g_folder;

bool WriteImage(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void Check(const Exception& e)
{
    if (dynamic_cast<const EAssertionFailed*>(&e))
        std::abort();
}

}  // namespace

// The images go to $TMPDIR (a memory file system keeps long runs off the disk), else /tmp.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/span_fuzz.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    g_folder = pattern;
    return 0;
}

// Layout of an input: one byte whose low two bits give the number of images before the last
// (1 to 3, 0 counting as 1), then for each of those images a 24-bit little-endian length and its
// bytes; whatever is left is the last image.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1)
        return 0;
    const int before = (Data[0] & 3) == 0 ? 1 : (Data[0] & 3);
    std::size_t at = 1;
    for (int n = 1; n <= 3; ++n) {
        const std::string name = g_folder + "/set.z0" + std::to_string(n);
        if (n > before) {
            ::unlink(name.c_str());
            continue;
        }
        std::size_t length = 0;
        if (at + 3 <= Size) {
            length = Data[at] | (static_cast<std::size_t>(Data[at + 1]) << 8) |
                     (static_cast<std::size_t>(Data[at + 2]) << 16);
            at += 3;
        } else {
            at = Size;
        }
        if (length > Size - at)
            length = Size - at;
        if (!WriteImage(name, Data + at, length))
            std::abort();
        at += length;
    }
    const std::string last = g_folder + "/set.zip";
    if (!WriteImage(last, Data + at, Size - at))
        std::abort();

    try {
        TAbZipArchive archive(last, fmOpenRead | fmShareDenyNone);
        archive.Password = "password";
        archive.PasswordRetries = 0;
        archive.Load();
        for (int i = 0; i < archive.Count(); ++i) {
            try {
                TNullStream out;
                ExtractZipItemToStream(&archive, archive.Items(i), &out);
            } catch (const Exception& e) {
                Check(e);
            }
        }
    } catch (const Exception& e) {
        Check(e);
    }
    return 0;
}
