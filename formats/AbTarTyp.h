// Tar archives: V7, POSIX ustar (with its name prefix), old GNU with long-name and long-link
// headers, and PAX and Solaris extended headers, whose path, linkpath, size and mtime records are
// read. The archive is read-only: nothing here writes a tar file.
//
// TAbTarArchive is also the base of the gzip and bzip2 archives, which hand it the tar stream
// they decode, forwards (TAbCompressedTarArchive below keeps their two views).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "platform/Classes.h"

constexpr std::int64_t AbTarBlockSize = 512;
using TAbTarHeaderBlock = std::array<std::uint8_t, AbTarBlockSize>;

// How the reader treats an item, from its main header's type flag.
enum TAbTarItemKind : std::uint8_t {
    TarItemSupported = 0,  // file, hard link, symbolic link, folder
    TarItemLimited = 1,    // devices, FIFO, contiguous file, GNU specials; or an extended header
    TarItemUnsupported = 2,
};

// Header formats.
constexpr std::uint8_t TarFormatUnknown = 0;
constexpr std::uint8_t TarFormatV7 = 1;
constexpr std::uint8_t TarFormatOldGnu = 2;
constexpr std::uint8_t TarFormatGnu = 3;
constexpr std::uint8_t TarFormatUstar = 4;
constexpr std::uint8_t TarFormatPax = 6;

// Kinds of the blocks an item reads.
constexpr std::uint8_t TarBlockMain = 0;
constexpr std::uint8_t TarBlockExtension = 1;
constexpr std::uint8_t TarBlockExtensionData = 2;
constexpr std::uint8_t TarBlockUnsupportedMain = 3;

// A number field: leading spaces skipped, then octal digits 0 to 7 up to the first other byte.
// A field whose first byte has the high bit set holds a big-endian binary number in two's
// complement instead (0x80: positive, 0xFF: negative), as GNU tar and star write sizes and times
// that do not fit in octal. False (Value 0) when the number does not fit in 64 bits.
bool ParseTarNumber(const std::uint8_t* Field, std::size_t Width, std::int64_t& Value);
// The same, 0 for a number that does not fit.
std::int64_t ParseOctal(const std::uint8_t* Field, std::size_t Width);

// The records of a PAX (or Solaris) extended header that the reader uses.
struct TAbPaxRecords {
    bool HasPath = false;
    std::string Path;
    bool HasLinkPath = false;
    std::string LinkPath;
    bool HasSize = false;
    std::int64_t Size = 0;
    bool HasMTime = false;
    std::int64_t MTime = 0;
    // A GNU sparse file: its data is a map of holes, not the file's bytes.
    bool GnuSparse = false;

    // A record that breaks the syntax, or a size or time that is not a number (a negative size
    // included): the header cannot be trusted, nor the position of the entries after it.
    bool Malformed = false;

    // Reads the "length key=value\n" records of Data; a malformed record ends the reading and
    // sets Malformed. Later records of a key replace earlier ones.
    void Parse(const std::string& Data);
};

class TAbTarItem : public TAbArchiveItem {
public:
    TAbTarItem();

    std::int64_t CompressedSize() const override { return FSize; }
    std::uint32_t ExternalFileAttributes() const override { return FMode; }
    std::string FileName() const override { return FFileName; }
    bool IsDirectory() const override { return FTypeFlag == '5'; }
    bool IsEncrypted() const override { return false; }
    std::uint16_t LastModFileDate() const override;
    std::uint16_t LastModFileTime() const override;
    std::uint32_t NativeFileAttributes() const override;
    std::int64_t UncompressedSize() const override { return FSize; }
    TDateTime LastModTimeAsDateTime() const override;

    TAbArchiveKind FormatKind() const override { return akTar; }
    bool HasCrc32() const override { return false; }
    bool HasPackedSize() const override { return false; }
    std::optional<std::int64_t> UtcModTime(bool) const override { return FMTime; }
    std::optional<std::uint32_t> UnixFileMode() const override;
    std::string LinkTarget() const override;
    bool IsHardLink() const override { return FTypeFlag == '1'; }
    std::string HeaderDamage() const override { return FDamage; }
    std::string UnreadType() const override;

