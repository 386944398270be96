// Reading a value from an INI file.
#pragma once

#include <string>

// The value of key in [section] of the file. Section and key names compare without regard to
// ASCII case and the first match counts; the value is trimmed of blanks and loses one pair of
// matching surrounding quotes. Lines beginning with ";" or "#" are comments; a UTF-8 BOM is
// skipped. A missing file, section or key gives the default.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& fileName);
