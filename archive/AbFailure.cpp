/*
 * Turns an error's class and code, with the exception itself where there is one, into a TAbFailure
 * record. KindOfCode first picks a kind from the numbers alone. Refine then rethrows the exception
 * and lets its dynamic type correct that kind or add CRC values, a system error or a path. The
 * second step runs only if the exception classifies to the very pair being reported.
 */
#include "archive/AbFailure.h"

#include <new>
#include <type_traits>

#include "decompress/AbBzip2.h"
#include "decompress/AbPPMd.h"
#include "decompress/AbUnzHelp.h"
#include "decompress/AbUnzOutStm.h"
#include "decompress/AbWavPack.h"
#include "zip/AbSpanSt.h"

namespace {

using K = TAbFailureKind;

// The kind of a failure that only its (class, code) tells.
K KindOfCode(TAbErrorClass cls, std::int32_t code)
{
    // Codes have a meaning only within their class, so they are examined for ecRezireri alone. A
    // code without a case, such as AbErrDuplicateName (7), yields Other.
    switch (cls) {
    case ecRezireri:
        switch (code) {
        case AbErrZipVersion:
        case AbErrUnknownMethod:
        case AbErrNoExtractionMethod:
        case AbErrUnsupportedCompression:
        case AbErrTarBadOp: return K::Unsupported;
        case AbErrUserAbort: return K::Aborted;
        case AbErrNoSuchDirectory:
        case AbErrVMSErrorOpenSwap:
        case AbErrVMSSeekFail:
        case AbErrVMSReadFail:
        case AbErrVMSWriteFail: return K::InOut;
        case AbErrInflateBlock: return K::Damaged;
        case AbErrInvalidLFH:
        case AbErrInvalidZip:
        case AbErrBadSpanStream:
        case AbErrGzipInvalid:
        case AbErrTarInvalid: return K::DamagedArchive;
        case AbErrReadError:
        case AbErrTruncate: return K::Truncated;
        case AbErrFileNotFound:
        case AbErrBadStream:
        case AbErrUnhandledType: return K::NotAnArchive;
        case AbErrGzipBadFileSize: return K::SizeMismatch;
        case AbErrZipBadCRC:
        case AbErrGzipBadCRC: return K::CrcMismatch;
        case AbErrInvalidPassword: return K::Password;
        case AbErrNameHasZeroByte:
        case AbErrNameLeavesBase:
        case AbErrNameNamesNothing:
        case AbErrNameThroughLink:
        case AbErrLinkLeavesBase:
        case AbErrLinkTargetMissing: return K::UnsafeName;
        default: return K::Other;
        }
    case ecInOutError:
    case ecFileCreateError:
    case ecFileOpenError: return K::InOut;
    case ecFilerError: return K::Truncated;
    default: return K::Other;
    }
}

// Leaves Kind alone, since KindOfCode has already made both CRC codes CrcMismatch. An exception
// built without values passes on empty optionals.
template <class E>
void TakeCrcValues(TAbFailure& f, const E& e)
{
    f.ComputedCrc = e.Computed;
    f.StoredCrc = e.Stored;
}

// The swap file of a compressed tar: the system's reason, and the folder it is made in.
template <class E>
void SwapFailure(TAbFailure& f, const E& e)
{
    f.Kind = K::InOut;
    f.SystemError = e.SystemError;
    // For a failed open, Where is used whole, as it may already be the folder. For reads and
    // writes the last component is cut off: "/tmp/swap1" becomes "the swap file in /tmp".
    const std::size_t slash = e.Where.rfind('/');
    f.Path =
        "the swap file in " + (std::is_same_v<E, EAbVMSErrorOpenSwap> || slash == std::string::npos
                                   ? e.Where
                                   : e.Where.substr(0, slash));
}

// What the exception itself says beyond its (class, code).
void Refine(TAbFailure& f, const std::exception_ptr& ep)
{
    // The first matching handler wins, so a derived class must stand before its base. A type
    // without a handler leaves the record as KindOfCode filled it.
    try {
        std::rethrow_exception(ep);
    } catch (const EAbSpanImageInvalid& e) {
        f.Kind = K::DamagedArchive;
        f.Part = e.Image;
    } catch (const EAbZipBadFileSize&) {
        f.Kind = K::SizeMismatch;
    } catch (const EAbZipBadCRC& e) {
        TakeCrcValues(f, e);
    } catch (const EAbGzipBadCRC& e) {
        TakeCrcValues(f, e);
    } catch (const EAbInflateError&) {
        // The inflate and LZMA errors do not derive from EAbException and so classify as (ecOther,
        // 0), which KindOfCode turns into Other. These handlers are what makes them Damaged.
        f.Kind = K::Damaged;
    } catch (const EAbInternalInflateError&) {
        f.Kind = K::Damaged;
    } catch (const EAbPartSizedInflate&) {
        f.Kind = K::Damaged;
    } catch (const EAbLZMAException&) {
        f.Kind = K::Damaged;
    } catch (const EAbLegacyDataError&) {
        f.Kind = K::Damaged;
    } catch (const EAbPPMdError&) {
        f.Kind = K::Damaged;
    } catch (const EBZip2Error&) {
        f.Kind = K::Damaged;
    } catch (const EAbWavPackError&) {
        f.Kind = K::Damaged;
    } catch (const EAbVMSErrorOpenSwap& e) {
        SwapFailure(f, e);
    } catch (const EAbVMSWriteFail& e) {
        SwapFailure(f, e);
    } catch (const EAbVMSReadFail& e) {
        // EAbVMSSeekFail needs no handler: it carries no system error, and its code already gives
        // InOut.
        SwapFailure(f, e);
    } catch (const EAbAbortProgress&) {
        // This type classifies as ecOther, so the kind that AbErrUserAbort gets from its code has
        // to be set here.
        f.Kind = K::Aborted;
    } catch (const EReadError&) {
        f.Kind = K::Truncated;
    } catch (const EWriteError& e) {
        f.Kind = K::InOut;
        f.SystemError = e.ErrorCode;
    } catch (const EInOutError& e) {
        f.Kind = K::InOut;
        f.SystemError = e.ErrorCode;
        f.Path = e.Path;
    } catch (const std::bad_alloc&) {
        f.Kind = K::NoMemory;
    } catch (...) {}
}

}  // namespace

