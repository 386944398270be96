// Name decoding on arbitrary bytes: a central directory record is built around the input (the
// first byte chooses the UTF-8 flag, the host system and with it a code page, the second where the
// name ends and the extra field begins), loaded as a ZIP item, and the same bytes go through that
// code page, UTF-16 and the tar and gzip name helpers. Every name the engine shows or writes must
// be valid UTF-8, so any other result is a finding, as are exceptions and the sanitizers' reports.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "platform/Classes.h"
#include "platform/CodePages.h"
#include "zip/AbCharset.h"
#include "zip/AbZipTyp.h"

namespace {

void MustBeUtf8(const std::string& s)
{
    if (!IsValidUtf8(s))
        std::abort();
}

void Put16(std::string& s, unsigned v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& s, std::uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// The OEM pages of the locales this platform knows, and one it does not.
constexpr unsigned kPages[] = {437, 850, 852, 855, 866, 737, 857, 862, 720, 775, 1252, 65001, 9};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 2)
        return 0;
    const std::uint8_t mode = Data[0];
    const std::string bytes(reinterpret_cast<const char*>(Data + 2), Size - 2);
    const std::size_t cut = bytes.empty() ? 0 : Data[1] % (bytes.size() + 1);
    const std::string name = bytes.substr(0, cut);
    const std::string extra = bytes.substr(cut);

    const unsigned page = kPages[(mode >> 1) % std::size(kPages)];
    MustBeUtf8(CodePageToUtf8(bytes, page));
    LooksLikeOemNameIn(bytes, page);
    MustBeUtf8(Utf16LEToUtf8(bytes));
    MustBeUtf8(DecodeStoredName(bytes));
    MustBeUtf8(AnsiToUtf8Name(bytes));

    std::string record;
    Put32(record, 0x02014b50);
    Put16(record, (static_cast<unsigned>(mode >> 1) << 8) | 20);  // made by: host, version
    Put16(record, 20);
    Put16(record, (mode & 1) ? 0x0800 : 0);  // the UTF-8 flag
    Put16(record, 0);
    Put32(record, 0);
    Put32(record, 0);
    Put32(record, 0);
    Put32(record, 0);
    Put16(record, static_cast<unsigned>(name.size()));
    Put16(record, static_cast<unsigned>(extra.size() & 0xFFFF));
    Put16(record, 0);
    Put16(record, 0);
    Put16(record, 0);
    Put32(record, 0);
    Put32(record, 0);
    record += name;
    record += extra.substr(0, 0xFFFF);

    TMemoryStream source;
    source.WriteBuffer(record.data(), static_cast<std::int64_t>(record.size()));
    source.SetPosition(0);
    TAbZipItem item;
    try {
        item.LoadFromStream(source);
    } catch (const Exception&) {
        // A damaged extra field may be refused; the name then never reaches anyone.
        return 0;
    }
    MustBeUtf8(item.FileName());
    return 0;
}
