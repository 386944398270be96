// Stored names to display names. Names in archives come as UTF-8 (flagged or not), in the OEM code
// page of the machine that made them, or in its ANSI page; every name the engine shows or writes
// is valid UTF-8, which is this platform's ANSI page.
#pragma once

#include <cstdint>
#include <string>

enum TAbNameEncoding : std::uint8_t {
    neAscii = 0,     // no byte of 128 or more
    neCodePage = 1,  // high bytes that are not well-formed UTF-8
    neUtf8 = 2,      // high bytes, well-formed UTF-8
};

TAbNameEncoding ClassifyNameBytes(const std::string& Name);

// Whether the high bytes of Name are all letters of the system's OEM page while some are not
// letters of the ANSI page that goes with it. False for an OEM page without letter tables.
bool LooksLikeOemName(const std::string& Name);
// The same test for a given OEM page.
bool LooksLikeOemNameIn(const std::string& Name, unsigned OemPage);

// Display name of a tar or gzip stored name.
std::string DecodeStoredName(const std::string& Name);

// An ANSI text to UTF-8 (here a check of the UTF-8 that replaces bad sequences).
std::string AnsiToUtf8Name(const std::string& Name);
