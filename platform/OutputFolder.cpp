#include "platform/OutputFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/Classes.h"
#include "platform/FaultPoint.h"
#include "platform/FileSys.h"
#include "platform/SysUtils.h"

namespace {

// O_PATH asks for no right on the folder itself: a folder that may be searched but not listed
// takes files as it did when they were created by path.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

struct TSplitPath {
    std::string Folder;
    std::string Name;
};

TSplitPath SplitPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

std::string Join(const std::string& base, const std::string& below)
{
    std::string joined = base;
    if (!joined.empty() && joined.back() != '/')
        joined += '/';
    joined += below;
    return joined;
}

}  // namespace

TOutputFolder::~TOutputFolder()
{
    Close();
}

void TOutputFolder::Close()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
    FKey.clear();
    FWalked = false;
    FWalkBase.clear();
    FWalkBelow.clear();
    FChecked = false;
}

bool TOutputFolder::Check()
{
    if (FChecked)
        return true;
    // Still the folder it was, or the name now leads elsewhere and is looked up afresh.
    struct stat st {};
    FChecked = ::stat(FKey.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == FDevice &&
               st.st_ino == FInode;
    return FChecked;
}

bool TOutputFolder::Hold(const std::string& Folder)
{
    if (FHandle >= 0 && FKey == Folder && Check())
        return true;
    Close();
    const int fd = ::open(Folder.c_str(), kFolderFlags);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    FHandle = fd;
    FKey = Folder;
    FDevice = st.st_dev;
    FInode = st.st_ino;
    FChecked = true;
    return true;
}

TOutputFolder::TWalk TOutputFolder::OpenBelow(const std::string& Base, const std::string& Below)
{
    const std::string key = Join(Base, Below);
    if (FHandle >= 0 && FWalked && FKey == key && Check())
        return wkOpened;
    int fd = -1;
    std::size_t start = 0;
    if (FHandle >= 0 && FWalked && FWalkBase == Base && Below.size() > FWalkBelow.size() &&
        Below.compare(0, FWalkBelow.size(), FWalkBelow) == 0 && Below[FWalkBelow.size()] == '/' &&
        Check()) {
        // A folder below the held one (a folder item, then its files): the walk goes on from
        // there instead of from the base.
        fd = FHandle;
        FHandle = -1;
        start = FWalkBelow.size() + 1;
    }
    Close();
    if (fd < 0)
        fd = ::open(Base.empty() ? "." : Base.c_str(), kFolderFlags);
    if (fd < 0)
        return wkOther;
    while (start <= Below.size()) {
        std::size_t end = Below.find('/', start);
        if (end == std::string::npos)
            end = Below.size();
        const std::string part = Below.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            ::close(fd);
            return wkOther;
        }
        const int next = ::openat(fd, part.c_str(), kFolderFlags | O_NOFOLLOW);
        const int error = errno;
        ::close(fd);
        if (next < 0)
            return error == ENOENT ? wkMissing : wkOther;
        fd = next;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return wkOther;
    }
    FHandle = fd;
    FKey = key;
    FDevice = st.st_dev;
    FInode = st.st_ino;
    FWalked = true;
    FWalkBase = Base;
    FWalkBelow = Below;
    FChecked = true;
    return wkOpened;
}

bool TOutputFolder::HoldFolderOf(const std::string& Path)
{
    const auto [folder, name] = SplitPath(Path);
    return Hold(folder);
}

