// ZIP records, the extra-field container and the detection of ZIP files.
#include "zip/AbZipRecords.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUtils.h"

namespace {

// The low byte goes first whatever the host's byte order. Put32 and Put64 are built on this, so
// 0x04034B50 is written as 50 4B 03 04.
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

// U16 moves the cursor on, so the identifier has to be taken before the size. Callers make sure
// that 4 bytes are there: Walk checks it, and the others use offsets that Walk has accepted.
SubfieldHead HeadAt(const std::string& buffer, std::size_t offset)
{
    TAbByteCursor c = AbZipRecordCursor(AbByteSpan(buffer).subspan(offset));
    const std::uint16_t id = c.U16();
    return {id, c.U16()};
}

void WriteString(TStream& Stream, const std::string& s)
{
    Stream.WriteBuffer(s.data(), static_cast<std::int64_t>(s.size()));
}

}  // namespace

TAbByteCursor AbZipRecordCursor(std::span<const std::uint8_t> bytes)
{
    return TAbByteCursor(bytes, AbRaise<EAbZipInvalid>);
}

TAbByteCursor AbZipRecordCursor(const std::uint8_t* bytes, std::int64_t count)
{
    // A negative count would become a huge length in the cast to size_t, so it is taken as no
    // bytes at all.
    return AbZipRecordCursor({bytes, static_cast<std::size_t>(std::max<std::int64_t>(count, 0))});
}

bool AbZipHasStubSignature(const std::uint8_t (&sig)[4], std::int64_t got)
{
    // Two bytes are enough for the Windows signature, but the Linux one needs all four. Checking
    // the count first keeps bytes that were not read out of the comparison.
    return (got >= 2 && AbZipRecordCursor(sig).U16() == Ab_WindowsExeSignature) ||
           (got == 4 && AbZipRecordCursor(sig).U32() == Ab_LinuxExeSignature);
}

EAbZipDamaged::EAbZipDamaged(const std::string& Why)
    : EAbZipInvalid(Msg(AbErrInvalidZip) + ": " + Why, AbErrInvalidZip)
{}

// ---------------------------------------------------------------------------------------------
// TAbExtraField

void TAbExtraField::ReadFromStream(TStream& Stream, std::uint16_t Size)
{
    // The bytes go into a local string first, so a stream that ends too early throws before the
    // old buffer is touched. NotifyChanged is not called for a load, unlike for the edits below.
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
    // The step uses the size word at the old offset, which the previous call has already cut to
    // fit. The new offset can therefore reach the buffer's end but not pass it, and the walk then
    // stops. One to three leftover bytes cannot hold a head and are not a subfield.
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
        // In a 10-byte buffer whose only subfield announces 20 bytes, remaining is 10 and the size
        // word becomes 6. Later calls then see a consistent buffer. The cut value fits 16 bits
        // because it is smaller than the size it replaces.
        FBuffer[Offset + 2] = static_cast<char>(cut & 0xFF);
        FBuffer[Offset + 3] = static_cast<char>(cut >> 8);
    }
    return true;
}

// Stops at the first match, so of several subfields with the same identifier the earliest one
// counts. On failure Offset has no useful value. The method cannot be const because the walk may
// shorten a size word.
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

// The view points into FBuffer and holds only until the buffer is next changed. Code that edits
// the field while using the data has to copy it first, as CopySubfieldFrom does.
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
    // A subfield without data is still found, with size 0 and a pointer that is not null. The
    // return value or the null pointer tells an absent subfield from an empty one; the size alone
    // does not.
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
    // Writing leaves the position behind the data, so it goes back to 0 for the caller's first
    // read. Stream is assigned only on success and otherwise keeps what it held.
    mem->SetPosition(0);
    Stream = std::move(mem);
    return true;
}

// Removes the head and data of the first match; a second subfield with the same identifier stays.
// When nothing is found, the buffer is unchanged and NotifyChanged is not called.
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
        // Data of the same size is overwritten in place, so the subfield keeps its position. With
        // another size it is erased and written again at the end: replacing 8 bytes by 16 removes
        // 12 bytes and appends 20, and the subfields behind it move forward.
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

