/*
 * Turns bytes in a code page, a named charset or UTF-16LE into UTF-8. Page 65001 is checked by a
 * local UTF-8 walker, page 720 goes through a table, and other pages and charsets go through iconv
 * converters that each thread keeps open. When iconv offers no converter, the bytes are checked as
 * UTF-8 instead. The OEM and ANSI pages are worked out from the locale variables at each call,
 * while the name charset is one setting for the whole process. Unreadable bytes become U+FFFD, so
 * a conversion returns text and no error.
 */
#include "platform/CodePages.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// glibc's iconv has no DOS Arabic page. Its upper half, with the unassigned bytes as 0.
constexpr std::uint16_t kCp720High[128] = {
    0,      0,      0x00E9, 0x00E2, 0,      0x00E0, 0,      0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0,      0,      0,      0,      0x0651, 0x0652, 0x00F4, 0x00A4, 0x0640, 0x00FB, 0x00F9,
    0x0621, 0x0622, 0x0623, 0x0624, 0x00A3, 0x0625, 0x0626, 0x0627, 0x0628, 0x0629, 0x062A, 0x062B,
    0x062C, 0x062D, 0x062E, 0x062F, 0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0636, 0x0637, 0x0638, 0x0639, 0x063A, 0x0641, 0x00B5, 0x0642, 0x0643, 0x0644, 0x0645, 0x0646,
    0x0647, 0x0648, 0x0649, 0x064A, 0x2261, 0x064B, 0x064C, 0x064D, 0x064E, 0x064F, 0x0650, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The caller must pass a real code point, not a surrogate or a value above U+10FFFF. The first
// byte holds the length mark and the top bits, each later byte six more bits: 0x00E9 gives 0xC0 |
// 3 and 0x80 | 0x29, the bytes C3 A9.
void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 when it is not one: no overlong
// forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n)
{
    // n must be at least 1, since the first byte is read before any length test.
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        // Some first bytes narrow the range of the second: E0 A0 begins at U+0800, ED 9F ends at
        // U+D7FF just below the surrogates, F0 90 begins at U+10000 and F4 8F ends at U+10FFFF.
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first so that p[1] and the loop below stay within the n bytes.
    if (n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 0;
    return len;
}

std::string SanitizeUtf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t len = Utf8SequenceLength(p + i, bytes.size() - i);
        if (len == 0) {
            // Only one byte is given up, so a good character right after a broken sequence
            // survives: E2 82 41 becomes two U+FFFD and then "A".
            out += kReplacement;
            ++i;
        } else {
            out.append(bytes, i, len);
            i += len;
        }
    }
    return out;
}

// Converts through iconv; each byte iconv refuses, and an incomplete tail, becomes U+FFFD.
// `unit` is how many bytes are skipped past a refused sequence (2 for UTF-16).
// One open converter per source page, kept for the thread's life: opening one costs far more
// than converting a name, and an archive may hold a million names in the same page.
class TConverters {
public:
    TConverters() = default;
    TConverters(const TConverters&) = delete;
    TConverters& operator=(const TConverters&) = delete;
    ~TConverters()
    {
        for (auto& [name, cd] : FOpen)
            if (cd != Failed())
                iconv_close(cd);
    }

    // The converter from `from` to UTF-8, in its initial state; Failed() when there is none.
    iconv_t Get(const char* from)
    {
        // A failed open is stored too, so an unknown name is not looked up in iconv again for each
        // text. A converter that is reused gets reset, because the previous text may have left it
        // in the middle of a shift state.
        auto it = FOpen.find(from);
        if (it == FOpen.end())
            it = FOpen.emplace(from, iconv_open("UTF-8", from)).first;
        else if (it->second != Failed())
            iconv(it->second, nullptr, nullptr, nullptr, nullptr);
        return it->second;
    }

    static iconv_t Failed() { return reinterpret_cast<iconv_t>(-1); }

private:
    std::unordered_map<std::string, iconv_t> FOpen;
};

