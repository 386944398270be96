/*
 * Gathers what a listing shows of one archive item into a plain record, and turns such records
 * into text. The gathering step asks the item for its properties, settles the time from either a
 * Unix time or the DOS fields, and may extract a small link target from the archive, so it needs
 * the archive open and not just the item. The JSON step works from the finished record alone and
 * passes names, methods and link targets through the string escaper. No state is kept between
 * calls.
 */
#include "tools/RzListing.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "archive/AbArcTyp.h"
#include "archive/AbKinds.h"
#include "platform/Classes.h"
#include "platform/FileSys.h"

namespace {

// DOS date and time fields as text, read bit by bit so that an impossible stored stamp is still
// shown as it stands instead of failing the listing.
std::string DosStamp(std::uint16_t date, std::uint16_t time)
{
    char buf[32];
    // The year sits in the top 7 bits, counted from 1980, then 4 bits of month and 5 of day. A
    // zero date and time come out as "1980-00-00 00:00".
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", 1980u + (date >> 9),
                  (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u);
    return buf;
}

std::optional<std::int64_t> DosUnixTime(std::uint16_t date, std::uint16_t time)
{
    // Seconds are stored halved to fit 5 bits, hence the doubling: a stored 29 means 58.
    std::int64_t t = 0;
    if (!LocalTimeToUnixTime(1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11,
                             (time >> 5) & 63, (time & 31) * 2, t))
        return std::nullopt;
    return t;
}

std::string LocalStamp(std::int64_t seconds)
{
    const auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
    char buf[32];
    // Either call can fail on a year out of range, and the stamp then becomes "-".
    if (localtime_r(&when, &local) && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local) > 0)
        return buf;
    return "-";
}

// A link whose target is its data (ZIP's): small, read only for the listing of a link.
std::string LinkTargetInData(TAbArchive& archive, int index, const TAbArchiveItem& item)
{
    // A set on several parts or disks would be asked for its parts again.
    if (item.UncompressedSize() > 4095 || item.IsEncrypted() || archive.IsSpanned)
        return "";
    TMemoryStream target;
    // The failure handler is set aside during the read, so that an unreadable target is not
    // reported through it as a failed item. It is cleared explicitly because a move alone need not
    // leave it empty.
    auto handler = std::move(archive.OnProcessItemFailure);
    archive.OnProcessItemFailure = nullptr;
    try {
        archive.ExtractItemToStreamAt(index, &target);
    } catch (const std::exception&) {
        // Drops a partly written target: the item is then listed without a link.
        target.Clear();
    }
    archive.OnProcessItemFailure = std::move(handler);
    return std::string(target.Data().begin(), target.Data().end());
}

}  // namespace

std::string RzMethodName(const TAbArchiveItem* Item, TAbArchiveKind Kind)
{
    return AbItemMethodText(*Item, Kind);
}

TRzItemFacts RzItemFacts(TAbArchive& Archive, int Index, TAbArchiveKind Kind)
{
    TAbArchiveItem* item = Archive.ItemList->Get(Index);
    TRzItemFacts f;
    f.Name = item->FileName();
    f.Length = item->UncompressedSize();
    f.Method = AbItemMethodText(*item, Kind);
    f.Attributes = item->ExternalFileAttributes();
    f.Encrypted = item->IsEncrypted();
    f.Folder = item->IsDirectory();
    if (item->HasPackedSize())
        f.Packed = item->CompressedSize();
    if (item->HasCrc32())
        f.Crc = item->CRC32();
    f.Time = item->UtcModTime(Archive.UseExactTimes);
    f.Mode = item->UnixFileMode();
    // 0170000 masks the file type and 0120000 is a symbolic link, so HardLink keeps its false
    // default here.
    if (f.Mode && (*f.Mode & 0170000) == 0120000 && item->LinkTargetIsData()) {
        f.Link = LinkTargetInData(Archive, Index, *item);
    } else {
        f.Link = item->LinkTarget();
        f.HardLink = item->IsHardLink();
    }
    if (f.Time)
        f.Stamp = LocalStamp(*f.Time);
    else {
        // The text is built apart from the conversion, so a stamp that converts to no time still
        // shows its fields.
        f.Stamp = DosStamp(item->LastModFileDate(), item->LastModFileTime());
        f.Time = DosUnixTime(item->LastModFileDate(), item->LastModFileTime());
    }
    return f;
}