    // Reads one item's blocks from the stream's position (extension headers, their data, the
    // main header) and puts the position back where it was. A short read raises EReadError.
    void ReadItemHeaders(TStream& Stream);
    // Fills the fields from the blocks read.
    void DecodeHeaderFields();
    // Whether every header block's checksum field matches the block.
    bool HeadersChecksumOk() const;

    const std::string& LinkName() const { return FLinkName; }
    char TypeFlag() const { return FTypeFlag; }
    TAbTarItemKind ItemKind() const { return FItemKind; }
    std::uint8_t Format() const { return FFormat; }
    void SetFormat(std::uint8_t Value) { FFormat = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool ChecksumOk() const { return FChecksumOk; }
    std::uint32_t Mode() const { return FMode; }
    std::int64_t MTime() const { return FMTime; }
    const std::string& Magic() const { return FMagic; }
    const std::string& UserName() const { return FUserName; }
    const std::string& GroupName() const { return FGroupName; }
    std::int32_t Uid() const { return FUid; }
    std::int32_t Gid() const { return FGid; }
    // Stream position of the item's first block, and the number of blocks before its data.
    std::int64_t HeaderStart = 0;
    std::int32_t BlockCount() const { return static_cast<std::int32_t>(FHeaders.size()); }
    // The bytes that follow the headers: the size for the types that carry data, 0 for links,
    // folders, devices and FIFOs (whatever their size field says).
    std::int64_t DataSize() const;
    // The bytes the walk steps over after the headers: DataSize, and for an entry of an unknown
    // type its size field (its data follows as a file's would).
    std::int64_t SkipSize() const;
    // A GNU sparse file (old GNU type S or PAX sparse records): its data is not the file's bytes.
    bool IsGnuSparse() const { return FGnuSparse; }
    // A header that cannot be read as written: a checksum that does not match, an empty name, a
    // size that is not one, a malformed extended header, headers cut short. The entry is listed
    // so that the damage is seen, and fails its test and its extraction.
    bool Damaged() const { return !FDamage.empty(); }
    // What is wrong, in a few words ("its checksum does not match"); empty when nothing is.
    const std::string& Damage() const { return FDamage; }
    // Whether the entries after this one can still be found: only when the damage leaves the
    // header's size trustworthy (an empty name under a good checksum).
    bool DamageEndsWalk() const { return FDamageEndsWalk; }
    // Marks the entry damaged; the first reason stays, unless a later one ends the walk.
    void SetDamage(const std::string& Reason, bool EndsWalk);
    // The failure of the stream met while the load passed over this entry's data (a compressed
    // tar whose data cannot be decoded there); null when the data was all read.
    std::exception_ptr DataFailure;

private:
    // Name from the first L header, else the ustar prefix and name, else the name field.
    std::string LongNameFromHeaders() const;
    std::string LongLinkNameFromHeaders() const;
    // The data of the first extension header of the given type flag, as stored.
    bool ExtensionData(char Flag, std::string& Data) const;
    // The data of the extension header at Index of the header list.
    std::string ExtensionDataAt(std::size_t Index) const;
    const TAbTarHeaderBlock& MainHeader() const { return FHeaders[FMainIndex]; }
    void DetectHeaderFormat();

    std::vector<TAbTarHeaderBlock> FHeaders;
    std::vector<std::uint8_t> FBlockKinds;
    // The main header's place in the list: the last block, but for the map blocks that follow
    // an old GNU sparse header.
    std::size_t FMainIndex = 0;
    std::uint32_t FMode = 0644;
    std::int32_t FUid = 0;
    std::int32_t FGid = 0;
    std::int64_t FSize = 0;
    std::int64_t FMTime = 0;
    bool FChecksumOk = false;
    char FTypeFlag = '0';
    TAbTarItemKind FItemKind = TarItemSupported;
    std::string FLinkName;
    std::string FMagic;
    std::uint32_t FVersion = 0;
    std::string FUserName;
    std::string FGroupName;
    std::int32_t FDevMajor = 0;
    std::int32_t FDevMinor = 0;
    std::uint8_t FFormat = TarFormatUnknown;
    bool FReadOnly = false;
    bool FGnuSparse = false;
    std::string FDamage;
    bool FDamageEndsWalk = false;
};

// Walks the header blocks of a tar stream from item to item without decoding names.
class TAbTarStreamHelper : public TAbArchiveStreamHelper {
public:
    explicit TAbTarStreamHelper(TStream* AStream) : TAbArchiveStreamHelper(AStream) {}

