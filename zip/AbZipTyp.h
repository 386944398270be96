// The ZIP archive and its item; the records they are read from are in zip/AbZipRecords.h. The
// display name of an item is decoded once at load (zip/AbCharset.h).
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
#include "zip/AbZipRecords.h"

// ---------------------------------------------------------------------------------------------
// The ZIP item and archive

class TAbSpanReadStream;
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

    TAbArchiveKind FormatKind() const override { return akZip; }
    int MethodNumber() const override { return CompressionMethod(); }
    std::optional<std::int64_t> UtcModTime(bool Exact) const override;
    std::optional<std::uint32_t> UnixFileMode() const override;
    bool LinkTargetIsData() const override { return true; }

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
    // A large item may decode on a worker thread of its own while the calling thread writes it,
    // when more than one CPU is usable. Off where items already decode side by side.
    bool DecodeAhead = true;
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
    std::vector<std::string> PartsRead() const override;

    virtual void DoRequestLastDisk(bool& Abort);
    virtual void DoRequestNthDisk(TObject* Sender, std::uint8_t DiskNumber, bool& Abort);
    virtual void DoRequestBlankDisk(TObject* Sender, bool& Abort);
    void DoRequestImage(TObject* Sender, std::int32_t ImageNumber, std::string& ImageName,
                        bool& Abort);

private:
    void InitZip();
    TAbZipItemStore FItemStore;
    // The end record's position; while the first disk of a spanned set is in the drive, the user
    // is asked for the last one. EAbZipInvalid when there is none.
    std::int64_t LocateEndRecord(bool SpannedMarker);
    // Reads the end record at FooterPos and the Zip64 one where it has escapes, and leaves the
    // stream (the span stream of a spanned set) at the central directory.
    void ReadEndRecords(std::int64_t FooterPos);
    // The span stream takes over the archive's file, the set's last image.
    TAbSpanReadStream& SetUpSpan();
    // Reads the central records until they fill the directory's declared size; answers the
    // bytes read.
    std::uint64_t ReadCentralDirectory();
    // After the load: the end record's count must be the number of records that fill the
    // directory's size (or that number modulo 65,536); EAbZipDamaged otherwise.
    void ReconcileEntryCount(std::uint64_t Consumed);
    // The local data of each item (its local header and compressed data) must lie apart from
    // every other item's and from the central directory; EAbZipDamaged otherwise.
    void CheckItemRanges();
};
