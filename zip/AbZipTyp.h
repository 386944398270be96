// ZIP records, constants and the ZIP archive and item.
//
// All integers in a ZIP file are little-endian. Stored names and comments are kept as raw bytes;
// the display name of an item is decoded once at load (zip/AbCharset.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/AbArcTyp.h"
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

// Position of the end of central directory record, or -1; on success the stream stands on it.
std::int64_t FindEndOfCentralDirectory(TStream& Stream);
// akUnknown (not a zip), akZip or akSpannedZip; the stream position is kept.
TAbArchiveKind DetectZipArchive(TStream& Stream);
// akSelfExtractingZip for an "MZ" or ELF stub in front of a one-disk zip, else akUnknown.
TAbArchiveKind DetectSelfExtractingZip(TStream& Stream);

// ---------------------------------------------------------------------------------------------
// The ZIP item and archive

class TAbZipItem;

// Hooks through which the archive reaches the extraction code; the component installs them.
using TAbZipExtractHook =
    std::function<void(TObject* Sender, TAbZipItem* Item, const std::string& NewName)>;
using TAbZipExtractToStreamHook =
    std::function<void(TObject* Sender, TAbZipItem* Item, TStream* Target)>;
using TAbZipTestHook = std::function<void(TObject* Sender, TAbZipItem* Item)>;
// Writer's insertion hooks.
using TAbZipInsertHook = std::function<void(TObject* Sender, TAbZipItem* Item, TStream* OutStream)>;
using TAbZipInsertFromStreamHook =
    std::function<void(TObject* Sender, TAbZipItem* Item, TStream* OutStream, TStream* InStream)>;

using TAbNeedPasswordEvent = std::function<void(TObject* Sender, std::string& NewPassword)>;
using TAbRequestDiskEvent = std::function<void(TObject* Sender, bool& Abort)>;
using TAbRequestNthDiskEvent =
    std::function<void(TObject* Sender, std::uint8_t DiskNumber, bool& Abort)>;

// A moment as seconds and nanoseconds since 1970-01-01 00:00 UTC.
struct TAbUnixTime {
    std::int64_t Seconds = 0;
    std::int32_t Nanoseconds = 0;
};

// The bytes of many items (names, extra fields, comments) in large blocks that live as long as
// the archive: one allocation per block instead of several per item.
class TAbZipItemStore {
public:
    char* Allocate(std::size_t Size, std::size_t Align = 1);

private:
    static constexpr std::size_t BlockSize = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> FBlocks;
    std::size_t FLeft = 0;
    char* FNext = nullptr;
};

class TAbZipItem : public TAbArchiveItem {
public:
    TAbZipItem();
    ~TAbZipItem() override;
    TAbZipItem(const TAbZipItem&) = delete;
    TAbZipItem& operator=(const TAbZipItem&) = delete;

    // Reads one central directory header at the stream's position into a new item that lives
    // in Store with its bytes right behind it, so that a loaded archive's items cost no
    // allocation of their own; Scratch holds the record while it is taken apart. Deleting such
    // an item only destroys it: the store frees the memory with the archive.
    static TAbZipItem* LoadIn(TAbZipItemStore& Store, TStream& Stream,
                              TAbZipDirectoryFileHeader& Scratch);
    static void operator delete(TAbZipItem* Item, std::destroying_delete_t);

private:
    // First, so that they fill what the generic item leaves at its end. The item's bytes are
    // the raw stored name and the central extra field; then, only when one of them is not empty
    // or zero, a small head (comment length, internal attributes, length of the display name
    // where it differs from the stored one), the comment and that display name. They lie right
    // behind an item of the store, else in the generic name field, which a ZIP item does not
    // use otherwise: its name is among these bytes.
    std::uint16_t FNameLength = 0;
    std::uint16_t FExtraLength = 0;

public:
    // Offset of the local header on its disk, and that disk (image), after the Zip64 merge.
    std::uint64_t RelativeOffset = 0;
    std::uint32_t DiskNumberStart = 0;

    // Reads one central directory header at the stream's position and fills the item.
    void LoadFromStream(TStream& Stream);
    // Bytes of the central record as read: fixed part, name, extra field and comment.
    std::uint64_t CentralRecordSize() const;

    std::string FileName() const override;
    bool IsDirectory() const override;
    bool IsEncrypted() const override { return (FFlag & AbFileIsEncryptedFlag) != 0; }
    std::uint32_t NativeFileAttributes() const override;

    void SetCompressedSize(std::int64_t Value) override;
    void SetFileName(const std::string& Value) override;
    void SetUncompressedSize(std::int64_t Value) override;

    TAbZipMethod CompressionMethod() const { return static_cast<TAbZipMethod>(FMethod & 0xFF); }
    std::uint16_t RawCompressionMethod() const { return FMethod; }
    std::uint16_t GeneralPurposeBitFlag() const { return FFlag; }
    std::uint16_t VersionMadeBy() const { return FVersionMadeBy; }
    std::uint16_t VersionNeededToExtract() const { return FVersionNeeded; }
    std::uint8_t HostSystem() const { return static_cast<std::uint8_t>(VersionMadeBy() >> 8); }
    std::uint8_t ImplodeDictionarySize() const;
    std::uint8_t ImplodeTreeCount() const;
    std::uint16_t InternalFileAttributes() const;
    // The stored name, extra field and comment of the central header, as raw bytes.
    std::string_view RawFileName() const { return {Bytes(), FNameLength}; }
    std::string_view ExtraFieldBytes() const { return {Bytes() + FNameLength, FExtraLength}; }
    std::string_view FileComment() const;
    // A copy of the central extra field, for looking its subfields up.
    void GetExtraField(TAbExtraField& Out) const;
    // The central header's own fields, with their Zip64 escapes where it holds them.
    std::uint32_t StoredCompressedSize() const;
    std::uint32_t StoredUncompressedSize() const;
    std::uint32_t StoredRelativeOffset() const;
    std::uint16_t StoredDiskNumberStart() const;

