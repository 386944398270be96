// The generic archive model that every format specialises: the item, the owning name-hashed item
// list, and the archive with its settings, events, load frame and extraction loop.
//
// A format derives from TAbArchiveItem and TAbArchive and overrides the virtual operations below;
// their declaration order is the slot order and every subclass keeps it.
//
// Names are UTF-8 texts. The names the engine builds for the file system use this platform's
// "/"; stored item names may use "/" or "\", and both separate components.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/AbExcept.h"
#include "platform/Classes.h"
#include "platform/OutputFolder.h"
#include "platform/SysUtils.h"

class TAbExtractAhead;

// The kind of an archive file, as detection answers it and as the component keeps it (one byte).
// Declared here so that the format units (which answer detection) need not include a component.
enum TAbArchiveKind : std::uint8_t {
    akUnknown = 0,
    akZip = 1,
    akSpannedZip = 2,
    akSelfExtractingZip = 3,
    akTar = 4,
    akGzip = 5,
    akGzippedTar = 6,
    akCab = 7,
    akBzip2 = 8,
    akBzippedTar = 9,
};

// ---------------------------------------------------------------------------------------------
// Items

// Pending change of an item (TAbArchiveItem::Action); the reading road only sees aaNone.
constexpr std::uint8_t aaNone = 1;
constexpr std::uint8_t aaAdd = 2;
constexpr std::uint8_t aaDelete = 3;
constexpr std::uint8_t aaFreshen = 4;
constexpr std::uint8_t aaMove = 5;
constexpr std::uint8_t aaReplace = 6;

// Attribute bit of a folder, as NativeFileAttributes answers it.
constexpr std::uint32_t faDirectoryAttr = 0x10;

// A text of an item held in one pointer: an archive of a million items keeps a million of them,
// and most are empty or short. Empty costs no memory; anything else is one block with its
// length in front. Reads and assigns like a std::string.
class TAbItemText {
public:
    TAbItemText() = default;
    TAbItemText(std::string_view Text) { Assign(Text); }
    TAbItemText(const std::string& Text) { Assign(Text); }
    TAbItemText(const char* Text) { Assign(Text); }
    TAbItemText(const TAbItemText& Other) { Assign(Other.View()); }
    TAbItemText(TAbItemText&& Other) noexcept : FBlock(Other.FBlock) { Other.FBlock = nullptr; }
    ~TAbItemText() { delete[] FBlock; }
    TAbItemText& operator=(const TAbItemText& Other);
    TAbItemText& operator=(TAbItemText&& Other) noexcept;
    TAbItemText& operator=(std::string_view Text);
    TAbItemText& operator=(const std::string& Text) { return *this = std::string_view(Text); }
    TAbItemText& operator=(const char* Text) { return *this = std::string_view(Text); }

    std::string_view View() const
    {
        return FBlock ? std::string_view(FBlock + sizeof(std::uint32_t), Length()) : "";
    }
    operator std::string_view() const { return View(); }
    operator std::string() const { return std::string(View()); }
    std::string str() const { return std::string(View()); }
    const char* c_str() const { return FBlock ? FBlock + sizeof(std::uint32_t) : ""; }
    const char* data() const { return c_str(); }
    std::size_t size() const { return Length(); }
    std::size_t length() const { return Length(); }
    bool empty() const { return FBlock == nullptr; }
    char back() const { return View().back(); }
    char front() const { return View().front(); }

    friend bool operator==(const TAbItemText& a, const TAbItemText& b)
    {
        return a.View() == b.View();
    }
    friend bool operator==(const TAbItemText& a, std::string_view b) { return a.View() == b; }
    friend bool operator==(const TAbItemText& a, const std::string& b) { return a.View() == b; }
    friend bool operator==(const TAbItemText& a, const char* b) { return a.View() == b; }
    friend std::string operator+(const TAbItemText& a, std::string_view b)
    {
        return std::string(a.View()).append(b);
    }
    friend std::string operator+(std::string_view a, const TAbItemText& b)
    {
        return std::string(a).append(b.View());
    }

private:
    std::size_t Length() const;
    void Assign(std::string_view Text);

