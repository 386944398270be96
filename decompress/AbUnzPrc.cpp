// Extraction of one ZIP item.
#include "decompress/AbUnzPrc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "archive/AbBytes.h"
#include "archive/AbCrc32.h"
#include "archive/AbExcept.h"
#include "archive/AbItemFile.h"
#include "archive/AbItemsAhead.h"
#include "archive/AbUtils.h"
#include "decompress/AbBitBkt.h"
#include "decompress/AbDfCryS.h"
#include "decompress/AbItemAhead.h"
#include "decompress/AbUnzOutStm.h"
#include "decompress/AbZipMethods.h"
#include "platform/FileSys.h"
#include "platform/OutputFolder.h"
#include "platform/SysUtils.h"
#include "zip/AbSpanSt.h"
#include "zip/AbZipTyp.h"

namespace {

void PositionOnLocalHeader(TStream& Source, TAbZipItem& Item)
{
    if (Item.RelativeOffset > static_cast<std::uint64_t>(INT64_MAX))
        throw EAbZipInvalid();
    if (auto* span = dynamic_cast<TAbSpanReadStream*>(&Source)) {
        span->SeekImage(Item.DiskNumberStart, static_cast<std::int64_t>(Item.RelativeOffset));
        return;
    }
    Source.SetPosition(static_cast<std::int64_t>(Item.RelativeOffset));
}

// On a split or spanned set a record that is not there means that the image under that name
// holds other bytes than the directory says: name it, since the set cannot tell which is wrong.
void ReadLocalHeader(TStream& Source, TAbZipItem& Item, TAbZipLocalFileHeader& Local)
{
    auto* span = dynamic_cast<TAbSpanReadStream*>(&Source);
    if (span == nullptr) {
        Local.LoadFromStream(Source);
        return;
    }
    try {
        Local.LoadFromStream(*span);
    } catch (const EAbSpanImageInvalid&) {
        throw;
    } catch (const EAbZipInvalid&) {
        if (span->ImagesSinceSeek().empty())
            throw;
        throw EAbSpanImageInvalid(span->ImagesSinceSeek().front(),
                                  "holds no local header at offset " +
                                      std::to_string(Item.RelativeOffset) +
                                      " (an image of another set, or out of order)");
    }
}

void CheckVersion(TAbZipItem& Item)
{
    if ((Item.VersionNeededToExtract() & 0xFF) > 63)
        throw EAbZipVersion();
}

// Zip64 sizes of 2^63 and more fit no stream; they come only from a damaged directory.
void CheckSizes(TAbZipItem& Item)
{
    if (Item.CompressedSize() < 0 || Item.UncompressedSize() < 0)
        throw EAbZipInvalid();
}

void AskForPassword(TAbZipArchive& Archive, bool& Abort)
{
    std::string newPassword = Archive.Password;
    Abort = false;
    if (!Archive.OnNeedPassword)
        return;
    Archive.OnNeedPassword(&Archive, newPassword);
    if (newPassword.empty())
        Abort = true;
    else
        Archive.Password = newPassword;
}

void EnsurePassword(TAbZipArchive& Archive, int& Attempts, bool& Abort)
{
    if (!Archive.Password.empty())
        return;
    AskForPassword(Archive, Abort);
    ++Attempts;
    if (Archive.Password.empty())
        throw EAbZipInvalidPassword();
}

// With a data descriptor the CRC was not known when the header was encrypted, so the check byte
// comes from the time instead.
std::uint32_t CheckValueOf(TAbZipItem& Item, const TAbZipLocalFileHeader& Local)
{
    return (Local.GeneralPurposeBitFlag & AbHasDataDescriptorFlag)
               ? static_cast<std::uint32_t>(Local.LastModFileTime) << 16
               : Item.CRC32();
}

// A readable stream on the item's data, bounded by its compressed size and decrypted when the
// item is encrypted. The archive stream stands on the first data byte.
std::unique_ptr<TStream> OpenItemData(TAbZipArchive& Archive, TAbZipItem& Item)
{
    CheckVersion(Item);
    PositionOnLocalHeader(*Archive.Stream, Item);
    CheckSizes(Item);
    TAbZipLocalFileHeader local;
    ReadLocalHeader(*Archive.Stream, Item, local);

    const std::uint32_t checkValue = CheckValueOf(Item, local);

    auto subset = std::make_unique<TAbUnzipSubsetStream>(Archive.Stream, Item.CompressedSize());
    if (!Item.IsEncrypted())
        return subset;

    int attempts = 0;
    bool abort = false;
    EnsurePassword(Archive, attempts, abort);
    for (;;) {
        if (abort)
            throw EAbUserAbort();
        auto decrypt =
            std::make_unique<TAbDfDecryptStream>(subset.get(), Archive.Password, checkValue);
        if (decrypt->CheckHeader()) {
            decrypt->SetOwnedSource(std::move(subset));
            return decrypt;
        }
        decrypt.reset();
        ++attempts;
        if (attempts > Archive.PasswordRetries)
            throw EAbZipInvalidPassword();
        AskForPassword(Archive, abort);
    }
}

// The bytes of the item's data behind the encryption header.
std::int64_t StoredDataSize(TAbZipItem& Item)
{
    return Item.CompressedSize() - (Item.IsEncrypted() ? 12 : 0);
}

void CheckFolderHasNoData(TAbZipItem& Item)
{
    if (Item.IsDirectory() && Item.UncompressedSize() != 0)
        throw EAbZipBadFileSize("a folder carries " + std::to_string(Item.UncompressedSize()) +
                                " bytes of data");
}

// What a decoding reports to, and whether it may hand a large item to a worker of its own.
struct TDecodeReports {
    TAbPercentEvent OnPercent;
    // Hears of a CRC that does not match, with the failure in flight (so that it can tell both
    // values); when empty, the failure fails the item.
    std::function<void()> OnBadCRC;
    bool MayUseWorker = true;
};

// Every method decodes through one output that lets no more than the declared size pass and
// counts what came; any other size fails the item whatever its CRC says.
void DecodeItemData(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Input, TStream& Dest,
                    const TDecodeReports& Reports)
{
    CheckFolderHasNoData(Item);
    const std::int64_t declared = Item.UncompressedSize();
    // Nothing stored and nothing declared: nothing to decode, whatever the method.
    if (declared == 0 && StoredDataSize(Item) <= 0)
        return;
    TAbUnzipOutputStream output(&Dest);
    output.SetTotalSize(declared);
    output.SetLimit(declared);
    output.OnPercent = Reports.OnPercent;

    const TAbZipMethodRow* method = AbFindZipMethod(Item.CompressionMethod() & 0x7F);
    if (method == nullptr || method->Decode == nullptr)
        throw EAbZipInvalidMethod();
    DecodeZipItem(Archive, Item, *method, Input, output, Reports.MayUseWorker);
    if (output.Written() != declared)
        throw EAbZipBadFileSize(declared, std::to_string(output.Written()));

    if (output.FinalCRC() != Item.CRC32()) {
        const EAbZipBadCRC failure(output.FinalCRC(), Item.CRC32());
        if (!Reports.OnBadCRC)
            throw failure;
        try {
            throw failure;
        } catch (const EAbZipBadCRC&) {
            Reports.OnBadCRC();
        }
    }
}

// The archive's own events: its progress, and its failure event for a CRC.
TDecodeReports ArchiveReports(TAbZipArchive& Archive, TAbZipItem& Item)
{
    TDecodeReports reports;
    reports.OnPercent = Archive.OnProgress;
    if (Archive.OnProcessItemFailure)
        reports.OnBadCRC = [&Archive, &Item] {
            Archive.OnProcessItemFailure(&Archive, &Item, ptExtract, ecRezireri, AbErrZipBadCRC);
        };
    return reports;
}

void DecodeItemData(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Input, TStream& Dest)
{
    DecodeItemData(Archive, Item, Input, Dest, ArchiveReports(Archive, Item));
}

TAbZipArchive& ZipArchiveOf(TObject* Sender)
{
    auto* archive = dynamic_cast<TAbZipArchive*>(Sender);
    if (archive == nullptr)
        throw EInvalidCast();
    return *archive;
}

std::optional<TAbUnixTime> ExactTimeFor(TAbZipArchive& Archive, TAbZipItem& Item)
{
    if (!Archive.UseExactTimes)
        return std::nullopt;
    return Item.ExactModTime();
}

// A link is written as a plain file holding its target; the link's own 0777 would make that
// file writable by everyone, so it gets the ordinary attributes instead.
bool KeepsUnixMode(TAbZipItem& Item)
{
    const bool link = (Item.UnixMode() & 0xF000) == 0xA000;
    return Item.HasUnixMode() && !link;
}

void SetStoredAttributes(TAbZipItem& Item, const std::string& Name, bool Folder)
{
    if (KeepsUnixMode(Item)) {
        // A folder keeps its owner's rights, or the items below it could not be written.
        std::uint32_t mode = Item.UnixMode();
        if (Folder)
            mode |= 0700;
        AbSetFileUnixMode(Name, mode);
    } else {
        std::uint32_t attributes = Item.NativeFileAttributes();
        if (Folder)
            attributes &= ~faReadOnly;
        AbSetFileAttributes(Name, attributes);
    }
}

// The same on the open file, which saves looking its name up twice more.
void SetStoredAttributes(TAbZipItem& Item, TFileStream& File)
{
    if (KeepsUnixMode(Item))
        SetFileMode(File, Item.UnixMode());
    else
        SetFileAttributes(File, Item.NativeFileAttributes());
}

bool IsSymbolicLink(TAbZipItem& Item)
{
    return Item.HasUnixMode() && (Item.UnixMode() & 0xF000) == 0xA000;
}

// A symbolic link (zip -y) keeps its target as its data: decoded and checked like any item's,
// then written as a link where the target stays inside the destination.
void ExtractSymbolicLink(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& Name)
{
    // The longest path the system takes.
    constexpr std::int64_t kLongestTarget = 4095;
    if (Item.UncompressedSize() > kLongestTarget)
        throw EAbUnsafeLink(AbErrLinkLeavesBase,
                            "(a target of " + std::to_string(Item.UncompressedSize()) + " bytes)");
    std::unique_ptr<TStream> input = OpenItemData(Archive, Item);
    TMemoryStream target;
    DecodeItemData(Archive, Item, *input, target);
    // A CRC failure that a handler took is reported already; the target is not to be trusted.
    if (~AbUpdateCRC32(0xFFFFFFFFu, target.Data().data(), target.Data().size()) != Item.CRC32())
        return;
    const std::string text(target.Data().begin(), target.Data().end());
    Archive.WriteSymbolicLink(Name, text);
    if (const auto exact = ExactTimeFor(Archive, Item))
        SetFileUnixTime(Name, exact->Seconds, exact->Nanoseconds);
    else
        AbSetFileDateTime(Name, Item.LastModTimeAsDateTime());
}

// The item's stored time, the exact one when ExactTimes, and its mode, on its open file.
void StampItemFile(TAbZipItem& Item, bool ExactTimes, TFileStream& File)
{
    const std::optional<TAbUnixTime> exact =
        ExactTimes ? Item.ExactModTime() : std::optional<TAbUnixTime>();
    if (exact)
        SetFileUnixTime(File, exact->Seconds, exact->Nanoseconds);
    else
        SetFileDosDateTime(File, AbDateTimeToDosDateTime(Item.LastModTimeAsDateTime()));
    SetStoredAttributes(Item, File);
}

// The data of a file item decoded into the file TargetName, with OnPercent told of the progress.
void ExtractFileData(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& TargetName,
                     const TAbPercentEvent& OnPercent)
{
    std::unique_ptr<TStream> input = OpenItemData(Archive, Item);
    TDecodeReports reports = ArchiveReports(Archive, Item);
    reports.OnPercent = OnPercent;
    AbWriteItemFile(
        Archive, TargetName,
        [&](TFileStream& file) { DecodeItemData(Archive, Item, *input, file, reports); },
        [&](TFileStream& file) { StampItemFile(Item, Archive.UseExactTimes, file); });
}

}  // namespace

