#include "platform/DateUtils.h"

#include <cmath>
#include <ctime>

namespace {

// Days from 1 January of year 1 to 30 December 1899, the zero of date-time values.
constexpr std::int64_t kDateDelta = 693593;
constexpr std::int64_t kMsPerDay = 86400000;

const char kBadDate[] = "Argument incorrect pour l'encodage de date";
const char kBadTime[] = "Argument incorrect pour l'encodage de l'heure";

// Days from 1 January of year 1 to the given date (year 1 to 9999).
std::int64_t DaysBefore(int year, int month, int day)
{
    static constexpr int kCumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const std::int64_t y = year - 1;
    std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    days += kCumulative[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0);
    return days + day - 1;
}

}  // namespace

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    value = static_cast<TDateTime>(DaysBefore(year, month, day) - kDateDelta);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return false;
    const std::int64_t ms =
        ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    value = static_cast<TDateTime>(ms) / kMsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime value;
    if (!TryEncodeDate(year, month, day, value))
        throw EConvertError(kBadDate);
    return value;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
    TDateTime value;
    if (!TryEncodeTime(hour, minute, second, millisecond, value))
        throw EConvertError(kBadTime);
    return value;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    // Outside the years 1 to 9999 (or not a number) there is no date: report the zero date.
    if (!(value >= -kDateDelta && value < 2958466.0)) {
        year = month = day = 0;
        return;
    }
    std::int64_t days = static_cast<std::int64_t>(std::trunc(value)) + kDateDelta;
    // Whole 400-, 100-, 4- and 1-year cycles; the last year of a 100- or 4-year cycle run is the
    // long one, hence the clamps.
    std::int64_t q400 = days / 146097;
    days %= 146097;
    std::int64_t q100 = days / 36524;
    if (q100 == 4)
        q100 = 3;
    days -= q100 * 36524;
    const std::int64_t q4 = days / 1461;
    days %= 1461;
    std::int64_t q1 = days / 365;
    if (q1 == 4)
        q1 = 3;
    days -= q1 * 365;
    year = static_cast<int>(q400 * 400 + q100 * 100 + q4 * 4 + q1 + 1);
    month = 1;
    while (days >= DaysInMonth(year, month)) {
        days -= DaysInMonth(year, month);
        ++month;
    }
    day = static_cast<int>(days) + 1;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond)
{
    std::int64_t ms = 0;
    if (std::isfinite(value)) {
        const double fraction = std::fabs(value - std::trunc(value));
        ms = std::llround(fraction * kMsPerDay);
        // A fraction a hair below one day rounds up to midnight of the next day, which this
        // value's date does not know: keep the last millisecond instead.
        if (ms >= kMsPerDay)
            ms = kMsPerDay - 1;
    }
    millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    second = static_cast<int>(ms % 60);
    ms /= 60;
    minute = static_cast<int>(ms % 60);
    hour = static_cast<int>(ms / 60);
}

TDateTime Now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                      static_cast<int>(ts.tv_nsec / 1000000));
}
