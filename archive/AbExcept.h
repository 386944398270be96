// The engine's exceptions and the classification of any exception into (error class, code).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "archive/AbConst.h"
#include "platform/SysUtils.h"

enum TAbErrorClass {
    ecRezireri,
    ecInOutError,
    ecFilerError,
    ecFileCreateError,
    ecFileOpenError,
    ecCabError,
    ecOther,
};

enum TAbProcessType {
    ptAdd,
    ptDelete,
    ptExtract,
    ptFreshen,
    ptMove,
    ptReplace,
    ptFoundUnhandled,
};

// Base of the engine's errors: a message and an integer code (0 when built from a bare text).
class EAbException : public Exception {
public:
    explicit EAbException(std::string message, std::int32_t code = 0)
        : Exception(std::move(message)), ErrorCode(code)
    {}

    std::int32_t ErrorCode;

protected:
    // The message of the code, unformatted.
    static std::string Msg(std::int32_t code) { return AbMessageOf(code); }
};

// A class with its own code: the message of that code, no arguments.
#define AB_CODED_EXCEPTION(Name, Parent, Code)                                                     \
    class Name : public Parent {                                                                   \
    public:                                                                                        \
        Name() : Parent(Msg(Code), Code) {}                                                        \
                                                                                                   \
    protected:                                                                                     \
        using Parent::Parent;                                                                      \
    }

// Intermediate bases carry no code of their own.
#define AB_BASE_EXCEPTION(Name, Parent)                                                            \
    class Name : public Parent {                                                                   \
    public:                                                                                        \
        using Parent::Parent;                                                                      \
    }

AB_CODED_EXCEPTION(EAbBadStream, EAbException, AbErrBadStream);
AB_CODED_EXCEPTION(EAbFileNotFound, EAbException, AbErrFileNotFound);
AB_CODED_EXCEPTION(EAbNoArchive, EAbException, AbErrNoArchive);
AB_CODED_EXCEPTION(EAbUserAbort, EAbException, AbErrUserAbort);
AB_CODED_EXCEPTION(EAbNoSuchDirectory, EAbException, AbErrNoSuchDirectory);
AB_CODED_EXCEPTION(EAbUnhandledType, EAbException, AbErrUnhandledType);
AB_CODED_EXCEPTION(EAbSpanningNotSupported, EAbException, AbErrSpanningNotSupported);

AB_BASE_EXCEPTION(EAbZipException, EAbException);
AB_BASE_EXCEPTION(EAbCabException, EAbException);
AB_BASE_EXCEPTION(EAbTarException, EAbException);
AB_BASE_EXCEPTION(EAbGzipException, EAbException);

AB_CODED_EXCEPTION(EAbZipBadSpanStream, EAbZipException, AbErrBadSpanStream);
// A CRC-32 check that failed, with the value the data have and the stored one where the check
// knew them.
#define AB_CRC_EXCEPTION(Name, Parent, Code)                                                       \
    class Name : public Parent {                                                                   \
    public:                                                                                        \
        Name() : Parent(Msg(Code), Code) {}                                                        \
        Name(std::uint32_t computed, std::uint32_t stored) : Name()                                \
        {                                                                                          \
            Computed = computed;                                                                   \
            Stored = stored;                                                                       \
        }                                                                                          \
        std::optional<std::uint32_t> Computed;                                                     \
        std::optional<std::uint32_t> Stored;                                                       \
    }

AB_CRC_EXCEPTION(EAbZipBadCRC, EAbZipException, AbErrZipBadCRC);
AB_CODED_EXCEPTION(EAbZipInvalid, EAbZipException, AbErrInvalidZip);
AB_CODED_EXCEPTION(EAbZipInvalidFactor, EAbZipException, AbErrInvalidFactor);
AB_CODED_EXCEPTION(EAbZipInvalidLFH, EAbZipException, AbErrInvalidLFH);
AB_CODED_EXCEPTION(EAbZipInvalidMethod, EAbZipException, AbErrUnknownMethod);
AB_CODED_EXCEPTION(EAbZipInvalidPassword, EAbZipException, AbErrInvalidPassword);
AB_CODED_EXCEPTION(EAbZipNoExtraction, EAbZipException, AbErrNoExtractionMethod);
AB_CODED_EXCEPTION(EAbZipNoInsertion, EAbZipException, AbErrNoInsertionMethod);
AB_CODED_EXCEPTION(EAbZipSpanOverwrite, EAbZipException, AbErrNoOverwriteSpanStream);
AB_CODED_EXCEPTION(EAbZipVersion, EAbZipException, AbErrZipVersion);
AB_CODED_EXCEPTION(EAbReadError, EAbZipException, AbErrReadError);

