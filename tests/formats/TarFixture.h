// Tar files built block by block, for the faults that no archiver writes on purpose.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarfixture {

// Turns the description of one tar entry into 512-byte blocks, which the caller joins as strings
// in archive order. Member puts the header before the padded data, PaxRecord makes text to use as
// an entry's data, and End closes the archive. Size, magic and checksum may contradict the data
// and are still written.
struct Entry {
    std::string name = {};
    std::string data = {};
    char type = '0';
    // Split so that "\000" is not read as one escape; the explicit length keeps the zero byte.
    std::string magic = std::string("ustar\0"
                                    "00",
                                    8);
    std::string prefix = {};
    std::string link = {};
    std::int64_t size = -1;  // -1: the data's size
    std::uint32_t mode = 0644;
    std::int64_t mtime = 1700000000;
    bool badChecksum = false;
};

// The value must fit in width - 1 octal digits, as only the first width - 1 characters are copied.
inline void PutOctal(std::string& block, std::size_t at, std::size_t width, std::int64_t value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
    block.replace(at, width - 1, buf, width - 1);
    block[at + width - 1] = '\0';
}

// One header block with its checksum.
inline std::string Header(const Entry& e)
{
    std::string b(512, '\0');
    b.replace(0, std::min<std::size_t>(e.name.size(), 100), e.name.substr(0, 100));
    PutOctal(b, 100, 8, e.mode);
    PutOctal(b, 108, 8, 1000);
    PutOctal(b, 116, 8, 1000);
    PutOctal(b, 124, 12, e.size >= 0 ? e.size : static_cast<std::int64_t>(e.data.size()));
    PutOctal(b, 136, 12, e.mtime);
    b[156] = e.type;
    b.replace(157, std::min<std::size_t>(e.link.size(), 100), e.link.substr(0, 100));
    b.replace(257, e.magic.size(), e.magic);
    b.replace(345, std::min<std::size_t>(e.prefix.size(), 155), e.prefix.substr(0, 155));
    // The sum counts its own field as eight spaces, so every other field must be set before this.
    std::memset(&b[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : b)
        sum += c;
    if (e.badChecksum)
        ++sum;
    PutOctal(b, 148, 7, sum);
    b[155] = ' ';
    return b;
}

inline std::string Padded(const std::string& data)
{
    // The outer remainder adds nothing to whole blocks: 513 bytes gain 511, 512 gain none.
    return data + std::string((512 - data.size() % 512) % 512, '\0');
}

// Header and data blocks of one entry.
inline std::string Member(const Entry& e)
{
    return Header(e) + Padded(e.data);
}

// A PAX record "length key=value\n".
inline std::string PaxRecord(const std::string& key, const std::string& value)
{
    const std::string body = " " + key + "=" + value + "\n";
    // The length counts its own digits: for size=700 the body has 10 bytes, 11 fails, 12 fits.
    std::size_t len = body.size() + 1;
    while (std::to_string(len).size() + body.size() != len)
        ++len;
    return std::to_string(len) + body;
}

inline std::string End()
{
    return std::string(1024, '\0');
}

}  // namespace tarfixture
