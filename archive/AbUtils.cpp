#include "archive/AbUtils.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/DateUtils.h"
#include "platform/FileSys.h"

namespace {

// --- CRC-32 tables ---

// Slicing by 16: Tables[k][b] is the register after byte b followed by k zero bytes, so sixteen
// input bytes fold into the register with sixteen independent lookups per step.
struct Crc32Tables {
    std::uint32_t t[16][256];
};

constexpr Crc32Tables MakeTables()
{
    Crc32Tables tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tables.t[0][b] = c;
    }
    for (int k = 1; k < 16; ++k)
        for (int b = 0; b < 256; ++b)
            tables.t[k][b] = (tables.t[k - 1][b] >> 8) ^ tables.t[0][tables.t[k - 1][b] & 0xFF];
    return tables;
}

constexpr Crc32Tables kTables = MakeTables();
static_assert(kTables.t[0][1] == 0x77073096u);

inline std::uint32_t Load32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

std::uint32_t Crc32Slice16(std::uint32_t crc, const unsigned char* p, std::size_t n)
{
    const auto& T = kTables.t;
    while (n >= 16) {
        const std::uint32_t a = Load32(p) ^ crc;
        const std::uint32_t b = Load32(p + 4);
        const std::uint32_t c = Load32(p + 8);
        const std::uint32_t d = Load32(p + 12);
        crc = T[15][a & 0xFF] ^ T[14][a >> 8 & 0xFF] ^ T[13][a >> 16 & 0xFF] ^ T[12][a >> 24] ^
              T[11][b & 0xFF] ^ T[10][b >> 8 & 0xFF] ^ T[9][b >> 16 & 0xFF] ^ T[8][b >> 24] ^
              T[7][c & 0xFF] ^ T[6][c >> 8 & 0xFF] ^ T[5][c >> 16 & 0xFF] ^ T[4][c >> 24] ^
              T[3][d & 0xFF] ^ T[2][d >> 8 & 0xFF] ^ T[1][d >> 16 & 0xFF] ^ T[0][d >> 24];
        p += 16;
        n -= 16;
    }
    while (n--)
        crc = T[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__) || defined(__i386__)
#define AB_HAVE_CLMUL 1

// x^n mod P in the reflected form of the table (bit 31 is x^0).
constexpr std::uint32_t XPowMod(unsigned n)
{
    std::uint32_t r = 0x80000000u;
    while (n--)
        r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    return r;
}

// Folding constants for a distance of d bits. A 16-byte block loaded little-endian holds its
// first bit (the highest power) in bit 0, so its low half H stands for h(x)*x^64 and its high
// half L for l(x). A carry-less product of two 64-bit reflected operands comes out one power
// short of the 128-bit reflected layout, which the constants absorb:
// H*x^(64+d) is h times x^(63+d) mod P, L*x^d is l times x^(d-1) mod P. A 32-bit reflected
// constant sits in the upper half of its 64-bit operand.
struct FoldConstants {
    std::uint64_t forLow, forHigh;
};
constexpr FoldConstants MakeFold(unsigned d)
{
    return {static_cast<std::uint64_t>(XPowMod(63 + d)) << 32,
            static_cast<std::uint64_t>(XPowMod(d - 1)) << 32};
}
constexpr FoldConstants kFold512 = MakeFold(512);
constexpr FoldConstants kFold128 = MakeFold(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i block, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00),
                         _mm_clmulepi64_si128(block, k, 0x11));
}

// Four 16-byte lanes folded 64 bytes at a time, then into one lane. The lane that is left is a
// 16-byte message with the same CRC as everything folded into it, so the table loop finishes
// it from a zero register, and then the tail. Needs n >= 64.
__attribute__((target("pclmul,sse2"))) std::uint32_t
Crc32Clmul(std::uint32_t crc, const unsigned char* p, std::size_t n)
{
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512.forHigh),
                                        static_cast<long long>(kFold512.forLow));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128.forHigh),
                                        static_cast<long long>(kFold128.forLow));
    auto load = [](const unsigned char* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = _mm_xor_si128(Fold(x0, k512), load(p));
        x1 = _mm_xor_si128(Fold(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), load(p + 48));
        p += 64;
        n -= 64;
    }
    x1 = _mm_xor_si128(Fold(x0, k128), x1);
    x2 = _mm_xor_si128(Fold(x1, k128), x2);
    x3 = _mm_xor_si128(Fold(x2, k128), x3);
    while (n >= 16) {
        x3 = _mm_xor_si128(Fold(x3, k128), load(p));
        p += 16;
        n -= 16;
    }
    unsigned char lane[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x3);
    return Crc32Slice16(Crc32Slice16(0, lane, 16), p, n);
}

