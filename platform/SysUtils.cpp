/*
 * Builds the texts that errors show and counts the CPUs open to the caller. The exception
 * constructors put their messages together variously from Format, the system's reason for an errno
 * value and, for paths and file names, PrintableName. That function walks a text one UTF-8
 * sequence at a time and escapes what a terminal would act on or what cannot be decoded.
 */
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <sched.h>

std::string Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up the list it is given, so it gets a copy and args stays fresh for
    // the pass that writes.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string result;
    // An empty text (0) and a formatting error (negative) both give an empty string. Otherwise
    // there is room for the closing NUL, which the last resize cuts off: "abc" is measured as 3,
    // written into 4 and cut to 3.
    if (needed > 0) {
        result.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(result.data(), result.size(), fmt, args);
        result.resize(static_cast<size_t>(needed));
    }
    va_end(args);
    return result;
}

std::string SysErrorMessage(int errorCode)
{
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(errorCode, buf, sizeof buf);
    return text ? std::string(text) : std::string();
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 when none starts there.
size_t Utf8SequenceAt(const std::string& s, size_t i, std::uint32_t& code)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    std::uint32_t min;
    if (c < 0x80) {
        code = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        // C0 and C1 are left out of this range, as they could only start overlong forms of codes
        // below 0x80.
        n = 2, min = 0x80, code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, min = 0x800, code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, min = 0x10000, code = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        // The bytes E2 80 AE, for one, start as 2, become 0x80 and end as 0x202E, a code that
        // ActsOnDisplay catches.
        code = (code << 6) | (b(i + k) & 0x3Fu);
    }
    // Refuses overlong forms (E0 80 AF for 0x2F), surrogates and codes past the last one. By then
    // code has been written, so a caller may use it only when the result is not 0.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

// Characters that a terminal or a text renderer acts on instead of showing: controls, and those
// that change the order or the visibility of the text around them.
bool ActsOnDisplay(std::uint32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C ||  // Arabic mark
           code == 0x200E || code == 0x200F ||                                 // LRM, RLM
           (code >= 0x2028 && code <= 0x202E) ||  // separators, embeddings, overrides
           (code >= 0x2066 && code <= 0x2069);    // isolates
}

}  // namespace

std::string PrintableName(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    char buf[16];
    for (size_t i = 0; i < text.size();) {
        std::uint32_t code = 0;
        const size_t n = Utf8SequenceAt(text, i, code);
        if (n == 0) {
            // Only this one byte is passed over, so a good character right after a broken start is
            // still read: the bytes E2 41 come out as \xe2A.
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += buf;
            ++i;
            continue;
        }
        if (!ActsOnDisplay(code)) {
            out.append(text, i, n);
        } else {
            std::snprintf(buf, sizeof buf, code < 0x80 ? "\\x%02x" : "\\u%04x",
                          static_cast<unsigned>(code));
            out += buf;
        }
        i += n;
    }
    return out;
}

EInOutError::EInOutError(int errorCode)
    : Exception(Format("Erreur E/S %d", errorCode)), ErrorCode(errorCode)
{}

EInOutError EInOutError::OnPath(int errorCode, const std::string& path)
{
    EInOutError e(errorCode,
                  Format("Erreur E/S %d : \"%s\". %s", errorCode, PrintableName(path).c_str(),
                         SysErrorMessage(errorCode).c_str()));
    // The message holds the escaped path, while this keeps the raw one, which still names the
    // file.
    e.Path = path;
    return e;
}

EWriteError::EWriteError(int errorCode)
    : EFilerError("Erreur d'écriture dans le flux : " + SysErrorMessage(errorCode)),
      ErrorCode(errorCode)
{}

EFOpenError::EFOpenError(const std::string& fileName, int errorCode)
    : EStreamError("Impossible d'ouvrir le fichier \"" + PrintableName(fileName) + "\". " +
                   SysErrorMessage(errorCode))
{}

EFCreateError::EFCreateError(const std::string& fileName, int errorCode)
    : EStreamError("Impossible de créer le fichier \"" + PrintableName(fileName) + "\". " +
                   SysErrorMessage(errorCode))
{}

EListError::EListError(std::int64_t index)
    : Exception(Format("Indice de liste hors limites (%lld)", static_cast<long long>(index)))
{}

EAssertionFailed::EAssertionFailed(const char* text, const char* file, int line)
    : Exception(Format("%s (%s, ligne %d)", text, file, line))
{}

void AbAssertFailed(const char* text, const char* file, int line)
{
    throw EAssertionFailed(text, file, line);
}

unsigned UsableCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The 0 stands for the calling thread. The call fails where the kernel's mask is larger than
    // cpu_set_t; the count then comes from the standard library, whose 0 for "unknown" becomes 1.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}