std::string IconvToUtf8(const std::string& bytes, const char* from, std::size_t unit)
{
    thread_local TConverters converters;
    iconv_t cd = converters.Get(from);
    if (cd == TConverters::Failed())
        return SanitizeUtf8(bytes);
    std::string out;
    // When the output does not fit, iconv stops with E2BIG and the loop goes on with the buffer
    // free again, so this size decides the number of rounds and not the result.
    std::string buffer(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* dst = buffer.data();
        std::size_t dstLeft = buffer.size();
        const std::size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        // This comes before the error tests because iconv may have converted a good part before it
        // stopped; in and inLeft then already point at the refused bytes.
        out.append(buffer.data(), buffer.size() - dstLeft);
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: drop the refused unit and go on from a clean state.
        out += kReplacement;
        // An odd last byte of UTF-16 leaves inLeft at 1 with a unit of 2; the smaller value keeps
        // inLeft from wrapping below zero.
        const std::size_t skip = inLeft < unit ? inLeft : unit;
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Cuts at the first separator and lowers ASCII letters, so "fr_FR.UTF-8" gives "fr" and "C" gives
// "c".
std::string LanguageOf(const std::string& locale)
{
    std::string lang;
    for (char c : locale) {
        if (c == '_' || c == '.' || c == '@' || c == '-')
            break;
        lang += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return lang;
}

}  // namespace

unsigned GetACP()
{
    return CP_UTF8;
}

unsigned OemCodePageForLocale(const std::string& locale)
{
    struct Entry {
        const char* languages;
        unsigned page;
    };
    static constexpr Entry kTable[] = {
        // Norwegian: glibc names Bokmål nb and Nynorsk nn; "no" is the older name of both.
        {" fr de es it pt nl da sv no nb nn fi is ", 850},
        {" ru uk be ", 866},
        {" pl cs sk hu hr sl ro sq bs ", 852},
        {" sr mk ", 855},
        {" el ", 737},
        {" tr ", 857},
        {" he ", 862},
        {" ar ", 720},
        {" lt lv et ", 775},
    };
    const std::string lang = LanguageOf(locale);
    if (lang.empty())
        return 437;
    // Great Britain keeps the Western European page; the rest of English the US one.
    if (lang == "en") {
        // "en_GB.UTF-8" has its separator at 2 and "GB" at 3, which gives 850; "en_US.UTF-8" gives
        // 437.
        const std::size_t sep = locale.find('_');
        return sep != std::string::npos && locale.compare(sep + 1, 2, "GB") == 0 ? 850 : 437;
    }
    // The spaces on both sides make the search match whole language codes only, so entries in the
    // table must keep a space before and after each code, the last one included.
    const std::string key = " " + lang + " ";
    for (const Entry& e : kTable)
        if (std::strstr(e.languages, key.c_str()))
            return e.page;
    return 437;
}

unsigned GetOEMCP()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        // The first variable with a value decides alone: with LC_ALL=C the page is 437 even if
        // LANG names a French locale.
        const char* value = std::getenv(name);
        if (value && *value)
            return OemCodePageForLocale(value);
    }
    return 437;
}

// Both Cyrillic OEM pages lead to 1251. Pages without a case, 437 and 850 among them, take the
// Western 1252.
unsigned AnsiCodePageForOem(unsigned oemPage)
{
    switch (oemPage) {
    case 852: return 1250;
    case 855:
    case 866: return 1251;
    case 737: return 1253;
    case 857: return 1254;
    case 862: return 1255;
    case 720: return 1256;
    case 775: return 1257;
    default: return 1252;
    }
}

std::string CodePageToUtf8(const std::string& bytes, unsigned page)
{
    if (page == CP_UTF8)
        return SanitizeUtf8(bytes);
    if (page == 720) {
        std::string out;
        out.reserve(bytes.size() * 2);
        for (unsigned char b : bytes) {
            const std::uint32_t cp = b < 0x80 ? b : kCp720High[b - 0x80];
            // A 0 in the table marks an unassigned byte, but byte 0 itself is a real NUL and is
            // kept.
            if (cp == 0 && b != 0)
                out += kReplacement;
            else
                AppendUtf8(out, cp);
        }
        return out;
    }
    // Page 850 becomes the iconv name "CP850". The unit of 1 makes a refused byte cost that byte
    // alone.
    const std::string name = "CP" + std::to_string(page);
    return IconvToUtf8(bytes, name.c_str(), 1);
}

std::string OemToUtf8(const std::string& bytes)
{
    return CodePageToUtf8(bytes, GetOEMCP());
}

std::string AnsiToUtf8(const std::string& bytes)
{
    return CodePageToUtf8(bytes, AnsiCodePageForOem(GetOEMCP()));
}

std::string Utf16LEToUtf8(const std::string& bytes)
{
    return IconvToUtf8(bytes, "UTF-16LE", 2);
}

std::string Utf8ToAnsi(const std::string& text)
{
    return text;
}

bool IsValidUtf8(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    // Takes the same steps as SanitizeUtf8 but stops at the first bad byte; an empty string counts
    // as valid.
    while (i < bytes.size()) {
        const std::size_t len = Utf8SequenceLength(p + i, bytes.size() - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

namespace {

std::string& NameCharsetSetting()
{
    static std::string charset;
    return charset;
}

}  // namespace

bool SetNameCharset(const std::string& charset)
{
    if (!charset.empty()) {
        // The converter is opened only to learn whether iconv knows the name, then closed;
        // conversions open their own through TConverters.
        const iconv_t cd = iconv_open("UTF-8", charset.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1))
            return false;
        iconv_close(cd);
    }
    NameCharsetSetting() = charset;
    return true;
}

// The reference is to the live setting, so a later SetNameCharset changes what it shows.
const std::string& NameCharset()
{
    return NameCharsetSetting();
}

// In a multi-byte charset a refused lead byte is dropped alone, and the byte after it is tried
// again as a start.
std::string CharsetToUtf8(const std::string& bytes, const std::string& charset)
{
    return IconvToUtf8(bytes, charset.c_str(), 1);
}
