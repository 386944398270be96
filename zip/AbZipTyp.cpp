// ZIP records, the extra-field container and the detection of ZIP files.
#include "zip/AbZipTyp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "platform/CodePages.h"
#include "platform/FileSys.h"
#include "platform/Prompts.h"
#include "zip/AbCharset.h"

namespace {

std::uint16_t Get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t Get64(const std::uint8_t* p)
{
    return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

void Put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

void Put64(std::string& out, std::uint64_t v)
{
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Plain read of a byte string of announced length: a short stream leaves the tail zeroed.
std::string ReadRaw(TStream& Stream, std::size_t Length)
{
    std::string s(Length, '\0');
    if (Length > 0)
        Stream.Read(s.data(), static_cast<std::int64_t>(Length));
    return s;
}

// The fixed fields of a header are read with a plain read; a field that the stream did not
// reach keeps its previous value.
class FieldReader {
public:
    FieldReader(const std::uint8_t* buf, std::int64_t got) : buf_(buf), got_(got) {}
    void U16(std::size_t at, std::uint16_t& field) const
    {
        if (static_cast<std::int64_t>(at + 2) <= got_)
            field = Get16(buf_ + at);
    }
    void U32(std::size_t at, std::uint32_t& field) const
    {
        if (static_cast<std::int64_t>(at + 4) <= got_)
            field = Get32(buf_ + at);
    }

private:
    const std::uint8_t* buf_;
    std::int64_t got_;
};

void WriteString(TStream& Stream, const std::string& s)
{
    Stream.WriteBuffer(s.data(), static_cast<std::int64_t>(s.size()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TAbExtraField

void TAbExtraField::ReadFromStream(TStream& Stream, std::uint16_t Size)
{
    std::string data(Size, '\0');
    if (Size > 0)
        Stream.ReadBuffer(data.data(), Size);
    FBuffer = std::move(data);
}

void TAbExtraField::CopyFrom(const TAbExtraField& Other)
{
    FBuffer = Other.FBuffer;
    NotifyChanged();
}

void TAbExtraField::Clear()
{
    FBuffer.clear();
    NotifyChanged();
}

bool TAbExtraField::Walk(std::size_t& Offset, bool First)
{
    if (!First) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(FBuffer.data()) + Offset;
        Offset += 4 + Get16(p + 2);
    }
    if (Offset > FBuffer.size())
        return false;
    const std::size_t remaining = FBuffer.size() - Offset;
    if (remaining < 4)
        return false;
    auto* p = reinterpret_cast<std::uint8_t*>(FBuffer.data()) + Offset;
    if (remaining < 4u + Get16(p + 2)) {
        // A last subfield that announces more than the buffer holds ends at the buffer's end.
        const auto cut = static_cast<std::uint16_t>(remaining - 4);
        p[2] = static_cast<std::uint8_t>(cut & 0xFF);
        p[3] = static_cast<std::uint8_t>(cut >> 8);
    }
    return true;
}

bool TAbExtraField::Find(std::uint16_t Id, std::size_t& Offset)
{
    Offset = 0;
    for (bool ok = Walk(Offset, true); ok; ok = Walk(Offset, false)) {
        if (Get16(reinterpret_cast<const std::uint8_t*>(FBuffer.data()) + Offset) == Id)
            return true;
    }
    return false;
}

int TAbExtraField::SubfieldCount()
{
    int count = 0;
    std::size_t offset = 0;
    for (bool ok = Walk(offset, true); ok; ok = Walk(offset, false))
        ++count;
    return count;
}

bool TAbExtraField::HasSubfield(std::uint16_t Id)
{
    std::size_t offset;
    return Find(Id, offset);
}

bool TAbExtraField::GetSubfield(std::uint16_t Id, const std::uint8_t*& Data, std::uint16_t& Size)
{
    std::size_t offset;
    if (!Find(Id, offset)) {
        Data = nullptr;
        Size = 0;
        return false;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(FBuffer.data()) + offset;
    Size = Get16(p + 2);
    Data = p + 4;
    return true;
}

bool TAbExtraField::GetSubfieldStream(std::uint16_t Id, std::unique_ptr<TStream>& Stream)
{
    const std::uint8_t* data;
    std::uint16_t size;
    if (!GetSubfield(Id, data, size))
        return false;
    auto mem = std::make_unique<TMemoryStream>();
    if (size > 0)
        mem->WriteBuffer(data, size);
    mem->SetPosition(0);
    Stream = std::move(mem);
    return true;
}

void TAbExtraField::DeleteSubfield(std::uint16_t Id)
{
    std::size_t offset;
    if (!Find(Id, offset))
        return;
    const auto* p = reinterpret_cast<const std::uint8_t*>(FBuffer.data()) + offset;
    FBuffer.erase(offset, 4u + Get16(p + 2));
    NotifyChanged();
}

void TAbExtraField::SetSubfield(std::uint16_t Id, const void* Data, std::uint16_t Size)
{
    std::size_t offset;
    if (Find(Id, offset)) {
        auto* p = reinterpret_cast<std::uint8_t*>(FBuffer.data()) + offset;
        if (Get16(p + 2) == Size) {
            if (Size > 0)
                std::memcpy(p + 4, Data, Size);
            NotifyChanged();
            return;
        }
        FBuffer.erase(offset, 4u + Get16(p + 2));
    }
    Put16(FBuffer, Id);
    Put16(FBuffer, Size);
    FBuffer.append(static_cast<const char*>(Data), Size);
    NotifyChanged();
}

void TAbExtraField::CopySubfieldFrom(TAbExtraField& Other, std::uint16_t Id)
{
    const std::uint8_t* data;
    std::uint16_t size;
    if (Other.GetSubfield(Id, data, size)) {
        // Copy first: Other may be this very object.
        const std::string copy(reinterpret_cast<const char*>(data), size);
        SetSubfield(Id, copy.data(), size);
    } else {
        DeleteSubfield(Id);
    }
}

// ---------------------------------------------------------------------------------------------
// Headers

std::uint8_t TAbZipFileHeader::ImplodeDictionarySize() const
{
    if (Method() != zmImploded)
        return 0;
    return (GeneralPurposeBitFlag & 0x0002) ? 2 : 1;
}

std::uint8_t TAbZipFileHeader::ImplodeTreeCount() const
{
    if (Method() != zmImploded)
        return 0;
    return (GeneralPurposeBitFlag & 0x0004) ? 3 : 2;
}

void TAbZipLocalFileHeader::LoadFromStream(TStream& Stream)
{
    std::uint8_t buf[30];
    const std::int64_t got = Stream.Read(buf, sizeof buf);
    FieldReader f(buf, got);
    std::uint16_t nameLength = 0, extraLength = 0;
    f.U32(0, Signature);
    f.U16(4, VersionNeededToExtract);
    f.U16(6, GeneralPurposeBitFlag);
    f.U16(8, CompressionMethod);
    f.U16(10, LastModFileTime);
    f.U16(12, LastModFileDate);
    f.U32(14, CRC32);
    f.U32(18, CompressedSize);
    f.U32(22, UncompressedSize);
    f.U16(26, nameLength);
    f.U16(28, extraLength);
    FileName = ReadRaw(Stream, nameLength);
    ExtraField.ReadFromStream(Stream, extraLength);
    if (!IsValid())
        throw EAbZipInvalid();
}

void TAbZipLocalFileHeader::SaveToStream(TStream& Stream)
{
    std::string out;
    Put32(out, Ab_ZipLocalFileHeaderSignature);
    Put16(out, VersionNeededToExtract);
    Put16(out, GeneralPurposeBitFlag);
    Put16(out, CompressionMethod);
    Put16(out, LastModFileTime);
    Put16(out, LastModFileDate);
    Put32(out, CRC32);
    Put32(out, CompressedSize);
    Put32(out, UncompressedSize);
    Put16(out, static_cast<std::uint16_t>(FileName.size()));
    Put16(out, static_cast<std::uint16_t>(ExtraField.Buffer().size()));
    out += FileName;
    out += ExtraField.Buffer();
    WriteString(Stream, out);
}

void TAbZipDirectoryFileHeader::LoadFromStream(TStream& Stream)
{
    std::uint8_t buf[46];
    const std::int64_t got = Stream.Read(buf, sizeof buf);
    FieldReader f(buf, got);
    std::uint16_t nameLength = 0, extraLength = 0, commentLength = 0;
    f.U32(0, Signature);
    f.U16(4, VersionMadeBy);
    f.U16(6, VersionNeededToExtract);
    f.U16(8, GeneralPurposeBitFlag);
    f.U16(10, CompressionMethod);
    f.U16(12, LastModFileTime);
    f.U16(14, LastModFileDate);
    f.U32(16, CRC32);
    f.U32(20, CompressedSize);
    f.U32(24, UncompressedSize);
    f.U16(28, nameLength);
    f.U16(30, extraLength);
    f.U16(32, commentLength);
    f.U16(34, DiskNumberStart);
    f.U16(36, InternalFileAttributes);
    f.U32(38, ExternalFileAttributes);
    f.U32(42, RelativeOffset);
    FileName = ReadRaw(Stream, nameLength);
    ExtraField.ReadFromStream(Stream, extraLength);
    FileComment = ReadRaw(Stream, commentLength);
    if (!IsValid())
        throw EAbZipInvalid();
}

void TAbZipDirectoryFileHeader::SaveToStream(TStream& Stream)
{
    std::string out;
    Put32(out, Ab_ZipCentralDirectorySignature);
    Put16(out, VersionMadeBy);
    Put16(out, VersionNeededToExtract);
    Put16(out, GeneralPurposeBitFlag);
    Put16(out, CompressionMethod);
    Put16(out, LastModFileTime);
    Put16(out, LastModFileDate);
    Put32(out, CRC32);
    Put32(out, CompressedSize);
    Put32(out, UncompressedSize);
    Put16(out, static_cast<std::uint16_t>(FileName.size()));
    Put16(out, static_cast<std::uint16_t>(ExtraField.Buffer().size()));
    Put16(out, static_cast<std::uint16_t>(FileComment.size()));
    Put16(out, DiskNumberStart);
    Put16(out, InternalFileAttributes);
    Put32(out, ExternalFileAttributes);
    Put32(out, RelativeOffset);
    out += FileName;
    out += ExtraField.Buffer();
    out += FileComment;
    WriteString(Stream, out);
}

// ---------------------------------------------------------------------------------------------
// End of central directory

void TAbZipDirectoryFileFooter::LoadFromStream(TStream& Stream)
{
    std::uint8_t buf[22];
    Stream.ReadBuffer(buf, sizeof buf);
    if (Get32(buf) != Ab_ZipEndCentralDirectorySignature)
        throw EAbZipInvalid();
    ThisDiskNumber = Get16(buf + 4);
    DirectoryStartDisk = Get16(buf + 6);
    EntriesOnThisDisk = Get16(buf + 8);
    TotalEntries = Get16(buf + 10);
    DirectorySize = Get32(buf + 12);
    DirectoryOffset = Get32(buf + 16);
    std::string comment(Get16(buf + 20), '\0');
    if (!comment.empty())
        Stream.ReadBuffer(comment.data(), static_cast<std::int64_t>(comment.size()));
    ArchiveComment = std::move(comment);
}

void TAbZipDirectoryFileFooter::LoadZip64FromStream(TStream& Stream)
{
    std::uint8_t buf[56];
    Stream.ReadBuffer(buf, sizeof buf);
    if (Get32(buf) != Ab_Zip64EndCentralDirectorySignature)
        throw EAbZipInvalid();
    // Only values that hold their escape are taken from the Zip64 record.
    if (ThisDiskNumber == 0xFFFF)
        ThisDiskNumber = Get32(buf + 16);
    if (DirectoryStartDisk == 0xFFFF)
        DirectoryStartDisk = Get32(buf + 20);
    if (EntriesOnThisDisk == 0xFFFF)
        EntriesOnThisDisk = Get64(buf + 24);
    if (TotalEntries == 0xFFFF)
        TotalEntries = Get64(buf + 32);
    if (DirectorySize == 0xFFFFFFFF)
        DirectorySize = Get64(buf + 40);
    if (DirectoryOffset == 0xFFFFFFFF)
        DirectoryOffset = Get64(buf + 48);
}

bool TAbZipDirectoryFileFooter::IsZip64() const
{
    return ThisDiskNumber >= 0xFFFF || DirectoryStartDisk >= 0xFFFF ||
           EntriesOnThisDisk >= 0xFFFF || TotalEntries >= 0xFFFF || DirectorySize >= 0xFFFFFFFF ||
           DirectoryOffset >= 0xFFFFFFFF;
}

void TAbZipDirectoryFileFooter::SaveToStream(TStream& Stream)
{
    std::string out;
    Put32(out, Ab_ZipEndCentralDirectorySignature);
    Put16(out, static_cast<std::uint16_t>(std::min<std::uint32_t>(ThisDiskNumber, 0xFFFF)));
    Put16(out, static_cast<std::uint16_t>(std::min<std::uint32_t>(DirectoryStartDisk, 0xFFFF)));
    Put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(EntriesOnThisDisk, 0xFFFF)));
    Put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(TotalEntries, 0xFFFF)));
    Put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(DirectorySize, 0xFFFFFFFF)));
    Put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(DirectoryOffset, 0xFFFFFFFF)));
    Put16(out, static_cast<std::uint16_t>(ArchiveComment.size()));
    out += ArchiveComment;
    WriteString(Stream, out);
}