    // Whether the external attributes carry a Unix mode in their high 16 bits.
    bool HasUnixMode() const;
    std::uint32_t UnixMode() const { return ExternalFileAttributes() >> 16; }
    // The modification time that the NTFS (0x000A) or extended timestamp (0x5455) subfield of
    // the central header carries, in UTC; none when neither does. The DOS stamp is local time
    // of wherever the archive was made, so this one is right in any time zone.
    std::optional<TAbUnixTime> ExactModTime() const;

private:
    static constexpr std::size_t HeadSize = 8;
    // Escape bits: the header held 0xFFFFFFFF (0xFFFF for the disk) in that field.
    static constexpr std::uint8_t EscUncompressed = 1, EscCompressed = 2, EscOffset = 4,
                                  EscDisk = 8;
    // Not escapes: the bytes hold the head and what follows it; the item lives in a store; its
    // bytes lie right behind it.
    static constexpr std::uint8_t HasTail = 16, InStore = 32, BytesAfter = 64;

    const char* Bytes() const
    {
        return (FEscapes & BytesAfter) ? reinterpret_cast<const char*>(this + 1) : FFileName.data();
    }
    // The head, or zeros when there is none.
    const char* Tail() const
    {
        return (FEscapes & HasTail) ? Bytes() + FNameLength + FExtraLength : EmptyTail;
    }
    std::uint32_t DisplayLength() const;
    // The header's fields, with the Zip64 values merged; Display is the decoded name.
    void FillFields(TAbZipDirectoryFileHeader& Header, const std::string& Display);
    // Lays the bytes out at To (BytesSize of them) and notes their lengths.
    static std::size_t BytesSize(std::string_view Name, std::string_view Extra,
                                 std::string_view Comment, std::uint16_t Internal,
                                 std::string_view Display);
    void PlaceBytes(char* To, std::string_view Name, std::string_view Extra,
                    std::string_view Comment, std::uint16_t Internal, std::string_view Display);
    // The same in the generic name field.
    void KeepBytes(std::string_view Name, std::string_view Extra, std::string_view Comment,
                   std::uint16_t Internal, std::string_view Display);

    static const char EmptyTail[HeadSize];

    std::uint16_t FVersionMadeBy = 0;
    std::uint16_t FVersionNeeded = 0;
    std::uint16_t FFlag = 0;
    std::uint16_t FMethod = 0;
    std::uint8_t FEscapes = 0;
};

class TAbZipArchive : public TAbArchive {
public:
    TAbZipArchive(const std::string& FileName, std::uint16_t Mode);
    TAbZipArchive(TStream* AStream, const std::string& AArchiveName);
    ~TAbZipArchive() override;

    // Writer's settings.
    std::uint8_t CompressionMethodToUse = 2;
    std::uint8_t DeflationOption = 1;

    TAbZipDirectoryFileFooter DirectoryFooter;
    // The file begins with "MZ" or with the ELF magic.
    bool HasExecutableStub = false;
    std::string Password;
    std::uint8_t PasswordRetries = 3;
    // Smallest local header offset on disk 0 behind a stub; 0xFFFFFFFF otherwise.
    std::uint32_t ExecutableStubSize = 0xFFFFFFFF;

    TAbZipExtractHook ExtractHook;
    TAbZipExtractToStreamHook ExtractToStreamHook;
    TAbZipTestHook TestHook;
    TAbZipInsertHook InsertHook;
    TAbZipInsertFromStreamHook InsertFromStreamHook;

    TAbNeedPasswordEvent OnNeedPassword;
    TAbRequestDiskEvent OnRequestLastDisk;
    TAbRequestNthDiskEvent OnRequestNthDisk;
    TAbRequestDiskEvent OnRequestBlankDisk;

    TAbZipItem* Items(int Index) const { return static_cast<TAbZipItem*>(ItemList->Get(Index)); }

    TAbArchiveItem* CreateItem(const std::string& FileSpec) override;
    void ExtractItemAt(int Index, const std::string& NewName) override;
    void StampFolderAt(int Index, const std::string& Name) override;
    void ExtractItemToStreamAt(int Index, TStream* AStream) override;
    void LoadArchive() override;
    void SaveArchive() override;
    void TestItemAt(int Index) override;
    std::string FixName(const std::string& Value) const override;
    bool SupportsEmptyFolders() const override { return true; }

    virtual void DoRequestLastDisk(bool& Abort);
    virtual void DoRequestNthDisk(TObject* Sender, std::uint8_t DiskNumber, bool& Abort);
    virtual void DoRequestBlankDisk(TObject* Sender, bool& Abort);
    void DoRequestImage(TObject* Sender, std::int32_t ImageNumber, std::string& ImageName,
                        bool& Abort);

private:
    void InitZip();
    TAbZipItemStore FItemStore;
    // After the load: the end record's count must be the number of records that fill the
    // directory's size (or that number modulo 65,536); EAbZipDamaged otherwise.
    void ReconcileEntryCount(std::uint64_t Consumed);
    // The local data of each item (its local header and compressed data) must lie apart from
    // every other item's and from the central directory; EAbZipDamaged otherwise.
    void CheckItemRanges();
};
