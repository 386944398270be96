// Code pages: the OEM page of a locale, the ANSI page that goes with it, and conversions of DOS
// and Windows bytes and UTF-16LE to UTF-8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/CodePages.h"
#include "support/TestSupport.h"

namespace {

// Keeps unset and empty apart: nullptr becomes nullopt, which unsets the variable, while "" stays
// a value and sets it to the empty string. The case of an empty LC_ALL below depends on this.
std::optional<std::string> Value(const char* text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// Sets the three locale variables for one test (nullptr unsets one) and restores them.
class ScopedLocaleEnv {
public:
    ScopedLocaleEnv(const char* all, const char* ctype, const char* lang)
        : all_("LC_ALL", Value(all)), ctype_("LC_CTYPE", Value(ctype)), lang_("LANG", Value(lang))
    {}

private:
    // Each member saves its variable before changing it and puts it back when destroyed, so a
    // scope that ends early through a failed ASSERT still restores the locale.
    testsupport::ScopedEnv all_, ctype_, lang_;
};

}  // namespace

TEST(CodePages, OemPageOfLocale)
{
    // The territory can decide as well as the language: en_GB gives 850 but en_US and plain "en"
    // give 437. Codeset and modifier suffixes do not matter, nor does case ("FR_ca"), and an
    // unknown language such as xx falls back to 437.
    const std::pair<const char*, unsigned> cases[] = {
        {"fr_FR.UTF-8", 850}, {"de_DE@euro", 850},  {"en_GB.UTF-8", 850}, {"en_US.UTF-8", 437},
        {"en", 437},          {"C", 437},           {"POSIX", 437},       {"C.UTF-8", 437},
        {"xx_YY", 437},       {"ru_RU.UTF-8", 866}, {"uk_UA", 866},       {"pl_PL", 852},
        {"sr_RS", 855},       {"el_GR", 737},       {"tr_TR", 857},       {"he_IL", 862},
        {"ar_EG", 720},       {"lt_LT", 775},       {"FR_ca", 850},       {"nb_NO.UTF-8", 850},
        {"nn_NO", 850},       {"no_NO", 850},
    };
    for (const auto& [locale, page] : cases)
        EXPECT_EQ(OemCodePageForLocale(locale), page) << locale;

    // Several OEM pages share one ANSI page (437 and 850 both give 1252, 855 and 866 both give
    // 1251), so the pairs cannot be read backwards.
    const std::pair<unsigned, unsigned> ansi[] = {
        {437, 1252}, {850, 1252}, {852, 1250}, {855, 1251}, {866, 1251},
        {737, 1253}, {857, 1254}, {862, 1255}, {720, 1256}, {775, 1257},
    };
    for (const auto& [oem, page] : ansi)
        EXPECT_EQ(AnsiCodePageForOem(oem), page) << oem;
    EXPECT_EQ(GetACP(), 65001u);
}

TEST(CodePages, OemPageFollowsEnvironmentOrder)
{
    {
        ScopedLocaleEnv env("ru_RU.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8");
        EXPECT_EQ(GetOEMCP(), 866u);  // LC_ALL wins
    }
    {
        // With LC_ALL empty, LC_CTYPE must win over LANG: 850 from the French value, not 866 from
        // the Russian one. The two conversions take no page argument, so they show that the choice
        // reaches them too.
        ScopedLocaleEnv env("", "fr_FR.UTF-8", "ru_RU.UTF-8");
        EXPECT_EQ(GetOEMCP(), 850u);                    // an empty LC_ALL does not count
        EXPECT_EQ(OemToUtf8("\x87"), "\xC3\xA7");       // ç in 850
        EXPECT_EQ(AnsiToUtf8("\x80"), "\xE2\x82\xAC");  // € in 1252
    }
    {
        ScopedLocaleEnv env(nullptr, nullptr, "ru_RU.UTF-8");
        EXPECT_EQ(GetOEMCP(), 866u);
        EXPECT_EQ(AnsiToUtf8("\xC0"), "\xD0\x90");  // А in 1251
    }
    {
        ScopedLocaleEnv env(nullptr, nullptr, nullptr);
        EXPECT_EQ(GetOEMCP(), 437u);
    }
}

TEST(CodePages, BytesToUtf8)
{
    struct Case {
        std::string bytes;
        unsigned page;
        std::string utf8;
    };
    // Malformed or unassigned bytes each become U+FFFD (EF BF BD) and the text after them goes on.
    // In the row for 65001, E9 is not followed by a continuation byte, so it alone is replaced,
    // while "t" and the valid pair C3 A9 pass unchanged. The row with a NUL needs its explicit
    // length, or the string would end after "a".
    const Case cases[] = {
        {"\x80\x9B\xE1", 437, "Ç¢ß"},
        {"\x9D\xD5\x87", 850, "Øıç"},
        {"\x8F\xE0\xA8\xA2\xA5\xE2", 866, "Привет"},
        {"\xC7\xE1\xD3\xE1\xC7\xE3", 1256, "السلام"},
        {"\x98\x99", 720, "ءآ"},
        {"\x80", 720, "\xEF\xBF\xBD"},  // unassigned in the DOS Arabic page
        {"abc", 437, "abc"},
        {std::string("a\0b", 3), 850, std::string("a\0b", 3)},
        {"\x80\x81z", 1252, "€\xEF\xBF\xBDz"},  // 0x81 has no character in 1252
        {"\xE9t\xC3\xA9", 65001, "\xEF\xBF\xBDt\xC3\xA9"},
        {"", 866, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodePageToUtf8(c.bytes, c.page), c.utf8) << c.page << " " << c.utf8;
}

TEST(CodePages, Utf16AndValidity)
{
    struct Case {
        std::string utf16le;
        std::string utf8;
    };
    // The units D83D DE00 combine to 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The literal after
    // \xD8 is split because "A" is a hex digit and would otherwise be taken into the escape.
    const Case cases[] = {
        {std::string("A\0\xE9\0", 4), "Aé"},
        {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},  // a surrogate pair
        {std::string("\x00\xD8"
                     "A\0",
                     4),
         "\xEF\xBF\xBD"
         "A"},                                      // lone high surrogate
        {std::string("A\0B", 3), "A\xEF\xBF\xBD"},  // odd last byte
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf16LEToUtf8(c.utf16le), c.utf8) << c.utf8;

    // The rejected sequences are well formed bit patterns in part: C0 AF would decode to 0x2F,
    // which fits one byte, ED A0 80 to D800 and F4 90 80 80 to 0x110000. A check of lead and
    // continuation bytes alone would let them through.
    const std::pair<std::string, bool> validity[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false},
    };
    for (const auto& [bytes, valid] : validity)
        EXPECT_EQ(IsValidUtf8(bytes), valid) << bytes;
    // The ANSI page is 65001, so this conversion must hand UTF-8 back unchanged.
    EXPECT_EQ(Utf8ToAnsi("Élan"), "Élan");
}