void TAbZipDataDescriptor::SaveToStream(TStream& Stream)
{
    std::string out;
    Put32(out, Ab_ZipDataDescriptorSignature);
    Put32(out, CRC32);
    if (CompressedSize < 0xFFFFFFFF && UncompressedSize < 0xFFFFFFFF) {
        Put32(out, static_cast<std::uint32_t>(CompressedSize));
        Put32(out, static_cast<std::uint32_t>(UncompressedSize));
    } else {
        Put64(out, CompressedSize);
        Put64(out, UncompressedSize);
    }
    WriteString(Stream, out);
}

// ---------------------------------------------------------------------------------------------
// Finding the end of central directory

std::int64_t FindEndOfCentralDirectory(TStream& Stream)
{
    constexpr std::int64_t recordSize = 22;
    const std::int64_t start = Stream.Position();
    const std::int64_t fileSize = Stream.Seek(0, soEnd);

    // The common case: no archive comment, the record is the last 22 bytes.
    std::int64_t pos = Stream.Seek(-recordSize, soEnd);
    if (pos >= 0 && fileSize >= recordSize) {
        std::uint8_t buf[recordSize];
        if (Stream.Read(buf, recordSize) == recordSize &&
            Get32(buf) == Ab_ZipEndCentralDirectorySignature && Get16(buf + 20) == 0) {
            Stream.SetPosition(pos);
            return pos;
        }
    }

    // Otherwise search backwards in growing windows that overlap by one record.
    std::int64_t window = 512;
    std::int64_t distance = 512;
    std::vector<std::uint8_t> buf;
    for (;;) {
        bool last = false;
        std::int64_t windowStart = fileSize - distance;
        if (windowStart <= 0) {
            windowStart = 0;
            last = true;
        }
        Stream.SetPosition(windowStart);
        buf.resize(static_cast<std::size_t>(window));
        const std::int64_t got = Stream.Read(buf.data(), window);
        if (got < recordSize)
            return -1;
        for (std::int64_t i = got - recordSize; i >= 0; --i) {
            if (Get32(buf.data() + i) != Ab_ZipEndCentralDirectorySignature)
                continue;
            const std::int64_t recordPos = windowStart + i;
            const std::int64_t behind = fileSize - (recordPos + recordSize);
            // A signature whose comment cannot fit is comment or data bytes; an earlier one in
            // the same window may still be the real record, so the scan goes on.
            if (Get16(buf.data() + i + 20) <= behind) {
                Stream.SetPosition(recordPos);
                return recordPos;
            }
        }
        if (last)
            break;
        if (window < 65536)
            window = std::min<std::int64_t>(window * 2, 65536);
        distance += window - recordSize;
    }
    Stream.SetPosition(start);
    return -1;
}

