// What went wrong, in one place: any exception that the engine or the libraries under it raise,
// told as a kind of failure with the facts a caller needs to word it (the system's error and
// the path, the part of a split set, both CRC-32 values). Callers word kinds; they need not know
// which format or method raised what, so a new method or format is worded without them.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "archive/AbExcept.h"

enum class TAbFailureKind {
    Damaged,         // an item's data that do not decode
    DamagedArchive,  // the archive's own records (headers, directory, parts) are damaged
    Truncated,       // the input ends inside what it promised
    SizeMismatch,    // an item decodes to another size than it declares
    CrcMismatch,     // an item decodes to its size with another CRC-32
    Password,        // a wrong password, or none where one is needed
    Unsupported,     // a method, version or entry that the engine does not extract
    UnsafeName,      // a name refused for safety; the code says why
    InOut,           // the system refused a read, write, create or open
    Aborted,         // the caller stopped it
    NoMemory,        // not enough memory (the sizes may be damaged)
    NotAnArchive,    // no file, an empty one, or one of no kind the engine reads
    Other,
};

struct TAbFailure {
    TAbFailureKind Kind = TAbFailureKind::Other;
    // The classification of the failure (class, code), as the item-failure event gives it.
    TAbErrorClass ErrorClass = ecOther;
    std::int32_t ErrorCode = 0;
    // The engine's own text (empty when it had none); for a detailed report.
    std::string Text;
    // InOut: the system's error number (0: unknown) and the path it concerns (may be empty).
    int SystemError = 0;
    std::string Path;
    // The part of a split or spanned set that is at fault, when one is.
    std::string Part;
    // CrcMismatch: the value the data have, when it is known, and the stored one.
    std::optional<std::uint32_t> ComputedCrc;
    std::optional<std::uint32_t> StoredCrc;
};

// The failure that an exception (or, without one, an item-failure event's class and code)
// stands for; an exception that classifies under another class and code than the event's is
// not taken for it. Never fails.
TAbFailure AbDescribeFailure(const std::exception_ptr& E);
TAbFailure AbDescribeFailure(TAbErrorClass ErrorClass, std::int32_t ErrorCode,
                             const std::exception_ptr& E);
