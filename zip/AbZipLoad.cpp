// Loading a ZIP archive: the end records, the set-up of a spanned set's stream, and the central
// directory, checked against the end record and for data that overlaps.
#include <algorithm>
#include <optional>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "platform/FileSys.h"
#include "zip/AbSpanSt.h"
#include "zip/AbZipReadAhead.h"
#include "zip/AbZipTyp.h"

namespace {

std::int64_t ToInt64(std::uint64_t v)
{
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX));
}

}  // namespace

void TAbZipArchive::LoadArchive()
{
    if (Stream->Size() == 0)
        return;

    Stream->SetPosition(0);
    std::uint8_t sig[4] = {};
    const std::int64_t got = Stream->Read(sig, 4);
    HasExecutableStub = AbZipHasStubSignature(sig, got);
    const bool spannedMarker =
        got == 4 && AbZipRecordCursor(sig).U32() == Ab_ZipSpannedSetSignature;

    ReadEndRecords(LocateEndRecord(spannedMarker));
    ReconcileEntryCount(ReadCentralDirectory());
    CheckItemRanges();

    bool ignored = false;
    DoArchiveProgress(100, ignored);
    IsDirty = false;
}

std::int64_t TAbZipArchive::LocateEndRecord(bool SpannedMarker)
{
    std::int64_t footerPos = FindEndOfCentralDirectory(*Stream);
    if (footerPos < 0 && SpannedMarker && OwnsStream && AbDriveIsRemovable(ArchiveName)) {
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
    return footerPos;
}

void TAbZipArchive::ReadEndRecords(std::int64_t FooterPos)
{
    // The search for the end record left the stream standing on it.
    DirectoryFooter.LoadFromStream(*Stream);

    std::optional<TAbZip64Locator> locator;
    if (DirectoryFooter.IsZip64()) {
        locator = FindZip64Locator(*Stream, FooterPos);
        if (locator) {
            DirectoryFooter.ThisDiskNumber = locator->TotalDisks - 1;
        } else {
            // An entry count equal to its escape is not always one: an archive of exactly
            // 65,535 entries needs no Zip64 records, and writers leave them out, so the counts
            // stand; the central directory read checks them. Any other escape (a disk number,
            // the directory's size or offset) is one, and without its Zip64 record the end
            // record cannot be read.
            const TAbZipDirectoryFileFooter& f = DirectoryFooter;
            if (f.ThisDiskNumber >= 0xFFFF || f.DirectoryStartDisk >= 0xFFFF ||
                f.DirectorySize >= 0xFFFFFFFF || f.DirectoryOffset >= 0xFFFFFFFF)
                throw EAbZipInvalid();
        }
    }

    IsSpanned = DirectoryFooter.ThisDiskNumber > 0;
    if ((locator && locator->RecordOffset > static_cast<std::uint64_t>(INT64_MAX)) ||
        DirectoryFooter.DirectoryOffset > static_cast<std::uint64_t>(INT64_MAX))
        throw EAbZipInvalid();
    if (IsSpanned) {
        TAbSpanReadStream& span = SetUpSpan();
        if (locator) {
            span.SeekImage(locator->RecordDisk, static_cast<std::int64_t>(locator->RecordOffset));
            DirectoryFooter.LoadZip64FromStream(*Stream);
        }
        span.SeekImage(DirectoryFooter.DirectoryStartDisk,
                       static_cast<std::int64_t>(DirectoryFooter.DirectoryOffset));
    } else {
        if (locator) {
            Stream->SetPosition(static_cast<std::int64_t>(locator->RecordOffset));
            DirectoryFooter.LoadZip64FromStream(*Stream);
        }
        Stream->SetPosition(static_cast<std::int64_t>(DirectoryFooter.DirectoryOffset));
    }
}

TAbSpanReadStream& TAbZipArchive::SetUpSpan()
{
    if (!OwnsStream)
        throw EAbZipBadSpanStream();
    // The file read so far is the last image; the span stream takes it over.
    auto owned = std::make_unique<TAbSpanReadStream>(ArchiveName, DirectoryFooter.ThisDiskNumber,
                                                     SetOwnedStream(nullptr));
    TAbSpanReadStream* span = owned.get();
    SetOwnedStream(std::move(owned));
    span->SetOnRequestImage([this](TObject* Sender, std::int32_t N, std::string& Name,
                                   bool& Abort) { DoRequestImage(Sender, N, Name, Abort); });
    span->OnRequestNthDisk = [this](TObject* Sender, std::uint8_t Disk, bool& Abort) {
        DoRequestNthDisk(Sender, Disk, Abort);
    };
    return *span;
}

std::uint64_t TAbZipArchive::ReadCentralDirectory()
{
    ExecutableStubSize = 0xFFFFFFFF;
    // The records are read until they fill the directory's declared size; the end record's
    // count is checked against them afterwards. Reading by count would take a count that a
    // flipped bit made smaller for a shorter archive and drop the items behind it unseen.
    const std::uint64_t size = DirectoryFooter.DirectorySize;
    std::uint64_t consumed = 0;
    // The span stream cannot be moved back to where the records end, which is what the read-ahead
    // needs when it is done; there the records are read from the span stream itself.
    std::optional<TAbZipReadAheadStream> ahead;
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
    return consumed;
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