std::string RzModeText(std::uint32_t Mode)
{
    std::string s(10, '-');
    switch (Mode & 0170000) {
    case 0040000: s[0] = 'd'; break;
    case 0120000: s[0] = 'l'; break;
    case 0100000:
    case 0: break;
    default: s[0] = '?'; break;
    }
    const char* rwx = "rwxrwxrwx";
    // Bit 0400, owner read, lands in s[1] and bit 01, execute for others, in s[9].
    for (int i = 0; i < 9; ++i)
        if (Mode & (0400u >> i))
            s[static_cast<size_t>(i) + 1] = rwx[i];
    // The special bits share the execute columns, so they must follow the loop. Capitals mean
    // execute is off: 04755 gives "-rwsr-xr-x", 04644 gives "-rwSr--r--".
    if (Mode & 04000)
        s[3] = (Mode & 0100) ? 's' : 'S';
    if (Mode & 02000)
        s[6] = (Mode & 010) ? 's' : 'S';
    if (Mode & 01000)
        s[9] = (Mode & 01) ? 't' : 'T';
    return s;
}

std::string RzJsonString(const std::string& Text)
{
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(Text.data());
    const size_t n = Text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // The length of a well-formed sequence starting here, or 0.
        size_t len = 0;
        std::uint32_t cp = 0;
        // C0 and C1 could start only overlong forms, and F5 upwards only values past U+10FFFF, so
        // they keep length 0.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        }
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            // Each continuation byte adds 6 bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        ok = ok && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
             !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        if (ok) {
            out.append(Text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips one byte, not the expected length, so that a valid character right after a
            // broken lead survives: E2 41 gives U+FFFD, then "A".
            ++i;
        }
    }
    return out + "\"";
}

std::string RzJsonItem(const TRzItemFacts& f)
{
    char buf[64];
    std::string s = "{\"name\": " + RzJsonString(f.Name);
    s += ", \"folder\": ";
    s += f.Folder ? "true" : "false";
    s += ", \"size\": " + std::to_string(f.Length);
    s += ", \"packed\": " + (f.Packed ? std::to_string(*f.Packed) : std::string("null"));
    s += ", \"method\": " + RzJsonString(f.Method);
    if (f.Crc) {
        std::snprintf(buf, sizeof buf, "\"%08" PRIx32 "\"", *f.Crc);
        s += std::string(", \"crc32\": ") + buf;
    } else {
        s += ", \"crc32\": null";
    }
    if (f.Time) {
        const auto when = static_cast<std::time_t>(*f.Time);
        std::tm utc{};
        // JSON times are in UTC, unlike the local Stamp of the table.
        if (gmtime_r(&when, &utc) && std::strftime(buf, sizeof buf, "\"%Y-%m-%dT%H:%M:%SZ\"", &utc))
            s += std::string(", \"time\": ") + buf;
        else
            s += ", \"time\": null";
    } else {
        s += ", \"time\": null";
    }
    if (f.Mode) {
        // The type bits are masked off: 0100755 is written as "0755", a string since JSON numbers
        // have no octal form.
        std::snprintf(buf, sizeof buf, "\"%04" PRIo32 "\"", *f.Mode & 07777);
        s += std::string(", \"mode\": ") + buf;
    } else {
        s += ", \"mode\": null";
    }
    if (f.Link.empty())
        s += ", \"link\": null";
    else
        s += std::string(", \"link\": ") + RzJsonString(f.Link) +
             ", \"link_type\": " + (f.HardLink ? "\"hard\"" : "\"symbolic\"");
    s += ", \"encrypted\": ";
    s += f.Encrypted ? "true" : "false";
    return s + "}";
}
