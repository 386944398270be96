#include "platform/SwapFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/FileSys.h"
#include "platform/SysUtils.h"

TSwapFile::TSwapFile(const std::string& Folder, const std::string& Prefix)
{
    std::string name = DirectoryExists(Folder) ? Folder : TempFolder();
    if (name.empty() || name.back() != '/')
        name += '/';
    name += Prefix + "XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    FHandle = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (FHandle < 0)
        throw EInOutError::OnPath(errno, name.substr(0, name.rfind('/')));
    FFileName = buffer.data();
    ::unlink(FFileName.c_str());
}

TSwapFile::~TSwapFile()
{
    ::close(FHandle);
}

std::int64_t TSwapFile::ReadAt(std::int64_t Pos, void* Buffer, std::int64_t Count)
{
    auto* p = static_cast<char*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::pread(FHandle, p + done, static_cast<size_t>(Count - done),
                                  static_cast<off_t>(Pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FLastError = errno;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t TSwapFile::WriteAt(std::int64_t Pos, const void* Buffer, std::int64_t Count)
{
    // A write of a megabyte into the page cache took several times as long per byte as one of
    // a quarter of that (ext4, Linux 6): large runs go in such pieces.
    constexpr std::int64_t piece = 256 * 1024;
    const auto* p = static_cast<const char*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t n =
            ::pwrite(FHandle, p + done, static_cast<size_t>(std::min(Count - done, piece)),
                     static_cast<off_t>(Pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that moves nothing without an error is a full disk all the same.
        if (n <= 0)
            FLastError = n < 0 ? errno : ENOSPC;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

bool TSwapFile::Truncate(std::int64_t Size)
{
    if (::ftruncate(FHandle, static_cast<off_t>(Size)) == 0)
        return true;
    FLastError = errno;
    return false;
}