TAbArchiveKind DetectZipArchive(TStream& Stream)
{
    const std::int64_t start = Stream.Position();
    int kind = 0;
    try {
        Stream.SetPosition(0);
        std::uint8_t sig[4] = {};
        const std::int64_t got = Stream.Read(sig, 4);
        if (got == 4 && Get32(sig) == Ab_ZipSpannedSetSignature) {
            kind = 2;
        } else if (FindEndOfCentralDirectory(Stream) >= 0) {
            std::uint8_t rec[22];
            Stream.ReadBuffer(rec, sizeof rec);
            if (Get32(rec) == Ab_ZipEndCentralDirectorySignature)
                kind = Get16(rec + 4) == 0 ? 1 : 2;
        }
    } catch (const EReadError&) {
        kind = 0;
    }
    Stream.SetPosition(start);
    return static_cast<TAbArchiveKind>(kind);
}

TAbArchiveKind DetectSelfExtractingZip(TStream& Stream)
{
    const std::int64_t start = Stream.Position();
    int kind = 0;
    Stream.SetPosition(0);
    std::uint8_t sig[4] = {};
    const std::int64_t got = Stream.Read(sig, 4);
    const bool stub = (got >= 2 && Get16(sig) == Ab_WindowsExeSignature) ||
                      (got == 4 && Get32(sig) == Ab_LinuxExeSignature);
    if (stub && static_cast<int>(DetectZipArchive(Stream)) == 1)
        kind = 3;
    Stream.SetPosition(start);
    return static_cast<TAbArchiveKind>(kind);
}