void ExtractZipItemToFile(TObject* Sender, TAbZipItem* Item, const std::string& TargetName)
{
    TAbZipArchive& archive = ZipArchiveOf(Sender);
    if (Item->IsDirectory()) {
        CheckFolderHasNoData(*Item);
        AbCreateFolderTree(TargetName);
        if (const auto exact = ExactTimeFor(archive, *Item))
            SetFileUnixTime(TargetName, exact->Seconds, exact->Nanoseconds);
        else
            AbSetFileDateTime(TargetName, Item->LastModTimeAsDateTime());
        SetStoredAttributes(*Item, TargetName, true);
        return;
    }
    // The output folder's check was made for this item by the output name; a later call, or
    // one that comes with a name of its own, checks again.
    struct TExpireAfter {
        TOutputFolder& Folder;
        ~TExpireAfter() { Folder.Expire(); }
    } expireAfter{archive.OutputFolder};
    if (IsSymbolicLink(*Item)) {
        ExtractSymbolicLink(archive, *Item, TargetName);
        return;
    }
    ExtractFileData(archive, *Item, TargetName, archive.OnProgress);
}

void ExtractZipItemToStream(TObject* Sender, TAbZipItem* Item, TStream* Target)
{
    TAbZipArchive& archive = ZipArchiveOf(Sender);
    if (Target == nullptr)
        throw EAbBadStream();
    std::unique_ptr<TStream> input = OpenItemData(archive, *Item);
    DecodeItemData(archive, *Item, *input, *Target);
}