    // Copies the current item's data from the stream's position (its data), then moves back to
    // the item's first block.
    void CopyItemData(TStream* Target) override;
    bool FirstItem() override;
    bool NextItem() override;
    void ReadArchiveHeader() override {}
    void ReadArchiveTail() override {}
    bool GoToItem(int Index) override;
    void WriteHeader() override {}
    void WriteItem(TStream* Source) override;
    void WriteTail() override;
    std::int32_t ItemCount() override;

    std::int64_t DataSize() const { return FDataSize; }

private:
    // Finds the next main header from the stream's position and stands on the item's first
    // block; false at a zero block or the end of the stream.
    bool FindItem();

    TAbTarHeaderBlock FHeader{};
    std::int64_t FDataSize = 0;
    std::int32_t FBlockCount = 0;
};

static_assert(sizeof(TAbTarHeaderBlock) == 512);

std::int64_t RoundUpTo512(std::int64_t N);

// akTar when the stream holds a tar header with a good checksum at its position, else akUnknown.
// The position is kept.
TAbArchiveKind DetectTarArchive(TStream& Stream);

class TAbTarArchive : public TAbArchive {
public:
    TAbTarArchive(const std::string& FileName, std::uint16_t Mode);
    TAbTarArchive(TStream* AStream, const std::string& AArchiveName);

    TAbArchiveItem* CreateItem(const std::string& FileSpec) override;
    void ExtractItemAt(int Index, const std::string& NewName) override;
    void StampFolderAt(int Index, const std::string& Name) override;
    void ExtractItemToStreamAt(int Index, TStream* AStream) override;
    void LoadArchive() override;
    void SaveArchive() override;
    void TestItemAt(int Index) override;
    bool SupportsEmptyFolders() const override { return true; }
    // A damaged entry fails here, before any output name is made for it: extraction gives it
    // the verdict its test gives.
    void DoConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType,
                              bool& Confirm) override;

    bool ReadOnly() const { return FReadOnly; }
    std::uint8_t Format() const { return FFormat; }

    // The stream can be read only once, forwards (standard input): a test answers from what the
    // load's walk saw instead of reading the header again.
    bool ReadOnce = false;

protected:
    // The tar item at Index, checked for extraction: EListError out of range, EAbTarBadOp for an
    // item that is not extracted.
    TAbTarItem& ExtractableItem(int Index);
    // Copies the item's data to Target, reporting item progress; EAbUserAbort on an abort.
    void CopyItemData(TAbTarItem& Item, TStream& Target);
    // Raises what the load learnt of the item: a damaged header (EAbTarDamaged), data that
    // could not be read (the stream's failure), data cut short by the end of the stream
    // (EReadError).
    void CheckWalkedItem(const TAbTarItem& Item) const;
    // Called at each step of the load's walk with the stream position of the header read, and
    // with -1 once the walk is over; reports the archive's progress. An abort raises
    // EAbUserAbort.
    virtual void WalkProgress(std::int64_t At);
    // A read failure during the walk that belongs to the stream's content rather than to the
    // tar (a decoder's, for a compressed tar): answered with the offset of the first byte it
    // cost, and kept by the item whose data it hits. The base has none: a read failure makes
    // the tar unreadable.
    virtual std::exception_ptr WalkStreamFailure(std::int64_t&) const { return nullptr; }

