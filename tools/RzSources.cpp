/*
 * Works out from a name which files hold an archive, and gathers input that no single file holds
 * into one seekable file. RzSplitSetOf and RzCutPartsOf only examine names and what exists on the
 * disk; RzCutPartsOf lists the parts in the order in which RzSpoolToTemporaryFile can join them.
 * The spool reports trouble through errno, while TRzStdoutStream throws it as an exception.
 */
#include "tools/RzSources.h"

#include <cctype>
#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "platform/FileSys.h"
#include "platform/SysUtils.h"

namespace {

bool AllDigits(const std::string& s, size_t from)
{
    return s.size() > from && s.find_first_not_of("0123456789", from) == std::string::npos;
}

}  // namespace

std::string RzLower(std::string s)
{
    // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
    // char can hold.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<std::string> RzSplitSetOf(const std::string& name)
{
    const std::filesystem::path path(name);
    const std::string ext = RzLower(path.extension().string());
    std::vector<std::string> lastExts;
    // "update.z01" has the extension ".z01", a z and two digits, so update.zip and then update.ZIP
    // are looked for beside it. ".z1" is too short to count, and such a name comes back unchanged.
    if (ext.size() >= 4 && ext[1] == 'z' && AllDigits(ext, 2))
        lastExts = {".zip", ".ZIP"};
    else if (ext.size() >= 5 && ext.compare(1, 2, "zx") == 0 && AllDigits(ext, 3))
        lastExts = {".zipx", ".ZIPX"};
    else
        return name;
    for (const std::string& e : lastExts) {
        std::filesystem::path last = path;
        last.replace_extension(e);
        if (std::filesystem::exists(last))
            return last.string();
    }
    return std::nullopt;
}

std::vector<std::string> RzCutPartsOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot - 1 < 3 || !AllDigits(name, dot + 1))
        return {};
    const size_t width = name.size() - dot - 1;
    std::vector<std::string> parts;
    // Counting starts at 1 whichever part was named, so a missing first part gives an empty list.
    // With a width of 3, part 2 is "002" and part 1000 simply outgrows the padding.
    for (unsigned n = 1;; ++n) {
        std::string number = std::to_string(n);
        if (number.size() < width)
            number.insert(0, width - number.size(), '0');
        const std::string part = name.substr(0, dot + 1) + number;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(part, ec))
            break;
        parts.push_back(part);
    }
    return parts;
}

std::string RzSpoolToTemporaryFile(const std::vector<std::string>& sources, TStream* input, int& fd)
{
    const std::string temp = MakeTempFile(TempFolder(), "rezireri-spool-");
    if (temp.empty())
        return "";
    fd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
    // Kept because the unlink may change errno before the result of the open is looked at.
    const int error = errno;
    ::unlink(temp.c_str());
    if (fd < 0) {
        errno = error;
        return "";
    }
    std::vector<char> buf(1 << 16);
    // A write may take fewer bytes than asked, so it goes on from where it stopped. On failure
    // errno is left as the write set it.
    const auto put = [&](std::size_t count) {
        for (std::size_t done = 0; done < count;) {
            const ssize_t w = ::write(fd, buf.data() + done, count - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return false;
            done += static_cast<std::size_t>(w);
        }
        return true;
    };
    if (sources.empty() && input) {
        try {
            input->Seek(0, soBeginning);
            for (;;) {
                const std::int64_t n =
                    input->Read(buf.data(), static_cast<std::int64_t>(buf.size()));
                if (n <= 0)
                    break;
                if (!put(static_cast<std::size_t>(n)))
                    return "";
            }
        } catch (const EInOutError& e) {
            // The stream throws where the system calls set errno; the code is moved there so that
            // callers have one place to look.
            errno = e.ErrorCode;
            return "";
        }
    }
    for (const std::string& source : sources) {
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return "";
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(in, buf.data(), buf.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            if (!put(static_cast<std::size_t>(n))) {
                ok = false;
                break;
            }
        }
        // Taken before the close, which could overwrite it. It holds the error of the read or of
        // put, whichever ended the loop.
        const int readError = errno;
        ::close(in);
        if (!ok) {
            errno = readError;
            return "";
        }
    }
    // The file has no name any more; this path reaches it through the descriptor, which therefore
    // has to stay open.
    return "/proc/self/fd/" + std::to_string(fd);
}

std::int64_t TRzStdoutStream::Write(const void* Buffer, std::int64_t Count)
{
    const auto* p = static_cast<const char*>(Buffer);
    std::int64_t left = Count;
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // Thrown on the first failure, so a normal return means that all Count bytes were written.
        if (n <= 0)
            throw EWriteError(errno);
        p += n;
        left -= n;
    }
    return Count;
}

std::int64_t TRzStdoutStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    // Only the number changes; nothing moves on standard output, which may be a pipe.
    pos_ = Origin == soBeginning ? Offset : pos_ + Offset;
    return pos_;
}
