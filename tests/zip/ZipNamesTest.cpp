// Display names of ZIP items: UTF-8 (flagged or not), the two Unicode subfields, and OEM or ANSI
// names from the machine that made the archive, under French and Russian locales.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "ZipBuilder.h"
#include "archive/AbCrc32.h"
#include "support/TestSupport.h"
#include "zip/AbCharset.h"
#include "zip/AbZipTyp.h"

namespace {

// Sets LC_ALL for one scope and puts back what was there.
class LocaleScope : testsupport::ScopedEnv {
public:
    explicit LocaleScope(const char* value) : ScopedEnv("LC_ALL", value) {}
};

// Returns what Put32 appends as a value, so that the subfield builders below can join it into one
// expression.
std::string Le32(std::uint32_t v)
{
    std::string s;
    ziptest::Put32(s, v);
    return s;
}

// The payload is a version byte of 1, the CRC-32 of the raw header name and then the UTF-8 name.
// The CRC ties the subfield to the name it was made for; with goodCrc false one bit is flipped, so
// it can't match and the reader has to fall back to the raw name.
std::string UnicodePath(const std::string& raw, const std::string& utf8, bool goodCrc)
{
    const std::uint32_t crc = AbCRC32OfText(raw) ^ (goodCrc ? 0u : 1u);
    return ziptest::Subfield(0x7075, std::string(1, '\1') + Le32(crc) + utf8);
}

// The count after the tag is in UTF-16 units, not bytes: the 10 bytes of "é.txt" announce 5.
std::string UnicodeName(const std::string& utf16le)
{
    return ziptest::Subfield(0x554E, "NUCX" + Le32(static_cast<std::uint32_t>(utf16le.size() / 2)) +
                                         utf16le);
}

}  // namespace

TEST(ZipNames, DecodedByTheFirstRuleThatApplies)
{
    // The two values differ only in the high byte, 0 for DOS and 3 for Unix, which is the host
    // system; the low byte is a version number.
    constexpr std::uint16_t fat = 0x0014, unix = 0x0314;
    struct Case {
        const char* what;
        const char* locale;
        std::string raw;
        std::uint16_t flags;
        std::uint16_t madeBy;
        std::string extra;
        std::string expected;
    };
    // Literals are split after \xFF and \xBD because a following b would count as another hex
    // digit. The UTF-16 name carries its length of 10, as its zero bytes would otherwise end it
    // after the first byte.
    const Case cases[] = {
        {"UTF-8 with bit 11", "fr_FR.UTF-8", "caf\xC3\xA9.txt", 0x0800, fat, "", "café.txt"},
        {"UTF-8 without bit 11", "fr_FR.UTF-8", "caf\xC3\xA9.txt", 0, fat, "", "café.txt"},
        {"bad UTF-8 with bit 11 is repaired", "fr_FR.UTF-8",
         "a\xFF"
         "b",
         0x0800, fat, "",
         "a\xEF\xBF\xBD"
         "b"},
        {"Unicode path, good CRC", "fr_FR.UTF-8", "u.txt", 0, fat,
         UnicodePath("u.txt", "\xC3\xBC.txt", true), "ü.txt"},
        {"Unicode path, bad CRC", "fr_FR.UTF-8", "u.txt", 0, fat,
         UnicodePath("u.txt", "\xC3\xBC.txt", false), "u.txt"},
        {"UTF-16 name", "fr_FR.UTF-8", "e.txt", 0, fat,
         UnicodeName(std::string("\xE9\0.\0t\0x\0t\0", 10)), "é.txt"},
        {"OEM 850 from DOS", "fr_FR.UTF-8", "caf\x82.txt", 0, fat, "", "café.txt"},
        {"OEM 866 from DOS", "ru_RU.UTF-8", "\x8F\xE0\xA8\xA2\xA5\xE2.txt", 0, fat, "",
         "Привет.txt"},
        {"Latin-1 from Unix reads as ANSI", "fr_FR.UTF-8", "caf\xE9", 0, unix, "", "café"},
        {"same bytes from DOS read as OEM", "fr_FR.UTF-8", "caf\xE9", 0, fat, "", "cafÚ"},
        {"OEM-looking name from Unix reads as OEM", "fr_FR.UTF-8", "caf\x82", 0, unix, "", "café"},
        {"ASCII stays", "ru_RU.UTF-8", "plain/name.txt", 0, unix, "", "plain/name.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the load and held until the names are checked, since the code pages tried
        // depend on the locale. It ends with each pass, so no case inherits another's.
        LocaleScope locale(c.locale);
        ziptest::Archive a;
        ziptest::Entry e = ziptest::E(c.raw, "x");
        e.flags = c.flags;
        e.madeBy = c.madeBy;
        e.centralExtra = c.extra;
        a.entries.push_back(e);
        ziptest::Mem m(a.Build());
        TAbZipArchive archive(&m, "names.zip");
        archive.Load();
        ASSERT_EQ(archive.Count(), 1);
        EXPECT_EQ(archive.Items(0)->FileName(), c.expected);
        // The stored bytes must survive decoding, even where a subfield supplied the display name:
        // the "ü.txt" case still has "u.txt" here.
        EXPECT_EQ(archive.Items(0)->RawFileName(), c.raw);
    }
}

TEST(ZipNames, ClassifyAndOemTest)
{
    EXPECT_EQ(ClassifyNameBytes("abc"), neAscii);
    EXPECT_EQ(ClassifyNameBytes("\xC3\xA9"), neUtf8);
    EXPECT_EQ(ClassifyNameBytes("\xC3"), neCodePage);      // cut short
    EXPECT_EQ(ClassifyNameBytes("\xC0\x80"), neCodePage);  // overlong lead byte
    EXPECT_EQ(ClassifyNameBytes("\xED\xA0\x80"), neUtf8);  // surrogates are let through
    EXPECT_FALSE(LooksLikeOemNameIn("abc", 850));          // no high byte
    // 0x82 is é in page 850 but a punctuation mark in Windows-1252, so only the OEM reading gives
    // a letter.
    EXPECT_TRUE(LooksLikeOemNameIn("\x82", 850));
    EXPECT_FALSE(LooksLikeOemNameIn("\xE9", 850));  // a letter in both pages
    EXPECT_FALSE(LooksLikeOemNameIn("\x82", 932));  // no tables for that page
}

// No host system is passed here, so names that aren't UTF-8 are judged by their bytes alone: 0x82
// is read as OEM and 0xE9 as ANSI, and both give é.
TEST(ZipNames, StoredNamesOfTarAndGzip)
{
    LocaleScope locale("fr_FR.UTF-8");
    EXPECT_EQ(DecodeStoredName("a.txt"), "a.txt");
    EXPECT_EQ(DecodeStoredName("caf\xC3\xA9"), "café");
    EXPECT_EQ(DecodeStoredName("caf\x82"), "café");
    EXPECT_EQ(DecodeStoredName("caf\xE9"), "café");
}