// ---------------------------------------------------------------------------------------------
// TAbZipItem

TAbZipItem::TAbZipItem() = default;

namespace {

// The display name of a stored name, by the first rule that applies: the UTF-8 flag or
// well-formed UTF-8, a Unicode path subfield that matches the stored name, a UTF-16 name
// subfield, and then the code pages of the machine that made the archive.
std::string DecodeZipName(TAbZipDirectoryFileHeader& Header, std::uint8_t HostSystem)
{
    const std::string& raw = Header.FileName;
    const TAbNameEncoding kind = ClassifyNameBytes(raw);
    if (Header.IsUtf8() || kind == neUtf8)
        return kind == neAscii ? raw : CodePageToUtf8(raw, CP_UTF8);

    const std::uint8_t* data;
    std::uint16_t size;
    if (Header.ExtraField.GetSubfield(Ab_InfoZipUnicodePathSubfieldID, data, size) && size > 6 &&
        data[0] == 1 && Get32(data + 1) == AbCRC32OfText(raw)) {
        return CodePageToUtf8(std::string(reinterpret_cast<const char*>(data + 5), size - 5u),
                              CP_UTF8);
    }
    if (Header.ExtraField.GetSubfield(Ab_XceedUnicodePathSubfieldID, data, size) && size > 10 &&
        Get32(data) == Ab_XceedUnicodePathSignature &&
        static_cast<std::uint64_t>(Get32(data + 4)) * 2 == size - 8u) {
        return Utf16LEToUtf8(std::string(reinterpret_cast<const char*>(data + 8), size - 8u));
    }
    // Pure ASCII reads the same in every code page.
    if (kind == neAscii)
        return raw;
    const unsigned oem = GetOEMCP();
    if (GetACP() == oem)
        return raw;
    if (HostSystem != hsFAT && !LooksLikeOemNameIn(raw, oem))
        return AnsiToUtf8(raw);
    return OemToUtf8(raw);
}

}  // namespace