// Makes this field agree with Other for one identifier, which includes deleting the subfield here
// when Other has none. An empty subfield in Other is copied as an empty one.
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

std::uint8_t AbZipImplodeDictionarySize(TAbZipMethod Method, std::uint16_t Flag)
{
    // Flag 0x0006 with method 6 has both bits set and gives dictionary size 2 here and 3 trees
    // below; flag 0 gives 1 and 2.
    return Method != zmImploded ? 0 : (Flag & 0x0002) ? 2 : 1;
}

std::uint8_t AbZipImplodeTreeCount(TAbZipMethod Method, std::uint16_t Flag)
{
    return Method != zmImploded ? 0 : (Flag & 0x0004) ? 3 : 2;
}

std::uint8_t TAbZipFileHeader::ImplodeDictionarySize() const
{
    return AbZipImplodeDictionarySize(Method(), GeneralPurposeBitFlag);
}

std::uint8_t TAbZipFileHeader::ImplodeTreeCount() const
{
    return AbZipImplodeTreeCount(Method(), GeneralPurposeBitFlag);
}

void TAbZipLocalFileHeader::LoadFromStream(TStream& Stream)
{
    std::uint8_t buf[30];
    TAbByteCursor c = AbZipRecordCursor(buf, Stream.Read(buf, sizeof buf));
    // The lengths are locals that start at 0, so an empty stream asks for no name and no extra
    // field and then fails the signature check.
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
    // The extra field is stricter than the name: when the stream ends inside it, this throws
    // EReadError and the signature check below is not reached.
    ExtraField.ReadFromStream(Stream, extraLength);
    if (!IsValid())
        throw EAbZipInvalid();
}

void TAbZipLocalFileHeader::SaveToStream(TStream& Stream)
{
    std::string out;
    // The constant is written instead of the Signature field, so a header filled in by hand needs
    // no signature set. The two lengths below come from the strings themselves and cannot go stale
    // when a name or extra field is edited.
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
    // The record is put together in memory and written with a single call.
    WriteString(Stream, out);
}

void TAbZipDirectoryFileHeader::LoadFromStream(TStream& Stream)
{
    std::uint8_t buf[46];
    TAbByteCursor c = AbZipRecordCursor(buf, Stream.Read(buf, sizeof buf));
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
    // The three variable parts follow the 46 fixed bytes in this order, and each read starts where
    // the last one ended. All of them must be consumed for the stream to stand on the next central
    // record.
    FileName = ReadRaw(Stream, nameLength);
    ExtraField.ReadFromStream(Stream, extraLength);
    FileComment = ReadRaw(Stream, commentLength);
    if (!IsValid())
        throw EAbZipInvalid();
}

void TAbZipDirectoryFileHeader::ReadNext(TStream& Stream)
{
    // FValidSignature must stay, as IsValid compares against it. The name, extra field and comment
    // need no clearing here, because LoadFromStream replaces them using lengths that start at 0.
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
    // Version made by comes before version needed; the local header has no such field. The order
    // here must match LoadFromStream above, since the position alone identifies a field.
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
    TAbByteCursor c = AbZipRecordCursor(buf);
    // The signature is checked before any member is assigned, so a wrong record leaves the footer
    // as it was.
    if (c.U32() != Ab_ZipEndCentralDirectorySignature)
        throw EAbZipInvalid();
    ThisDiskNumber = c.U16();
    DirectoryStartDisk = c.U16();
    EntriesOnThisDisk = c.U16();
    TotalEntries = c.U16();
    DirectorySize = c.U32();
    DirectoryOffset = c.U32();
    // The comment must be there in full, otherwise ReadBuffer throws and ArchiveComment keeps its
    // old value. The numbers above have been replaced by then.
    std::string comment(c.U16(), '\0');
    if (!comment.empty())
        Stream.ReadBuffer(comment.data(), static_cast<std::int64_t>(comment.size()));
    ArchiveComment = std::move(comment);
}

