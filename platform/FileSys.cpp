#include "platform/FileSys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/Classes.h"
#include "platform/FaultPoint.h"

namespace {

// Bits of the DOS attributes. GetFileFacts reports all three, but only kReadOnly has an effect
// when attributes are set.
constexpr std::uint32_t kReadOnly = 0x01;
constexpr std::uint32_t kSysFile = 0x04;
constexpr std::uint32_t kDirectory = 0x10;

// A missing path answers false, so SetFileMode goes on to chmod and gets the real error from
// there.
bool IsSymlink(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Works on the text alone: "a/b" gives "a", "b" gives "." and "/b" gives "/", so the result can be
// opened as a folder name.
std::string ParentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

// Follows symbolic links: a link to a file counts, a dangling one does not. Devices and pipes
// count as files here.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Stricter than FileExists: devices, pipes and sockets are refused.
bool RegularFileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat, so a symbolic link to a folder is not taken for one, unlike in DirectoryExists.
bool IsRealFolder(const std::string& path)
{
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling symbolic link counts, as it still occupies the name.
bool EntryExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// A symbolic link counts even when it leads to a folder, since the link itself is what is looked
// at.
bool NonFolderEntryExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ResolvedPath(const std::string& path)
{
    // With a null second argument realpath allocates the result, which must be freed here. It
    // fails when a part of the path does not exist, and the answer is then empty.
    char* resolved = path.empty() ? nullptr : realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result = resolved;
    std::free(resolved);
    return result;
}

// Fails when the name is already taken, even by a folder; ForceDirectories accepts that case.
bool CreateDir(const std::string& path)
{
    if (path.empty())
        return false;
    NoteFileSystemChange();
    return mkdir(path.c_str(), 0777) == 0;
}

bool RemoveEmptyDir(const std::string& path)
{
    if (path.empty())
        return false;
    NoteFileSystemChange();
    return rmdir(path.c_str()) == 0;
}

bool ForceDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    // The search starts at 1 to step over a leading slash: "/a/b/c" makes "/a" and "/a/b" here,
    // and the last folder after the loop.
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
         pos = path.find('/', pos + 1)) {
        if (DirectoryExists(path.substr(0, pos)))
            continue;
        NoteFileSystemChange();
        mkdir(path.substr(0, pos).c_str(), 0777);  // failures show in the final test
    }
    if (DirectoryExists(path))
        return true;
    NoteFileSystemChange();
    mkdir(path.c_str(), 0777);
    // The folder's presence decides, not mkdir's result, so a folder made by another process in
    // the meantime counts as success.
    return DirectoryExists(path);
}

// Removes a symbolic link itself and leaves its target alone. A folder is refused with EISDIR, so
// the caller finds a clear reason in errno.
bool DeleteFile(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    NoteFileSystemChange();
    return unlink(path.c_str()) == 0;
}

bool MoveFile(const std::string& from, const std::string& to)
{
    // A hard link fails with EEXIST when the target exists, which a plain rename would replace.
    // Folders and file systems without hard links fall back to a check before the rename.
    NoteFileSystemChange();
    // Between link and unlink the file has both names. If the old name cannot be removed, the new
    // one is taken back and the errno of the first failure is restored.
    if (link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) == 0)
            return true;
        const int saved = errno;
        unlink(to.c_str());
        errno = saved;
        return false;
    }
    if (errno == EEXIST)
        return false;
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    // A move to another file system is not turned into a copy: rename refuses it as link did, and
    // the caller gets false.
    return rename(from.c_str(), to.c_str()) == 0;
}