    char* FBlock = nullptr;
};

class TAbArchiveItem {
public:
    TAbArchiveItem() = default;
    TAbArchiveItem(const TAbArchiveItem&) = delete;
    TAbArchiveItem& operator=(const TAbArchiveItem&) = delete;
    virtual ~TAbArchiveItem() = default;

    // Next item in the same hash bucket of the owning list. Only TAbArchiveList touches it.
    TAbArchiveItem* HashNext = nullptr;
    // Name as a path of the file system, with the platform's separators (the writer reads the
    // file from it). A reader may leave it empty where it would only repeat the item's name.
    TAbItemText DiskFileName;
    // Pending change for the writer: aaNone .. aaReplace.
    std::uint8_t Action = aaNone;
    // Selection mark; nothing on the reading road reads it.
    bool Tagged = false;

    // Readers (slots 0-9).
    virtual std::int64_t CompressedSize() const { return FCompressedSize; }
    virtual std::uint32_t CRC32() const { return FCRC32; }
    virtual std::uint32_t ExternalFileAttributes() const { return FExternalFileAttributes; }
    virtual std::string FileName() const { return FFileName; }
    virtual bool IsDirectory() const { return false; }
    virtual bool IsEncrypted() const { return FIsEncrypted; }
    virtual std::uint16_t LastModFileDate() const { return FLastModFileDate; }
    virtual std::uint16_t LastModFileTime() const { return FLastModFileTime; }
    // Attributes for the file system: 16 for a folder, else 0.
    virtual std::uint32_t NativeFileAttributes() const;
    virtual std::int64_t UncompressedSize() const { return FUncompressedSize; }

    // Writers (slots 10-17). A format that keeps its own header overrides them.
    virtual void SetCompressedSize(std::int64_t Value) { FCompressedSize = Value; }
    virtual void SetCRC32(std::uint32_t Value) { FCRC32 = Value; }
    virtual void SetExternalFileAttributes(std::uint32_t Value) { FExternalFileAttributes = Value; }
    virtual void SetFileName(const std::string& Value) { FFileName = Value; }
    virtual void SetIsEncrypted(bool Value) { FIsEncrypted = Value; }
    virtual void SetLastModFileDate(std::uint16_t Value) { FLastModFileDate = Value; }
    virtual void SetLastModFileTime(std::uint16_t Value) { FLastModFileTime = Value; }
    virtual void SetUncompressedSize(std::int64_t Value) { FUncompressedSize = Value; }

    // Date-time pair (slots 18-19), both through the virtual readers and writers above. The reader
    // raises EConvertError for an impossible stored date or time.
    virtual TDateTime LastModTimeAsDateTime() const;
    virtual void SetLastModTimeAsDateTime(TDateTime Value);

    // What a listing shows of an item and how a failure of it is worded. Each format's item
    // answers for itself, so that the tool and the updater need know no format.
    // The format of the item's records, whatever wraps them (a tar entry read through a gzipped
    // tar is akTar): its row of the kinds table names the item's method.
    virtual TAbArchiveKind FormatKind() const { return akUnknown; }
    // The compression method's number where the format keeps one per item; -1 elsewhere.
    virtual int MethodNumber() const { return -1; }
    // Whether CRC32 is a CRC-32 of the data that the format stores (tar keeps none, and bzip2
    // checks its data with CRCs of its own).
    virtual bool HasCrc32() const { return true; }
    // Whether CompressedSize is the item's own: a tar entry is stored as it is, and the archive,
    // not the entry, is compressed.
    virtual bool HasPackedSize() const { return true; }
    // The modification time in seconds since 1970 UTC where the format stores it so; none where
    // it keeps only a local DOS stamp. With Exact off, a UTC time stored beside a local stamp
    // (the ZIP time subfields) is left out.
    virtual std::optional<std::int64_t> UtcModTime(bool Exact) const { return std::nullopt; }
    // The Unix file type and permission bits, where the archive stores them.
    virtual std::optional<std::uint32_t> UnixFileMode() const { return std::nullopt; }
    // The target of a link that the entry's header holds; empty for anything else.
    virtual std::string LinkTarget() const { return {}; }
    virtual bool IsHardLink() const { return false; }
    // Whether a symbolic link (a UnixFileMode of type 0120000) keeps its target as its data.
    virtual bool LinkTargetIsData() const { return false; }
    // Why the item's header cannot be read as written ("its checksum does not match"); empty
    // when it can. Such an item is listed so that the damage is seen.
    virtual std::string HeaderDamage() const { return {}; }
    // In words, the type of an entry that the engine does not extract ("a GNU sparse file", "an
    // entry of type 'V'"); empty for the types it does.
    virtual std::string UnreadType() const { return {}; }