bool HaveClmul()
{
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return have;
}
#endif

// --- Names ---

std::string UpperAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string WithSlashes(std::string s)
{
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// The DOS date-time of a local broken-down time; 0 outside the years 1980 to 2107.
std::uint32_t DosFromLocal(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1980 || year > 2107)
        return 0;
    const std::uint32_t date = static_cast<std::uint32_t>(year - 1980) << 9 |
                               static_cast<std::uint32_t>(month) << 5 |
                               static_cast<std::uint32_t>(day);
    const std::uint32_t time = static_cast<std::uint32_t>(hour) << 11 |
                               static_cast<std::uint32_t>(minute) << 5 |
                               static_cast<std::uint32_t>(second / 2);
    return date << 16 | time;
}

}  // namespace

const std::uint32_t AbCrc32Table[256] = {
#define ROW(i) kTables.t[0][i], kTables.t[0][i + 1], kTables.t[0][i + 2], kTables.t[0][i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
    ROW16(0),   ROW16(16),  ROW16(32),  ROW16(48),  ROW16(64),  ROW16(80),  ROW16(96),  ROW16(112),
    ROW16(128), ROW16(144), ROW16(160), ROW16(176), ROW16(192), ROW16(208), ROW16(224), ROW16(240),
#undef ROW16
#undef ROW
};

// --- Names and masks ---

bool AbMatchPattern(const std::string& text, const std::string& pattern)
{
    if (text.empty())
        return pattern.empty();
    if (pattern == "*" || pattern == "*.*")
        return true;
    if (pattern.empty())
        return false;
    // Greedy scan with one backtrack point: on a mismatch the last "*" takes one more character.
    // Same answers as trying every split at every "*", without the exponential cost of patterns
    // such as "*a*a*a*b".
    std::size_t i = 0, j = 0;
    std::size_t star = std::string::npos, resume = 0;
    while (i < text.size()) {
        if (j < pattern.size() && pattern[j] == '*') {
            star = j++;
            resume = i;
        } else if (j < pattern.size() && (pattern[j] == '?' || pattern[j] == text[i])) {
            ++i;
            ++j;
        } else if (star != std::string::npos) {
            j = star + 1;
            i = ++resume;
        } else {
            return false;
        }
    }
    while (j < pattern.size() && pattern[j] == '*')
        ++j;
    return j == pattern.size();
}

bool AbMatchFileName(const std::string& name, const std::string& mask)
{
    const std::string n = UpperAscii(WithSlashes(name));
    const std::string m = UpperAscii(WithSlashes(mask));
    const std::size_t maskSlash = m.find_last_of('/');
    const std::size_t nameSlash = n.find_last_of('/');
    const std::string nameFolder = nameSlash == std::string::npos ? "" : n.substr(0, nameSlash + 1);
    const std::string nameLast = nameSlash == std::string::npos ? n : n.substr(nameSlash + 1);
    if (maskSlash == std::string::npos)
        return AbMatchPattern(nameLast, m);
    if (!AbMatchPattern(nameFolder, m.substr(0, maskSlash + 1)))
        return false;
    return AbMatchPattern(nameLast, m.substr(maskSlash + 1));
}

std::string AbToBackslashes(const std::string& text)
{
    return WithSlashes(text);
}

std::string AbToSlashes(const std::string& text)
{
    return WithSlashes(text);
}

TAbPathType AbGetPathType(const std::string& path)
{
    const std::string p = WithSlashes(path);
    if (p.empty())
        return apBareName;
    if (p[0] == '/' || p.find("//") != std::string::npos || p.find(':') != std::string::npos)
        return apAbsolute;
    if (p.find('/') != std::string::npos)
        return apRelative;
    return apBareName;
}