// Unlike MoveFile this overwrites the target. The rename is atomic, so the target name leads to
// either the old or the new file throughout.
bool ReplaceFile(const std::string& from, const std::string& to)
{
    NoteFileSystemChange();
    return std::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

// Empties the folder behind an open descriptor and takes ownership of it: closedir closes it, or
// the failure branch does. Entries are reached relative to the descriptor and links are not
// followed, so the removal stays inside the tree even if a path changes meanwhile.
bool RemoveBelow(int folder)
{
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return false;
    }
    bool ok = true;
    // The names are gathered first because removing entries while readdir is running may change
    // what it returns.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    for (const std::string& name : names) {
        struct stat st {};
        // An entry that can't be examined, for instance one already gone, is passed over; if it is
        // still there, the removal of the parent folder fails.
        if (fstatat(dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int below = openat(dirfd(listing), name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // ok stands last in these expressions so that the removal still runs after an earlier
            // failure and as much as possible is cleared.
            ok = below >= 0 && RemoveBelow(below) && ok;
            NoteFileSystemChange();
            ok = unlinkat(dirfd(listing), name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            NoteFileSystemChange();
            ok = unlinkat(dirfd(listing), name.c_str(), 0) == 0 && ok;
        }
    }
    closedir(listing);
    return ok;
}

}  // namespace

bool RemoveTree(const std::string& path)
{
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    // A file or a symbolic link is unlinked directly; a link to a folder loses only the link.
    if (!S_ISDIR(st.st_mode)) {
        NoteFileSystemChange();
        return unlink(path.c_str()) == 0;
    }
    const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    // The result is not needed: if anything stayed behind, rmdir fails on the folder that is not
    // empty.
    RemoveBelow(folder);
    NoteFileSystemChange();
    return rmdir(path.c_str()) == 0;
}

bool FlushToDisk(const std::string& path)
{
    // Reading access is enough for fsync and also works for folders, whose flush makes new and
    // renamed entries durable. O_NOFOLLOW turns a symbolic link into ELOOP, handled below.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A symbolic link has no data of its own to flush: it is written with its folder, which
        // the caller flushes.
        const int saved = errno;
        struct stat st {};
        if (saved == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return true;
        errno = saved;
        return false;
    }
    const bool ok = fsync(fd) == 0;
    // close may overwrite errno, and the caller needs the reason fsync gave.
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

// The order matters: write a temporary file, flush it, rename it over the target, flush the
// folder. Until the rename, path keeps its old content. A false from the last flush comes after
// the rename, so the new content is then already in place.
bool WriteFileDurably(const std::string& path, const std::string& content)
{
    // The same folder means the same file system, which rename requires.
    const std::string temp = path + ".tmp";
    NoteFileSystemChange();
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        NoteFileSystemChange();
        // write may take only part of the data, so done moves on by what was accepted. An
        // interrupted call is simply repeated.
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // Without this flush before the rename, a crash could leave the new name on a file whose data
    // never reached the disk.
    ok = ok && fsync(fd) == 0;
    int saved = errno;
    // close stands first so that the descriptor is released even after a failed write.
    ok = close(fd) == 0 && ok;
    if (ok) {
        NoteFileSystemChange();
        ok = std::rename(temp.c_str(), path.c_str()) == 0;
        saved = errno;
    }
    if (!ok) {
        NoteFileSystemChange();
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    // The new name must outlive a crash as well as the content.
    return FlushToDisk(ParentOf(path));
}

// Follows symbolic links. On failure facts is reset to its defaults, so no old values remain in
// it.
bool GetFileFacts(const std::string& path, TFileFacts& facts)
{
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        facts = TFileFacts{};
        return false;
    }
    facts.Size = static_cast<std::int64_t>(st.st_size);
    facts.Mode = st.st_mode;
    facts.LastWrite = st.st_mtim.tv_sec;
    std::uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= kDirectory;
    else if (!S_ISREG(st.st_mode))
        attributes |= kSysFile;
    // Only the owner's write bit counts: a file of mode 0444 reports 0x01, a folder of mode 0555
    // reports 0x11.
    if (!(st.st_mode & S_IWUSR))
        attributes |= kReadOnly;
    facts.Attributes = attributes;
    return true;
}

// Only the month is compared afterwards, so the caller must have checked the ranges of the time
// fields. 30 February 2024 becomes 1 March, tm_mon is 2 instead of 1, and the answer is false.
bool LocalTimeToUnixTime(int year, int month, int day, int hour, int minute, int second,
                         std::int64_t& result)
{
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // let the zone rules decide whether summer time applies
    result = static_cast<std::int64_t>(mktime(&local));
    // mktime normalises an impossible date (31 April becomes 1 May); refuse it instead.
    return local.tm_mon == month - 1;
}

namespace {

// The access time kept, the last-write time from a local DOS date-time; EINVAL for an
// impossible one.
int DosTimes(std::uint32_t dosDateTime, timespec (&times)[2])
{
    // The upper 16 bits hold the date, the lower the time in steps of two seconds: 0x5A6F73CA
    // gives day 15, month 3, year 45 + 1980 = 2025, and 14:30:20.
    const int day = dosDateTime >> 16 & 0x1F;
    const int month = dosDateTime >> 21 & 0x0F;
    const int year = static_cast<int>(dosDateTime >> 25) + 1980;
    const int second = (dosDateTime & 0x1F) * 2;
    const int minute = dosDateTime >> 5 & 0x3F;
    const int hour = dosDateTime >> 11 & 0x1F;
    // February has 29 here for every year; LocalTimeToUnixTime then refuses the 29th outside leap
    // years. The bit fields can hold month 15 or second 62, hence the range tests, with the month
    // first because it indexes the table.
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
        second > 59)
        return EINVAL;
    std::int64_t when = 0;
    if (!LocalTimeToUnixTime(year, month, day, hour, minute, second, when))
        return EINVAL;
    times[0] = timespec{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = timespec{};
    times[1].tv_sec = when;
    return 0;
}

// Read-only takes the write bit from everyone, while clearing it gives the bit back to the owner
// alone: 0664 becomes 0444, then 0644. The mask drops the file type and keeps the special bits.
mode_t ModeWithAttributes(mode_t current, std::uint32_t attributes)
{
    mode_t mode = current & 07777;
    if (attributes & kReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return mode;
}

}  // namespace

int SetFileDosDateTime(const std::string& path, std::uint32_t dosDateTime)
{
    timespec times[2];
    if (const int error = DosTimes(dosDateTime, times))
        return error;
    NoteFileSystemChange();
    // The flag stamps a symbolic link itself instead of its target.
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return 0;
}

int SetFileAttributes(const std::string& path, std::uint32_t attributes)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return errno;
    // chmod would follow the link and change its target, so links are left as they are and count
    // as done.
    if (S_ISLNK(st.st_mode))
        return 0;
    const mode_t mode = ModeWithAttributes(st.st_mode, attributes);
    if (mode == (st.st_mode & 07777))
        return 0;
    NoteFileSystemChange();
    if (chmod(path.c_str(), mode) != 0)
        return errno;
    return 0;
}

int SetFileMode(const std::string& path, std::uint32_t mode)
{
    if (IsSymlink(path))
        return 0;
    NoteFileSystemChange();
    // The mask lets through the permission bits only, so setuid, setgid and sticky bits in mode
    // are not applied.
    if (chmod(path.c_str(), static_cast<mode_t>(mode & 0777)) != 0)
        return errno;
    return 0;
}

int SetFileDosDateTime(TFileStream& file, std::uint32_t dosDateTime)
{
    timespec times[2];
    if (const int error = DosTimes(dosDateTime, times))
        return error;
    NoteFileSystemChange();
    // Works on the open file whatever its name is now. Writing through the handle later would
    // renew the time, so the stamp belongs after the last write.
    if (futimens(file.Handle(), times) != 0)
        return errno;
    return 0;
}

namespace {

// nanoseconds must lie between 0 and 999999999. Negative seconds stand for times before 1970.
void UnixTimes(std::int64_t seconds, std::int32_t nanoseconds, timespec (&times)[2])
{
    times[0] = timespec{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = timespec{};
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
}

}  // namespace

int SetFileUnixTime(const std::string& path, std::int64_t seconds, std::int32_t nanoseconds)
{
    timespec times[2];
    UnixTimes(seconds, nanoseconds, times);
    NoteFileSystemChange();
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return 0;
}

int SetFileUnixTime(TFileStream& file, std::int64_t seconds, std::int32_t nanoseconds)
{
    timespec times[2];
    UnixTimes(seconds, nanoseconds, times);
    NoteFileSystemChange();
    if (futimens(file.Handle(), times) != 0)
        return errno;
    return 0;
}

int SetFileAttributes(TFileStream& file, std::uint32_t attributes)
{
    struct stat st {};
    if (fstat(file.Handle(), &st) != 0)
        return errno;
    const mode_t mode = ModeWithAttributes(st.st_mode, attributes);
    // An unchanged mode needs no call and is not counted as a change.
    if (mode == (st.st_mode & 07777))
        return 0;
    NoteFileSystemChange();
    if (fchmod(file.Handle(), mode) != 0)
        return errno;
    return 0;
}

int SetFileMode(TFileStream& file, std::uint32_t mode)
{
    NoteFileSystemChange();
    if (fchmod(file.Handle(), static_cast<mode_t>(mode & 0777)) != 0)
        return errno;
    return 0;
}

std::int32_t TimeZoneBias()
{
    const time_t now = time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local))
        return 0;
    // tm_gmtoff is in seconds and positive east of Greenwich; the sign is turned, so UTC+1 gives
    // -3600. Summer time is included when it applies now.
    return static_cast<std::int32_t>(-local.tm_gmtoff);
}

namespace {

TDriveStandIn& StandIn()
{
    static TDriveStandIn standIn;
    return standIn;
}

}  // namespace

TDriveStandIn SetDriveStandIn(TDriveStandIn standIn)
{
    return std::exchange(StandIn(), std::move(standIn));
}

bool DriveIsRemovable(const std::string& path)
{
    if (StandIn().IsRemovable)
        return StandIn().IsRemovable(path);
    // The nearest existing entry of the path tells the device.
    std::string probe = AbsolutePath(path);
    struct stat st {};
    // The path may name something not yet created, so the walk goes up to a parent that exists.
    while (stat(probe.c_str(), &st) != 0) {
        if (probe == "/")
            return false;
        probe = ParentOf(probe);
    }
    // Device 8:1 gives /sys/dev/block/8:1, a link to the device's own folder. File systems without
    // a block device have no such link and count as fixed.
    const std::string link = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                             std::to_string(minor(st.st_dev));
    char* resolved = realpath(link.c_str(), nullptr);
    if (!resolved)
        return false;
    const std::string dir = resolved;
    std::free(resolved);
    return DeviceIsRemovable(dir, "/sys/devices");
}

bool DeviceIsRemovable(const std::string& deviceDir, const std::string& top)
{
    // A partition has no "removable" flag of its own: walk up to the disk that carries one.
    std::string dir = deviceDir;
    // The first folder with a flag decides, even when the flag is 0. From ".../sdb/sdb1" the walk
    // moves to ".../sdb"; top itself is not examined.
    while (dir.size() > top.size() && dir.compare(0, top.size(), top) == 0) {
        std::ifstream flag(dir + "/removable");
        if (flag) {
            int value = 0;
            flag >> value;
            return value == 1;
        }
        dir = ParentOf(dir);
    }
    return false;
}

bool GetDiskFreeSpace(const std::string& folder, std::int64_t& freeBytes)
{
    if (StandIn().FreeSpace)
        return StandIn().FreeSpace(folder, freeBytes);
    struct statvfs vfs {};
    if (folder.empty() || statvfs(folder.c_str(), &vfs) != 0)
        return false;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000.
    freeBytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    return true;
}

std::string TempFolder()
{
    const char* dir = std::getenv("TMPDIR");
    std::string result = dir && *dir ? dir : "/tmp";
    // Trailing slashes go, but a lone "/" stays.
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

std::string MakeTempFile(const std::string& folder, const std::string& prefix)
{
    std::string name = folder;
    if (name.empty() || name.back() != '/')
        name += '/';
    name += prefix + "XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkostemp writes the chosen letters over the X's, so it needs a writable, terminated buffer.
    // It also creates the file, which reserves the name; the caller has to delete it.
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    close(fd);
    return buffer.data();
}

std::string ExecutablePath()
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // readlink neither terminates the text nor reports a cut. A result that fills the buffer
        // may be incomplete, so it is read again with twice the room.
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

// Only puts the current folder in front; "." and ".." parts and links stay as they are. If the
// current folder is unknown, the path comes back unchanged.
std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char* cwd = getcwd(nullptr, 0);
    if (!cwd)
        return path;
    std::string result = cwd;
    std::free(cwd);
    if (result.back() != '/')
        result += '/';
    return result + path;
}