namespace {

// A streamed item (bit 3) was written before its CRC and sizes were known: its local header may
// hold zeros there, the real values following the data. A zero then defers to the central
// record; any other value must still agree with it.
bool FieldMatches(std::uint64_t central, std::uint64_t local, bool deferred)
{
    return local == central || (deferred && local == 0);
}

bool SizesMatch(TAbZipItem& Item, TAbZipLocalFileHeader& Local, bool deferred)
{
    const auto compressed = static_cast<std::uint64_t>(Item.CompressedSize());
    const auto uncompressed = static_cast<std::uint64_t>(Item.UncompressedSize());
    std::span<const std::uint8_t> zip64;
    if (Local.ExtraField.GetSubfield(Ab_Zip64SubfieldID, zip64)) {
        // Both sizes are needed; a shorter record cannot match.
        if (zip64.size() < 16)
            return false;
        TAbByteCursor c(zip64, AbRaise<EAbZipInvalidLFH>);
        const std::uint64_t localUncompressed = c.U64();
        const std::uint64_t localCompressed = c.U64();
        return FieldMatches(compressed, localCompressed, deferred) &&
               FieldMatches(uncompressed, localUncompressed, deferred);
    }
    return FieldMatches(compressed, Local.CompressedSize, deferred) &&
           FieldMatches(uncompressed, Local.UncompressedSize, deferred);
}

}  // namespace

