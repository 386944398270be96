// The SHA-256 of an update archive, checked against the value the order file may carry.
#pragma once

#include <cstdint>
#include <string>

// Whether the text is a SHA-256 as the order file writes it: exactly 64 hexadecimal digits,
// either case.
bool IsSha256Text(const std::string& text);

// The SHA-256 of the file's content as 64 lower-case hexadecimal digits, and the number of bytes
// hashed when asked (one read of the file gives both). The platform's open and read errors pass
// on.
std::string Sha256OfFile(const std::string& path, std::uint64_t* size = nullptr);

// Whether the file's SHA-256 is the one given (either case).
bool FileHasSha256(const std::string& path, const std::string& expected);
