/*
 * Works on paths as plain text, with "/" as the separator, and touches the disk only in
 * RenommeFichier, which copies both paths into fixed buffers before the move.
 */
#include "app/Uchaines.h"

#include <cstring>

#include "platform/FileSys.h"

namespace {

constexpr char kSeparator = '/';
constexpr std::size_t kPathBuffer = 256;

// Copies text into a zero-terminated buffer of kPathBuffer characters; false when it does not
// fit whole.
bool CopyToBuffer(const std::string& text, char (&buffer)[kPathBuffer])
{
    if (text.size() >= kPathBuffer || text.find('\0') != std::string::npos)
        return false;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

}  // namespace

std::string AvecBackslashFinal(const std::string& text)
{
    if (text.empty())
        return text;
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == kSeparator)
        --end;
    // Only separators were found, as in "/" or "//"; cutting them would lose the root.
    if (end == 0)
        return text;
    return text.substr(0, end) + kSeparator;
}

std::string SansExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return name;
    const std::size_t sep = name.rfind(kSeparator);
    // The last dot belongs to a folder: "v1.2/setup" has no extension and stays whole.
    if (sep != std::string::npos && sep > dot)
        return name;
    // Only the last extension goes: "a.tar.gz" gives "a.tar", and ".ini" gives an empty text.
    return name.substr(0, dot);
}

bool RenommeFichier(const std::string& from, const std::string& to)
{
    char source[kPathBuffer];
    char target[kPathBuffer];
    if (!CopyToBuffer(from, source) || !CopyToBuffer(to, target))
        return false;
    return MoveFile(source, target);
}