// Call this after LoadFromStream, with the stream on the Zip64 record, because the values loaded
// there decide which ones are replaced. If TotalEntries is 0xFFFF and the Zip64 record says 70000,
// it becomes 70000, while a DirectoryOffset of 5000 stays.
void TAbZipDirectoryFileFooter::LoadZip64FromStream(TStream& Stream)
{
    std::uint8_t buf[56];
    Stream.ReadBuffer(buf, sizeof buf);
    TAbByteCursor c = AbZipRecordCursor(buf);
    if (c.U32() != Ab_Zip64EndCentralDirectorySignature)
        throw EAbZipInvalid();
    c.Skip(12);  // record size, versions made by and needed
    // Every value is read even if it is not used afterwards, since each read moves the cursor to
    // the next field.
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
    // The comparison includes the escape itself, because 0xFFFF entries cannot be told from an
    // escaped count. It also covers larger values, so the answer stays true once
    // LoadZip64FromStream has put in the real numbers.
    return ThisDiskNumber >= 0xFFFF || DirectoryStartDisk >= 0xFFFF ||
           EntriesOnThisDisk >= 0xFFFF || TotalEntries >= 0xFFFF || DirectorySize >= 0xFFFFFFFF ||
           DirectoryOffset >= 0xFFFFFFFF;
}

void TAbZipDirectoryFileFooter::SaveToStream(TStream& Stream)
{
    std::string out;
    Put32(out, Ab_ZipEndCentralDirectorySignature);
    // Values too large for their field are written as the escape instead of being cut off: 70000
    // entries become 0xFFFF, where a plain cast would store 4464. A field gets its escape in just
    // the cases that make IsZip64 true; the Zip64 record itself is not written here.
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
    // Both sizes change width together, even if only one is large. The descriptor takes 16 bytes
    // in the short form and 24 in the long one. A size of exactly 0xFFFFFFFF already uses the long
    // form.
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
    // In a file shorter than one record the seek would land before the start, so both the result
    // and the size are checked before reading.
    if (pos >= 0 && fileSize >= recordSize) {
        std::uint8_t buf[recordSize];
        if (Stream.Read(buf, recordSize) == recordSize) {
            TAbByteCursor rec = AbZipRecordCursor(buf);
            const bool signature = rec.U32() == Ab_ZipEndCentralDirectorySignature;
            rec.Skip(16);
            // The comment length sits at offset 20, after 4 signature bytes and the 16 skipped.
            // Only 0 is accepted here, as this record ends at the end of the file and has no room
            // for a comment.
            if (signature && rec.U16() == 0) {
                Stream.SetPosition(pos);
                return pos;
            }
        }
    }

    // Otherwise search backwards in growing windows that overlap by one record.
    std::int64_t window = 512;
    // distance says how far before the end of the file a window starts, and window says how much
    // is read from there. They are equal only in the first round.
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
        // Scanning from the back finds the last fitting record first. Starting 22 bytes before the
        // end of what was read keeps each candidate complete.
        for (std::int64_t i = got - recordSize; i >= 0; --i) {
            TAbByteCursor rec = AbZipRecordCursor(buf.data() + i, recordSize);
            if (rec.U32() != Ab_ZipEndCentralDirectorySignature)
                continue;
            rec.Skip(16);
            const std::int64_t recordPos = windowStart + i;
            // These are the bytes left in the file after the fixed part. In a 1000-byte file a
            // record at 900 leaves 78, so any comment length up to 78 is accepted. Bytes that
            // follow a shorter comment do not rule the record out.
            const std::int64_t behind = fileSize - (recordPos + recordSize);
            // A signature whose comment cannot fit is comment or data bytes; an earlier one in
            // the same window may still be the real record, so the scan goes on.
            if (rec.U16() <= behind) {
                Stream.SetPosition(recordPos);
                return recordPos;
            }
        }
        // Only a window that starts at 0 ends the search, so the whole file is scanned, not just
        // the reach of the longest comment.
        if (last)
            break;
        if (window < 65536)
            window = std::min<std::int64_t>(window * 2, 65536);
        // The second window is 1024 bytes and starts 1514 before the end, so it runs up to 490
        // before the end. The first one started at 512, and the 22 shared bytes keep a record that
        // crosses the border in one piece.
        distance += window - recordSize;
    }
    Stream.SetPosition(start);
    return -1;
}