    // Whether the name matches one mask (folder part and last component matched separately,
    // ASCII case folded; "/" and "\" are the same).
    bool MatchesMask(const std::string& Mask) const;
    // Whether the name matches any mask of a ";"-separated list; an empty list matches nothing.
    bool MatchesMaskList(const std::string& Masks) const;

protected:
    // In this order the fields leave no gaps after Action and Tagged above: an archive may hold
    // a million items.
    bool FIsEncrypted = false;
    std::uint16_t FLastModFileTime = 0;
    std::uint16_t FLastModFileDate = 0;
    std::int64_t FCompressedSize = 0;
    std::int64_t FUncompressedSize = 0;
    TAbItemText FFileName;
    std::uint32_t FCRC32 = 0;
    std::uint32_t FExternalFileAttributes = 0;

private:
    friend class TAbArchiveList;
    // Position in the owning list's Items, kept by the list so that a name lookup answers an
    // index without a walk of the list.
    std::int32_t FListIndex = -1;
};

// The ordered item list of an archive. An owning list frees its items and keeps them in 1021
// hash chains by upper-cased name; a non-owning list keeps no chains and searches linearly.
class TAbArchiveList {
public:
    static constexpr int HashSize = 1021;

    explicit TAbArchiveList(bool AOwnsItems);
    ~TAbArchiveList();
    TAbArchiveList(const TAbArchiveList&) = delete;
    TAbArchiveList& operator=(const TAbArchiveList&) = delete;

    // Appends at the end; returns the index. An owning list takes the item over.
    int Add(TAbArchiveItem* Item);
    int Count() const { return static_cast<int>(Items.size()); }
    // EListError for an index out of range.
    TAbArchiveItem* Get(int Index) const;
    TAbArchiveItem* operator[](int Index) const { return Get(Index); }
    // Index of an item named Name (ASCII case folded), or -1. An owning list answers the item
    // added last among equal names, a non-owning list the first.
    int IndexOf(const std::string& Name) const;
    // Whether an item of that name exists whose Action is not aaDelete.
    bool IsActiveDuplicate(const std::string& Name) const;
    void Delete(int Index);
    void Clear();
    // Rehashes an item whose FileName has just changed from OldName.
    void UpdateName(TAbArchiveItem* Item, const std::string& OldName);
    // Bucket 0..1020 of a name: the ELF hash of its upper-cased bytes.
    static int Hash(const std::string& Name);

    bool OwnsItems() const { return FOwnsItems; }
    // The head of one hash chain (for checks of the chain invariant).
    TAbArchiveItem* Bucket(int Index) const { return HashTable[static_cast<size_t>(Index)]; }

    std::vector<TAbArchiveItem*> Items;

private:
    int PositionOf(const TAbArchiveItem* Item) const;

    bool FOwnsItems;
    std::array<TAbArchiveItem*, HashSize> HashTable{};
};

// ---------------------------------------------------------------------------------------------
// Options and events

enum TAbExtractOption : std::uint8_t { eoCreateDirs = 0, eoRestorePath = 1 };