void TAbZipItem::LoadFromStream(TStream& Stream)
{
    DirectoryHeader.LoadFromStream(Stream);
    FFileName = DecodeZipName(DirectoryHeader, HostSystem());
    FCompressedSize = DirectoryHeader.CompressedSize;
    FUncompressedSize = DirectoryHeader.UncompressedSize;
    RelativeOffset = DirectoryHeader.RelativeOffset;
    DiskNumberStart = DirectoryHeader.DiskNumberStart;

    std::unique_ptr<TStream> zip64;
    if (DirectoryHeader.ExtraField.GetSubfieldStream(Ab_Zip64SubfieldID, zip64)) {
        std::uint8_t buf[8];
        if (DirectoryHeader.UncompressedSize == 0xFFFFFFFF) {
            zip64->ReadBuffer(buf, 8);
            FUncompressedSize = static_cast<std::int64_t>(Get64(buf));
        }
        if (DirectoryHeader.CompressedSize == 0xFFFFFFFF) {
            zip64->ReadBuffer(buf, 8);
            FCompressedSize = static_cast<std::int64_t>(Get64(buf));
        }
        if (DirectoryHeader.RelativeOffset == 0xFFFFFFFF) {
            zip64->ReadBuffer(buf, 8);
            RelativeOffset = Get64(buf);
        }
        if (DirectoryHeader.DiskNumberStart == 0xFFFF) {
            zip64->ReadBuffer(buf, 4);
            DiskNumberStart = Get32(buf);
        }
    }
    DiskFileName = AbToBackslashes(FFileName);
    Action = aaNone;
    Tagged = false;
}