void TestZipItem(TObject* Sender, TAbZipItem* Item)
{
    TAbZipArchive& archive = ZipArchiveOf(Sender);
    CheckVersion(*Item);
    PositionOnLocalHeader(*archive.Stream, *Item);

    TAbBitBucketStream bucket(0);
    TAbZipLocalFileHeader local;
    const auto offset = static_cast<std::int64_t>(Item->RelativeOffset);
    archive.Stream->Seek(offset, soBeginning);
    local.LoadFromStream(*archive.Stream);
    archive.Stream->Seek(offset, soBeginning);

    const bool deferred = (local.GeneralPurposeBitFlag & AbHasDataDescriptorFlag) != 0;
    if (local.VersionNeededToExtract != Item->VersionNeededToExtract() ||
        local.GeneralPurposeBitFlag != Item->GeneralPurposeBitFlag() ||
        local.LastModFileTime != Item->LastModFileTime() ||
        local.LastModFileDate != Item->LastModFileDate() ||
        !FieldMatches(Item->CRC32(), local.CRC32, deferred) ||
        !SizesMatch(*Item, local, deferred) || local.FileName != Item->RawFileName())
        throw EAbZipInvalidLFH();

    ExtractZipItemToStream(&archive, Item, &bucket);
}

// ---------------------------------------------------------------------------------------------
// Files decoded ahead on worker threads

