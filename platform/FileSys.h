// File and folder operations of the host: tests, creation, deletion, moves, facts, time stamps,
// permissions, the time zone, drives, free space, temporary files and the program's own path.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// An existing entry that is not a folder (symbolic links are followed).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// A regular file (symbolic links followed), told without opening it: opening a FIFO blocks, and
// a device or a folder holds no file's bytes.
bool RegularFileExists(const std::string& path);
// A folder itself, not a symbolic link to one.
bool IsRealFolder(const std::string& path);
// Whether anything stands at the path; a symbolic link counts as itself, even when dangling.
bool EntryExists(const std::string& path);
// An entry that a new file would replace: anything but a folder, a symbolic link counted as
// itself (even when it is dangling or points to a folder).
bool NonFolderEntryExists(const std::string& path);
// The absolute path with every symbolic link, "." and ".." resolved; empty when a part of it
// does not exist or cannot be read.
std::string ResolvedPath(const std::string& path);
// Creates one folder; false when it cannot (errno tells why).
bool CreateDir(const std::string& path);
// Removes a folder that is empty; false when it cannot or is not empty.
bool RemoveEmptyDir(const std::string& path);
// Creates the folder with every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// Removes a file (never a folder); false on failure.
bool DeleteFile(const std::string& path);
// Renames; fails, leaving both alone, when the target already exists.
bool MoveFile(const std::string& from, const std::string& to);
// Renames in one step, replacing a file (not a folder) that stands at the target; false (errno
// set) when it cannot.
bool ReplaceFile(const std::string& from, const std::string& to);
// Removes the entry at the path, and everything below it when it is a folder; symbolic links
// are removed as themselves, never followed. True when nothing stands there afterwards.
bool RemoveTree(const std::string& path);
// Waits until what the file or folder holds is on the disk (fsync); false (errno set) when it
// cannot be opened or flushed. For a folder this makes its entries (names created, renamed or
// removed in it) durable. A symbolic link counts as flushed: it goes with its folder.
bool FlushToDisk(const std::string& path);
// Writes the file as a whole or not at all, even across a crash: the content goes to
// path + ".tmp", is flushed, renamed over the path, and the folder flushed. False (errno set)
// on failure, the path then holding what it held before.
bool WriteFileDurably(const std::string& path, const std::string& content);

struct TFileFacts {
    std::int64_t Size = -1;
    std::uint32_t Attributes = 0;  // faReadOnly, faDirectory, faSysFile for special files
    std::uint32_t Mode = 0;        // st_mode
    std::time_t LastWrite = 0;     // Unix time
};
// False (errno set) when the entry cannot be read. Symbolic links are followed.
bool GetFileFacts(const std::string& path, TFileFacts& facts);

// Sets the last-write time from a local DOS date-time (the access time is kept). 0, else errno
// (EINVAL for an impossible DOS value). A symbolic link
// gets the time itself; its target is not touched.
int SetFileDosDateTime(const std::string& path, std::uint32_t dosDateTime);
// Windows attributes onto the mode: read-only clears every write bit, otherwise the owner may
// write. 0 or errno. A symbolic link is left alone.
int SetFileAttributes(const std::string& path, std::uint32_t attributes);
// Restores mode & 0777 (never setuid, setgid or sticky). 0 or errno. A symbolic link is left
// alone.
int SetFileMode(const std::string& path, std::uint32_t mode);

// The same three on a file that is open (see OutputFolder.h): no name is looked up again.
class TFileStream;
int SetFileDosDateTime(TFileStream& file, std::uint32_t dosDateTime);
int SetFileAttributes(TFileStream& file, std::uint32_t attributes);
int SetFileMode(TFileStream& file, std::uint32_t mode);
// The last-write time as a UTC moment (the access time is kept), on a path (a symbolic link gets
// the time itself) or an open file. 0, else errno.
int SetFileUnixTime(const std::string& path, std::int64_t seconds, std::int32_t nanoseconds);
int SetFileUnixTime(TFileStream& file, std::int64_t seconds, std::int32_t nanoseconds);

// Seconds to add to local time to get UTC, now.
std::int32_t TimeZoneBias();

// The Unix time of a local date and time, with the UTC offset in force on that date. False when
// the date does not exist (29 February of a common year, day 31 of a short month).
bool LocalTimeToUnixTime(int year, int month, int day, int hour, int minute, int second,
                         std::int64_t& result);

// Whether the block device that holds the path is removable (its disk's "removable" flag in
// /sys). Unknown means not removable.
bool DriveIsRemovable(const std::string& path);
// The walk behind it: from a device folder of /sys up to (not including) top, the first
// "removable" file found answers.
bool DeviceIsRemovable(const std::string& deviceDir, const std::string& top);
// Free bytes for an unprivileged user on the file system of the folder; false when it cannot be
// asked (no disk).
bool GetDiskFreeSpace(const std::string& folder, std::int64_t& freeBytes);

// Answers that replace the two drive questions above while set, so that a test can play a
// floppy drive in an ordinary folder: no machine that runs the tests has one.
struct TDriveStandIn {
    std::function<bool(const std::string& path)> IsRemovable;
    std::function<bool(const std::string& folder, std::int64_t& freeBytes)> FreeSpace;
};
// Installs the stand-in (empty members ask the host again) and returns the previous one.
TDriveStandIn SetDriveStandIn(TDriveStandIn standIn);

// $TMPDIR when set and not empty, else /tmp; no trailing "/".
std::string TempFolder();
// Creates a new, empty, unique file "<folder>/<prefix>XXXXXX" and returns its name; empty on
// failure (errno set).
std::string MakeTempFile(const std::string& folder, const std::string& prefix);

// The full path of the running executable; empty when it cannot be read.
std::string ExecutablePath();
// The path made absolute against the current folder (not resolved).
std::string AbsolutePath(const std::string& path);
