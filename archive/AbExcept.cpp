/*
 * Builds the exceptions whose messages carry values, and files any exception under a class and
 * code. Each constructor fetches its code's printf format through Msg, fills it in and hands the
 * finished text to the base together with the same code. The swap file classes that take a system
 * error also append its text and keep the raw number and place for later reporting.
 */
#include "archive/AbExcept.h"

EAbVMSInvalidOrigin::EAbVMSInvalidOrigin(int origin)
    : EAbZipException(Format(Msg(AbErrVMSInvalidOrigin).c_str(), origin), AbErrVMSInvalidOrigin)
{}

namespace {

// The system's reason after a swap file's message, when there is one.
std::string WithReason(std::string message, int systemError)
{
    if (systemError != 0)
        message += ": " + SysErrorMessage(systemError);
    return message;
}

}  // namespace

EAbVMSErrorOpenSwap::EAbVMSErrorOpenSwap(const std::string& swapName, int systemError)
    : EAbZipException(
          WithReason(Format(Msg(AbErrVMSErrorOpenSwap).c_str(), swapName.c_str()), systemError),
          AbErrVMSErrorOpenSwap),
      SystemError(systemError), Where(swapName)
{}

EAbVMSSeekFail::EAbVMSSeekFail(const std::string& swapName)
    : EAbZipException(Format(Msg(AbErrVMSSeekFail).c_str(), swapName.c_str()), AbErrVMSSeekFail)
{}

EAbVMSReadFail::EAbVMSReadFail(std::int64_t count, const std::string& swapName, int systemError)
    : EAbZipException(WithReason(Format(Msg(AbErrVMSReadFail).c_str(), static_cast<int>(count),
                                        swapName.c_str()),
                                 systemError),
                      AbErrVMSReadFail),
      SystemError(systemError), Where(swapName)
{}

EAbVMSWriteFail::EAbVMSWriteFail(std::int64_t count, const std::string& swapName, int systemError)
    : EAbZipException(WithReason(Format(Msg(AbErrVMSWriteFail).c_str(), static_cast<int>(count),
                                        swapName.c_str()),
                                 systemError),
                      AbErrVMSWriteFail),
      SystemError(systemError), Where(swapName)
{}

EAbBBSReadTooManyBytes::EAbBBSReadTooManyBytes(std::int64_t count)
    : EAbZipException(Format(Msg(AbErrBBSReadTooManyBytes).c_str(), static_cast<int>(count)),
                      AbErrBBSReadTooManyBytes)
{}

TAbErrorInfo AbClassifyException(const std::exception& E)
{
    // One test covers every class derived from EAbException; the code alone then tells them apart,
    // so EAbZipBadCRC gives (ecRezireri, 19).
    if (const auto* ab = dynamic_cast<const EAbException*>(&E))
        return {ecRezireri, ab->ErrorCode};
    if (const auto* io = dynamic_cast<const EInOutError*>(&E))
        return {ecInOutError, io->ErrorCode};
    if (dynamic_cast<const EFilerError*>(&E))
        return {ecFilerError, 0};
    if (dynamic_cast<const EFOpenError*>(&E))
        return {ecFileOpenError, 0};
    if (dynamic_cast<const EFCreateError*>(&E))
        return {ecFileCreateError, 0};
    // Exceptions derived straight from Exception, such as EAbInflateError, end here; only their
    // dynamic type still distinguishes them.
    return {ecOther, 0};
}

TAbErrorInfo AbClassifyException(const std::exception_ptr& E)
{
    // An exception_ptr gives access to its object only by rethrowing. A null pointer, or a thrown
    // object not derived from std::exception, falls through to (ecOther, 0).
    try {
        if (E)
            std::rethrow_exception(E);
    } catch (const std::exception& ex) {
        return AbClassifyException(ex);
    } catch (...) {}
    return {ecOther, 0};
}
