// Building and taking apart date-time values (days since 30 December 1899; the fraction is the
// time of day), as the platform's runtime library does.
#pragma once

#include <cstdint>

#include "platform/SysUtils.h"

// Raise EConvertError "Argument incorrect pour l'encodage de date" / "... de l'heure".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
// Same checks without raising: false for an impossible date or time.
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value);

void DecodeDate(TDateTime value, int& year, int& month, int& day);
// Rounded to the nearest millisecond.
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// The current local date and time.
TDateTime Now();
