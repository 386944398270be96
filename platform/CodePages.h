// Code pages. Texts are UTF-8 here, which is the "ANSI code page" of this platform. The "OEM code
// page" is the one Windows would use for the user's locale language.
#pragma once

#include <string>

constexpr unsigned CP_UTF8 = 65001;

// Always 65001.
unsigned GetACP();
// From LC_ALL, else LC_CTYPE, else LANG (the first that is set and not empty).
unsigned GetOEMCP();
// The same mapping for one locale name such as "fr_FR.UTF-8".
unsigned OemCodePageForLocale(const std::string& locale);
// The Windows ANSI page that goes with an OEM page (437 and 850 -> 1252, ...).
unsigned AnsiCodePageForOem(unsigned oemPage);

// Bytes in a code page to UTF-8; a byte that cannot be converted becomes U+FFFD. Page 65001
// checks the bytes and replaces invalid sequences.
std::string CodePageToUtf8(const std::string& bytes, unsigned page);
// Bytes in the current OEM page to UTF-8.
std::string OemToUtf8(const std::string& bytes);
// Bytes in the Windows ANSI page that goes with the current OEM page to UTF-8.
std::string AnsiToUtf8(const std::string& bytes);
// UTF-16LE code units to UTF-8; unpaired surrogates and an odd last byte become U+FFFD.
std::string Utf16LEToUtf8(const std::string& bytes);
// UTF-8 to the ANSI page of this platform: the identity.
std::string Utf8ToAnsi(const std::string& text);
bool IsValidUtf8(const std::string& bytes);

// The charset that stored names without a UTF-8 mark are read in, for the whole process, in
// place of the guess from the locale (any name iconv knows: "CP932", "CP866", "ISO-8859-2").
// False, leaving the setting as it was, for a name iconv does not know. Empty: the guess.
bool SetNameCharset(const std::string& charset);
const std::string& NameCharset();
// Bytes in the charset to UTF-8; a byte that cannot be converted becomes U+FFFD.
std::string CharsetToUtf8(const std::string& bytes, const std::string& charset);