class EAbVMSInvalidOrigin : public EAbZipException {
public:
    explicit EAbVMSInvalidOrigin(int origin);
};
// The swap file's failures carry the system's reason (SystemError, 0 when none is known) and
// the file, or for a file that cannot be made its folder (Where): a full or read-only temporary
// folder is what the user has to look at.
class EAbVMSErrorOpenSwap : public EAbZipException {
public:
    explicit EAbVMSErrorOpenSwap(const std::string& swapName, int systemError = 0);
    int SystemError = 0;
    std::string Where;
};
class EAbVMSSeekFail : public EAbZipException {
public:
    explicit EAbVMSSeekFail(const std::string& swapName);
};
class EAbVMSReadFail : public EAbZipException {
public:
    EAbVMSReadFail(std::int64_t count, const std::string& swapName, int systemError = 0);
    int SystemError = 0;
    std::string Where;
};
class EAbVMSWriteFail : public EAbZipException {
public:
    EAbVMSWriteFail(std::int64_t count, const std::string& swapName, int systemError = 0);
    int SystemError = 0;
    std::string Where;
};
class EAbBBSReadTooManyBytes : public EAbZipException {
public:
    explicit EAbBBSReadTooManyBytes(std::int64_t count);
};
AB_CODED_EXCEPTION(EAbBBSSeekOutsideBuffer, EAbZipException, AbErrBBSSeekOutsideBuffer);
AB_CODED_EXCEPTION(EAbBBSInvalidOrigin, EAbZipException, AbErrBBSInvalidOrigin);

AB_CODED_EXCEPTION(EAbNoCabinetDll, EAbCabException, AbErrNoCabinetDll);

AB_CRC_EXCEPTION(EAbGzipBadCRC, EAbGzipException, AbErrGzipBadCRC);
AB_CODED_EXCEPTION(EAbGzipBadFileSize, EAbGzipException, AbErrGzipBadFileSize);
// Carries code 29 and its message, not code 200.
AB_CODED_EXCEPTION(EAbGzipInvalid, EAbGzipException, AbErrSpanningNotSupported);

// A gzip file whose members do not hold together: a member cut short, bytes after the last
// member that are no member. Code 200 and a message that says what is wrong ("Invalid Gzip -
// ...").
class EAbGzipDamaged : public EAbGzipException {
public:
    explicit EAbGzipDamaged(const std::string& Reason)
        : EAbGzipException(Msg(AbErrGzipInvalid) + " - " + Reason, AbErrGzipInvalid)
    {}
};

AB_CODED_EXCEPTION(EAbTarInvalid, EAbTarException, AbErrTarInvalid);
AB_CODED_EXCEPTION(EAbTarBadFileName, EAbTarException, AbErrTarBadFileName);
AB_CODED_EXCEPTION(EAbTarBadOp, EAbTarException, AbErrTarBadOp);

// A tar header that cannot be read as written: the class and code of EAbTarInvalid, and a
// message that says what is wrong with it ("Invalid Tar - its checksum does not match").
class EAbTarDamaged : public EAbTarInvalid {
public:
    explicit EAbTarDamaged(const std::string& Reason)
        : EAbTarInvalid(Msg(AbErrTarInvalid) + " - " + Reason, AbErrTarInvalid)
    {}
};

// An item whose name cannot be written safely; Code is one of AbErrNameHasZeroByte ..
// AbErrNameThroughLink and says why.
class EAbUnsafeName : public EAbException {
public:
    explicit EAbUnsafeName(std::int32_t Code) : EAbException(Msg(Code), Code) {}
};

// A link that is not written: its target leads outside the destination folder
// (AbErrLinkLeavesBase), or a hard link's target was not extracted (AbErrLinkTargetMissing).
class EAbUnsafeLink : public EAbException {
public:
    EAbUnsafeLink(std::int32_t Code, std::string ATarget)
        : EAbException(Msg(Code) + ": " + ATarget, Code), Target(std::move(ATarget))
    {}
    std::string Target;
};

#undef AB_CODED_EXCEPTION
#undef AB_BASE_EXCEPTION
#undef AB_CRC_EXCEPTION

// Exceptions without a code: they derive from the platform's base, so they classify as ecOther.
class EAbAbortProgress : public Exception {
public:
    EAbAbortProgress() : Exception(AbMessageOf(AbErrUserAbort)) {}
    using Exception::Exception;
};

class EAbPartSizedInflate : public Exception {
public:
    EAbPartSizedInflate() : Exception("") {}
};

class EAbInternalInflateError : public Exception {
public:
    using Exception::Exception;
};

class EAbInflateError : public Exception {
public:
    explicit EAbInflateError(const std::string& cause)
        : Exception("Rezireri inflate error, possibly a corrupted compressed stream. "
                    "(Internal cause: " +
                    cause + ")")
    {}
};

class EAbInternalDeflateError : public Exception {
public:
    using Exception::Exception;
};

class EAbDeflateError : public Exception {
public:
    explicit EAbDeflateError(const std::string& cause)
        : Exception("Rezireri deflate error. (Internal cause: " + cause + ")")
    {}
};

class EAbLZMAException : public Exception {
public:
    using Exception::Exception;
};

struct TAbErrorInfo {
    TAbErrorClass ErrorClass;
    std::int32_t ErrorCode;
};

// Files any exception under (error class, code). Never fails.
TAbErrorInfo AbClassifyException(const std::exception& E);
// The same for an exception in flight (for catch (...) handlers).
TAbErrorInfo AbClassifyException(const std::exception_ptr& E);