std::string AbWithBackslash(const std::string& path)
{
    if (path.empty())
        return path;
    const char last = path.back();
    if (last == '/' || last == ':' || last == '\0')
        return path;
    return path + '/';
}

std::size_t AbPrefixBeforeBackslash(const std::string& text, int n)
{
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '/' && ++seen == n)
            return i;
    return text.size();
}

void AbParseFileName(const std::string& path, std::string& drive, std::string& folder,
                     std::string& name)
{
    const std::string p = WithSlashes(path);
    const std::size_t cut = p.find_last_of("/:");
    if (cut == std::string::npos) {
        folder.clear();
        name = p;
    } else {
        folder = p.substr(0, cut + 1);
        name = p.substr(cut + 1);
    }
    drive.clear();
    if (folder.rfind("//", 0) == 0) {
        // "//server/share": the drive ends in front of the fourth "/".
        const std::size_t end = AbPrefixBeforeBackslash(folder, 4);
        drive = folder.substr(0, end);
        folder.erase(0, end < folder.size() ? end + 1 : end);
    } else if (const std::size_t colon = folder.find(':'); colon != std::string::npos) {
        drive = folder.substr(0, colon + 1);
        folder.erase(0, colon + 1);
        if (!folder.empty() && folder[0] == '/')
            folder.erase(0, 1);
    }
}

int AbPercentage(std::int64_t done, std::int64_t total)
{
    if (total <= 0)
        return 0;
    if (done >= total)
        return 100;
    if (done <= 0)
        return 0;
    // done < total here; avoid the overflow of done * 100 for totals near the 64-bit limit.
    if (done <= INT64_MAX / 100)
        return static_cast<int>(done * 100 / total);
    __extension__ typedef __int128 Wide;
    return static_cast<int>(static_cast<Wide>(done) * 100 / total);
}

// --- Folders and files ---

void AbCreateFolderTree(const std::string& folder)
{
    if (folder.empty() || DirectoryExists(folder))
        return;
    // Mostly only the last folder is missing: one call then, instead of a look at every prefix
    // from the root down.
    if (CreateDir(folder))
        return;
    // Every prefix in front of a "/" and then the whole path, from the root down. Empty prefixes
    // (a leading "/") and those that already are folders are passed over.
    for (std::size_t pos = 0; pos <= folder.size(); ++pos) {
        if (pos < folder.size() && folder[pos] != '/')
            continue;
        const std::string prefix = folder.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/' || DirectoryExists(prefix))
            continue;
        if (FileExists(prefix))
            throw EInOutError(ENOTDIR);
        if (!CreateDir(prefix) && !(errno == EEXIST && DirectoryExists(prefix)))
            throw EInOutError(errno);
    }
}

std::string AbTempFolder()
{
    return AbWithBackslash(TempFolder());
}

std::string AbMakeTempFile(const std::string& folder)
{
    const std::string dir = DirectoryExists(folder) ? folder : TempFolder();
    std::string name = MakeTempFile(dir, "VMS");
    if (name.empty())
        throw EInOutError(errno);
    return name;
}

bool AbGetFileFacts(const std::string& path, TAbFileFacts& facts)
{
    facts = TAbFileFacts{};
    TFileFacts raw;
    if (!GetFileFacts(path, raw))
        return false;
    facts.Size = raw.Size;
    facts.Attributes = static_cast<std::int32_t>(raw.Attributes);
    facts.Mode = static_cast<std::uint16_t>(AbAttrToUnixMode(raw.Attributes));
    tm local{};
    const time_t when = raw.LastWrite;
    if (localtime_r(&when, &local)) {
        const std::uint32_t dos =
            DosFromLocal(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec);
        if (dos != 0)
            facts.LastWrite = AbDosDateTimeToDateTime(static_cast<std::uint16_t>(dos >> 16),
                                                      static_cast<std::uint16_t>(dos));
    }
    return true;
}

std::int64_t AbFileSize(const std::string& path)
{
    TFileFacts raw;
    return GetFileFacts(path, raw) ? raw.Size : -1;
}

