#include "archive/AbExcept.h"

EAbVMSInvalidOrigin::EAbVMSInvalidOrigin(int origin)
    : EAbZipException(Format(Msg(AbErrVMSInvalidOrigin).c_str(), origin), AbErrVMSInvalidOrigin)
{}

EAbVMSErrorOpenSwap::EAbVMSErrorOpenSwap(const std::string& swapName)
    : EAbZipException(Format(Msg(AbErrVMSErrorOpenSwap).c_str(), swapName.c_str()),
                      AbErrVMSErrorOpenSwap)
{}

EAbVMSSeekFail::EAbVMSSeekFail(const std::string& swapName)
    : EAbZipException(Format(Msg(AbErrVMSSeekFail).c_str(), swapName.c_str()), AbErrVMSSeekFail)
{}

EAbVMSReadFail::EAbVMSReadFail(std::int64_t count, const std::string& swapName)
    : EAbZipException(
          Format(Msg(AbErrVMSReadFail).c_str(), static_cast<int>(count), swapName.c_str()),
          AbErrVMSReadFail)
{}

EAbVMSWriteFail::EAbVMSWriteFail(std::int64_t count, const std::string& swapName)
    : EAbZipException(
          Format(Msg(AbErrVMSWriteFail).c_str(), static_cast<int>(count), swapName.c_str()),
          AbErrVMSWriteFail)
{}

EAbBBSReadTooManyBytes::EAbBBSReadTooManyBytes(std::int64_t count)
    : EAbZipException(Format(Msg(AbErrBBSReadTooManyBytes).c_str(), static_cast<int>(count)),
                      AbErrBBSReadTooManyBytes)
{}

TAbErrorInfo AbClassifyException(const std::exception& E)
{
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
    return {ecOther, 0};
}

TAbErrorInfo AbClassifyException(const std::exception_ptr& E)
{
    try {
        if (E)
            std::rethrow_exception(E);
    } catch (const std::exception& ex) {
        return AbClassifyException(ex);
    } catch (...) {}
    return {ecOther, 0};
}