bool TAbZipItem::IsDirectory() const
{
    if (DirectoryHeader.ExternalFileAttributes & faDirectoryAttr)
        return true;
    return !FFileName.empty() && (FFileName.back() == '/' || FFileName.back() == '\\');
}

bool TAbZipItem::HasUnixMode() const
{
    return HostSystem() == hsUnix || ExternalFileAttributes() > 0x1FFFF;
}

std::uint32_t TAbZipItem::NativeFileAttributes() const
{
    if (HasUnixMode())
        return AbUnixModeToAttr(UnixMode());
    return ExternalFileAttributes() & 0xFF;
}

void TAbZipItem::SetCompressedSize(std::int64_t Value)
{
    FCompressedSize = Value;
    DirectoryHeader.CompressedSize =
        static_cast<std::uint32_t>(std::min<std::int64_t>(Value, 0xFFFFFFFF));
}

void TAbZipItem::SetCRC32(std::uint32_t Value)
{
    FCRC32 = Value;
    DirectoryHeader.CRC32 = Value;
}

void TAbZipItem::SetExternalFileAttributes(std::uint32_t Value)
{
    FExternalFileAttributes = Value;
    DirectoryHeader.ExternalFileAttributes = Value;
}

void TAbZipItem::SetFileName(const std::string& Value)
{
    FFileName = Value;
    DirectoryHeader.FileName = Value;
    if (ClassifyNameBytes(Value) == neAscii)
        DirectoryHeader.GeneralPurposeBitFlag &=
            static_cast<std::uint16_t>(~AbLanguageEncodingFlag);
    else
        DirectoryHeader.GeneralPurposeBitFlag |= AbLanguageEncodingFlag;
}

void TAbZipItem::SetLastModFileDate(std::uint16_t Value)
{
    FLastModFileDate = Value;
    DirectoryHeader.LastModFileDate = Value;
}

void TAbZipItem::SetLastModFileTime(std::uint16_t Value)
{
    FLastModFileTime = Value;
    DirectoryHeader.LastModFileTime = Value;
}

void TAbZipItem::SetUncompressedSize(std::int64_t Value)
{
    FUncompressedSize = Value;
    DirectoryHeader.UncompressedSize =
        static_cast<std::uint32_t>(std::min<std::int64_t>(Value, 0xFFFFFFFF));
}

// ---------------------------------------------------------------------------------------------
// TAbZipArchive

namespace {

// Reads ahead of the archive stream in large blocks, so that a central directory of many small
// records costs a few reads instead of three per record. Seeks are the archive stream's.
class TReadAheadStream : public TStream {
public:
    explicit TReadAheadStream(TStream& Source) : src_(Source), pos_(Source.Position()) {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        auto* out = static_cast<std::uint8_t*>(Buffer);
        std::int64_t done = 0;
        while (done < Count) {
            if (next_ == buf_.size()) {
                if (Count - done >= static_cast<std::int64_t>(BlockSize)) {
                    const std::int64_t got = src_.Read(out + done, Count - done);
                    if (got <= 0)
                        break;
                    done += got;
                    pos_ += got;
                    continue;
                }
                buf_.resize(BlockSize);
                const std::int64_t got = src_.Read(buf_.data(), BlockSize);
                buf_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
                next_ = 0;
                if (buf_.empty())
                    break;
            }
            const std::size_t n =
                std::min<std::size_t>(buf_.size() - next_, static_cast<std::size_t>(Count - done));
            std::memcpy(out + done, buf_.data() + next_, n);
            next_ += n;
            done += static_cast<std::int64_t>(n);
            pos_ += static_cast<std::int64_t>(n);
        }
        return done;
    }
    std::int64_t Write(const void*, std::int64_t) override { throw EWriteError(); }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        if (Origin == soCurrent && Offset == 0)
            return pos_;
        // Anything else goes to the source from where the reader logically stands.
        Sync();
        pos_ = src_.Seek(Offset, Origin);
        return pos_;
    }
    // Leaves the source where the reader logically stands.
    void Sync()
    {
        src_.SetPosition(pos_);
        buf_.clear();
        next_ = 0;
    }

private:
    static constexpr std::size_t BlockSize = 64 * 1024;
    TStream& src_;
    std::int64_t pos_;
    std::vector<std::uint8_t> buf_;
    std::size_t next_ = 0;
};

