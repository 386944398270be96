// ZIP records: the signatures and constants, the extra-field container, the local and central
// headers, the end of central directory (with its Zip64 forms), and the detection of ZIP files.
//
// All integers in a ZIP file are little-endian. Stored names and comments are kept as raw bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/AbArcTyp.h"
#include "archive/AbBytes.h"
#include "platform/Classes.h"

// A ZIP file that cannot be read as it stands, with what is wrong with it: an invalid archive
// whose message goes on after the usual text.
class EAbZipDamaged : public EAbZipInvalid {
public:
    explicit EAbZipDamaged(const std::string& Why);
};

// Signatures, compared as 32-bit little-endian values.
constexpr std::uint32_t Ab_ZipLocalFileHeaderSignature = 0x04034B50;
constexpr std::uint32_t Ab_ZipCentralDirectorySignature = 0x02014B50;
constexpr std::uint32_t Ab_ZipEndCentralDirectorySignature = 0x06054B50;
constexpr std::uint32_t Ab_Zip64EndCentralDirectorySignature = 0x06064B50;
constexpr std::uint32_t Ab_Zip64EndCentralDirectoryLocatorSignature = 0x07064B50;
constexpr std::uint32_t Ab_ZipSpannedSetSignature = 0x08074B50;
constexpr std::uint32_t Ab_ZipDataDescriptorSignature = 0x08074B50;
constexpr std::uint32_t Ab_ZipPossiblySpannedSignature = 0x30304B50;
constexpr std::uint16_t Ab_WindowsExeSignature = 0x5A4D;
constexpr std::uint32_t Ab_LinuxExeSignature = 0x464C457F;

// Extra-field identifiers the reader interprets.
constexpr std::uint16_t Ab_Zip64SubfieldID = 0x0001;
constexpr std::uint16_t Ab_InfoZipUnicodePathSubfieldID = 0x7075;
constexpr std::uint16_t Ab_XceedUnicodePathSubfieldID = 0x554E;
constexpr std::uint32_t Ab_XceedUnicodePathSignature = 0x5843554E;  // "NUCX"

// General purpose bit flag.
constexpr std::uint16_t AbFileIsEncryptedFlag = 0x0001;
constexpr std::uint16_t AbHasDataDescriptorFlag = 0x0008;
constexpr std::uint16_t AbLanguageEncodingFlag = 0x0800;

// Host systems (high byte of "version made by").
constexpr std::uint8_t hsFAT = 0;
constexpr std::uint8_t hsUnix = 3;
constexpr std::uint8_t hsNTFS = 11;

enum TAbZipMethod : std::uint8_t {
    zmStored = 0,
    zmShrunk = 1,
    zmReduced1 = 2,
    zmReduced2 = 3,
    zmReduced3 = 4,
    zmReduced4 = 5,
    zmImploded = 6,
    zmTokenized = 7,
    zmDeflated = 8,
    zmDeflate64 = 9,
    zmDCLImploded = 10,
    zmBzip2 = 12,
    zmLzma = 14,
    zmIBMTerse = 18,
    zmLZ77 = 19,
    zmJPEG = 96,
    zmWavPack = 97,
    zmPpmd = 98,
};

// The raw extra field of a header: one owned buffer of (id, size, data) subfields. Subfields are
// found by walking the buffer; nothing is copied out.
class TAbExtraField {
public:
    TAbExtraField() = default;
    virtual ~TAbExtraField() = default;
    TAbExtraField(const TAbExtraField&) = delete;
    TAbExtraField& operator=(const TAbExtraField&) = delete;

    // The buffer becomes exactly Size bytes of Stream (EReadError when fewer remain).
    void ReadFromStream(TStream& Stream, std::uint16_t Size);
    // The buffer becomes a copy of Bytes (as ReadFromStream, without a stream).
    void SetBuffer(std::string_view Bytes) { FBuffer.assign(Bytes); }
    void CopyFrom(const TAbExtraField& Other);
    void Clear();

    int SubfieldCount();
    bool HasSubfield(std::uint16_t Id);
    // Data points into the buffer; null and 0 when the subfield is absent.
    bool GetSubfield(std::uint16_t Id, const std::uint8_t*& Data, std::uint16_t& Size);
    // The same as a view of the data, for a byte cursor; empty when the subfield is absent.
    bool GetSubfield(std::uint16_t Id, std::span<const std::uint8_t>& Data);
    // A new memory stream holding a copy of the data, positioned at 0, owned by the caller.
    bool GetSubfieldStream(std::uint16_t Id, std::unique_ptr<TStream>& Stream);
    void DeleteSubfield(std::uint16_t Id);
    void SetSubfield(std::uint16_t Id, const void* Data, std::uint16_t Size);
    void CopySubfieldFrom(TAbExtraField& Other, std::uint16_t Id);

    const std::string& Buffer() const { return FBuffer; }

protected:
    virtual void NotifyChanged() {}

private:
    // One step of the walk. Offset is where the subfield starts; the first step passes First.
    // A truncated last subfield has its size word shortened in the buffer.
    bool Walk(std::size_t& Offset, bool First);
    bool Find(std::uint16_t Id, std::size_t& Offset);

    std::string FBuffer;
};

