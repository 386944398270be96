// CRC-32 of ISO 3309 as ZIP and gzip use it: the reflected polynomial 0xEDB88320, no inversion
// inside an update so that partial updates chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern const std::uint32_t AbCrc32Table[256];

// Runs the table step over the bytes without inverting; callers start from 0xFFFFFFFF and invert
// at the end, so partial updates chain. Returns the updated register.
std::uint32_t AbUpdateCRC32(std::uint32_t crc, const void* buffer, std::size_t count);
// The same with tables only: what CPUs without a carry-less multiply run.
std::uint32_t AbUpdateCRC32Portable(std::uint32_t crc, const void* buffer, std::size_t count);
// One step for one byte.
inline std::uint32_t AbUpdateCRC32Byte(std::uint8_t b, std::uint32_t crc)
{
    return AbCrc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}
// The complete CRC-32 of the text's bytes.
std::uint32_t AbCRC32OfText(const std::string& text);