// A set of TAbExtractOption held in one byte (eoCreateDirs bit 0, eoRestorePath bit 1).
class TAbExtractOptions {
public:
    constexpr TAbExtractOptions() = default;
    constexpr TAbExtractOptions(std::initializer_list<TAbExtractOption> Options)
    {
        for (TAbExtractOption o : Options)
            Include(o);
    }
    constexpr bool Contains(TAbExtractOption Option) const { return (FBits >> Option) & 1; }
    constexpr void Include(TAbExtractOption Option)
    {
        FBits = static_cast<std::uint8_t>(FBits | (1u << Option));
    }
    constexpr void Exclude(TAbExtractOption Option)
    {
        FBits = static_cast<std::uint8_t>(FBits & ~(1u << Option));
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr std::uint8_t Bits() const { return FBits; }
    static constexpr TAbExtractOptions FromBits(std::uint8_t Bits)
    {
        TAbExtractOptions s;
        s.FBits = static_cast<std::uint8_t>(Bits & 3);
        return s;
    }
    constexpr bool operator==(const TAbExtractOptions&) const = default;

private:
    std::uint8_t FBits = 0;
};

enum TAbArchiveStatus : std::uint8_t { stInvalid = 0, stIdle = 1 };

// Writer's store options (TAbArchive::StoreOptions bits).
constexpr std::uint8_t soStripDrive = 1;
constexpr std::uint8_t soStripPath = 2;
constexpr std::uint8_t soRemoveDots = 4;
constexpr std::uint8_t soRecurse = 8;
constexpr std::uint8_t soFreshen = 16;
constexpr std::uint8_t soReplace = 32;

// Events are optional: an empty std::function is an unset event. By-reference flags are preset by
// the caller (Abort false, Confirm true) before the handler runs.
using TAbArchiveEvent = std::function<void(TObject* Sender)>;
using TAbArchiveProgressEvent =
    std::function<void(TObject* Sender, std::uint8_t Progress, bool& Abort)>;
using TAbArchiveItemProgressEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, std::uint8_t Progress, bool& Abort)>;
using TAbArchiveItemConfirmEvent = std::function<void(TObject* Sender, TAbArchiveItem* Item,
                                                      TAbProcessType ProcessType, bool& Confirm)>;
// The handler may change Name; the changed name is the one written.
using TAbConfirmOverwriteEvent = std::function<void(std::string& Name, bool& Confirm)>;
using TAbArchiveItemFailureEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                       TAbErrorClass ErrorClass, std::int32_t ErrorCode)>;
using TAbRequestImageEvent = std::function<void(TObject* Sender, std::int32_t ImageNumber,
                                                std::string& ImageName, bool& Abort)>;
using TAbArchiveConfirmEvent = std::function<void(TObject* Sender, bool& Confirm)>;
// An item that the load has just listed, by its index.
using TAbArchiveItemLoadedEvent = std::function<void(TObject* Sender, int Index)>;
// The item progress hook that the formats call while decoding (bound to DoProgress).
using TAbProgressEvent = std::function<void(std::uint8_t Progress, bool& Abort)>;

// Log texts by log kind 0..7, and the log kind of each processing kind.
extern const char* const AbLogTexts[8];
int AbLogKindOf(TAbProcessType ProcessType);
constexpr int AbLogKindLogging = 6;

// ---------------------------------------------------------------------------------------------
// The archive

class TAbArchive : public TObject {
public:
    // Opens FileName with Mode (the platform's open error passes on) and owns that stream.
    TAbArchive(const std::string& FileName, std::uint16_t Mode);
    // Works on a stream it does not own.
    TAbArchive(TStream* AStream, const std::string& AArchiveName);
    ~TAbArchive() override;

    // The archive's data; freed by the archive when OwnsStream. Replaced only through
    // SetOwnedStream and SetBorrowedStream, which keep the two fields in step.
    TStream* Stream = nullptr;
    TAbArchiveStatus Status = stIdle;
    std::string ArchiveName;
    bool AutoSave = false;
    // The item being extracted; item progress is reported for it. Not owned.
    TAbArchiveItem* CurrentItem = nullptr;
    bool DOSMode = false;
    TAbExtractOptions ExtractOptions;
    // Off: an item's time is its DOS stamp, local time wherever the archive was made. On: a
    // format that also stores the time in UTC (the ZIP NTFS and extended timestamp fields) lists
    // and stamps that one, which is right in any time zone and finer than two seconds.
    bool UseExactTimes = false;
    bool IsDirty = false;
    // Owning list. A format with two views (gzip over tar) may swap it with a list of its own.
    std::unique_ptr<TAbArchiveList> ItemList;
    // The open log file while logging.
    std::unique_ptr<TFileStream> LogStream;
    std::uint16_t Mode = 0;
    // The archive opened Stream itself (or was handed it to keep) and frees it.
    bool OwnsStream = false;
    bool IsSpanned = false;
    std::uint8_t StoreOptions = 0;
    std::string TempDirectory;
    // The folder of the last output name, held open for the items that follow in it; the
    // format's extractor creates and stamps the file there (BuildOutputName checked it).
    TOutputFolder OutputFolder;

