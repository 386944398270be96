#include "archive/AbUtils.h"

#include <cerrno>
#include <cmath>
#include <ctime>

#include "platform/DateUtils.h"
#include "platform/FileSys.h"

namespace {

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

// A network path ("\\server\share" once "\" is read as "/"): "//" anywhere, not only in front.
// AbGetPathType and AbParseFileName share this reading, so a path that one calls a network path
// the other splits as one.
bool IsNetworkPath(const std::string& withSlashes)
{
    return withSlashes.find("//") != std::string::npos;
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
    if (p[0] == '/' || IsNetworkPath(p) || p.find(':') != std::string::npos)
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
    if (IsNetworkPath(folder)) {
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

void AbCreateFolderTree(const std::string& folder, std::vector<std::string>* Created)
{
    if (folder.empty() || DirectoryExists(folder))
        return;
    // Mostly only the last folder is missing: one call then, instead of a look at every prefix
    // from the root down.
    if (CreateDir(folder)) {
        if (Created)
            Created->push_back(folder);
        return;
    }
    // A path too long for the system can never be made, whatever its parents: no need to make
    // them (thousands of folders, each looked up from the root) to find out.
    if (errno == ENAMETOOLONG)
        throw EInOutError::OnPath(ENAMETOOLONG, folder);
    // Every prefix in front of a "/" and then the whole path, from the root down. Empty prefixes
    // (a leading "/") and those that already are folders are passed over.
    std::vector<std::string> made;
    for (std::size_t pos = 0; pos <= folder.size(); ++pos) {
        if (pos < folder.size() && folder[pos] != '/')
            continue;
        std::string prefix = folder.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/' || DirectoryExists(prefix))
            continue;
        int error = 0;
        if (FileExists(prefix))
            error = ENOTDIR;
        else if (!CreateDir(prefix) && !(errno == EEXIST && DirectoryExists(prefix)))
            error = errno;
        if (error != 0) {
            // What was made on the way leads nowhere now (a name too long for the file system
            // deep down, a file in the way, a full disk).
            AbRemoveEmptyFolders(made);
            throw EInOutError::OnPath(error, prefix);
        }
        made.push_back(std::move(prefix));
    }
    if (Created)
        Created->insert(Created->end(), made.begin(), made.end());
}

void AbRemoveEmptyFolders(std::vector<std::string>& Folders)
{
    for (auto it = Folders.rbegin(); it != Folders.rend(); ++it)
        RemoveEmptyDir(*it);
    Folders.clear();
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
    // Before the epoch the remainder of a truncating division is negative, which is no time of
    // day; only midnights, whose remainder is 0, keep a value.
    if (s < 0 && s % 86400 != 0)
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