namespace {

// What the extraction of one item met on a worker that the calling thread raises in turn: an
// item progress report, or a part of a split set asked for by name. The first part an item reads
// from is asked for only when the calling thread's stream has another part open, as its own
// reading would have asked.
struct TZipEvent {
    enum TKind : std::uint8_t { Percent, Part, FirstPart };
    TKind Kind;
    std::int32_t Value;
};

// What a worker made of one file item: its file, decoded, stamped and still without a name, and
// what the extraction met on the way, to be raised in the same order on the calling thread.
struct TZipMadeItem : TAbPreparedItem {
    // Null when the item failed before its file would have been created.
    std::unique_ptr<TFileStream> File;
    // The events, the first BeforeFile of them met before the file would have been created;
    // then a failure of the data, or else a CRC that did not match, then a failure to stamp the
    // file (which stays).
    std::vector<TZipEvent> Events;
    std::size_t BeforeFile = 0;
    std::exception_ptr Failure;
    std::exception_ptr BadCRC;
    std::exception_ptr StampFailure;
    // On a split set: where the worker's stream stood after the item.
    TAbSpanPlace Place;
};

// A worker's own reading of the archive: the archive file, or its own stream on the parts of a
// split set, which notes the parts it asks for in the events of the item being made.
struct TZipSource {
    std::unique_ptr<TStream> Stream;
    TAbSpanReadStream* Span = nullptr;
    std::vector<TZipEvent>* Events = nullptr;
    // A part was not a file under its own name: only the application can tell where it is.
    bool Elsewhere = false;
};

// An answer of the application, given again when an item is made again on the calling thread.
struct TPartAnswer {
    std::string Name;
    bool Abort;
};

bool HasFileHook(TAbZipArchive& Archive)
{
    using TFileHook = void (*)(TObject*, TAbZipItem*, const std::string&);
    const TFileHook* hook = Archive.ExtractHook.target<TFileHook>();
    return hook != nullptr && *hook == ExtractZipItemToFile;
}

class TZipAhead : public TAbExtractAhead {
public:
    explicit TZipAhead(TAbZipArchive& Archive)
        : FArchive(Archive), FPassword(Archive.Password), FExactTimes(Archive.UseExactTimes)
    {}
    ~TZipAhead() override
    {
        // The workers stop, and the files they made go, before the streams and the folder.
        FItems.reset();
        TOutputFolder::CloseHandle(FFolder);
    }
    TZipAhead(const TZipAhead&) = delete;
    TZipAhead& operator=(const TZipAhead&) = delete;

    // Null when the archive cannot be read by workers (a set on removable disks, a stream that
    // is no file) or its base folder takes no unnamed files.
    static std::unique_ptr<TAbExtractAhead> Start(TAbZipArchive& Archive,
                                                  const std::vector<int>& Indices, int Workers);

    bool ExtractItemAt(int Index, const std::string& Name) override;

private:
    bool OpenSources(int Workers);
    std::unique_ptr<TAbPreparedItem> Make(int Worker, int Index, const std::atomic<bool>& Stop);
    // Positions the worker's stream on the item's local header and notes the first part asked
    // for, whether the stream had it open already or not.
    void Seek(TZipSource& Source, TAbZipItem& Item);
    // Asks the application for a part that a worker read under its own name; false when the
    // answer differs (another name, or an abort), and the item is to be made again.
    bool AskForPart(const TZipEvent& Event, std::vector<TPartAnswer>& Answers);
    // Makes the item again on the calling thread, as one thread would have, the answers given
    // so far given again without asking and what follows raised as it comes.
    void Redo(TAbZipItem& Item, const std::string& Name, std::size_t Percents, bool LastAborted,
              std::vector<TPartAnswer> Parts);