TAbFailure AbDescribeFailure(TAbErrorClass ErrorClass, std::int32_t ErrorCode,
                             const std::exception_ptr& E)
{
    TAbFailure f;
    f.ErrorClass = ErrorClass;
    f.ErrorCode = ErrorCode;
    f.Kind = KindOfCode(ErrorClass, ErrorCode);
    // AbClassifyException gives these two classes code 0, so a positive code was supplied by the
    // caller. It also makes the comparison below fail, and the record returns without text from
    // the exception.
    if ((ErrorClass == ecFileCreateError || ErrorClass == ecFileOpenError) && ErrorCode > 0)
        f.SystemError = ErrorCode;
    // An exception in flight that is not the one reported (a handler called from another
    // handler's catch) says nothing of this failure.
    const TAbErrorInfo inFlight = AbClassifyException(E);
    // The null test is needed on its own: a null pointer classifies as (ecOther, 0) and would
    // match a reported (ecOther, 0), and rethrowing null is undefined.
    if (!E || inFlight.ErrorClass != ErrorClass || inFlight.ErrorCode != ErrorCode) {
        // Only codes of this class index the message table; in other classes the same number may
        // be a system error.
        if (ErrorClass == ecRezireri)
            f.Text = AbMessageOf(ErrorCode);
        return f;
    }
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        f.Text = e.what();
    } catch (...) {}
    // Comes last so that what the type says overrides the kind chosen from the code.
    Refine(f, E);
    return f;
}

TAbFailure AbDescribeFailure(const std::exception_ptr& E)
{
    // The pair comes from the same exception, so a non-null one passes the comparison and is
    // refined; a null one yields kind Other.
    const TAbErrorInfo info = AbClassifyException(E);
    return AbDescribeFailure(info.ErrorClass, info.ErrorCode, E);
}
