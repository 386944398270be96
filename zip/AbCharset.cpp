// Name encodings: the UTF-8 classification and the OEM letter test.
#include "zip/AbCharset.h"

#include <array>
#include <bitset>
#include <initializer_list>
#include <utility>

#include "platform/CodePages.h"

// Turns stored name bytes into UTF-8 in two steps: a scan of the byte structure sorts a name into
// ASCII, UTF-8 or code page, then letter tables choose between OEM and ANSI for the last kind.
// DecodeStoredName drives both steps, and a charset set through NameCharset overrides the guess
// for a name with high bytes. The tables are built once, on first use, and only read afterwards.
TAbNameEncoding ClassifyNameBytes(const std::string& Name)
{
    int pending = 0;  // continuation bytes still expected
    bool high = false;
    for (char ch : Name) {
        const auto c = static_cast<std::uint8_t>(ch);
        // Plain char may be signed; without the cast a high byte could be negative and fail every
        // range test below.
        if (c >= 0x80)
            high = true;
        if (pending > 0) {
            // A sequence cut short by another byte rules out UTF-8 for the whole name: in C3 41,
            // the 41 arrives while one continuation byte is due.
            if (c < 0x80 || c > 0xBF)
                return neCodePage;
            --pending;
        } else if (c < 0x80) {
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 are left out because they could only start overlong forms of ASCII.
            pending = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            pending = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            pending = 3;
        } else {
            // Bytes 80 to C1 and F5 to FF cannot start a sequence, so a lone 82 ends the scan
            // here.
            return neCodePage;
        }
    }
    // The name ended inside a sequence, as a final C3 does.
    if (pending > 0)
        return neCodePage;
    return high ? neUtf8 : neAscii;
}

namespace {

// A set of byte values 128..255, built from inclusive ranges.
using LetterSet = std::bitset<256>;
using Range = std::pair<int, int>;

LetterSet Make(std::initializer_list<Range> ranges)
{
    LetterSet s;
    // Both ends are inclusive, and the int counter lets a range ending at 255 terminate where a
    // byte would wrap round.
    for (const auto& [lo, hi] : ranges)
        for (int b = lo; b <= hi; ++b)
            s.set(static_cast<std::size_t>(b));
    return s;
}

// One row per OEM page: the byte values that are letters in it, and those that are letters in the
// ANSI page paired with it.
struct OemTables {
    unsigned page;
    LetterSet oem;
    LetterSet ansi;
};

const std::array<OemTables, 10>& Tables()
{
    // Must precede the tables, whose rows for 437 and 862 copy it.
    static const LetterSet oem437 = Make({{128, 154}, {160, 165}, {224, 235}, {237, 238}});
    // One row of ranges per table reads better than one range per line.
    // clang-format off
    static const std::array<OemTables, 10> tables = {{
        {437, oem437,
         Make({{138, 138}, {140, 140}, {142, 142}, {154, 154}, {156, 156}, {158, 159}, {181, 181},
               {192, 214}, {216, 246}, {248, 255}})},
        {720,
         Make({{130, 131}, {133, 133}, {135, 140}, {147, 147}, {149, 155}, {157, 173}, {224, 239}}),
         Make({{129, 129}, {138, 138}, {140, 144}, {152, 152}, {154, 154}, {156, 156}, {159, 159},
               {170, 170}, {181, 181}, {192, 214}, {216, 239}, {244, 244}, {249, 249}, {251, 252},
               {255, 255}})},
        {737, Make({{128, 175}, {224, 240}, {244, 245}}),
         Make({{162, 162}, {181, 181}, {184, 186}, {188, 188}, {190, 209}, {211, 254}})},
        {775,
         Make({{128, 149}, {151, 155}, {157, 157}, {160, 165}, {173, 173}, {181, 184}, {189, 190},
               {198, 199}, {207, 216}, {224, 238}}),
         Make({{168, 168}, {170, 170}, {175, 175}, {184, 184}, {186, 186}, {191, 214}, {216, 246},
               {248, 254}})},
        {850,
         Make({{128, 155}, {157, 157}, {160, 165}, {181, 183}, {198, 199}, {208, 216}, {222, 222},
               {224, 237}}),
         Make({{138, 138}, {140, 140}, {142, 142}, {154, 154}, {156, 156}, {158, 159}, {192, 214},
               {216, 246}, {248, 255}})},
        {852,
         Make({{128, 157}, {159, 169}, {171, 173}, {181, 184}, {189, 190}, {198, 199}, {208, 216},
               {221, 222}, {224, 238}, {251, 253}}),
         Make({{138, 138}, {140, 143}, {154, 154}, {156, 159}, {163, 163}, {165, 165}, {170, 170},
               {175, 175}, {179, 179}, {185, 186}, {188, 188}, {190, 214}, {216, 246},
               {248, 254}})},
        {855,
         Make({{128, 173}, {181, 184}, {189, 190}, {198, 199}, {208, 216}, {221, 222}, {224, 238},
               {241, 252}}),
         Make({{128, 129}, {131, 131}, {138, 138}, {140, 144}, {154, 154}, {156, 159}, {161, 163},
               {165, 165}, {168, 168}, {170, 170}, {175, 175}, {178, 180}, {184, 184}, {186, 186},
               {188, 255}})},
        {857,
         Make({{128, 155}, {157, 167}, {181, 183}, {198, 199}, {210, 212}, {214, 216}, {222, 222},
               {224, 230}, {233, 237}}),
         Make({{138, 138}, {140, 140}, {154, 154}, {156, 156}, {159, 159}, {192, 214}, {216, 246},
               {248, 255}})},
        {862, oem437, Make({{181, 181}, {212, 214}, {224, 250}})},
        {866, Make({{128, 175}, {224, 247}}),
         Make({{128, 129}, {131, 131}, {138, 138}, {140, 144}, {154, 154}, {156, 159}, {161, 163},
               {165, 165}, {168, 168}, {170, 170}, {175, 175}, {178, 181}, {184, 184}, {186, 186},
               {188, 255}})},
    }};
    // clang-format on
    return tables;
}

}  // namespace

