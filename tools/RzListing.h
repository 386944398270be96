// What the listing shows of an item, gathered once for the table, the names-only and the JSON
// forms of "rezireri l".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/AbBrowse.h"

class TAbArchive;
class TAbArchiveItem;

struct TRzItemFacts {
    std::string Name;  // as stored (decoded), not yet made printable
    std::int64_t Length = 0;
    std::optional<std::int64_t> Packed;  // none where the format packs the whole archive
    std::string Method;
    std::optional<std::uint32_t> Crc;   // none where the format keeps no CRC-32
    std::optional<std::int64_t> Time;   // seconds since 1970 UTC; none for an impossible stamp
    std::string Stamp;                  // local "YYYY-MM-DD HH:MM", as extraction stamps it
    std::optional<std::uint32_t> Mode;  // Unix type and permission bits, where stored
    std::uint32_t Attributes = 0;       // the external attributes as stored
    std::string Link;                   // a link's target
    bool HardLink = false;
    bool Encrypted = false;
    bool Folder = false;
};

// The method column's text, as the engine's tables name the item's method.
std::string RzMethodName(const TAbArchiveItem* Item, TAbArchiveKind Kind);
TRzItemFacts RzItemFacts(TAbArchive& Archive, int Index, TAbArchiveKind Kind);

// "-rwxr-xr-x", "drwx------", "lrwxrwxrwx", as ls shows a mode.
std::string RzModeText(std::uint32_t Mode);
// A JSON string: quotes, backslashes and control characters escaped, and a byte that is not
// part of valid UTF-8 replaced by U+FFFD.
std::string RzJsonString(const std::string& Text);
// One item as a JSON object on one line.
std::string RzJsonItem(const TRzItemFacts& Facts);