// The explode options of method 6, from flag bits 1 (8 KB dictionary: 2, else 1) and 2 (three
// trees, else two); 0 for any other method.
std::uint8_t AbZipImplodeDictionarySize(TAbZipMethod Method, std::uint16_t Flag);
std::uint8_t AbZipImplodeTreeCount(TAbZipMethod Method, std::uint16_t Flag);

// Fields common to the local and the central header.
class TAbZipFileHeader {
public:
    explicit TAbZipFileHeader(std::uint32_t ValidSignature) : FValidSignature(ValidSignature) {}
    TAbZipFileHeader(const TAbZipFileHeader&) = delete;
    TAbZipFileHeader& operator=(const TAbZipFileHeader&) = delete;

    std::uint32_t FValidSignature;
    std::uint32_t Signature = 0;
    std::uint16_t VersionNeededToExtract = 0;
    std::uint16_t GeneralPurposeBitFlag = 0;
    std::uint16_t CompressionMethod = 0;  // as stored; the method is its low byte
    std::uint16_t LastModFileTime = 0;
    std::uint16_t LastModFileDate = 0;
    std::uint32_t CRC32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::string FileName;  // raw bytes
    TAbExtraField ExtraField;

    bool IsValid() const { return Signature == FValidSignature; }
    bool IsEncrypted() const { return (GeneralPurposeBitFlag & AbFileIsEncryptedFlag) != 0; }
    bool IsUtf8() const { return (GeneralPurposeBitFlag & AbLanguageEncodingFlag) != 0; }
    TAbZipMethod Method() const { return static_cast<TAbZipMethod>(CompressionMethod & 0xFF); }
    std::uint8_t ImplodeDictionarySize() const;
    std::uint8_t ImplodeTreeCount() const;
};

class TAbZipLocalFileHeader : public TAbZipFileHeader {
public:
    TAbZipLocalFileHeader() : TAbZipFileHeader(Ab_ZipLocalFileHeaderSignature) {}
    // Reads the record and its name and extra field; EAbZipInvalid after the reads when the
    // signature is wrong.
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream);
};

class TAbZipDirectoryFileHeader : public TAbZipFileHeader {
public:
    TAbZipDirectoryFileHeader() : TAbZipFileHeader(Ab_ZipCentralDirectorySignature) {}
    // Reads one record. Fixed fields that the stream does not reach keep their values: zero in
    // a new header; a header used again for the next record is cleared first (ReadNext).
    void LoadFromStream(TStream& Stream);
    // The next record into a header used before, read as a new header would read it: a record
    // cut short must not take the previous record's fields (its signature above all).
    void ReadNext(TStream& Stream);
    void SaveToStream(TStream& Stream);

    std::uint16_t VersionMadeBy = 0;
    std::uint16_t DiskNumberStart = 0;
    std::uint16_t InternalFileAttributes = 0;
    std::uint32_t ExternalFileAttributes = 0;
    std::uint32_t RelativeOffset = 0;
    std::string FileComment;  // raw bytes
};

// The end of central directory values, wide enough for their Zip64 forms.
class TAbZipDirectoryFileFooter {
public:
    void LoadFromStream(TStream& Stream);
    // Reads a Zip64 end of central directory record; only escaped values are replaced.
    void LoadZip64FromStream(TStream& Stream);
    void SaveToStream(TStream& Stream);
    bool IsZip64() const;

    std::uint32_t ThisDiskNumber = 0;
    std::uint32_t DirectoryStartDisk = 0;
    std::uint64_t EntriesOnThisDisk = 0;
    std::uint64_t TotalEntries = 0;
    std::uint64_t DirectorySize = 0;
    std::uint64_t DirectoryOffset = 0;
    std::string ArchiveComment;
};

class TAbZipDataDescriptor {
public:
    void SaveToStream(TStream& Stream);

    std::uint32_t CRC32 = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t UncompressedSize = 0;
};

// Every ZIP record is read into memory first and taken apart with a cursor; a field that runs past
// its record means the file is no valid ZIP (EAbZipInvalid).
TAbByteCursor AbZipRecordCursor(std::span<const std::uint8_t> Bytes);
TAbByteCursor AbZipRecordCursor(const std::uint8_t* Bytes, std::int64_t Count);

// Whether the first bytes of a file (Got of them read into Sig) are an "MZ" or ELF executable's.
bool AbZipHasStubSignature(const std::uint8_t (&Sig)[4], std::int64_t Got);

// Position of the end of central directory record, or -1; on success the stream stands on it.
std::int64_t FindEndOfCentralDirectory(TStream& Stream);
// akUnknown (not a zip), akZip or akSpannedZip; the stream position is kept.
TAbArchiveKind DetectZipArchive(TStream& Stream);
// akSelfExtractingZip for an "MZ" or ELF stub in front of a one-disk zip, else akUnknown.
TAbArchiveKind DetectSelfExtractingZip(TStream& Stream);

// The Zip64 end of central directory locator: where the Zip64 end record lies, and how many
// disks the set has.
struct TAbZip64Locator {
    std::uint32_t RecordDisk = 0;
    std::uint64_t RecordOffset = 0;
    std::uint32_t TotalDisks = 0;
};

// The locator in front of the end record at EndRecordPos. It normally sits just there; the
// search goes further back for writers that put padding in between. None when there is none.
std::optional<TAbZip64Locator> FindZip64Locator(TStream& Stream, std::int64_t EndRecordPos);