bool LooksLikeOemNameIn(const std::string& Name, unsigned OemPage)
{
    const OemTables* t = nullptr;
    for (const auto& entry : Tables())
        if (entry.page == OemPage)
            t = &entry;
    if (t == nullptr)
        return false;
    // Both flags start true and can only drop, so a name without high bytes keeps both and the
    // result is false.
    bool ansi = true;
    bool oem = true;
    for (char ch : Name) {
        const auto c = static_cast<std::uint8_t>(ch);
        // ASCII bytes say nothing about which page was used.
        if (c < 0x80)
            continue;
        if (!t->ansi.test(c))
            ansi = false;
        if (!t->oem.test(c))
            oem = false;
        // With both flags down the answer is settled as false.
        if (!ansi && !oem)
            break;
    }
    // A tie goes to ANSI. With page 437, byte 130 is a letter in the OEM set only, giving true;
    // byte 233 is in both sets, giving false.
    return oem && !ansi;
}

bool LooksLikeOemName(const std::string& Name)
{
    return LooksLikeOemNameIn(Name, GetOEMCP());
}

std::string DecodeStoredName(const std::string& Name)
{
    const TAbNameEncoding kind = ClassifyNameBytes(Name);
    // This comes before the switch so that a chosen charset also wins over bytes that happen to
    // form valid UTF-8.
    if (kind != neAscii && !NameCharset().empty())
        return CharsetToUtf8(Name, NameCharset());
    switch (kind) {
    case neAscii: return Name;
    case neUtf8: return CodePageToUtf8(Name, CP_UTF8);
    case neCodePage: break;
    }
    // A name in a code page: the OEM page when it reads as OEM letters, else the ANSI page of
    // the same language.
    return LooksLikeOemName(Name) ? OemToUtf8(Name) : AnsiToUtf8(Name);
}

// Takes the bytes as UTF-8 outright, consulting neither the classification nor NameCharset.
std::string AnsiToUtf8Name(const std::string& Name)
{
    return CodePageToUtf8(Name, CP_UTF8);
}