TAbArchiveKind DetectZipArchive(TStream& Stream)
{
    const std::int64_t start = Stream.Position();
    // The number is cast to TAbArchiveKind at the end, so 0 to 3 here and in
    // DetectSelfExtractingZip depend on the order of that enumeration.
    int kind = 0;
    try {
        Stream.SetPosition(0);
        std::uint8_t sig[4] = {};
        const std::int64_t got = Stream.Read(sig, 4);
        // This signature at the start of the file settles the matter without a search, so no end
        // record is needed in this file.
        if (got == 4 && AbZipRecordCursor(sig).U32() == Ab_ZipSpannedSetSignature) {
            kind = 2;
        } else if (FindEndOfCentralDirectory(Stream) >= 0) {
            std::uint8_t buf[22];
            // FindEndOfCentralDirectory has left the stream on the record, so it can be read
            // without another seek.
            Stream.ReadBuffer(buf, sizeof buf);
            TAbByteCursor rec = AbZipRecordCursor(buf);
            if (rec.U32() == Ab_ZipEndCentralDirectorySignature)
                kind = rec.U16() == 0 ? 1 : 2;
        }
    } catch (const EReadError&) {
        // A file that ends in the middle of a read counts as no ZIP, and the position is still
        // restored below.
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
    // The stub is checked first because it takes only four bytes, while the ZIP test may search
    // the whole file. A stub in front of a spanned set gives 2 there and so stays unknown here.
    if (AbZipHasStubSignature(sig, got) && static_cast<int>(DetectZipArchive(Stream)) == 1)
        kind = 3;
    Stream.SetPosition(start);
    return static_cast<TAbArchiveKind>(kind);
}

std::optional<TAbZip64Locator> FindZip64Locator(TStream& Stream, std::int64_t EndRecordPos)
{
    // Backwards in blocks: one byte at a time would cost a read per byte of a file that has no
    // locator at all.
    constexpr std::int64_t block = 65536;
    std::vector<std::uint8_t> buf;
    // hi is the last place where a 20-byte locator can start and still end before the end record.
    // With EndRecordPos below 20 the loop is not entered and the result is empty.
    for (std::int64_t hi = EndRecordPos - 20; hi >= 0;) {
        const std::int64_t lo = std::max<std::int64_t>(0, hi - block + 1);
        // The block holds all start positions from lo to hi and 19 more bytes, so that the locator
        // at hi is complete. For EndRecordPos 100000, hi is 99980, lo is 34445 and 65555 bytes are
        // read.
        buf.resize(static_cast<std::size_t>(hi + 20 - lo));
        Stream.SetPosition(lo);
        Stream.ReadBuffer(buf.data(), static_cast<std::int64_t>(buf.size()));
        // Going downwards makes the locator nearest to the end record win over an earlier match.
        for (std::int64_t at = hi; at >= lo; --at) {
            TAbByteCursor record = AbZipRecordCursor(buf.data() + (at - lo), 20);
            if (record.U32() != Ab_Zip64EndCentralDirectoryLocatorSignature)
                continue;
            TAbZip64Locator locator;
            locator.RecordDisk = record.U32();
            locator.RecordOffset = record.U64();
            locator.TotalDisks = record.U32();
            return locator;
        }
        // The next block ends with the start position just before this one, so none is skipped or
        // tested twice. In the example above it covers 34444 down to 0, and hi then becomes -1,
        // which ends the loop.
        hi = lo - 1;
    }
    return std::nullopt;
}
