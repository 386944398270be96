// rezireri l: the table of items, and the names-only and JSON forms for scripts.

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "archive/AbKinds.h"
#include "tools/RzListing.h"
#include "tools/RzMessages.h"
#include "tools/RzRun.h"

namespace {

// The DOS attribute bits: read-only, hidden, system, directory, archive.
std::string DosAttrText(std::uint32_t attrs)
{
    std::string s = "-----";
    if (attrs & 0x01)
        s[0] = 'r';
    if (attrs & 0x02)
        s[1] = 'h';
    if (attrs & 0x04)
        s[2] = 's';
    if (attrs & 0x10)
        s[3] = 'd';
    if (attrs & 0x20)
        s[4] = 'a';
    return s;
}

}  // namespace

int TRzRun::List()
{
    const TAbArchiveKind kind = zipper_.ArchiveKind();
    if (opts_.NamesOnly || opts_.Json)
        return ListForScripts(kind);
    // The Method column is as wide as its longest name, two spaces clear of the CRC-32.
    size_t methodWidth = 6;
    for (int i = 0; i < archive_->Count(); ++i)
        methodWidth = std::max(methodWidth, RzMethodName(archive_->ItemList->Get(i), kind).size());
    const std::string methodHead = "Method" + std::string(methodWidth - 6 + 2, ' ');
    Out("Archive:  " + RzPrintable(opts_.Archive));
    if (opts_.Verbose)
        Out("    Length     Packed  " + methodHead +
            "CRC-32    Date       Time   Attrs    Mode        Enc  Name");
    else
        Out("    Length     Packed  " + methodHead + "CRC-32    Date       Time   Name");
    const size_t rule = (opts_.Verbose ? 96 : 66) + methodWidth;
    std::int64_t total = 0, packed = 0;
    bool packedKnown = true;
    int count = 0;
    Out(std::string(rule, '-'));
    for (int i = 0; i < archive_->Count(); ++i) {
        if (!Selected(archive_->ItemList->Get(i)))
            continue;
        const TRzItemFacts f = RzItemFacts(*archive_, i, kind);
        ++count;
        total += f.Length;
        if (f.Packed)
            packed += *f.Packed;
        else
            packedKnown = false;
        char crc[16] = "-";
        if (f.Crc)
            std::snprintf(crc, sizeof crc, "%08" PRIx32, *f.Crc);
        char line[512];
        std::snprintf(line, sizeof line, "%10" PRId64 " %10s  %-*s  %-8s  %s", f.Length,
                      f.Packed ? std::to_string(*f.Packed).c_str() : "-",
                      static_cast<int>(methodWidth), f.Method.c_str(), crc, f.Stamp.c_str());
        std::string text = line;
        if (opts_.Verbose) {
            std::snprintf(line, sizeof line, "  %08" PRIx32 " %-10s  %-3s", f.Attributes,
                          (f.Mode ? RzModeText(*f.Mode) : DosAttrText(f.Attributes)).c_str(),
                          f.Encrypted ? "yes" : "no");
            text += line;
        }
        std::string name = RzPrintable(f.Name);
        if (!f.Link.empty())
            name += (f.HardLink ? " link to " : " -> ") + RzPrintable(f.Link);
        Out(text + "  " + name);
    }
    Out(std::string(rule, '-'));
    char line[128];
    std::snprintf(line, sizeof line, "%10" PRId64 " %10s  %d item%s", total,
                  packedKnown ? std::to_string(packed).c_str() : "-", count, count == 1 ? "" : "s");
    Out(line);
    // Headers that cannot be read as written are listed as they stand, and said to be
    // damaged: the listing must not look whole when it is not.
    int damaged = 0;
    for (int i = 0; i < archive_->Count(); ++i) {
        const TAbArchiveItem* item = archive_->ItemList->Get(i);
        if (const std::string damage = item->HeaderDamage(); !damage.empty() && Selected(item)) {
            ++damaged;
            const std::string format = AbItemFormatName(*item);
            ItemFailed(item,
                       "damaged " + format + (format.empty() ? "" : " ") + "header: " + damage, "");
        }
    }
    // A failure of no item (bytes after a compressed tar that are no part of it) was said while
    // loading.
    return damaged == 0 && looseFailures_ == 0 ? kRzExitOk : kRzExitItemFailed;
}

int TRzRun::ListForScripts(TAbArchiveKind kind)
{
    bool first = true;
    if (opts_.Json)
        std::fputs("[", stdout);
    for (int i = 0; i < archive_->Count(); ++i) {
        if (!Selected(archive_->ItemList->Get(i)))
            continue;
        if (opts_.NamesOnly) {
            // Names as stored, but for what would drive a terminal or break the lines.
            std::fputs((RzPrintable(archive_->ItemList->Get(i)->FileName()) + "\n").c_str(),
                       stdout);
            continue;
        }
        const TRzItemFacts f = RzItemFacts(*archive_, i, kind);
        std::fputs(((first ? "\n  " : ",\n  ") + RzJsonItem(f)).c_str(), stdout);
        first = false;
    }
    if (opts_.Json)
        std::fputs(first ? "]\n" : "\n]\n", stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kRzExitOk : kRzExitFatal;
}
