// The words of rezireri: what a user reads for a failure the engine describes, and the engine's
// own account of it for -v.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "archive/AbExcept.h"
#include "archive/AbFailure.h"

class TAbArchiveItem;

// Every text from outside (item names, the archive's and the folder's names as given, masks) is
// shown through the engine's PrintableName, so that a crafted name cannot drive the terminal.
std::string RzPrintable(const std::string& Text);
std::string RzShown(const TAbArchiveItem* Item);

// What the user can do something about, for a failure as the engine describes it. Failures that
// depend on the run (passwords) are worded by the caller.
std::string RzPlainMessage(const TAbFailure& Failure);
std::string RzPlainMessage(TAbErrorClass Class, std::int32_t Code, const std::exception_ptr& Ep);

// The engine's own account of a failure: its text, class and code.
std::string RzEngineDetail(TAbErrorClass Class, std::int32_t Code, const std::exception_ptr& Ep);