bool TOutputFolder::NonFolderEntryExists(const std::string& Path)
{
    const auto [folder, name] = SplitPath(Path);
    if (name.empty() || !Hold(folder))
        return ::NonFolderEntryExists(Path);
    struct stat st {};
    return ::fstatat(FHandle, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
}

std::unique_ptr<TFileStream> TOutputFolder::CreateFile(const std::string& Path)
{
    const auto [folder, name] = SplitPath(Path);
    if (name.empty() || !Hold(folder)) {
        // A name without a file part or in no folder: the lookup by path fails as it should.
        if (::NonFolderEntryExists(Path))
            ::DeleteFile(Path);
        return std::make_unique<TFileStream>(Path, fmCreate);
    }
    // A new name is the common case: one call. Whatever stands in the way is removed (a link
    // as itself) and the name created anew, never opened through.
    NoteFileSystemChange();
    int fd = ::openat(FHandle, name.c_str(), kCreateFlags, 0666);
    if (fd < 0 && errno == EEXIST) {
        struct stat st {};
        if (::fstatat(FHandle, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            errno = EISDIR;
        } else {
            NoteFileSystemChange();
            ::unlinkat(FHandle, name.c_str(), 0);
            NoteFileSystemChange();
            fd = ::openat(FHandle, name.c_str(), kCreateFlags, 0666);
        }
    }
    if (fd < 0)
        throw EFCreateError(Path, errno);
    try {
        return std::make_unique<TFileStream>(fd, Path);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

int TOutputFolder::CreateUnnamedFile(int Folder)
{
    return ::openat(Folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

int TOutputFolder::OpenFolderHandle(const std::string& Path)
{
    return ::open(Path.c_str(), kFolderFlags);
}

void TOutputFolder::CloseHandle(int Handle)
{
    if (Handle >= 0)
        ::close(Handle);
}

namespace {

// Links the open file File as Name of the folder At (AT_FDCWD: Name is a path). Linking a file
// by its handle needs a capability that few processes have; its /proc name needs none.
int LinkOpenFile(int File, int At, const char* Name)
{
    if (::linkat(File, "", At, Name, AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(File);
    return ::linkat(AT_FDCWD, self.c_str(), At, Name, AT_SYMLINK_FOLLOW);
}

// The errors that say this file cannot be named in that folder this way, not that the name is
// refused: the caller writes the item by name instead.
bool CannotLinkThere(int Error)
{
    return Error == EXDEV || Error == EPERM || Error == ENOENT || Error == EOPNOTSUPP;
}

}  // namespace

bool TOutputFolder::LinkFileIn(int File, const std::string& Path)
{
    const auto [folder, name] = SplitPath(Path);
    const bool held = !name.empty() && Hold(folder);
    const int at = held ? FHandle : AT_FDCWD;
    const std::string target = held ? name : Path;
    NoteFileSystemChange();
    if (LinkOpenFile(File, at, target.c_str()) == 0)
        return true;
    if (errno != EEXIST) {
        if (CannotLinkThere(errno))
            return false;
        throw EFCreateError(Path, errno);
    }
    struct stat st {};
    if (::fstatat(at, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        throw EFCreateError(Path, EISDIR);
    // Something stands at the name: the file gets a name of its own beside it first, then
    // takes the name over in one step, replacing a link as itself.
    static std::atomic<unsigned> serial{0};
    const std::string slash = held ? std::string() : folder + "/";
    for (int attempt = 0;; ++attempt) {
        const std::string aside = slash + ".rz" + std::to_string(::getpid()) + "-" +
                                  std::to_string(serial.fetch_add(1)) + ".part";
        NoteFileSystemChange();
        if (LinkOpenFile(File, at, aside.c_str()) != 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            if (CannotLinkThere(errno))
                return false;
            throw EFCreateError(Path, errno);
        }
        NoteFileSystemChange();
        if (::renameat(at, aside.c_str(), at, target.c_str()) == 0)
            return true;
        const int error = errno;
        ::unlinkat(at, aside.c_str(), 0);
        throw EFCreateError(Path, error);
    }
}

bool TOutputFolder::DeleteFile(const std::string& Path)
{
    const auto [folder, name] = SplitPath(Path);
    if (name.empty() || !Hold(folder))
        return ::DeleteFile(Path);
    NoteFileSystemChange();
    return ::unlinkat(FHandle, name.c_str(), 0) == 0;
}

void TOutputFolder::ClearName(const std::string& Name)
{
    struct stat st {};
    if (::fstatat(FHandle, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(FHandle, Name.c_str(), 0);
}

void TOutputFolder::CreateSymlink(const std::string& Path, const std::string& Target)
{
    const auto [folder, name] = SplitPath(Path);
    if (name.empty() || !Hold(folder))
        throw EFCreateError(Path, ENOENT);
    ClearName(name);
    if (::symlinkat(Target.c_str(), FHandle, name.c_str()) != 0)
        throw EFCreateError(Path, errno);
}

void TOutputFolder::CreateHardLink(const std::string& Path, const std::string& Existing)
{
    const auto [folder, name] = SplitPath(Path);
    if (name.empty() || !Hold(folder))
        throw EFCreateError(Path, ENOENT);
    ClearName(name);
    if (::linkat(AT_FDCWD, Existing.c_str(), FHandle, name.c_str(), 0) != 0)
        throw EFCreateError(Path, errno);
}
