/*
 * Maps a ZIP method number to its listed name and decoder through one constant table, and
 * implements the decoders for stored and deflated data. A caller finds the row by number and calls
 * its decoder with the item and both streams. Nothing here keeps state between calls, so a decoder
 * learns what it needs from the item.
 */
#include "decompress/AbZipMethods.h"

#include <algorithm>
#include <vector>

#include "decompress/AbBzip2Item.h"
#include "decompress/AbDfBase.h"
#include "decompress/AbDfDec.h"
#include "decompress/AbLZMA.h"
#include "decompress/AbPPMdItem.h"
#include "decompress/AbUnzHelp.h"
#include "decompress/AbUnzOutStm.h"
#include "decompress/AbWavPack.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr std::int64_t CopyChunk = 61440;

// One row per method: its number, the name the tool lists, its decoder.
// clang-format off
constexpr TAbZipMethodRow Methods[] = {
    {zmStored, "Stored", CopyStoredItem},
    {zmShrunk, "Shrunk", UnzipLegacyItem},
    {zmReduced1, "Reduce1", UnzipLegacyItem},
    {zmReduced2, "Reduce2", UnzipLegacyItem},
    {zmReduced3, "Reduce3", UnzipLegacyItem},
    {zmReduced4, "Reduce4", UnzipLegacyItem},
    {zmImploded, "Implode", UnzipLegacyItem},
    {zmDeflated, "Deflate", InflateItem},
    {zmDeflate64, "Defl64", InflateItem},
    {zmBzip2, "BZip2", DecompressBzip2Item},
    {zmLzma, "LZMA", DecompressLzmaItem},
    {zmWavPack, "WavPack", DecompressWavPackItem},
    {zmPpmd, "PPMd", DecompressPPMdItem},
};
// clang-format on

}  // namespace

std::span<const TAbZipMethodRow> AbZipMethods()
{
    return Methods;
}

const TAbZipMethodRow* AbFindZipMethod(std::uint8_t Method)
{
    // Method numbers have gaps, so the row is searched for, not indexed. The pointer stays valid
    // for the whole run.
    for (const TAbZipMethodRow& row : Methods)
        if (row.Method == Method)
            return &row;
    return nullptr;
}

std::string AbZipMethodName(std::uint8_t Method)
{
    if (const TAbZipMethodRow* row = AbFindZipMethod(Method))
        return row->Name;
    return "Unk:" + std::to_string(Method);
}

void CopyExactly(TStream& Input, TStream& Output, std::int64_t Size)
{
    // The buffer never exceeds one chunk: 100000 bytes go through 61440 bytes as 61440, then
    // 38560. Size 0 touches neither stream.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(Size, CopyChunk)));
    while (Size > 0) {
        const std::int64_t n = std::min(Size, CopyChunk);
        Input.ReadBuffer(buf.data(), n);
        Output.WriteBuffer(buf.data(), n);
        Size -= n;
    }
}

void CopyStoredItem(TAbZipArchive&, TAbZipItem& Item, TStream& Input, TStream& Output)
{
    // Stored data are their own size: more bytes than declared is another size too. Fewer end
    // in the read error of the copy.
    const std::int64_t stored = Item.CompressedSize() - (Item.IsEncrypted() ? 12 : 0);
    // Checked before anything is written. An encrypted item of 112 compressed bytes holds 100 of
    // data, so a declared 100 passes and 99 raises.
    if (stored > Item.UncompressedSize())
        throw EAbZipBadFileSize(Item.UncompressedSize(), std::to_string(stored));
    CopyExactly(Input, Output, Item.UncompressedSize());
}

void InflateItem(TAbZipArchive&, TAbZipItem& Item, TStream& Input, TStream& Output)
{
    TAbDeflateHelper helper;
    // Both deflate variants share this decoder; only this flag tells them apart, so it must be set
    // before Inflate runs.
    if ((Item.CompressionMethod() & 0x7F) == zmDeflate64)
        helper.SetFlags(helper.Flags() | FlagDeflate64);
    helper.SetInputSize(Item.CompressedSize());
    Inflate(&Input, &Output, &helper);
}