    TAbArchiveItemFailureEvent OnProcessItemFailure;
    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveProgressEvent OnArchiveSaveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbArchiveConfirmEvent OnConfirmSave;
    TAbArchiveEvent OnLoad;
    // Preset by the constructor to this archive's DoProgress.
    TAbProgressEvent OnProgress;
    TAbRequestImageEvent OnRequestImage;
    TAbArchiveEvent OnSave;
    // Set before the load. A format that reads its items forwards in one pass (tar, and the tar
    // inside a gzip or bzip2 file) calls it as its load lists each item, while the item's data
    // is the next thing in the stream: the handler may extract or test that item there
    // (ExtractAt, ExtractItemToStreamAt, TestItemAt for that Index alone), so that a stream that
    // is costly to read twice (a compressed tar is decoded again from its start for anything
    // behind the position) is read once. Folders extracted there get their times back when the
    // load ends. Other formats never call it; HandedItemsWhileLoading tells which happened.
    TAbArchiveItemLoadedEvent OnItemLoaded;

    // Starts making the items at Indices (files, in ascending order) on Workers threads for the
    // extraction loop; null leaves every item to ExtractItemAt on the calling thread. Set by the
    // format's extraction code, as its per-item extraction is.
    std::function<std::unique_ptr<TAbExtractAhead>(TAbArchive& Archive,
                                                   const std::vector<int>& Indices, int Workers)>
        ExtractAheadHook;
    // The worker threads of an extraction loop; none (every item on the calling thread) when 0
    // or 1. Negative: the number in the environment's REZ_EXTRACT_WORKERS up to the usable CPUs,
    // else none.
    int ExtractWorkers = -1;