    bool FReadOnly = false;
    std::uint8_t FFormat = TarFormatV7;
    // Where the load's walk met the end of the stream; -1 when it stopped before (a zero block, a
    // damaged header). An item whose data runs past it was cut short.
    std::int64_t FWalkEnd = -1;
    // A failure of the stream's content that ended the walk between items (kept by no item).
    std::exception_ptr FWalkFailure;
    // Set while an abort raised by WalkProgress is to reach the caller as it is.
    bool FPassAbort = false;

private:
    std::int64_t FWalkSize = -1;
};

// The gzip and bzip2 archives show either their one compressed item or, when the content is a
// tar archive and TarAutoHandle is on, the tar items, read from a stream that decodes the file
// forwards (nothing decoded is stored): the load walks the headers in one pass, tests answer
// from what that pass saw, and extraction in archive order decodes once more, forwards (or not
// at all, when the caller extracts each item as the load lists it: TAbArchive::OnItemLoaded).
// Stream and ItemList designate the view's pair.
class TAbDecodingStream;
class TAbCompressedTarArchive : public TAbTarArchive {
public:
    TAbCompressedTarArchive(const std::string& FileName, std::uint16_t Mode);
    TAbCompressedTarArchive(TStream* AStream, const std::string& AArchiveName);
    ~TAbCompressedTarArchive() override;

    bool TarAutoHandle() const { return FTarAutoHandle; }
    // Switches at once: on to the tar view, off to the compressed view.
    void SetTarAutoHandle(bool Value);
    // Whether both IsTar and TarAutoHandle hold: the item operations are the tar archive's.
    bool InTarView() const { return FView == 1; }
    bool SupportsEmptyFolders() const override { return FIsTar && FTarAutoHandle; }
    void DoSpanningMediaRequest(bool& Abort) override { Abort = false; }
    TAbArchiveItem* CreateItem(const std::string& FileSpec) override;
    void SaveArchive() override;
    // In the tar view the tar archive's own operations; otherwise the compressed item's, through
    // the hooks below.
    void ExtractItemAt(int Index, const std::string& NewName) override;
    void ExtractItemToStreamAt(int Index, TStream* AStream) override;
    void TestItemAt(int Index) override;
    // The decoded tar archive; null until the tar view is loaded.
    TAbDecodingStream* TarStream() { return FTarStream.get(); }

protected:
    void SwitchToCompressedView();
    void SwitchToTarView();
    bool TarHandled() const { return FIsTar && FTarAutoHandle; }
    // The compressed file, whichever view is shown.
    TStream* CompressedStream() const { return FCompressedStream; }
    // Walks the tar headers of the decoded content, then decodes the rest to its end: bytes
    // after the tar that fail to decode (a trailing part that is no member, a CRC that does not
    // match) are reported as a failure of no item, and the items stay.
    void LoadTarView();
    void WalkProgress(std::int64_t At) override;
    std::exception_ptr WalkStreamFailure(std::int64_t& At) const override;
    // Decodes the whole compressed item into Target, from its start, checked as the format
    // allows; Progress gets the percent of the compressed file read.
    virtual void DecodeItem(TStream& Target, const TAbProgressEvent& Progress) = 0;
    // Gives the extracted file of the compressed item what the format stores for it.
    virtual void StampItem(TFileStream& File) = 0;
    // Checks that the compressed stream still is of the format, then decodes it to nowhere.
    virtual void TestItem() = 0;

    bool FIsTar = false;

private:
    TStream* FCompressedStream = nullptr;
    // The compressed stream while the tar view is shown, when the archive owns it.
    std::unique_ptr<TStream> FParkedStream;
    // The list of the view that is not shown.
    std::unique_ptr<TAbArchiveList> FOtherList;
    bool FTarAutoHandle = false;
    std::uint8_t FView = 0;
    std::uint8_t FLastPercent = 0;
    // Last: its worker reads the compressed stream, so it stops before anything else goes.
    std::unique_ptr<TAbDecodingStream> FTarStream;
};
