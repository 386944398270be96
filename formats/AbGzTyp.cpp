/*
 * Reads gzip files: parses member headers and trailers, inflates the data, detects a tar archive
 * inside, and lists the file as one item or as the tar's items. Loading reads the first header
 * and, where the stream's size is known, the trailer at the end of the file; nothing is inflated
 * for the plain listing. Extraction and testing both go through DecodeItem, which rewinds and then
 * alternates DecodeMember and NextMember until the stream ends. These calls share the stream's
 * position and the helper's item, so each must start exactly where the one before it stopped:
 * header, data, trailer, next header.
 */
#include "formats/AbGzTyp.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/AbBytes.h"
#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "decompress/AbBitBkt.h"
#include "decompress/AbDfBase.h"
#include "decompress/AbDfDec.h"
#include "decompress/AbInflateAhead.h"
#include "platform/FileSys.h"
#include "zip/AbCharset.h"

namespace {

constexpr std::int64_t kHeaderSize = 10;
constexpr std::int64_t kTrailerSize = 8;
// A stored name or comment longer than this is kept only in part: no real one comes near it,
// and a header without its terminating zero would otherwise make the whole file a name.
constexpr std::size_t kMaxHeaderText = 1 << 16;
// Decoded bytes that detection looks at for a tar header.
constexpr std::int64_t kTarProbeSize = 1 << 16;

// Reads the bytes up to a zero byte and leaves the stream just after it; at the end of the
// stream the text simply ends.
std::string ReadZeroTerminated(TStream& Stream)
{
    // Text past kMaxHeaderText is dropped, but reading goes on to the zero, so the stream still
    // ends up at the next header field. The inner min keeps the subtraction from wrapping below
    // zero once the limit is reached.
    std::string text;
    char buf[1023];
    for (;;) {
        const std::int64_t got = Stream.Read(buf, sizeof buf);
        if (got <= 0)
            return text;
        const auto* zero = static_cast<const char*>(std::memchr(buf, 0, static_cast<size_t>(got)));
        const std::size_t take =
            zero ? static_cast<std::size_t>(zero - buf) : static_cast<size_t>(got);
        text.append(buf, std::min(take, kMaxHeaderText - std::min(kMaxHeaderText, text.size())));
        if (zero) {
            // Steps back over what was read beyond the zero: with 1023 bytes read and the zero at
            // index 8, the move is 8 + 1 - 1023 = -1014, which leaves the stream on the tenth
            // byte.
            Stream.Seek(static_cast<std::int64_t>(take) + 1 - got, soCurrent);
            return text;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TAbGzipItem

void TAbGzipExtraField::NotifyChanged()
{
    // Sets or clears one bit and leaves the others alone: Flags 0x08 becomes 0x0C once the field
    // holds bytes, and 0x08 again when it is emptied.
    if (Buffer().empty())
        FOwner.Flags = static_cast<std::uint8_t>(FOwner.Flags & ~AbGzFlagExtra);
    else
        FOwner.Flags = static_cast<std::uint8_t>(FOwner.Flags | AbGzFlagExtra);
}

TAbGzipItem::TAbGzipItem() = default;

std::uint16_t TAbGzipItem::LastModFileDate() const
{
    // The combined DOS stamp holds the date in its upper 16 bits and the time in the lower 16,
    // which LastModFileTime takes.
    return static_cast<std::uint16_t>(AbDateTimeToDosDateTime(LastModTimeAsDateTime()) >> 16);
}

std::uint16_t TAbGzipItem::LastModFileTime() const
{
    return static_cast<std::uint16_t>(AbDateTimeToDosDateTime(LastModTimeAsDateTime()) & 0xFFFF);
}

TDateTime TAbGzipItem::LastModTimeAsDateTime() const
{
    // MTime counts seconds in UTC, while DOS stamps are local time, so the conversion happens
    // here, before the two methods above split the result.
    return AbUnixTimeToLocalDateTime(MTime);
}

std::optional<std::int64_t> TAbGzipItem::UtcModTime(bool) const
{
    // Zero says that the member keeps no time.
    return MTime != 0 ? std::optional<std::int64_t>(MTime) : std::nullopt;
}

bool TAbGzipItem::HasGzipSignature() const
{
    // Method 8 is deflate, the one compression method handled here.
    return ID1 == 0x1F && ID2 == 0x8B && CompressionMethod == 8;
}

void TAbGzipItem::ReadGzipHeader(TStream& Stream)
{
    // Filled from the current fields, low byte of MTime first as in the file, so that the parse
    // below gives back the old value wherever a short read left a byte untouched.
    std::uint8_t fixed[kHeaderSize] = {ID1, ID2, CompressionMethod, Flags};
    const std::uint32_t mtime = MTime;
    fixed[4] = static_cast<std::uint8_t>(mtime);
    fixed[5] = static_cast<std::uint8_t>(mtime >> 8);
    fixed[6] = static_cast<std::uint8_t>(mtime >> 16);
    fixed[7] = static_cast<std::uint8_t>(mtime >> 24);
    fixed[8] = ExtraFlags;
    fixed[9] = OS;
    // Bytes the stream does not deliver keep their values.
    std::int64_t got = 0;
    while (got < kHeaderSize) {
        const std::int64_t n = Stream.Read(fixed + got, kHeaderSize - got);
        if (n <= 0)
            break;
        got += n;
    }
    TAbByteCursor c({fixed, sizeof fixed}, AbRaise<EAbGzipInvalid>);
    ID1 = c.U8();
    ID2 = c.U8();
    CompressionMethod = c.U8();
    Flags = c.U8();
    MTime = c.U32();
    ExtraFlags = c.U8();
    OS = c.U8();
    // Without the signature the bytes that follow have no known layout, so the name, comment and
    // sizes stay as they were.
    if (!HasGzipSignature())
        return;

    // The optional parts carry no tags of their own: they follow in the fixed order extra field,
    // name, comment, header CRC, and each must be consumed for the next to be found.
    if (Flags & AbGzFlagExtra) {
        std::uint8_t len[2];
        Stream.ReadBuffer(len, 2);
        ExtraField.ReadFromStream(Stream, TAbByteCursor({len, 2}, AbRaise<EAbGzipInvalid>).U16());
    } else {
        ExtraField.Clear();
        Flags = static_cast<std::uint8_t>(Flags & ~AbGzFlagExtra);
    }
    if (Flags & AbGzFlagName) {
        StoredName = ReadZeroTerminated(Stream);
        SetFileName(DecodeStoredName(StoredName));
    } else {
        StoredName.clear();
        SetFileName("unknown");
    }
    Comment = (Flags & AbGzFlagComment) ? ReadZeroTerminated(Stream) : std::string();
    if (Flags & AbGzFlagHeaderCrc)
        Stream.Seek(2, soCurrent);
    // Everything from the data to the end of the file less one trailer, so later members are
    // counted too. In a 1000-byte file with a 10-byte header and the name "a.txt" plus its zero,
    // the data starts at 16 and the result is 1000 - 16 - 8 = 976. A negative size, from a stream
    // read once, gives 0.
    SetCompressedSize(std::max<std::int64_t>(0, Stream.Size() - Stream.Position() - kTrailerSize));
    DiskFileName = AbToBackslashes(FileName());
    Action = aaNone;
    Tagged = false;
}

// ---------------------------------------------------------------------------------------------
// TAbGzipStreamHelper

bool TAbGzipStreamHelper::FirstItem()
{
    FStream->Seek(0, soBeginning);
    std::uint8_t h[kHeaderSize];
    std::int64_t got = 0;
    while (got < kHeaderSize) {
        const std::int64_t n = FStream->Read(h + got, kHeaderSize - got);
        if (n <= 0)
            break;
        got += n;
    }
    // Goes back to the start whether or not the signature matched; only the ten fixed bytes are
    // parsed here, and the name and other optional parts are left to ReadGzipHeader.
    FStream->Seek(0, soBeginning);
    if (got != kHeaderSize || h[0] != 0x1F || h[1] != 0x8B || h[2] != 8)
        return false;
    TAbByteCursor c({h, sizeof h}, AbRaise<EAbGzipInvalid>);
    FItem.ID1 = c.U8();
    FItem.ID2 = c.U8();
    FItem.CompressionMethod = c.U8();
    FItem.Flags = c.U8();
    FItem.MTime = c.U32();
    FItem.ExtraFlags = c.U8();
    FItem.OS = c.U8();
    return true;
}

void TAbGzipStreamHelper::ReadArchiveHeader()
{
    FItem.ReadGzipHeader(*FStream);
}

void TAbGzipStreamHelper::ReadArchiveTail()
{
    std::uint8_t t[kTrailerSize];
    // A short read raises EReadError, which DecodeMember relies on to recognise a truncated
    // member.
    FStream->ReadBuffer(t, kTrailerSize);
    TAbByteCursor c({t, sizeof t}, AbRaise<EAbGzipInvalid>);
    TrailerCRC32 = c.U32();
    TrailerSize = c.U32();
}

void TAbGzipStreamHelper::RewindToData()
{
    // The header's length varies with its optional parts, so the start of the data can only be
    // found by reading the header again.
    FStream->Seek(0, soBeginning);
    ReadArchiveHeader();
}

void TAbGzipStreamHelper::CopyItemData(TStream* Target)
{
    // Unlike DecodeMember, this stops in front of the trailer and compares nothing with it.
    RewindToData();
    InflateData(Target);
}

void TAbGzipStreamHelper::DecodeMember(TStream* Target)
{
    // The data reaches Target before the trailer can be checked, so an exception from here means
    // that what was written for this member does not count.
    InflateData(Target);
    try {
        ReadArchiveTail();
    } catch (const EReadError&) {
        throw EAbGzipDamaged("the member is truncated: its size and CRC trailer is missing");
    }
    // InflateData has just stored this member's CRC-32 and size in FItem, so each member is
    // compared with its own trailer. A member of 5 GiB, 5368709120 bytes, must show 1073741824 as
    // its size there.
    if (FItem.CRC32() != TrailerCRC32)
        throw EAbGzipBadCRC(FItem.CRC32(), TrailerCRC32);
    // The trailer keeps the size modulo 2^32.
    if (static_cast<std::uint32_t>(FItem.UncompressedSize()) != TrailerSize)
        throw EAbGzipBadFileSize();
}

bool TAbGzipStreamHelper::NextMember()
{
    // The end is found by reading, not by the size: a stream read once knows its size only
    // there.
    const std::int64_t at = FStream->Position();
    std::uint8_t h[3] = {};
    std::int64_t got = 0;
    while (got < 3) {
        const std::int64_t n = FStream->Read(h + got, 3 - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got == 0)
        return false;
    // One or two stray bytes fail like a wrong signature. If the last trailer ends at 1000 in a
    // file of 1010 bytes, the message counts 10 bytes.
    if (got != 3 || h[0] != 0x1F || h[1] != 0x8B || h[2] != 8) {
        const std::int64_t left = FStream->Seek(0, soEnd) - at;
        throw EAbGzipDamaged(std::to_string(left) + " byte" + (left == 1 ? "" : "s") +
                             " after the last member are not a gzip member");
    }
    // The three bytes belong to the header, which ReadGzipHeader must read from its first byte.
    FStream->Seek(at, soBeginning);
    FItem.ReadGzipHeader(*FStream);
    return true;
}

void TAbGzipStreamHelper::InflateData(TStream* Target)
{
    TAbDeflateHelper helper;
    // A discarding target needs only the CRC and the size, so the decoder is told to count instead
    // of writing.
    if (dynamic_cast<TAbBitBucketStream*>(Target))
        helper.SetFlags(helper.Flags() | FlagCountOnly);
    bool aborted = false;
    if (OnProgress) {
        // CompressedSize was set by the last header read and runs to the end of the file, so with
        // several members the base of the percentage is set anew for each.
        helper.SetInputSize(FItem.CompressedSize());
        helper.SetOnReadProgress([&](std::int32_t percent) {
            bool abort = false;
            OnProgress(static_cast<std::uint8_t>(std::clamp(percent, 0, 100)), abort);
            if (abort) {
                aborted = true;
                throw EAbAbortProgress();
            }
        });
    }
    // Decoding runs a few buffers ahead of the writes into Target.
    const std::uint32_t crc = InflateAhead(FStream, Target, &helper);
    // When the call returns after an abort, this ends the work before a partial CRC and size are
    // stored in the item.
    if (aborted)
        throw EAbUserAbort();
    FItem.SetCRC32(crc);
    FItem.SetUncompressedSize(helper.OutputProduced());
}

void TAbGzipStreamHelper::WriteHeader()
{
    // The helper only reads gzip, so the three write operations of its base class all refuse.
    throw EAbTarBadOp();
}

void TAbGzipStreamHelper::WriteItem(TStream*)
{
    throw EAbTarBadOp();
}

void TAbGzipStreamHelper::WriteTail()
{
    throw EAbTarBadOp();
}

// ---------------------------------------------------------------------------------------------
// Detection

TAbArchiveKind DetectGzipArchive(TStream& Stream)
{
    const std::int64_t start = Stream.Position();
    TAbArchiveKind kind = akUnknown;
    try {
        Stream.Seek(0, soBeginning);
        TAbGzipStreamHelper helper(&Stream);
        helper.ReadArchiveHeader();
        if (helper.Item().HasGzipSignature()) {
            kind = akGzip;
            // The start of the content (beyond the decoded data the buffer holds zeros). Enough
            // of it for the first entry's whole headers: a PAX header and its records come
            // before the first file's own header.
            TMemoryStream content;
            content.SetSize(1024);
            helper.RewindToData();
            // Members follow one another: a parallel compressor's first member may hold less
            // than the tar's first header.
            for (;;) {
                TAbDeflateHelper deflate;
                // The limit is shared by the members: after a first one of 512 bytes, the next may
                // add 65536 - 512 = 65024.
                deflate.SetOutputLimit(kTarProbeSize - content.Position());
                Inflate(&Stream, &content, &deflate);
                if (content.Position() >= kTarProbeSize)
                    break;
                // A member that ended below the limit leaves the stream on its trailer, so 11
                // bytes cover the 8 of the trailer, not checked here, and the 3 that would open
                // another member.
                std::uint8_t next[kTrailerSize + 3];
                if (Stream.Read(next, sizeof next) != static_cast<std::int64_t>(sizeof next) ||
                    next[kTrailerSize] != 0x1F || next[kTrailerSize + 1] != 0x8B ||
                    next[kTrailerSize + 2] != 8)
                    break;
                // Back to the first signature byte; reading the header then puts the stream on the
                // next member's data for the following round.
                Stream.Seek(-3, soCurrent);
                helper.ReadArchiveHeader();
            }
            content.SetPosition(0);
            if (DetectTarArchive(content) == akTar)
                kind = akGzippedTar;
        }
    } catch (const EReadError&) {
        // Data that runs out makes the answer akUnknown even when the header was good; other
        // errors go on to the caller once the position is restored.
        kind = akUnknown;
    } catch (...) {
        Stream.Seek(start, soBeginning);
        throw;
    }
    Stream.Seek(start, soBeginning);
    return kind;
}

// ---------------------------------------------------------------------------------------------
// TAbGzipArchive

TAbGzipArchive::TAbGzipArchive(const std::string& FileName, std::uint16_t Mode)
    : TAbCompressedTarArchive(FileName, Mode)
{}

TAbGzipArchive::TAbGzipArchive(TStream* AStream, const std::string& AArchiveName)
    : TAbCompressedTarArchive(AStream, AArchiveName)
{}

void TAbGzipArchive::LoadArchive()
{
    SwitchToCompressedView();
    TStream& gz = *CompressedStream();
    // Only a size of exactly 0 means an empty file, which gets no item; a negative one means an
    // unknown size and goes on.
    if (gz.Size() == 0)
        return;
    TAbGzipStreamHelper helper(&gz);
    if (helper.FirstItem()) {
        auto item = std::make_unique<TAbGzipItem>();
        gz.Seek(0, soBeginning);
        item->ReadGzipHeader(gz);
        // The listed CRC-32 and size are the last member's: the trailer at the end of the file.
        // A stream read once does not go back from its end: there they stay unknown (0).
        if (gz.Size() >= 0) {
            gz.Seek(-kTrailerSize, soEnd);
            helper.ReadArchiveTail();
            item->SetCRC32(helper.TrailerCRC32);
            item->SetUncompressedSize(helper.TrailerSize);
        } else {
            item->TrailerKnown = false;
        }
        item->Action = aaNone;
        // The list takes over the item; the tar view is loaded only after it is in place.
        ItemList->Add(item.release());
        if (TarHandled())
            LoadTarView();
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
    IsDirty = false;
}

void TAbGzipArchive::DecodeItem(TStream& Target, const TAbProgressEvent& Progress)
{
    // Starts from offset 0 wherever the stream stood, and appends the members' output to Target
    // one after another, with one helper for them all.
    TAbGzipStreamHelper helper(CompressedStream());
    helper.OnProgress = Progress;
    helper.RewindToData();
    do
        helper.DecodeMember(&Target);
    while (helper.NextMember());
}

void TAbGzipArchive::StampItem(TFileStream& File)
{
    // The cast requires that the list's first entry is the gzip item added by LoadArchive, not a
    // tar item.
    auto& item = static_cast<TAbGzipItem&>(*ItemList->Get(0));
    SetFileUnixTime(File, item.MTime, 0);
    SetFileAttributes(File, item.NativeFileAttributes());
}

void TAbGzipArchive::TestItem()
{
    TStream& gz = *CompressedStream();
    const std::int64_t start = gz.Position();
    // Detection comes first so that a stream without a gzip signature ends in EAbGzipInvalid; the
    // full decoding into the discarding stream then checks every member's CRC and size.
    const TAbArchiveKind kind = DetectGzipArchive(gz);
    if (kind != akGzip && kind != akGzippedTar)
        throw EAbGzipInvalid();
    TAbBitBucketStream bucket(1024);
    DecodeItem(bucket, OnProgress);
    gz.Seek(start, soBeginning);
}
