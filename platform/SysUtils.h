// The platform's base exceptions, message formatting and assertions.
//
// Every exception the program raises derives from Exception, whose Message is what a user sees.
// The French texts are those of the platform's runtime library.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// The date-time value: days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The text the system gives for an errno value.
std::string SysErrorMessage(int errorCode);

// A text from outside (a stored item name, a path built from one) as it may be shown on a
// terminal or in a message box: control characters (C0, DEL, C1) and the invisible characters
// that reorder or hide text (bidirectional embeddings, overrides, isolates and marks, the line
// and paragraph separators) are written as escapes, \x1b or \u202e, and a byte that is no part
// of well-formed UTF-8 as \xHH. Every other character stands as it is, so that an ordinary name
// reads unchanged. Every message that shows such a text passes it through here.
std::string PrintableName(const std::string& text);

// The CPUs this process may run on (its affinity mask, as set by taskset or a container's cpuset),
// at least 1. Work split over threads asks this rather than how many CPUs the machine has: more
// threads than usable CPUs only take turns.
unsigned UsableCpuCount();

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};

// A run-time input/output failure; ErrorCode is the errno value.
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode);
    EInOutError(int errorCode, std::string message)
        : Exception(std::move(message)), ErrorCode(errorCode)
    {}
    // The failure of an operation on Path: "Erreur E/S 20 : "path". Not a directory".
    static EInOutError OnPath(int errorCode, const std::string& path);

    int ErrorCode;
    // The file or folder the operation failed on; empty when none is known.
    std::string Path;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EFilerError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// An exact read that got fewer bytes than it asked for.
class EReadError : public EFilerError {
public:
    EReadError() : EFilerError("Erreur de lecture du flux") {}
    using EFilerError::EFilerError;
};

// An exact write that placed fewer bytes than it was given. When the system refused the write
// (a full disk, a file size limit), ErrorCode is its errno value and the message ends with the
// system's reason; otherwise ErrorCode is 0.
class EWriteError : public EFilerError {
public:
    EWriteError() : EFilerError("Erreur d'écriture dans le flux") {}
    explicit EWriteError(int errorCode);
    using EFilerError::EFilerError;

    int ErrorCode = 0;
};

// A file stream that could not open its file: "Impossible d'ouvrir le fichier "name". reason".
class EFOpenError : public EStreamError {
public:
    EFOpenError(const std::string& fileName, int errorCode);
    using EStreamError::EStreamError;
};

// A file stream that could not create its file.
class EFCreateError : public EStreamError {
public:
    EFCreateError(const std::string& fileName, int errorCode);
    using EStreamError::EStreamError;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// "Indice de liste hors limites (%d)"
class EListError : public Exception {
public:
    explicit EListError(std::int64_t index);
    using Exception::Exception;
};

// A failed internal consistency check: "text (file, ligne n)". Never raised by bad input.
class EAssertionFailed : public Exception {
public:
    EAssertionFailed(const char* text, const char* file, int line);
};

class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception("Transtypage de classe incorrect") {}
};

[[noreturn]] void AbAssertFailed(const char* text, const char* file, int line);

// Checks a programming invariant; on failure raises EAssertionFailed with the text, the source
// file and the line.
#define AbAssert(cond, text)                                                                       \
    do {                                                                                           \
        if (!(cond)) [[unlikely]]                                                                  \
            AbAssertFailed((text), __FILE__, __LINE__);                                            \
    } while (0)
