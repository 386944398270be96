// The free functions the archive engine shares: name masks, path parsing, folder creation, DOS
// date-times, Unix times and date-time values, attributes and Unix modes, file facts, drive
// tests, temporary files and percentages. None of them keeps state. CRC-32 is in AbCrc32.h.
//
// The folder separator of this platform is "/". Names stored in archives may use "/" or "\";
// the functions that take stored names accept both. Drive ("C:") and network ("//server/share")
// prefixes are still recognised so that callers can strip them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

// Windows file attribute bits. Only read-only and directory mean something on this platform.
constexpr std::uint32_t faReadOnly = 0x01;
constexpr std::uint32_t faHidden = 0x02;
constexpr std::uint32_t faSysFile = 0x04;
constexpr std::uint32_t faVolumeID = 0x08;
constexpr std::uint32_t faDirectory = 0x10;
constexpr std::uint32_t faArchive = 0x20;

// The platform's folder separator.
constexpr char AbPathDelim = '/';

enum TAbPathType { apBareName = 0, apRelative = 1, apAbsolute = 2 };

// What AbGetFileFacts reports. On failure Size and Attributes are -1, Mode and LastWrite 0.
struct TAbFileFacts {
    TDateTime LastWrite = 0;  // local time
    std::int64_t Size = -1;
    std::int32_t Attributes = -1;
    std::uint16_t Mode = 0;  // AbAttrToUnixMode(Attributes)
};

// --- Names and masks ---

// Byte-exact match of a text against a pattern where "*" is any run and "?" any one character.
// An empty text matches only the empty pattern; "*" and "*.*" match every other text.
bool AbMatchPattern(const std::string& text, const std::string& pattern);

// Matches a name against a mask, ignoring ASCII case. A mask with a folder part requires the
// name's folder part to match it; the last components must match each other. "/" and "\" are
// both separators here.
bool AbMatchFileName(const std::string& name, const std::string& mask);

// To the platform's separators: every "\" becomes "/".
std::string AbToBackslashes(const std::string& text);
// To the separators stored in archives: every "\" becomes "/".
std::string AbToSlashes(const std::string& text);

// apAbsolute when the path begins with a separator or holds a network ("//") or drive (":")
// part; apRelative when it holds a separator; apBareName otherwise. "/" and "\" both count.
TAbPathType AbGetPathType(const std::string& path);

// The path with "/" appended, unless it is empty or already ends in "/", ":" or a zero byte.
std::string AbWithBackslash(const std::string& path);

// The number of characters in front of the n-th "/" (n from 1); the whole length when there are
// fewer than n.
std::size_t AbPrefixBeforeBackslash(const std::string& text, int n);

// Splits a path into drive ("C:" or "//server/share"), folder (with its trailing "/") and name.
// "\" is read as "/". A folder with "//" anywhere is a network path, as for AbGetPathType: its
// drive runs up to the fourth "/".
void AbParseFileName(const std::string& path, std::string& drive, std::string& folder,
                     std::string& name);

// done * 100 / total, truncated; 0 for a total of 0 or less, 100 once done reaches total.
int AbPercentage(std::int64_t done, std::int64_t total);

// --- Folders and files ---

// Creates every missing folder of the path. A folder that cannot be created raises EInOutError
// with errno as its code and that folder as its path; the folders this call made before it are
// removed again, so that a failure leaves nothing behind. When Created is given, the folders
// made are appended to it, parents first.
void AbCreateFolderTree(const std::string& folder, std::vector<std::string>* Created = nullptr);

// Removes the folders of the list that are empty, the last first (a list of AbCreateFolderTree,
// say), and empties the list.
void AbRemoveEmptyFolders(std::vector<std::string>& Folders);

// $TMPDIR, else /tmp; with one trailing "/", as the system call it stands for gives it.
std::string AbTempFolder();

// Creates a new, empty, uniquely named file (prefix "VMS") in the folder when it exists, else in
// the temporary folder, and returns its full name. Raises EInOutError when no file can be made.
std::string AbMakeTempFile(const std::string& folder);

bool AbGetFileFacts(const std::string& path, TAbFileFacts& facts);
// The size, or -1 when it cannot be read.
std::int64_t AbFileSize(const std::string& path);
// The last-write date-time (local), 0 when it cannot be read.
TDateTime AbFileDateTime(const std::string& path);
// Sets the last-write time, read as local time; years outside 1980 to 2107 are set as the DOS
// value 0 would be. True on success.
bool AbSetFileDateTime(const std::string& path, TDateTime value);
// Read-only clears every write bit, otherwise the owner may write; the other bits change
// nothing. 0 on success, else errno. A symbolic link is left alone.
int AbSetFileAttributes(const std::string& path, std::uint32_t attributes);
// Restores the permission bits (mode & 0777, never setuid, setgid or sticky) of an item that
// carries a Unix mode. 0 on success, else errno. A symbolic link is left alone.
int AbSetFileUnixMode(const std::string& path, std::uint32_t mode);

// Whether the device that holds the path is removable. Unknown means not removable.
bool AbDriveIsRemovable(const std::string& path);

// --- Times ---

// Seconds to add to local time to get UTC, now.
std::int32_t AbLocalTimeBias();
// Local date-time value of a Unix time. Before 1 January 1970 local time only a whole number of
// days has a value; any other time there gives 0.
TDateTime AbUnixTimeToLocalDateTime(std::int64_t seconds);
// Unix time of a local date-time value (milliseconds dropped).
std::int64_t AbLocalDateTimeToUnixTime(TDateTime value);
// Raises EConvertError for an impossible date or time.
TDateTime AbDosDateTimeToDateTime(std::uint16_t date, std::uint16_t time);
// Date in the high 16 bits, time in the low ones; 0 for years before 1980 or after 2107.
std::uint32_t AbDateTimeToDosDateTime(TDateTime value);

// --- Attributes and modes ---

std::uint32_t AbAttrToUnixMode(std::uint32_t attributes);
std::uint32_t AbUnixModeToAttr(std::uint32_t mode);