    TAbZipArchive& FArchive;
    // The settings the workers decode with, taken as the loop starts; an item made with
    // settings that a handler has changed since is made again on the calling thread.
    const std::string FPassword;
    const bool FExactTimes;
    // Whether a worker may give a large item a decoder thread of its own: only with CPUs left.
    bool FMayUseWorker = false;
    // The base folder, where the unnamed files are made: one file system with the folders below
    // it, as a rule, so that any of them can give the file its name.
    int FFolder = -1;
    // The archive's stream when it is a split set.
    TAbSpanReadStream* FSpan = nullptr;
    std::vector<std::unique_ptr<TZipSource>> FSources;
    std::unique_ptr<TAbItemsAhead> FItems;
};

bool TZipAhead::OpenSources(int Workers)
{
    for (int w = 0; w < Workers; ++w) {
        auto source = std::make_unique<TZipSource>();
        try {
            if (FSpan == nullptr) {
                // Each worker reads the very file the archive has open, whatever has become of
                // its name.
                const auto* file = static_cast<TFileStream*>(FArchive.Stream);
                source->Stream =
                    std::make_unique<TFileStream>("/proc/self/fd/" + std::to_string(file->Handle()),
                                                  fmOpenRead | fmShareDenyNone);
            } else {
                const std::string& last = FSpan->ArchiveFileName;
                auto span = std::make_unique<TAbSpanReadStream>(
                    last, FSpan->LastImageIndex(),
                    std::make_unique<TFileStream>(last, fmOpenRead | fmShareDenyWrite));
                TZipSource* s = source.get();
                span->SetOnRequestImage(
                    [s](TObject*, std::int32_t N, std::string& ImageName, bool& Abort) {
                        if (s->Events == nullptr)
                            return;
                        s->Events->push_back({TZipEvent::Part, N});
                        if (!RegularFileExists(ImageName)) {
                            s->Elsewhere = true;
                            Abort = true;
                        }
                    });
                if (!span->IsSplitLayout())
                    return false;
                source->Span = span.get();
                source->Stream = std::move(span);
            }
        } catch (const std::exception&) {
            return false;
        }
        FSources.push_back(std::move(source));
    }
    return true;
}

std::unique_ptr<TAbExtractAhead> TZipAhead::Start(TAbZipArchive& Archive,
                                                  const std::vector<int>& Indices, int Workers)
{
    auto* span = dynamic_cast<TAbSpanReadStream*>(Archive.Stream);
    // A split set is read by the workers when its parts lie in a folder; disks asked for in turn
    // stay with the calling thread.
    const bool readable =
        span ? span->IsSplitLayout() : dynamic_cast<TFileStream*>(Archive.Stream) != nullptr;
    if (!readable || Workers < 2 || !HasFileHook(Archive))
        return nullptr;
    auto ahead = std::make_unique<TZipAhead>(Archive);
    ahead->FSpan = span;
    const std::string& base = Archive.BaseDirectory();
    ahead->FFolder = TOutputFolder::OpenFolderHandle(base.empty() ? "." : base);
    if (ahead->FFolder < 0)
        return nullptr;
    // A file system without unnamed files keeps the whole loop on the calling thread.
    const int probe = TOutputFolder::CreateUnnamedFile(ahead->FFolder);
    if (probe < 0)
        return nullptr;
    TOutputFolder::CloseHandle(probe);
    if (!ahead->OpenSources(Workers))
        return nullptr;
    // A decoder thread of a worker's own would read the parts of a split set, and note the
    // parts it asks for, beside the worker that notes the progress.
    ahead->FMayUseWorker = span == nullptr && static_cast<unsigned>(Workers) < UsableCpuCount();
    // A few items per worker keep every worker busy while the calling thread waits on one; the
    // open files made ahead are bounded by the same count.
    constexpr std::size_t kItemsPerWorker = 4;
    TZipAhead* self = ahead.get();
    try {
        ahead->FItems = std::make_unique<TAbItemsAhead>(
            Indices, Workers, kItemsPerWorker * static_cast<std::size_t>(Workers),
            [self](int Worker, int Index, const std::atomic<bool>& Stop) {
                return self->Make(Worker, Index, Stop);
            });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return ahead;
}

void TZipAhead::Seek(TZipSource& Source, TAbZipItem& Item)
{
    if (Source.Span == nullptr) {
        PositionOnLocalHeader(*Source.Stream, Item);
        return;
    }
    std::vector<TZipEvent>& events = *Source.Events;
    const std::size_t before = events.size();
    const auto note = [&] {
        if (events.size() > before)
            events[before].Kind = TZipEvent::FirstPart;
        else if (Item.DiskNumberStart < Source.Span->LastImageIndex())
            // The part was open already here; it may not be on the calling thread. The last
            // part goes by the archive's own name and is never asked for.
            events.push_back(
                {TZipEvent::FirstPart, static_cast<std::int32_t>(Item.DiskNumberStart) + 1});
    };
    try {
        PositionOnLocalHeader(*Source.Span, Item);
    } catch (...) {
        if (Item.DiskNumberStart <= Source.Span->LastImageIndex())
            note();
        throw;
    }
    note();
}

std::unique_ptr<TAbPreparedItem> TZipAhead::Make(int Worker, int Index,
                                                 const std::atomic<bool>& Stop)
{
    TAbZipItem& item = *FArchive.Items(Index);
    // A link is checked against the disk as its turn comes; a password to ask for is asked in
    // turn too. Both stay with the calling thread.
    if (IsSymbolicLink(item) || (item.IsEncrypted() && FPassword.empty()))
        return nullptr;
    auto made = std::make_unique<TZipMadeItem>();
    TZipSource& src = *FSources[static_cast<std::size_t>(Worker)];
    src.Events = &made->Events;
    src.Elsewhere = false;
    struct TDetach {
        TZipSource& Source;
        ~TDetach() { Source.Events = nullptr; }
    } detach{src};
    const auto finish = [&]() -> std::unique_ptr<TAbPreparedItem> {
        if (src.Elsewhere || Stop)
            return nullptr;
        if (src.Span)
            made->Place = src.Span->Place();
        return std::move(made);
    };

    // The steps of OpenItemData, on the worker's own stream.
    TStream& source = *src.Stream;
    std::unique_ptr<TStream> input;
    try {
        CheckVersion(item);
        Seek(src, item);
        CheckSizes(item);
        TAbZipLocalFileHeader local;
        ReadLocalHeader(source, item, local);
        auto subset = std::make_unique<TAbUnzipSubsetStream>(&source, item.CompressedSize());
        if (item.IsEncrypted()) {
            auto decrypt = std::make_unique<TAbDfDecryptStream>(subset.get(), FPassword,
                                                                CheckValueOf(item, local));
            // A wrong password is asked again, in turn.
            if (!decrypt->CheckHeader())
                return nullptr;
            decrypt->SetOwnedSource(std::move(subset));
            input = std::move(decrypt);
        } else {
            input = std::move(subset);
        }
    } catch (...) {
        made->Failure = std::current_exception();
        made->BeforeFile = made->Events.size();
        return finish();
    }
    made->BeforeFile = made->Events.size();

    const int handle = TOutputFolder::CreateUnnamedFile(FFolder);
    if (handle < 0)
        return nullptr;
    try {
        made->File = std::make_unique<TFileStream>(handle, FArchive.BaseDirectory());
    } catch (...) {
        TOutputFolder::CloseHandle(handle);
        return nullptr;
    }
    TDecodeReports reports;
    reports.MayUseWorker = FMayUseWorker;
    reports.OnPercent = [&](std::uint8_t Percent, bool& Abort) {
        // Told to stop: the decoder gives up as it does on an abort, and nothing is kept.
        Abort = Stop;
        made->Events.push_back({TZipEvent::Percent, Percent});
    };
    reports.OnBadCRC = [&] { made->BadCRC = std::current_exception(); };
    try {
        DecodeItemData(FArchive, item, *input, *made->File, reports);
    } catch (...) {
        made->Failure = std::current_exception();
        return finish();
    }
    try {
        StampItemFile(item, FExactTimes, *made->File);
    } catch (...) {
        made->StampFailure = std::current_exception();
    }
    return finish();
}

bool TZipAhead::AskForPart(const TZipEvent& Event, std::vector<TPartAnswer>& Answers)
{
    // Asked as the calling thread's own stream would have asked: the first part only when
    // another one is open there.
    const std::string name = AbSpanImageName(FSpan->ArchiveFileName, Event.Value);
    if (Event.Kind == TZipEvent::FirstPart && FSpan->HasOpenImage() &&
        FSpan->OpenImageIndex() + 1 == static_cast<std::uint32_t>(Event.Value))
        // Open there under another name than the worker read it by: made again here.
        return FSpan->OpenImageName() == name;
    TPartAnswer answer{name, false};
    FArchive.DoRequestImage(&FArchive, Event.Value, answer.Name, answer.Abort);
    Answers.push_back(answer);
    return !answer.Abort && answer.Name == name;
}

void TZipAhead::Redo(TAbZipItem& Item, const std::string& Name, std::size_t Percents,
                     bool LastAborted, std::vector<TPartAnswer> Parts)
{
    const TAbPercentEvent again = [&](std::uint8_t Percent, bool& Abort) {
        if (Percents > 0) {
            Abort = --Percents == 0 && LastAborted;
            return;
        }
        if (FArchive.OnProgress)
            FArchive.OnProgress(Percent, Abort);
    };
    std::size_t part = 0;
    const TAbRequestImageEvent asked = FArchive.OnRequestImage;
    struct TRestore {
        TAbZipArchive& Archive;
        TAbRequestImageEvent Asked;
        ~TRestore() { Archive.OnRequestImage = std::move(Asked); }
    } restore{FArchive, asked};
    FArchive.OnRequestImage = [&](TObject* Sender, std::int32_t N, std::string& ImageName,
                                  bool& Abort) {
        if (part < Parts.size()) {
            ImageName = Parts[part].Name;
            Abort = Parts[part].Abort;
            ++part;
            return;
        }
        if (asked)
            asked(Sender, N, ImageName, Abort);
    };
    ExtractFileData(FArchive, Item, Name, again);
}

bool TZipAhead::ExtractItemAt(int Index, const std::string& Name)
{
    const std::unique_ptr<TAbPreparedItem> taken = FItems->Take(Index);
    auto* made = static_cast<TZipMadeItem*>(taken.get());
    if (made == nullptr || FArchive.Password != FPassword ||
        FArchive.UseExactTimes != FExactTimes || !HasFileHook(FArchive))
        return false;
    TAbZipItem* item = FArchive.Items(Index);
    TOutputFolder& output = FArchive.OutputFolder;
    struct TExpireAfter {
        TOutputFolder& Folder;
        ~TExpireAfter() { Folder.Expire(); }
    } expireAfter{output};

    // The events are raised as the item's own extraction would raise them; once an answer
    // differs from what the worker went on, the item is made again here from that point.
    std::vector<TPartAnswer> parts;
    std::size_t answered = 0;
    for (std::size_t k = 0; k < made->BeforeFile; ++k)
        if (!AskForPart(made->Events[k], parts)) {
            Redo(*item, Name, 0, false, std::move(parts));
            return true;
        }
    if (!made->File) {
        if (FSpan)
            FSpan->MoveTo(made->Place);
        std::rethrow_exception(made->Failure);
    }
    // The file takes its name where the calling thread would have created it: before the
    // progress of its data, with the same failure when a folder stands there. On a split set
    // that failure leaves the stream elsewhere than the worker's did: there the item is made
    // again, to fail here as it would have.
    bool linked = false;
    try {
        linked = output.LinkFileIn(made->File->Handle(), Name);
    } catch (...) {
        if (FSpan == nullptr)
            throw;
    }
    if (!linked) {
        Redo(*item, Name, 0, false, std::move(parts));
        return true;
    }
    for (std::size_t k = made->BeforeFile; k < made->Events.size(); ++k) {
        const TZipEvent& event = made->Events[k];
        if (event.Kind != TZipEvent::Percent) {
            if (!AskForPart(event, parts)) {
                Redo(*item, Name, answered, false, std::move(parts));
                return true;
            }
            continue;
        }
        bool abort = false;
        if (FArchive.OnProgress)
            FArchive.OnProgress(static_cast<std::uint8_t>(event.Value), abort);
        ++answered;
        // What a decoder does once told to stop depends on where it stood (it may write out
        // what it holds first, and report that): the item is made again here.
        if (abort) {
            Redo(*item, Name, answered, true, std::move(parts));
            return true;
        }
    }
    if (FSpan)
        FSpan->MoveTo(made->Place);
    try {
        if (made->Failure)
            std::rethrow_exception(made->Failure);
        if (made->BadCRC) {
            if (!FArchive.OnProcessItemFailure)
                std::rethrow_exception(made->BadCRC);
            try {
                std::rethrow_exception(made->BadCRC);
            } catch (const EAbZipBadCRC&) {
                FArchive.OnProcessItemFailure(&FArchive, item, ptExtract, ecRezireri,
                                              AbErrZipBadCRC);
            }
        }
    } catch (...) {
        made->File.reset();
        output.DeleteFile(Name);
        throw;
    }
    if (made->StampFailure)
        std::rethrow_exception(made->StampFailure);
    return true;
}

}  // namespace

std::unique_ptr<TAbExtractAhead> StartZipExtractAhead(TAbArchive& Archive,
                                                      const std::vector<int>& Indices, int Workers)
{
    auto* zip = dynamic_cast<TAbZipArchive*>(&Archive);
    return zip ? TZipAhead::Start(*zip, Indices, Workers) : nullptr;
}