bool HasStubSignature(const std::uint8_t* sig, std::int64_t got)
{
    return (got >= 2 && Get16(sig) == Ab_WindowsExeSignature) ||
           (got == 4 && Get32(sig) == Ab_LinuxExeSignature);
}

}  // namespace

TAbZipArchive::TAbZipArchive(const std::string& FileName, std::uint16_t AMode)
    : TAbArchive(FileName, AMode)
{
    InitZip();
}

TAbZipArchive::TAbZipArchive(TStream* AStream, const std::string& AArchiveName)
    : TAbArchive(AStream, AArchiveName)
{
    InitZip();
}

TAbZipArchive::~TAbZipArchive() = default;

void TAbZipArchive::InitZip()
{
    CompressionMethodToUse = 2;
    DeflationOption = 1;
    StoreOptions |= soStripDrive;
    SetSpanningThreshold(0);
    PasswordRetries = 3;
    TempDirectory.clear();
}

TAbArchiveItem* TAbZipArchive::CreateItem(const std::string& FileSpec)
{
    auto item = std::make_unique<TAbZipItem>();
    item->SetFileName(FixName(FileSpec));
    item->DiskFileName = FileSpec;
    return item.release();
}

std::string TAbZipArchive::FixName(const std::string& Value) const
{
    // Stored names use "/" whatever the platform separator.
    std::string name = TAbArchive::FixName(Value);
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

void TAbZipArchive::SaveArchive()
{
    throw EAbException("Writing ZIP archives is not supported");
}

void TAbZipArchive::ExtractItemAt(int Index, const std::string& NewName)
{
    if (!ExtractHook)
        throw EAbZipNoExtraction();
    ExtractHook(this, Items(Index), NewName);
}

void TAbZipArchive::ExtractItemToStreamAt(int Index, TStream* AStream)
{
    if (!ExtractToStreamHook)
        throw EAbZipNoExtraction();
    ExtractToStreamHook(this, Items(Index), AStream);
}

void TAbZipArchive::TestItemAt(int Index)
{
    if (!TestHook)
        throw EAbZipNoExtraction();
    TestHook(this, Items(Index));
}

void TAbZipArchive::DoRequestLastDisk(bool& Abort)
{
    Abort = false;
    if (OnRequestLastDisk)
        OnRequestLastDisk(this, Abort);
    else
        Abort = AbMessageBox("Insert the last disk in the spanned disk set", "Insert floppy",
                             mbOKCancel) == idCancel;
}

void TAbZipArchive::DoRequestNthDisk(TObject*, std::uint8_t DiskNumber, bool& Abort)
{
    Abort = false;
    if (OnRequestNthDisk)
        OnRequestNthDisk(this, DiskNumber, Abort);
    else
        Abort = AbMessageBox(Format("Insert disk number %d of the spanned disk set", DiskNumber),
                             "Insert floppy", mbOKCancel) == idCancel;
}

void TAbZipArchive::DoRequestBlankDisk(TObject*, bool& Abort)
{
    Abort = false;
    if (OnRequestBlankDisk)
        OnRequestBlankDisk(this, Abort);
}

void TAbZipArchive::DoRequestImage(TObject*, std::int32_t ImageNumber, std::string& ImageName,
                                   bool& Abort)
{
    if (OnRequestImage)
        OnRequestImage(this, ImageNumber, ImageName, Abort);
}

void TAbZipArchive::LoadArchive()
{
    if (Stream->Size() == 0)
        return;

    Stream->SetPosition(0);
    std::uint8_t sig[4] = {};
    const std::int64_t got = Stream->Read(sig, 4);
    HasExecutableStub = HasStubSignature(sig, got);
    const bool spannedMarker = got == 4 && Get32(sig) == Ab_ZipSpannedSetSignature;

    std::int64_t footerPos = FindEndOfCentralDirectory(*Stream);
    if (footerPos < 0 && spannedMarker && OwnsStream && AbDriveIsRemovable(ArchiveName)) {
        // The first disk of a spanned set is in the drive: ask for the last one.
        while (footerPos < 0) {
            // The file is closed while the user changes disks.
            SetOwnedStream(nullptr);
            bool abort = false;
            DoRequestLastDisk(abort);
            if (abort) {
                Status = stInvalid;
                throw EAbUserAbort();
            }
            SetOwnedStream(std::make_unique<TFileStream>(ArchiveName, Mode));
            footerPos = FindEndOfCentralDirectory(*Stream);
        }
    }
    if (footerPos < 0) {
        Status = stInvalid;
        throw EAbZipInvalid();
    }

    DirectoryFooter.LoadFromStream(*Stream);

    bool zip64 = DirectoryFooter.IsZip64();
    std::uint64_t zip64RecordOffset = 0;
    if (zip64) {
        // The locator normally sits just in front of the end record; the search goes further
        // back for writers that put padding in between. It reads backwards in blocks: one byte
        // at a time would cost a read per byte of a file that has no locator at all.
        constexpr std::int64_t block = 65536;
        std::vector<std::uint8_t> buf;
        const std::uint8_t* loc = nullptr;
        for (std::int64_t hi = footerPos - 20; hi >= 0 && loc == nullptr;) {
            const std::int64_t lo = std::max<std::int64_t>(0, hi - block + 1);
            buf.resize(static_cast<std::size_t>(hi + 20 - lo));
            Stream->SetPosition(lo);
            Stream->ReadBuffer(buf.data(), static_cast<std::int64_t>(buf.size()));
            for (std::int64_t at = hi; at >= lo; --at) {
                if (Get32(buf.data() + (at - lo)) == Ab_Zip64EndCentralDirectoryLocatorSignature) {
                    loc = buf.data() + (at - lo);
                    break;
                }
            }
            hi = lo - 1;
        }
        if (loc == nullptr) {
            // A value equal to its escape is not always one: an archive of exactly 65,535
            // entries needs no Zip64 records, and writers leave them out. Without a locator the
            // end record's own values stand; the central directory read checks them.
            zip64 = false;
        } else {
            zip64RecordOffset = Get64(loc + 8);
            DirectoryFooter.ThisDiskNumber = Get32(loc + 16) - 1;
        }
    }

    IsSpanned = DirectoryFooter.ThisDiskNumber > 0;
    if (IsSpanned) {
        if (!OwnsStream)
            throw EAbZipBadSpanStream();
        // Reading across images needs the span stream; refuse rather than read one image as if
        // it were the whole archive.
        throw EAbSpanningNotSupported();
    }

    if (zip64) {
        if (zip64RecordOffset > static_cast<std::uint64_t>(INT64_MAX))
            throw EAbZipInvalid();
        Stream->SetPosition(static_cast<std::int64_t>(zip64RecordOffset));
        DirectoryFooter.LoadZip64FromStream(*Stream);
    }
    if (DirectoryFooter.DirectoryOffset > static_cast<std::uint64_t>(INT64_MAX))
        throw EAbZipInvalid();
    Stream->SetPosition(static_cast<std::int64_t>(DirectoryFooter.DirectoryOffset));

    ExecutableStubSize = 0xFFFFFFFF;
    const std::uint64_t total = DirectoryFooter.TotalEntries;
    TReadAheadStream reader(*Stream);
    try {
        while (static_cast<std::uint64_t>(Count()) < total) {
            auto item = std::make_unique<TAbZipItem>();
            item->LoadFromStream(reader);
            item->Action = aaNone;
            TAbZipItem* added = item.get();
            ItemList->Add(item.release());
            if (HasExecutableStub && added->DiskNumberStart == 0 &&
                added->RelativeOffset < ExecutableStubSize)
                ExecutableStubSize = static_cast<std::uint32_t>(added->RelativeOffset);
            bool abort = false;
            DoArchiveProgress(
                static_cast<std::uint8_t>(static_cast<std::uint64_t>(Count()) * 100 / total),
                abort);
            if (abort) {
                Status = stInvalid;
                throw EAbUserAbort();
            }
        }
    } catch (...) {
        reader.Sync();
        throw;
    }
    reader.Sync();

    bool ignored = false;
    DoArchiveProgress(100, ignored);
    IsDirty = false;
}