    // ---- Virtual operations, in slot order ----
    // Format operations (slots 0-5).
    virtual TAbArchiveItem* CreateItem(const std::string& FileSpec) = 0;
    virtual void ExtractItemAt(int Index, const std::string& NewName) = 0;
    virtual void ExtractItemToStreamAt(int Index, TStream* AStream) = 0;
    virtual void LoadArchive() = 0;
    virtual void SaveArchive() = 0;
    virtual void TestItemAt(int Index) = 0;
    // Event firing (slots 6-15).
    virtual void DoProcessItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                      TAbErrorClass ErrorClass, std::int32_t ErrorCode);
    virtual void DoArchiveSaveProgress(std::uint8_t Progress, bool& Abort);
    virtual void DoArchiveProgress(std::uint8_t Progress, bool& Abort);
    virtual void DoArchiveItemProgress(TAbArchiveItem* Item, std::uint8_t Progress, bool& Abort);
    virtual void DoConfirmOverwrite(std::string& Name, bool& Confirm);
    virtual void DoConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                      bool& Confirm);
    virtual void DoConfirmSave(bool& Confirm);
    virtual void DoLoad();
    virtual void DoProgress(std::uint8_t Progress, bool& Abort);
    virtual void DoSave();
    // Writer and settings (slots 16-19).
    virtual std::string FixName(const std::string& Value) const;
    virtual std::int64_t GetSpanningThreshold() const { return FSpanningThreshold; }
    virtual bool SupportsEmptyFolders() const { return false; }
    virtual void SetSpanningThreshold(std::int64_t Value) { FSpanningThreshold = Value; }
    // (Slots 20-21 are the two constructors above.)
    // Writer (slot 22): the base refuses a duplicate name and otherwise takes the item over.
    virtual void Add(TAbArchiveItem* Item);
    // Slot 23: LoadArchive, then stIdle; DoLoad in every case.
    virtual void Load();
    // Writer (slot 24): renames an item.
    virtual void Move(TAbArchiveItem* Item, const std::string& NewName);
    // Writer (slot 25): nothing unless there is something to save.
    virtual void Save();
    // Progress hooks that raise EAbAbortProgress on abort (slots 26-27).
    virtual void DoPercentHook(std::uint8_t Percent);
    virtual void DoPercentHook2(std::uint8_t Percent);
    // Slot 28: EAbSpanningNotSupported unless a format answers it.
    virtual void DoSpanningMediaRequest(bool& Abort);
    // Gives the folder Name, extracted for the folder item at Index, the item's stored time
    // again, once the items inside it are written. Nothing unless a format stores folder times.
    virtual void StampFolderAt(int Index, const std::string& Name) {}
    // The files of a split or spanned set that the item being read was read from, in order:
    // what a failure of it can be blamed on. Empty for an archive of one file.
    virtual std::vector<std::string> PartsRead() const { return {}; }

    // ---- Non-virtual operations ----
    // Makes AStream the archive's stream, freed with the archive or by the next swap. Answers
    // the stream the archive owned until now (null if none), so that a wrapper can take it over
    // (a spanned set's reader takes the first file this way); dropping the answer frees it. A
    // null AStream closes the owned stream and leaves the archive without one until the next
    // swap; OwnsStream stays true.
    std::unique_ptr<TStream> SetOwnedStream(std::unique_ptr<TStream> AStream);
    // Makes AStream the archive's stream without ever freeing it; answers the stream owned until
    // now, as SetOwnedStream does.
    std::unique_ptr<TStream> SetBorrowedStream(TStream* AStream);
    // EAbNoArchive when Status is stInvalid.
    void CheckValid() const;
    int Count() const { return ItemList ? ItemList->Count() : 0; }
    // Whether the last load handed each item it listed to OnItemLoaded.
    bool HandedItemsWhileLoading() const { return FHandsItems; }
    int FindItem(TAbArchiveItem* Item) const;

    const std::string& BaseDirectory() const { return FBaseDirectory; }
    // Drops one trailing separator (a root or a drive root stays); EAbNoSuchDirectory for a
    // non-empty name that is not an existing folder, the old value staying.
    void SetBaseDirectory(const std::string& Value);
    const std::string& LogFile() const { return FLogFile; }
    void SetLogFile(const std::string& Value) { FLogFile = Value; }
    bool Logging() const { return FLogging; }
    // Opens (emptying) or closes the log; "Error creating Log File" when it cannot be created.
    void SetLogging(bool Value);
    std::int64_t SpanningThreshold() const { return GetSpanningThreshold(); }

    void ExtractFiles(const std::string& Masks) { ExtractFilesEx(Masks, std::string()); }
    void ExtractFilesEx(const std::string& Masks, const std::string& Exclusions);
    // The same loop over the items that Selected accepts (folders only with eoCreateDirs). The
    // folders extracted get their stored times and attributes again once every item is written,
    // as writing the files in them has changed their times. With workers (ExtractWorkers and
    // ExtractAheadHook), Selected is asked for every item before the first is extracted; the
    // events and what is written stay those of the one-thread loop.
    void ExtractFilesWhere(const std::function<bool(TAbArchiveItem*)>& Selected);
    // Extracts one item under its own output name, or under UseName when that is not empty. A
    // failure of the format on that item, a name refused for safety and a folder of its path
    // that cannot be made go to DoProcessItemFailure and are dropped; the folders made for an
    // item that then fails are removed again.
    void ExtractAt(int Index, const std::string& UseName);
    void SaveIfChanged(TAbArchiveItem* Item);

    // Builds the output file name of an item; false when the item is not to be extracted (a
    // folder in the wrong mode, an overwrite refused). A stored name that cannot be written
    // safely (a zero byte, no file name, a path that leaves the base folder or passes a symbolic
    // link that does) raises EAbUnsafeName with the reason's code. Creates the missing folders
    // of the name; one that cannot be made raises EInOutError with its path. The result is a
    // path of this platform, under BaseDirectory unless BaseDirectory is empty.
    bool BuildOutputName(TAbArchiveItem* Item, const std::string& UseName, std::string& Name);

    // Writes the symbolic link Name (an output name from BuildOutputName) holding Target, when
    // Target, resolved from the folder the link is written in, stays inside the base folder: it
    // is relative, its ".." components all lead it (none follows a name) and they climb no
    // higher than that folder's depth below the base folder. Links that pass this rule can only
    // lead to links that passed it too. Otherwise EAbUnsafeLink (AbErrLinkLeavesBase) and
    // nothing is written.
    void WriteSymbolicLink(const std::string& Name, const std::string& Target);
    // Makes Name a second name of the file written for the earlier item whose stored name is
    // Stored (as a tar hard link names it). EAbUnsafeLink (AbErrLinkTargetMissing) when no
    // earlier item has that name or its file is not on the disk; EAbUnsafeName when that name
    // may not be written.
    void WriteHardLink(const std::string& Name, const std::string& Stored);

