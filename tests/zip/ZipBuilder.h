// A small ZIP writer for tests: stored entries with exactly the bytes a case needs (raw names,
// flags, host system, extra fields, wrong CRCs, a stub in front) that peer tools cannot be told
// to produce.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbCrc32.h"
#include "platform/Classes.h"

namespace ziptest {

inline void Put16(std::string& s, std::uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, std::uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

inline std::uint32_t Crc(const std::string& data)
{
    return AbCRC32OfText(data);
}

// One subfield of an extra field.
inline std::string Subfield(std::uint16_t id, const std::string& data)
{
    std::string s;
    Put16(s, id);
    Put16(s, static_cast<std::uint32_t>(data.size()));
    return s + data;
}

struct Entry {
    std::string name;  // raw bytes
    std::string data;  // stored as is
    std::uint16_t flags = 0;
    std::uint16_t madeBy = 20;  // host system in the high byte
    std::uint32_t external = 0;
    std::string centralExtra;
    bool badCrc = false;
    std::uint16_t method = 0;  // the data are written as given whatever the method
    std::uint16_t versionNeeded = 20;
    std::int64_t compressedSize = -1;  // -1: the data's size
    std::uint16_t dosTime = 0x6000;    // 12:00:00
    std::uint16_t dosDate = 0x5A21;    // 2025-01-01
    // For compressed data: the bytes they decode to, which give the CRC and uncompressed size.
    std::optional<std::string> decoded;
};

inline Entry E(const std::string& name, const std::string& data)
{
    Entry e;
    e.name = name;
    e.data = data;
    return e;
}

// A memory stream holding some bytes, positioned at 0.
class Mem : public TMemoryStream {
public:
    explicit Mem(const std::string& bytes)
    {
        WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        SetPosition(0);
    }
};

struct Archive {
    std::vector<Entry> entries;
    std::string stub;     // bytes in front; offsets count them
    std::string comment;  // archive comment

    std::string Build() const
    {
        std::string out = stub;
        std::string central;
        for (const Entry& e : entries) {
            const std::string& content = e.decoded ? *e.decoded : e.data;
            const std::uint32_t crc = Crc(content) ^ (e.badCrc ? 0x5A5A5A5Au : 0u);
            const auto offset = static_cast<std::uint32_t>(out.size());
            const auto csize = static_cast<std::uint32_t>(
                e.compressedSize >= 0 ? static_cast<std::size_t>(e.compressedSize) : e.data.size());
            std::string h;
            Put32(h, 0x04034B50);
            Put16(h, e.versionNeeded);
            Put16(h, e.flags);
            Put16(h, e.method);
            Put16(h, e.dosTime);
            Put16(h, e.dosDate);
            Put32(h, crc);
            Put32(h, csize);
            Put32(h, static_cast<std::uint32_t>(content.size()));
            Put16(h, static_cast<std::uint32_t>(e.name.size()));
            Put16(h, 0);
            out += h + e.name + e.data;

            std::string c;
            Put32(c, 0x02014B50);
            Put16(c, e.madeBy);
            Put16(c, e.versionNeeded);
            Put16(c, e.flags);
            Put16(c, e.method);
            Put16(c, e.dosTime);
            Put16(c, e.dosDate);
            Put32(c, crc);
            Put32(c, csize);
            Put32(c, static_cast<std::uint32_t>(content.size()));
            Put16(c, static_cast<std::uint32_t>(e.name.size()));
            Put16(c, static_cast<std::uint32_t>(e.centralExtra.size()));
            Put16(c, 0);
            Put16(c, 0);
            Put16(c, 0);
            Put32(c, e.external);
            Put32(c, offset);
            central += c + e.name + e.centralExtra;
        }
        const auto dirOffset = static_cast<std::uint32_t>(out.size());
        out += central;
        std::string end;
        Put32(end, 0x06054B50);
        Put16(end, 0);
        Put16(end, 0);
        Put16(end, static_cast<std::uint32_t>(entries.size()));
        Put16(end, static_cast<std::uint32_t>(entries.size()));
        Put32(end, static_cast<std::uint32_t>(central.size()));
        Put32(end, dirOffset);
        Put16(end, static_cast<std::uint32_t>(comment.size()));
        return out + end + comment;
    }
};

}  // namespace ziptest
