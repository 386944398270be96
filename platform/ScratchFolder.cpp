/*
 * Works in a temporary folder through an open handle. Make creates the folder and opens it;
 * CreateFile and RemoveFile then name their files relative to that handle, so they reach the same
 * folder even if its path changes meanwhile. A separate function gives an already open file a
 * second stream for reading.
 */
#include "platform/ScratchFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/Classes.h"
#include "platform/FaultPoint.h"
#include "platform/SysUtils.h"

TScratchFolder::~TScratchFolder()
{
    if (FHandle < 0)
        return;
    // Whatever was not put in place is dropped with the folder.
    if (DIR* dir = ::fdopendir(::dup(FHandle))) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names)
            RemoveFile(name);
    }
    ::close(FHandle);
    NoteFileSystemChange();
    ::rmdir(FPath.c_str());
}

bool TScratchFolder::Make(const std::string& Parent)
{
    std::string templ = (Parent.empty() ? std::string(".") : Parent) + "/.rezireri-XXXXXX";
    NoteFileSystemChange();
    if (::mkdtemp(templ.data()) == nullptr)
        return false;
    const int fd = ::open(templ.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ::rmdir(templ.c_str());
        return false;
    }
    // Both members are set only once the folder exists and is open, so after a first failed
    // attempt Made still answers false.
    FPath = templ;
    FHandle = fd;
    return true;
}

std::unique_ptr<TFileStream> TScratchFolder::CreateFile(const std::string& Name)
{
    NoteFileSystemChange();
    // A name already taken fails instead of being opened. The mode is 0666 less the umask, not the
    // private mode of the folder, and the file keeps it when renamed out.
    const int fd =
        ::openat(FHandle, Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw EFCreateError(PathOf(Name), errno);
    try {
        return std::make_unique<TFileStream>(fd, PathOf(Name));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

void TScratchFolder::RemoveFile(const std::string& Name)
{
    NoteFileSystemChange();
    ::unlinkat(FHandle, Name.c_str(), 0);
}

std::unique_ptr<TFileStream> OpenAgainForReading(const TFileStream& File)
{
    // The open file itself, not its name: the archive may have been renamed or replaced since.
    try {
        // Opening the link under /proc gives a separate position; a dup of the handle would share
        // one.
        return std::make_unique<TFileStream>("/proc/self/fd/" + std::to_string(File.Handle()),
                                             fmOpenRead | fmShareDenyNone);
    } catch (const std::exception&) {
        return nullptr;
    }
}
