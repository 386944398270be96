#include "platform/SysUtils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

std::string Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string result;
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

EInOutError::EInOutError(int errorCode)
    : Exception(Format("Erreur E/S %d", errorCode)), ErrorCode(errorCode)
{}

EFOpenError::EFOpenError(const std::string& fileName, int errorCode)
    : EStreamError("Impossible d'ouvrir le fichier \"" + fileName + "\". " +
                   SysErrorMessage(errorCode))
{}

EFCreateError::EFCreateError(const std::string& fileName, int errorCode)
    : EStreamError("Impossible de créer le fichier \"" + fileName + "\". " +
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
