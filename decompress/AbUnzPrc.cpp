// Extraction of one ZIP item.
#include "decompress/AbUnzPrc.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbBytes.h"
#include "archive/AbCrc32.h"
#include "archive/AbExcept.h"
#include "archive/AbItemFile.h"
#include "archive/AbUtils.h"
#include "decompress/AbBitBkt.h"
#include "decompress/AbDfCryS.h"
#include "decompress/AbItemAhead.h"
#include "decompress/AbUnzOutStm.h"
#include "decompress/AbZipMethods.h"
#include "platform/FileSys.h"
#include "platform/OutputFolder.h"
#include "zip/AbSpanSt.h"
#include "zip/AbZipTyp.h"

namespace {

void PositionOnLocalHeader(TAbZipArchive& Archive, TAbZipItem& Item)
{
    if (Item.RelativeOffset > static_cast<std::uint64_t>(INT64_MAX))
        throw EAbZipInvalid();
    if (auto* span = dynamic_cast<TAbSpanReadStream*>(Archive.Stream)) {
        span->SeekImage(Item.DiskNumberStart, static_cast<std::int64_t>(Item.RelativeOffset));
        return;
    }
    Archive.Stream->SetPosition(static_cast<std::int64_t>(Item.RelativeOffset));
}

// On a split or spanned set a record that is not there means that the image under that name
// holds other bytes than the directory says: name it, since the set cannot tell which is wrong.
void ReadLocalHeader(TAbZipArchive& Archive, TAbZipItem& Item, TAbZipLocalFileHeader& Local)
{
    auto* span = dynamic_cast<TAbSpanReadStream*>(Archive.Stream);
    if (span == nullptr) {
        Local.LoadFromStream(*Archive.Stream);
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

// A readable stream on the item's data, bounded by its compressed size and decrypted when the
// item is encrypted. The archive stream stands on the first data byte.
std::unique_ptr<TStream> OpenItemData(TAbZipArchive& Archive, TAbZipItem& Item)
{
    CheckVersion(Item);
    PositionOnLocalHeader(Archive, Item);
    CheckSizes(Item);
    TAbZipLocalFileHeader local;
    ReadLocalHeader(Archive, Item, local);

    // With a data descriptor the CRC was not known when the header was encrypted, so the
    // check byte comes from the time instead.
    const std::uint32_t checkValue = (local.GeneralPurposeBitFlag & AbHasDataDescriptorFlag)
                                         ? static_cast<std::uint32_t>(local.LastModFileTime) << 16
                                         : Item.CRC32();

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

// Every method decodes through one output that lets no more than the declared size pass and
// counts what came; any other size fails the item whatever its CRC says.
void DecodeItemData(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Input, TStream& Dest)
{
    CheckFolderHasNoData(Item);
    const std::int64_t declared = Item.UncompressedSize();
    // Nothing stored and nothing declared: nothing to decode, whatever the method.
    if (declared == 0 && StoredDataSize(Item) <= 0)
        return;
    TAbUnzipOutputStream output(&Dest);
    output.SetTotalSize(declared);
    output.SetLimit(declared);
    output.OnPercent = Archive.OnProgress;

    const TAbZipMethodRow* method = AbFindZipMethod(Item.CompressionMethod() & 0x7F);
    if (method == nullptr || method->Decode == nullptr)
        throw EAbZipInvalidMethod();
    DecodeZipItem(Archive, Item, *method, Input, output);
    if (output.Written() != declared)
        throw EAbZipBadFileSize(declared, std::to_string(output.Written()));

    if (output.FinalCRC() != Item.CRC32()) {
        const EAbZipBadCRC failure(output.FinalCRC(), Item.CRC32());
        if (!Archive.OnProcessItemFailure)
            throw failure;
        // The handler hears of it with the failure in flight, so that it can tell both values.
        try {
            throw failure;
        } catch (const EAbZipBadCRC&) {
            Archive.OnProcessItemFailure(&Archive, &Item, ptExtract, ecRezireri, AbErrZipBadCRC);
        }
    }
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
    std::unique_ptr<TStream> input = OpenItemData(archive, *Item);
    AbWriteItemFile(
        archive, TargetName,
        [&](TFileStream& file) { DecodeItemData(archive, *Item, *input, file); },
        [&](TFileStream& file) {
            if (const auto exact = ExactTimeFor(archive, *Item))
                SetFileUnixTime(file, exact->Seconds, exact->Nanoseconds);
            else
                SetFileDosDateTime(file, AbDateTimeToDosDateTime(Item->LastModTimeAsDateTime()));
            SetStoredAttributes(*Item, file);
        });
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
    PositionOnLocalHeader(archive, *Item);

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