TDateTime AbFileDateTime(const std::string& path)
{
    TAbFileFacts facts;
    return AbGetFileFacts(path, facts) ? facts.LastWrite : 0;
}

bool AbSetFileDateTime(const std::string& path, TDateTime value)
{
    return SetFileDosDateTime(path, AbDateTimeToDosDateTime(value)) == 0;
}

int AbSetFileAttributes(const std::string& path, std::uint32_t attributes)
{
    return SetFileAttributes(path, attributes);
}

int AbSetFileUnixMode(const std::string& path, std::uint32_t mode)
{
    return SetFileMode(path, mode);
}

bool AbDriveIsRemovable(const std::string& path)
{
    return DriveIsRemovable(path);
}

// --- CRC-32 ---

std::uint32_t AbUpdateCRC32(std::uint32_t crc, const void* buffer, std::size_t count)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
#ifdef AB_HAVE_CLMUL
    // Below a few blocks the lane setup and the final table pass cost more than they save.
    if (count >= 256 && HaveClmul())
        return Crc32Clmul(crc, p, count);
#endif
    return count == 0 ? crc : Crc32Slice16(crc, p, count);
}

std::uint32_t AbUpdateCRC32Portable(std::uint32_t crc, const void* buffer, std::size_t count)
{
    return Crc32Slice16(crc, static_cast<const unsigned char*>(buffer), count);
}

std::uint32_t AbCRC32OfText(const std::string& text)
{
    return ~AbUpdateCRC32(0xFFFFFFFFu, text.data(), text.size());
}

// --- Times ---

std::int32_t AbLocalTimeBias()
{
    return TimeZoneBias();
}

TDateTime AbUnixTimeToLocalDateTime(std::int64_t seconds)
{
    // The offset in force at that instant, not today's, so that summer times stay summer times.
    const time_t when = static_cast<time_t>(seconds);
    tm local{};
    if (!localtime_r(&when, &local))
        return 0;
    const std::int64_t s = seconds + local.tm_gmtoff;
    if (s < 0)
        return 0;
    return static_cast<TDateTime>(s / 86400 + 25569) + static_cast<TDateTime>(s % 86400) / 86400.0;
}

std::int64_t AbLocalDateTimeToUnixTime(TDateTime value)
{
    int hour, minute, second, ms;
    DecodeTime(value, hour, minute, second, ms);
    const std::int64_t timeOfDay = hour * 3600 + minute * 60 + second;
    if (!(value >= 25569.0))
        return timeOfDay + AbLocalTimeBias();
    int year, month, day;
    DecodeDate(value, year, month, day);
    if (year == 0)
        return timeOfDay + AbLocalTimeBias();
    std::int64_t result = 0;
    LocalTimeToUnixTime(year, month, day, hour, minute, second, result);
    return result;
}

TDateTime AbDosDateTimeToDateTime(std::uint16_t date, std::uint16_t time)
{
    const int year = (date >> 9) + 1980;
    const int month = date >> 5 & 0x0F;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = time >> 5 & 0x3F;
    const int second = (time & 0x1F) * 2;
    return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

std::uint32_t AbDateTimeToDosDateTime(TDateTime value)
{
    int year, month, day, hour, minute, second, ms;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, ms);
    return DosFromLocal(year, month, day, hour, minute, second);
}

// --- Attributes and modes ---

std::uint32_t AbAttrToUnixMode(std::uint32_t attributes)
{
    std::uint32_t mode = 0444;
    if (!(attributes & faReadOnly))
        mode |= 0200;
    if (attributes & faDirectory)
        mode |= 0x4000 | 0111;
    return mode;
}

std::uint32_t AbUnixModeToAttr(std::uint32_t mode)
{
    std::uint32_t attributes = 0;
    switch (mode & 0xF000) {
    case 0x4000: attributes = faDirectory; break;
    case 0xA000:
    case 0xC000:
    case 0x1000:
    case 0x2000:
    case 0x6000: attributes = faSysFile; break;
    default: break;
    }
    if (!(mode & 0200))
        attributes |= faReadOnly;
    return attributes;
}
