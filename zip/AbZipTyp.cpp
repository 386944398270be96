// ZIP records, the extra-field container and the detection of ZIP files.
#include "zip/AbZipTyp.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "archive/AbBytes.h"
#include "archive/AbCrc32.h"
#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "platform/CodePages.h"
#include "platform/FileSys.h"
#include "platform/Prompts.h"
#include "zip/AbCharset.h"
#include "zip/AbSpanSt.h"

namespace {

// Every ZIP record is read into memory first and taken apart with a cursor; a field that runs past
// its record means the file is no valid ZIP.
TAbByteCursor RecordCursor(std::span<const std::uint8_t> bytes)
{
    return TAbByteCursor(bytes, AbRaise<EAbZipInvalid>);
}

TAbByteCursor RecordCursor(const std::uint8_t* bytes, std::int64_t count)
{
    return RecordCursor({bytes, static_cast<std::size_t>(std::max<std::int64_t>(count, 0))});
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
// reach keeps its previous value. The fields lie back to back, so taking them in order while
// enough bytes remain is that rule.
void Field(TAbByteCursor& c, std::uint16_t& field)
{
    if (c.Remaining() >= 2)
        field = c.U16();
}

void Field(TAbByteCursor& c, std::uint32_t& field)
{
    if (c.Remaining() >= 4)
        field = c.U32();
}

// The identifier and data size of the subfield at an offset with at least 4 bytes behind it.
struct SubfieldHead {
    std::uint16_t id;
    std::uint16_t size;
};

SubfieldHead HeadAt(const std::string& buffer, std::size_t offset)
{
    TAbByteCursor c = RecordCursor(AbByteSpan(buffer).subspan(offset));
    const std::uint16_t id = c.U16();
    return {id, c.U16()};
}

// An "MZ" or ELF executable in front of the archive.
bool HasStubSignature(const std::uint8_t (&sig)[4], std::int64_t got)
{
    return (got >= 2 && RecordCursor(sig).U16() == Ab_WindowsExeSignature) ||
           (got == 4 && RecordCursor(sig).U32() == Ab_LinuxExeSignature);
}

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
    if (!First)
        Offset += 4u + HeadAt(FBuffer, Offset).size;
    if (Offset > FBuffer.size())
        return false;
    const std::size_t remaining = FBuffer.size() - Offset;
    if (remaining < 4)
        return false;
    if (remaining < 4u + HeadAt(FBuffer, Offset).size) {
        // A last subfield that announces more than the buffer holds ends at the buffer's end.
        const auto cut = static_cast<std::uint16_t>(remaining - 4);
        FBuffer[Offset + 2] = static_cast<char>(cut & 0xFF);
        FBuffer[Offset + 3] = static_cast<char>(cut >> 8);
    }
    return true;
}

bool TAbExtraField::Find(std::uint16_t Id, std::size_t& Offset)
{
    Offset = 0;
    for (bool ok = Walk(Offset, true); ok; ok = Walk(Offset, false)) {
        if (HeadAt(FBuffer, Offset).id == Id)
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

bool TAbExtraField::GetSubfield(std::uint16_t Id, std::span<const std::uint8_t>& Data)
{
    std::size_t offset;
    if (!Find(Id, offset)) {
        Data = {};
        return false;
    }
    // The walk has cut the size word to what the buffer holds.
    Data = AbByteSpan(FBuffer).subspan(offset + 4, HeadAt(FBuffer, offset).size);
    return true;
}

bool TAbExtraField::GetSubfield(std::uint16_t Id, const std::uint8_t*& Data, std::uint16_t& Size)
{
    std::span<const std::uint8_t> data;
    const bool found = GetSubfield(Id, data);
    Data = found ? data.data() : nullptr;
    Size = static_cast<std::uint16_t>(data.size());
    return found;
}

bool TAbExtraField::GetSubfieldStream(std::uint16_t Id, std::unique_ptr<TStream>& Stream)
{
    std::span<const std::uint8_t> data;
    if (!GetSubfield(Id, data))
        return false;
    auto mem = std::make_unique<TMemoryStream>();
    if (!data.empty())
        mem->WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    mem->SetPosition(0);
    Stream = std::move(mem);
    return true;
}

void TAbExtraField::DeleteSubfield(std::uint16_t Id)
{
    std::size_t offset;
    if (!Find(Id, offset))
        return;
    FBuffer.erase(offset, 4u + HeadAt(FBuffer, offset).size);
    NotifyChanged();
}

void TAbExtraField::SetSubfield(std::uint16_t Id, const void* Data, std::uint16_t Size)
{
    std::size_t offset;
    if (Find(Id, offset)) {
        const std::uint16_t oldSize = HeadAt(FBuffer, offset).size;
        if (oldSize == Size) {
            if (Size > 0)
                std::memcpy(FBuffer.data() + offset + 4, Data, Size);
            NotifyChanged();
            return;
        }
        FBuffer.erase(offset, 4u + oldSize);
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

namespace {

// The explode options of method 6, from flag bits 1 (8 KB dictionary) and 2 (three trees).
std::uint8_t ImplodeDictionaryOf(TAbZipMethod Method, std::uint16_t Flag)
{
    return Method != zmImploded ? 0 : (Flag & 0x0002) ? 2 : 1;
}

std::uint8_t ImplodeTreesOf(TAbZipMethod Method, std::uint16_t Flag)
{
    return Method != zmImploded ? 0 : (Flag & 0x0004) ? 3 : 2;
}

}  // namespace

std::uint8_t TAbZipFileHeader::ImplodeDictionarySize() const
{
    return ImplodeDictionaryOf(Method(), GeneralPurposeBitFlag);
}

std::uint8_t TAbZipFileHeader::ImplodeTreeCount() const
{
    return ImplodeTreesOf(Method(), GeneralPurposeBitFlag);
}

void TAbZipLocalFileHeader::LoadFromStream(TStream& Stream)
{
    std::uint8_t buf[30];
    TAbByteCursor c = RecordCursor(buf, Stream.Read(buf, sizeof buf));
    std::uint16_t nameLength = 0, extraLength = 0;
    Field(c, Signature);
    Field(c, VersionNeededToExtract);
    Field(c, GeneralPurposeBitFlag);
    Field(c, CompressionMethod);
    Field(c, LastModFileTime);
    Field(c, LastModFileDate);
    Field(c, CRC32);
    Field(c, CompressedSize);
    Field(c, UncompressedSize);
    Field(c, nameLength);
    Field(c, extraLength);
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
    TAbByteCursor c = RecordCursor(buf, Stream.Read(buf, sizeof buf));
    std::uint16_t nameLength = 0, extraLength = 0, commentLength = 0;
    Field(c, Signature);
    Field(c, VersionMadeBy);
    Field(c, VersionNeededToExtract);
    Field(c, GeneralPurposeBitFlag);
    Field(c, CompressionMethod);
    Field(c, LastModFileTime);
    Field(c, LastModFileDate);
    Field(c, CRC32);
    Field(c, CompressedSize);
    Field(c, UncompressedSize);
    Field(c, nameLength);
    Field(c, extraLength);
    Field(c, commentLength);
    Field(c, DiskNumberStart);
    Field(c, InternalFileAttributes);
    Field(c, ExternalFileAttributes);
    Field(c, RelativeOffset);
    FileName = ReadRaw(Stream, nameLength);
    ExtraField.ReadFromStream(Stream, extraLength);
    FileComment = ReadRaw(Stream, commentLength);
    if (!IsValid())
        throw EAbZipInvalid();
}

void TAbZipDirectoryFileHeader::ReadNext(TStream& Stream)
{
    Signature = 0;
    VersionNeededToExtract = GeneralPurposeBitFlag = CompressionMethod = 0;
    LastModFileTime = LastModFileDate = 0;
    CRC32 = CompressedSize = UncompressedSize = 0;
    VersionMadeBy = DiskNumberStart = InternalFileAttributes = 0;
    ExternalFileAttributes = RelativeOffset = 0;
    LoadFromStream(Stream);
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
    TAbByteCursor c = RecordCursor(buf);
    if (c.U32() != Ab_ZipEndCentralDirectorySignature)
        throw EAbZipInvalid();
    ThisDiskNumber = c.U16();
    DirectoryStartDisk = c.U16();
    EntriesOnThisDisk = c.U16();
    TotalEntries = c.U16();
    DirectorySize = c.U32();
    DirectoryOffset = c.U32();
    std::string comment(c.U16(), '\0');
    if (!comment.empty())
        Stream.ReadBuffer(comment.data(), static_cast<std::int64_t>(comment.size()));
    ArchiveComment = std::move(comment);
}

void TAbZipDirectoryFileFooter::LoadZip64FromStream(TStream& Stream)
{
    std::uint8_t buf[56];
    Stream.ReadBuffer(buf, sizeof buf);
    TAbByteCursor c = RecordCursor(buf);
    if (c.U32() != Ab_Zip64EndCentralDirectorySignature)
        throw EAbZipInvalid();
    c.Skip(12);  // record size, versions made by and needed
    const std::uint32_t thisDisk = c.U32();
    const std::uint32_t startDisk = c.U32();
    const std::uint64_t entriesHere = c.U64();
    const std::uint64_t total = c.U64();
    const std::uint64_t size = c.U64();
    const std::uint64_t offset = c.U64();
    // Only values that hold their escape are taken from the Zip64 record.
    if (ThisDiskNumber == 0xFFFF)
        ThisDiskNumber = thisDisk;
    if (DirectoryStartDisk == 0xFFFF)
        DirectoryStartDisk = startDisk;
    if (EntriesOnThisDisk == 0xFFFF)
        EntriesOnThisDisk = entriesHere;
    if (TotalEntries == 0xFFFF)
        TotalEntries = total;
    if (DirectorySize == 0xFFFFFFFF)
        DirectorySize = size;
    if (DirectoryOffset == 0xFFFFFFFF)
        DirectoryOffset = offset;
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
        if (Stream.Read(buf, recordSize) == recordSize) {
            TAbByteCursor rec = RecordCursor(buf);
            const bool signature = rec.U32() == Ab_ZipEndCentralDirectorySignature;
            rec.Skip(16);
            if (signature && rec.U16() == 0) {
                Stream.SetPosition(pos);
                return pos;
            }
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
            TAbByteCursor rec = RecordCursor(buf.data() + i, recordSize);
            if (rec.U32() != Ab_ZipEndCentralDirectorySignature)
                continue;
            rec.Skip(16);
            const std::int64_t recordPos = windowStart + i;
            const std::int64_t behind = fileSize - (recordPos + recordSize);
            // A signature whose comment cannot fit is comment or data bytes; an earlier one in
            // the same window may still be the real record, so the scan goes on.
            if (rec.U16() <= behind) {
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
        if (got == 4 && RecordCursor(sig).U32() == Ab_ZipSpannedSetSignature) {
            kind = 2;
        } else if (FindEndOfCentralDirectory(Stream) >= 0) {
            std::uint8_t buf[22];
            Stream.ReadBuffer(buf, sizeof buf);
            TAbByteCursor rec = RecordCursor(buf);
            if (rec.U32() == Ab_ZipEndCentralDirectorySignature)
                kind = rec.U16() == 0 ? 1 : 2;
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
    if (HasStubSignature(sig, got) && static_cast<int>(DetectZipArchive(Stream)) == 1)
        kind = 3;
    Stream.SetPosition(start);
    return static_cast<TAbArchiveKind>(kind);
}

// ---------------------------------------------------------------------------------------------
// TAbZipItem

TAbZipItem::TAbZipItem() = default;

TAbZipItem::~TAbZipItem() = default;

const char TAbZipItem::EmptyTail[HeadSize] = {};

void TAbZipItem::operator delete(TAbZipItem* Item, std::destroying_delete_t)
{
    const bool inStore = (Item->FEscapes & InStore) != 0;
    Item->~TAbZipItem();
    if (!inStore)
        ::operator delete(Item);
}

char* TAbZipItemStore::Allocate(std::size_t Size, std::size_t Align)
{
    const std::size_t pad = (Align - reinterpret_cast<std::uintptr_t>(FNext) % Align) % Align;
    if (pad <= FLeft) {
        FNext += pad;
        FLeft -= pad;
    }
    // Large requests get a block of their own, so that a block is never mostly wasted.
    if (Size > BlockSize / 4) {
        FBlocks.push_back(std::make_unique_for_overwrite<char[]>(Size));
        return FBlocks.back().get();
    }
    if (Size > FLeft) {
        FBlocks.push_back(std::make_unique_for_overwrite<char[]>(BlockSize));
        FNext = FBlocks.back().get();
        FLeft = BlockSize;
    }
    char* p = FNext;
    FNext += Size;
    FLeft -= Size;
    return p;
}

namespace {

// The display name of a stored name, by the first rule that applies: the UTF-8 flag or
// well-formed UTF-8, a Unicode path subfield that matches the stored name, a UTF-16 name
// subfield, and then the code pages of the machine that made the archive.
std::string DecodeZipName(TAbZipDirectoryFileHeader& Header, std::uint8_t HostSystem)
{
    const std::string& raw = Header.FileName;
    const TAbNameEncoding kind = ClassifyNameBytes(raw);
    // A charset chosen by the user reads every name without the mark, whatever it looks like.
    const std::string& chosen = NameCharset();
    if (Header.IsUtf8() || (kind == neUtf8 && chosen.empty()))
        return kind == neAscii ? raw : CodePageToUtf8(raw, CP_UTF8);

    std::span<const std::uint8_t> data;
    if (Header.ExtraField.GetSubfield(Ab_InfoZipUnicodePathSubfieldID, data) && data.size() > 6) {
        // Version 1, the CRC-32 of the stored name it stands for, then the UTF-8 name.
        TAbByteCursor c = RecordCursor(data);
        if (c.U8() == 1 && c.U32() == AbCRC32OfText(raw))
            return CodePageToUtf8(c.String(c.Remaining()), CP_UTF8);
    }
    if (Header.ExtraField.GetSubfield(Ab_XceedUnicodePathSubfieldID, data) && data.size() > 10) {
        // "NUCX", the length in UTF-16 units, then the UTF-16LE name.
        TAbByteCursor c = RecordCursor(data);
        if (c.U32() == Ab_XceedUnicodePathSignature &&
            static_cast<std::uint64_t>(c.U32()) * 2 == c.Remaining())
            return Utf16LEToUtf8(c.String(c.Remaining()));
    }
    // Pure ASCII reads the same in every code page.
    if (kind == neAscii)
        return raw;
    if (!chosen.empty())
        return CharsetToUtf8(raw, chosen);
    const unsigned oem = GetOEMCP();
    if (GetACP() == oem)
        return raw;
    if (HostSystem != hsFAT && !LooksLikeOemNameIn(raw, oem))
        return AnsiToUtf8(raw);
    return OemToUtf8(raw);
}

}  // namespace

namespace {

std::uint16_t Head16(const char* bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void PutHead16(char* bytes, std::size_t at, std::uint16_t v)
{
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

std::uint32_t TAbZipItem::DisplayLength() const
{
    const char* b = Tail();
    return Head16(b, 4) | static_cast<std::uint32_t>(Head16(b, 6)) << 16;
}

std::string_view TAbZipItem::FileComment() const
{
    return {Tail() + HeadSize, Head16(Tail(), 0)};
}

std::uint16_t TAbZipItem::InternalFileAttributes() const
{
    return Head16(Tail(), 2);
}

std::size_t TAbZipItem::BytesSize(std::string_view Name, std::string_view Extra,
                                  std::string_view Comment, std::uint16_t Internal,
                                  std::string_view Display)
{
    const bool tail = !Comment.empty() || Internal != 0 || !Display.empty();
    return Name.size() + Extra.size() + (tail ? HeadSize + Comment.size() + Display.size() : 0);
}

void TAbZipItem::PlaceBytes(char* To, std::string_view Name, std::string_view Extra,
                            std::string_view Comment, std::uint16_t Internal,
                            std::string_view Display)
{
    const bool tail = !Comment.empty() || Internal != 0 || !Display.empty();
    char* p = To;
    auto put = [&p](std::string_view part) {
        if (!part.empty())
            std::memcpy(p, part.data(), part.size());
        p += part.size();
    };
    put(Name);
    put(Extra);
    if (tail) {
        PutHead16(p, 0, static_cast<std::uint16_t>(Comment.size()));
        PutHead16(p, 2, Internal);
        const auto display = static_cast<std::uint32_t>(Display.size());
        PutHead16(p, 4, static_cast<std::uint16_t>(display & 0xFFFF));
        PutHead16(p, 6, static_cast<std::uint16_t>(display >> 16));
        p += HeadSize;
        put(Comment);
        put(Display);
    }
    FEscapes = static_cast<std::uint8_t>((FEscapes & ~HasTail) | (tail ? HasTail : 0));
    FNameLength = static_cast<std::uint16_t>(Name.size());
    FExtraLength = static_cast<std::uint16_t>(Extra.size());
}

void TAbZipItem::KeepBytes(std::string_view Name, std::string_view Extra, std::string_view Comment,
                           std::uint16_t Internal, std::string_view Display)
{
    std::string bytes(BytesSize(Name, Extra, Comment, Internal, Display), '\0');
    PlaceBytes(bytes.data(), Name, Extra, Comment, Internal, Display);
    FFileName = bytes;
    FEscapes = static_cast<std::uint8_t>(FEscapes & ~BytesAfter);
}

void TAbZipItem::FillFields(TAbZipDirectoryFileHeader& Header, const std::string& Display)
{
    FVersionMadeBy = Header.VersionMadeBy;
    FVersionNeeded = Header.VersionNeededToExtract;
    FFlag = Header.GeneralPurposeBitFlag;
    FMethod = Header.CompressionMethod;
    FLastModFileTime = Header.LastModFileTime;
    FLastModFileDate = Header.LastModFileDate;
    FCRC32 = Header.CRC32;
    FExternalFileAttributes = Header.ExternalFileAttributes;
    FCompressedSize = Header.CompressedSize;
    FUncompressedSize = Header.UncompressedSize;
    RelativeOffset = Header.RelativeOffset;
    DiskNumberStart = Header.DiskNumberStart;
    FEscapes =
        static_cast<std::uint8_t>((FEscapes & (InStore | BytesAfter | HasTail)) |
                                  (Header.UncompressedSize == 0xFFFFFFFF ? EscUncompressed : 0) |
                                  (Header.CompressedSize == 0xFFFFFFFF ? EscCompressed : 0) |
                                  (Header.RelativeOffset == 0xFFFFFFFF ? EscOffset : 0) |
                                  (Header.DiskNumberStart == 0xFFFF ? EscDisk : 0));

    std::span<const std::uint8_t> zip64;
    if (Header.ExtraField.GetSubfield(Ab_Zip64SubfieldID, zip64)) {
        // Only the escaped fields are present, in this order; a subfield too short for them
        // is a damaged directory.
        TAbByteCursor c = RecordCursor(zip64);
        if (FEscapes & EscUncompressed)
            FUncompressedSize = static_cast<std::int64_t>(c.U64());
        if (FEscapes & EscCompressed)
            FCompressedSize = static_cast<std::int64_t>(c.U64());
        if (FEscapes & EscOffset)
            RelativeOffset = c.U64();
        if (FEscapes & EscDisk)
            DiskNumberStart = c.U32();
    }
    // The file-system form differs only where the name holds a backslash.
    if (Display.find('\\') != std::string::npos)
        DiskFileName = AbToBackslashes(Display);
    else
        DiskFileName = TAbItemText();
    Action = aaNone;
    Tagged = false;
}

namespace {

// Most names read the same decoded: then only the stored bytes are kept.
std::string_view DisplayToKeep(const TAbZipDirectoryFileHeader& Header, const std::string& Display)
{
    return Display == Header.FileName ? std::string_view() : std::string_view(Display);
}

}  // namespace

void TAbZipItem::LoadFromStream(TStream& Stream)
{
    TAbZipDirectoryFileHeader header;
    header.LoadFromStream(Stream);
    const std::string display =
        DecodeZipName(header, static_cast<std::uint8_t>(header.VersionMadeBy >> 8));
    FillFields(header, display);
    KeepBytes(header.FileName, header.ExtraField.Buffer(), header.FileComment,
              header.InternalFileAttributes, DisplayToKeep(header, display));
}

TAbZipItem* TAbZipItem::LoadIn(TAbZipItemStore& Store, TStream& Stream,
                               TAbZipDirectoryFileHeader& Scratch)
{
    Scratch.ReadNext(Stream);
    const std::string display =
        DecodeZipName(Scratch, static_cast<std::uint8_t>(Scratch.VersionMadeBy >> 8));
    const std::string_view shown = DisplayToKeep(Scratch, display);
    const std::string& extra = Scratch.ExtraField.Buffer();
    const std::size_t size = BytesSize(Scratch.FileName, extra, Scratch.FileComment,
                                       Scratch.InternalFileAttributes, shown);
    char* at = Store.Allocate(sizeof(TAbZipItem) + size, alignof(TAbZipItem));
    std::unique_ptr<TAbZipItem> item(new (at) TAbZipItem());
    item->FEscapes = InStore | BytesAfter;
    item->FillFields(Scratch, display);
    item->PlaceBytes(at + sizeof(TAbZipItem), Scratch.FileName, extra, Scratch.FileComment,
                     Scratch.InternalFileAttributes, shown);
    return item.release();
}

std::uint64_t TAbZipItem::CentralRecordSize() const
{
    return 46 + RawFileName().size() + ExtraFieldBytes().size() + FileComment().size();
}

std::string TAbZipItem::FileName() const
{
    const std::uint32_t display = DisplayLength();
    if (display == 0)
        return std::string(RawFileName());
    return std::string(Tail() + HeadSize + Head16(Tail(), 0), display);
}

void TAbZipItem::GetExtraField(TAbExtraField& Out) const
{
    Out.SetBuffer(ExtraFieldBytes());
}

std::uint32_t TAbZipItem::StoredCompressedSize() const
{
    return (FEscapes & EscCompressed) ? 0xFFFFFFFF : static_cast<std::uint32_t>(FCompressedSize);
}

std::uint32_t TAbZipItem::StoredUncompressedSize() const
{
    return (FEscapes & EscUncompressed) ? 0xFFFFFFFF
                                        : static_cast<std::uint32_t>(FUncompressedSize);
}

std::uint32_t TAbZipItem::StoredRelativeOffset() const
{
    return (FEscapes & EscOffset) ? 0xFFFFFFFF : static_cast<std::uint32_t>(RelativeOffset);
}

std::uint16_t TAbZipItem::StoredDiskNumberStart() const
{
    return (FEscapes & EscDisk) ? 0xFFFF : static_cast<std::uint16_t>(DiskNumberStart);
}

std::uint8_t TAbZipItem::ImplodeDictionarySize() const
{
    return ImplodeDictionaryOf(CompressionMethod(), FFlag);
}

std::uint8_t TAbZipItem::ImplodeTreeCount() const
{
    return ImplodeTreesOf(CompressionMethod(), FFlag);
}

bool TAbZipItem::IsDirectory() const
{
    if (ExternalFileAttributes() & faDirectoryAttr)
        return true;
    const std::uint32_t display = DisplayLength();
    const char last = display > 0       ? FileName().back()
                      : FNameLength > 0 ? RawFileName().back()
                                        : '\0';
    return last == '/' || last == '\\';
}

bool TAbZipItem::HasUnixMode() const
{
    return HostSystem() == hsUnix || ExternalFileAttributes() > 0x1FFFF;
}

namespace {

constexpr std::uint16_t kNtfsTimesId = 0x000A;
constexpr std::uint16_t kExtendedTimestampId = 0x5455;
// FILETIME counts 100 ns steps from 1601-01-01; this many seconds lie before 1970.
constexpr std::int64_t kFileTimeToUnixSeconds = 11644473600;

// A damaged time subfield is no reason to refuse the item: the DOS stamp stays.
[[noreturn]] void NoTime()
{
    AbRaise<EAbZipInvalid>();
}

std::optional<TAbUnixTime> NtfsModTime(std::span<const std::uint8_t> data)
{
    TAbByteCursor c(data, NoTime);
    c.Skip(4);  // reserved
    // Tags of their own size; tag 1 holds the modification, access and creation FILETIMEs.
    while (c.Remaining() >= 4) {
        const std::uint16_t tag = c.U16();
        const std::uint16_t size = c.U16();
        TAbByteCursor attr = c.Sub(size);
        if (tag != 1 || size < 8)
            continue;
        const std::uint64_t ticks = attr.U64();
        if (ticks == 0)
            return std::nullopt;
        const auto seconds = static_cast<std::int64_t>(ticks / 10000000);
        return TAbUnixTime{seconds - kFileTimeToUnixSeconds,
                           static_cast<std::int32_t>(ticks % 10000000) * 100};
    }
    return std::nullopt;
}

std::optional<TAbUnixTime> ExtendedModTime(std::span<const std::uint8_t> data)
{
    TAbByteCursor c(data, NoTime);
    // Bit 0 of the flags: the modification time follows. The central copy of the subfield
    // keeps the flags of the local one but only this time.
    if ((c.U8() & 1) == 0)
        return std::nullopt;
    return TAbUnixTime{static_cast<std::int32_t>(c.U32()), 0};
}

}  // namespace

std::optional<TAbUnixTime> TAbZipItem::ExactModTime() const
{
    TAbExtraField extra;
    GetExtraField(extra);
    std::span<const std::uint8_t> data;
    try {
        if (extra.GetSubfield(kNtfsTimesId, data))
            if (const auto t = NtfsModTime(data))
                return t;
        if (extra.GetSubfield(kExtendedTimestampId, data))
            return ExtendedModTime(data);
    } catch (const EAbZipInvalid&) {}
    return std::nullopt;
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
    FEscapes = static_cast<std::uint8_t>((FEscapes & ~EscCompressed) |
                                         (Value >= 0xFFFFFFFF ? EscCompressed : 0));
}

void TAbZipItem::SetFileName(const std::string& Value)
{
    const std::string extra(ExtraFieldBytes()), comment(FileComment());
    KeepBytes(Value, extra, comment, InternalFileAttributes(), {});
    if (ClassifyNameBytes(Value) == neAscii)
        FFlag &= static_cast<std::uint16_t>(~AbLanguageEncodingFlag);
    else
        FFlag |= AbLanguageEncodingFlag;
}

void TAbZipItem::SetUncompressedSize(std::int64_t Value)
{
    FUncompressedSize = Value;
    FEscapes = static_cast<std::uint8_t>((FEscapes & ~EscUncompressed) |
                                         (Value >= 0xFFFFFFFF ? EscUncompressed : 0));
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

std::int64_t ToInt64(std::uint64_t v)
{
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX));
}

}  // namespace

EAbZipDamaged::EAbZipDamaged(const std::string& Why)
    : EAbZipInvalid(Msg(AbErrInvalidZip) + ": " + Why, AbErrInvalidZip)
{}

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

TAbZipArchive::~TAbZipArchive()
{
    // The items' bytes lie in the store, which goes first.
    if (ItemList)
        ItemList->Clear();
}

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

void TAbZipArchive::StampFolderAt(int Index, const std::string& Name)
{
    TAbZipItem* item = Items(Index);
    if (UseExactTimes)
        if (const auto exact = item->ExactModTime()) {
            SetFileUnixTime(Name, exact->Seconds, exact->Nanoseconds);
            return;
        }
    AbSetFileDateTime(Name, item->LastModTimeAsDateTime());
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
    const bool spannedMarker = got == 4 && RecordCursor(sig).U32() == Ab_ZipSpannedSetSignature;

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
    std::uint32_t zip64RecordDisk = 0;
    if (zip64) {
        // The locator normally sits just in front of the end record; the search goes further
        // back for writers that put padding in between. It reads backwards in blocks: one byte
        // at a time would cost a read per byte of a file that has no locator at all.
        constexpr std::int64_t block = 65536;
        std::vector<std::uint8_t> buf;
        bool found = false;
        for (std::int64_t hi = footerPos - 20; hi >= 0 && !found;) {
            const std::int64_t lo = std::max<std::int64_t>(0, hi - block + 1);
            buf.resize(static_cast<std::size_t>(hi + 20 - lo));
            Stream->SetPosition(lo);
            Stream->ReadBuffer(buf.data(), static_cast<std::int64_t>(buf.size()));
            for (std::int64_t at = hi; at >= lo && !found; --at) {
                TAbByteCursor locator = RecordCursor(buf.data() + (at - lo), 20);
                if (locator.U32() != Ab_Zip64EndCentralDirectoryLocatorSignature)
                    continue;
                zip64RecordDisk = locator.U32();
                zip64RecordOffset = locator.U64();
                DirectoryFooter.ThisDiskNumber = locator.U32() - 1;
                found = true;
            }
            hi = lo - 1;
        }
        if (!found) {
            // An entry count equal to its escape is not always one: an archive of exactly
            // 65,535 entries needs no Zip64 records, and writers leave them out, so the counts
            // stand; the central directory read checks them. Any other escape (a disk number,
            // the directory's size or offset) is one, and without its Zip64 record the end
            // record cannot be read.
            const TAbZipDirectoryFileFooter& f = DirectoryFooter;
            if (f.ThisDiskNumber >= 0xFFFF || f.DirectoryStartDisk >= 0xFFFF ||
                f.DirectorySize >= 0xFFFFFFFF || f.DirectoryOffset >= 0xFFFFFFFF)
                throw EAbZipInvalid();
            zip64 = false;
        }
    }

    IsSpanned = DirectoryFooter.ThisDiskNumber > 0;
    if (zip64RecordOffset > static_cast<std::uint64_t>(INT64_MAX) ||
        DirectoryFooter.DirectoryOffset > static_cast<std::uint64_t>(INT64_MAX))
        throw EAbZipInvalid();
    if (IsSpanned) {
        if (!OwnsStream)
            throw EAbZipBadSpanStream();
        // The file read so far is the last image; the span stream takes it over.
        auto owned = std::make_unique<TAbSpanReadStream>(
            ArchiveName, DirectoryFooter.ThisDiskNumber, SetOwnedStream(nullptr));
        TAbSpanReadStream* span = owned.get();
        SetOwnedStream(std::move(owned));
        span->SetOnRequestImage([this](TObject* Sender, std::int32_t N, std::string& Name,
                                       bool& Abort) { DoRequestImage(Sender, N, Name, Abort); });
        span->OnRequestNthDisk = [this](TObject* Sender, std::uint8_t Disk, bool& Abort) {
            DoRequestNthDisk(Sender, Disk, Abort);
        };
        if (zip64) {
            span->SeekImage(zip64RecordDisk, static_cast<std::int64_t>(zip64RecordOffset));
            DirectoryFooter.LoadZip64FromStream(*Stream);
        }
        span->SeekImage(DirectoryFooter.DirectoryStartDisk,
                        static_cast<std::int64_t>(DirectoryFooter.DirectoryOffset));
    } else {
        if (zip64) {
            Stream->SetPosition(static_cast<std::int64_t>(zip64RecordOffset));
            DirectoryFooter.LoadZip64FromStream(*Stream);
        }
        Stream->SetPosition(static_cast<std::int64_t>(DirectoryFooter.DirectoryOffset));
    }

    ExecutableStubSize = 0xFFFFFFFF;
    // The records are read until they fill the directory's declared size; the end record's
    // count is checked against them afterwards. Reading by count would take a count that a
    // flipped bit made smaller for a shorter archive and drop the items behind it unseen.
    const std::uint64_t size = DirectoryFooter.DirectorySize;
    std::uint64_t consumed = 0;
    // The span stream cannot be moved back to where the records end, which is what the read-ahead
    // needs when it is done; there the records are read from the span stream itself.
    std::optional<TReadAheadStream> ahead;
    if (!IsSpanned)
        ahead.emplace(*Stream);
    TStream& reader = ahead ? static_cast<TStream&>(*ahead) : *Stream;
    try {
        TAbZipDirectoryFileHeader scratch;
        while (consumed < size) {
            std::unique_ptr<TAbZipItem> item(TAbZipItem::LoadIn(FItemStore, reader, scratch));
            item->Action = aaNone;
            consumed += item->CentralRecordSize();
            TAbZipItem* added = item.get();
            ItemList->Add(item.release());
            if (HasExecutableStub && added->DiskNumberStart == 0 &&
                added->RelativeOffset < ExecutableStubSize)
                ExecutableStubSize = static_cast<std::uint32_t>(added->RelativeOffset);
            // By bytes: the count is not known to be right until the records are all read.
            bool abort = false;
            DoArchiveProgress(static_cast<std::uint8_t>(
                                  AbPercentage(ToInt64(std::min(consumed, size)), ToInt64(size))),
                              abort);
            if (abort) {
                Status = stInvalid;
                throw EAbUserAbort();
            }
        }
    } catch (...) {
        if (ahead)
            ahead->Sync();
        throw;
    }
    if (ahead)
        ahead->Sync();
    ReconcileEntryCount(consumed);
    CheckItemRanges();

    bool ignored = false;
    DoArchiveProgress(100, ignored);
    IsDirty = false;
}

void TAbZipArchive::ReconcileEntryCount(std::uint64_t Consumed)
{
    const TAbZipDirectoryFileFooter& f = DirectoryFooter;
    if (Consumed != f.DirectorySize)
        throw EAbZipDamaged("the last central record runs past the directory's size");
    const auto found = static_cast<std::uint64_t>(Count());
    if (found == f.TotalEntries)
        return;
    // A writer without Zip64 keeps only the low 16 bits of a larger count.
    if (f.TotalEntries <= 0xFFFF && found % 0x10000 == f.TotalEntries) {
        DirectoryFooter.TotalEntries = found;
        return;
    }
    throw EAbZipDamaged("the central directory holds " + std::to_string(found) +
                        " records where its end record counts " + std::to_string(f.TotalEntries));
}

namespace {

// The bytes of one item's local data that the central record vouches for: the fixed local
// header and the compressed data. The local name and extra field lie between them, but their
// lengths are only in the local header; leaving them out keeps the check to what the directory
// says, so a valid archive never fails it.
struct TItemRange {
    std::uint32_t Disk;
    std::uint64_t Start;
    std::uint64_t End;
};

constexpr std::uint64_t kLocalHeaderSize = 30;

TItemRange RangeOf(const TAbZipItem& Item, bool Spanned)
{
    const std::uint64_t start = Item.RelativeOffset;
    // A compressed size of 2^63 or more is no real size; it reaches past everything.
    const std::int64_t size = Item.CompressedSize();
    const std::uint64_t length =
        size < 0 ? UINT64_MAX : kLocalHeaderSize + static_cast<std::uint64_t>(size);
    const std::uint64_t end = start > UINT64_MAX - length ? UINT64_MAX : start + length;
    // One file: the disk numbers of the records are not used to find the data, nor here.
    return {Spanned ? Item.DiskNumberStart : 0, start, end};
}

bool Before(const TItemRange& a, const TItemRange& b)
{
    return a.Disk != b.Disk ? a.Disk < b.Disk : a.Start < b.Start;
}

}  // namespace

void TAbZipArchive::CheckItemRanges()
{
    const int n = Count();
    const bool spanned = IsSpanned;
    const TItemRange directory = {
        spanned ? DirectoryFooter.DirectoryStartDisk : 0, DirectoryFooter.DirectoryOffset,
        DirectoryFooter.DirectoryOffset +
            std::min(DirectoryFooter.DirectorySize, UINT64_MAX - DirectoryFooter.DirectoryOffset)};
    auto fail = [](const std::string& why) { throw EAbZipDamaged(why); };
    auto checkDirectory = [&](int index, const TItemRange& r) {
        if (r.Disk == directory.Disk && r.Start < directory.End && directory.Start < r.End)
            fail("the data of item " + std::to_string(index + 1) +
                 " overlaps the central directory");
    };
    auto checkPair = [&](int first, const TItemRange& a, int second, const TItemRange& b) {
        if (a.Disk == b.Disk && a.End > b.Start)
            fail("the data of items " + std::to_string(first + 1) + " and " +
                 std::to_string(second + 1) + " overlap at offset " + std::to_string(b.Start));
    };

    // Writers put the records in the order of the data, so one pass over the list usually
    // settles it; only a directory in another order needs sorting.
    bool ordered = true;
    for (int i = 0; i < n; ++i) {
        const TItemRange r = RangeOf(*Items(i), spanned);
        checkDirectory(i, r);
        if (i > 0 && ordered) {
            const TItemRange prev = RangeOf(*Items(i - 1), spanned);
            if (Before(r, prev))
                ordered = false;
            else
                checkPair(i - 1, prev, i, r);
        }
    }
    if (ordered)
        return;
    std::vector<std::uint32_t> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        order[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return Before(RangeOf(*Items(static_cast<int>(a)), spanned),
                      RangeOf(*Items(static_cast<int>(b)), spanned));
    });
    for (std::size_t k = 1; k < order.size(); ++k) {
        const int a = static_cast<int>(order[k - 1]), b = static_cast<int>(order[k]);
        checkPair(std::min(a, b), RangeOf(*Items(a), spanned), std::max(a, b),
                  RangeOf(*Items(b), spanned));
    }
}