protected:
    // Appends one log line: name, log text, date and time, CR LF. Nothing when no log is open.
    void WriteLogLine(const std::string& Name, int LogKind);
    // For a format whose load reads forwards: called as its load starts, it says that the items
    // will be handed to OnItemLoaded (when it is set) ...
    void HandItemsWhileLoading() { FHandsItems = static_cast<bool>(OnItemLoaded); }
    // ... and hands each one as it is listed.
    void ItemLoaded(int Index)
    {
        if (FHandsItems)
            OnItemLoaded(this, Index);
    }

    std::string FBaseDirectory;
    std::int64_t FSpanningThreshold = 0;
    std::string FLogFile;
    bool FLogging = false;

private:
    bool FHandsItems = false;
    void BaseInit();
    // ExtractAt, taking what a worker made of the item from Ahead when there is one.
    void ExtractOne(int Index, const std::string& UseName, TAbExtractAhead* Ahead);
    // The helper that extracts the chosen files ahead, or null.
    std::unique_ptr<TAbExtractAhead> StartAhead(const std::vector<char>& Chosen);
    // Stamps the folders of FFoldersToStamp; failures are left unsaid (a folder whose time
    // cannot be set was made all the same).
    void StampFolders() noexcept;
    // Stamps the folders when the scope it lives in ends, whatever ends it.
    struct TFolderStamping {
        TAbArchive& Archive;
        ~TFolderStamping() { Archive.StampFolders(); }
    };

    // The folders that BuildOutputName made for the item being extracted.
    std::vector<std::string> FCreatedFolders;
    // The folder items extracted by the running loop (or load), stamped again at its end.
    std::vector<std::pair<int, std::string>> FFoldersToStamp;

    // The stream behind Stream while OwnsStream.
    std::unique_ptr<TStream> FOwnedStream;
};

// Whether a stored name leaves the base folder when its path is restored: a ".." component
// anywhere (a network prefix included), or a ":" after a drive or network prefix. Such an item
// is never extracted with its path; extraction reports it as failed with AbErrNameLeavesBase.
bool AbStoredNameLeavesBase(const std::string& Stored);

// The abstract reader of a stream of tar or gzip headers. The stream is not owned.
class TAbArchiveStreamHelper {
public:
    // A null stream raises Exception("nil stream").
    explicit TAbArchiveStreamHelper(TStream* AStream);
    virtual ~TAbArchiveStreamHelper() = default;
    TAbArchiveStreamHelper(const TAbArchiveStreamHelper&) = delete;
    TAbArchiveStreamHelper& operator=(const TAbArchiveStreamHelper&) = delete;

    virtual void CopyItemData(TStream* Target) = 0;
    virtual bool FirstItem() = 0;
    virtual bool NextItem() = 0;
    virtual void ReadArchiveHeader() = 0;
    virtual void ReadArchiveTail() = 0;
    virtual bool GoToItem(int Index) = 0;
    virtual void WriteHeader() = 0;
    virtual void WriteItem(TStream* Source) = 0;
    virtual void WriteTail() = 0;
    virtual std::int32_t ItemCount() = 0;

protected:
    TStream* FStream;
};
