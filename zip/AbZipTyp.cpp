// The ZIP item as its central record gives it, and the ZIP archive's operations; loading the
// archive is in zip/AbZipLoad.cpp.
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

// ---------------------------------------------------------------------------------------------
// TAbZipItem

TAbZipItem::TAbZipItem() = default;

TAbZipItem::~TAbZipItem() = default;

// Tail() hands out these zeros for an item without the HasTail bit, so comment length, internal
// attributes and display length read as 0 and no reader needs a branch of its own.
const char TAbZipItem::EmptyTail[HeadSize] = {};

// A destroying delete runs before the destructor, so it can still ask the item where its memory
// came from. The destructor is virtual, so deleting through a base pointer ends up here too.
void TAbZipItem::operator delete(TAbZipItem* Item, std::destroying_delete_t)
{
    // Must be read now: after the destructor call the field no longer exists.
    const bool inStore = (Item->FEscapes & InStore) != 0;
    Item->~TAbZipItem();
    // A store item lies inside a char block that operator new never returned by itself, so passing
    // it on would corrupt the heap.
    if (!inStore)
        ::operator delete(Item);
}

// Hands out memory by moving a pointer through the current block. Nothing is given back singly and
// the bytes are not initialised; they live until the store is destroyed.
char* TAbZipItemStore::Allocate(std::size_t Size, std::size_t Align)
{
    // The outer modulo turns a full step into none: with Align 8, an address ending 5 past a
    // multiple of 8 gives 3, an aligned one gives (8 - 0) % 8 = 0.
    const std::size_t pad = (Align - reinterpret_cast<std::uintptr_t>(FNext) % Align) % Align;
    // If the padding does not fit, less than Align bytes are left, so a request of at least Align
    // bytes goes on to a fresh block below.
    if (pad <= FLeft) {
        FNext += pad;
        FLeft -= pad;
    }
    // Large requests get a block of their own, so that a block is never mostly wasted.
    if (Size > BlockSize / 4) {
        // Taken for more than 16,384 bytes. FNext and FLeft stay as they are, so the current block
        // goes on serving later small requests.
        FBlocks.push_back(std::make_unique_for_overwrite<char[]>(Size));
        return FBlocks.back().get();
    }
    // The rest of the old block is given up, always less than 16,384 bytes because larger requests
    // have already returned. The first small request also comes here, as FLeft starts at 0.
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
    // The flag wins even over a chosen charset; bytes that merely look like UTF-8 count only when
    // no charset is chosen.
    if (Header.IsUtf8() || (kind == neUtf8 && chosen.empty()))
        return kind == neAscii ? raw : CodePageToUtf8(raw, CP_UTF8);

    std::span<const std::uint8_t> data;
    if (Header.ExtraField.GetSubfield(Ab_InfoZipUnicodePathSubfieldID, data) && data.size() > 6) {
        // Version 1, the CRC-32 of the stored name it stands for, then the UTF-8 name.
        TAbByteCursor c = AbZipRecordCursor(data);
        // The && fixes the reading order, version before CRC. A CRC that does not match means the
        // stored name was changed after the subfield was written, so the subfield is ignored.
        if (c.U8() == 1 && c.U32() == AbCRC32OfText(raw))
            return CodePageToUtf8(c.String(c.Remaining()), CP_UTF8);
    }
    if (Header.ExtraField.GetSubfield(Ab_XceedUnicodePathSubfieldID, data) && data.size() > 10) {
        // "NUCX", the length in UTF-16 units, then the UTF-16LE name.
        TAbByteCursor c = AbZipRecordCursor(data);
        // The count is widened before doubling: in 32 bits, 0x80000005 * 2 would wrap to 10 and
        // match a ten-byte name.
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
    // With one code page for both roles there is nothing to choose between, and the bytes pass
    // unconverted.
    if (GetACP() == oem)
        return raw;
    // Names from a FAT host are taken as OEM without a look at them; names from other hosts are
    // OEM only if their bytes look like it, else ANSI.
    if (HostSystem != hsFAT && !LooksLikeOemNameIn(raw, oem))
        return AnsiToUtf8(raw);
    return OemToUtf8(raw);
}

}  // namespace

namespace {

// Reads low byte first, so 34 12 gives 0x1234. It goes byte by byte because the head follows a
// name of arbitrary length and may be misaligned. The unsigned casts keep a byte such as 0xE9 from
// being sign-extended over the high half.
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

// Zero means that the stored name is also the display name. The length takes 32 bits because a
// long stored name can grow past 65,535 bytes when it is decoded.
std::uint32_t TAbZipItem::DisplayLength() const
{
    const char* b = Tail();
    return Head16(b, 4) | static_cast<std::uint32_t>(Head16(b, 6)) << 16;
}

// The view points into the item's own bytes, so it must not be used after SetFileName or after the
// item is deleted.
std::string_view TAbZipItem::FileComment() const
{
    return {Tail() + HeadSize, Head16(Tail(), 0)};
}

std::uint16_t TAbZipItem::InternalFileAttributes() const
{
    return Head16(Tail(), 2);
}

// Must be called with the same arguments as PlaceBytes, which writes exactly this many bytes. A
// 5-byte name alone needs 5; with a 3-byte comment it needs 5 + 8 + 3 = 16.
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
    // The same test as in BytesSize; if the two differed, the head would be written past the end
    // of the buffer.
    const bool tail = !Comment.empty() || Internal != 0 || !Display.empty();
    char* p = To;
    auto put = [&p](std::string_view part) {
        // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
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
    // Bytes() and Tail() find their way by this bit and the two lengths, so they are set together
    // with the layout. The other bits are kept.
    FEscapes = static_cast<std::uint8_t>((FEscapes & ~HasTail) | (tail ? HasTail : 0));
    FNameLength = static_cast<std::uint16_t>(Name.size());
    FExtraLength = static_cast<std::uint16_t>(Extra.size());
}

void TAbZipItem::KeepBytes(std::string_view Name, std::string_view Extra, std::string_view Comment,
                           std::uint16_t Internal, std::string_view Display)
{
    // The new bytes are complete before FFileName is replaced, so arguments that still view the
    // old bytes stay valid while they are copied.
    std::string bytes(BytesSize(Name, Extra, Comment, Internal, Display), '\0');
    PlaceBytes(bytes.data(), Name, Extra, Comment, Internal, Display);
    FFileName = bytes;
    // From here on Bytes() reads FFileName. InStore is left alone, since the item itself still
    // lies where it did and operator delete must know it.
    FEscapes = static_cast<std::uint8_t>(FEscapes & ~BytesAfter);
}

// Takes the header's plain values first, notes which of them are Zip64 escapes, then overwrites
// just those from the Zip64 subfield. Without that subfield an escaped field keeps its marker as
// its value.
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
    // The three layout bits survive, because LoadIn sets two of them before this call; the four
    // escape bits are built anew.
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
        TAbByteCursor c = AbZipRecordCursor(zip64);
        // If only the offset is escaped, for example, its eight bytes come first in the subfield,
        // so a field without an escape must not move the cursor.
        if (FEscapes & EscUncompressed)
            FUncompressedSize = static_cast<std::int64_t>(c.U64());
        if (FEscapes & EscCompressed)
            FCompressedSize = static_cast<std::int64_t>(c.U64());
        if (FEscapes & EscOffset)
            RelativeOffset = c.U64();
        // The disk number takes four bytes here, against two in the header.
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
    // An empty result stands for "same as stored", which FileName() reads back as display length
    // 0. Otherwise the result views Display, which must outlive it.
    return Display == Header.FileName ? std::string_view() : std::string_view(Display);
}

}  // namespace

void TAbZipItem::LoadFromStream(TStream& Stream)
{
    TAbZipDirectoryFileHeader header;
    header.LoadFromStream(Stream);
    // The high byte of VersionMadeBy is the host system: 0x0314 gives 3, Unix.
    const std::string display =
        DecodeZipName(header, static_cast<std::uint8_t>(header.VersionMadeBy >> 8));
    FillFields(header, display);
    KeepBytes(header.FileName, header.ExtraField.Buffer(), header.FileComment,
              header.InternalFileAttributes, DisplayToKeep(header, display));
}

// Decodes and measures first, so that the item and its bytes can come from one allocation. The
// caller gets an item to delete, while its memory remains the store's.
TAbZipItem* TAbZipItem::LoadIn(TAbZipItemStore& Store, TStream& Stream,
                               TAbZipDirectoryFileHeader& Scratch)
{
    Scratch.ReadNext(Stream);
    const std::string display =
        DecodeZipName(Scratch, static_cast<std::uint8_t>(Scratch.VersionMadeBy >> 8));
    // This view and the reference to the extra field point into display and Scratch; they are used
    // up by PlaceBytes before the next record is read into Scratch.
    const std::string_view shown = DisplayToKeep(Scratch, display);
    const std::string& extra = Scratch.ExtraField.Buffer();
    const std::size_t size = BytesSize(Scratch.FileName, extra, Scratch.FileComment,
                                       Scratch.InternalFileAttributes, shown);
    // The bytes must start exactly at sizeof(TAbZipItem), since Bytes() looks for them at this +
    // 1.
    char* at = Store.Allocate(sizeof(TAbZipItem) + size, alignof(TAbZipItem));
    std::unique_ptr<TAbZipItem> item(new (at) TAbZipItem());
    // Set before anything can throw: if FillFields fails on a short Zip64 subfield, the unique_ptr
    // deletes the item, and without InStore that would free store memory as heap memory.
    item->FEscapes = InStore | BytesAfter;
    item->FillFields(Scratch, display);
    item->PlaceBytes(at + sizeof(TAbZipItem), Scratch.FileName, extra, Scratch.FileComment,
                     Scratch.InternalFileAttributes, shown);
    return item.release();
}

// Counts the stored name, not the display name: 46 fixed bytes, a 9-byte name and a 36-byte extra
// field make 91.
std::uint64_t TAbZipItem::CentralRecordSize() const
{
    return 46 + RawFileName().size() + ExtraFieldBytes().size() + FileComment().size();
}

std::string TAbZipItem::FileName() const
{
    const std::uint32_t display = DisplayLength();
    if (display == 0)
        return std::string(RawFileName());
    // The display name lies behind the comment, so the comment's length is part of the offset.
    return std::string(Tail() + HeadSize + Head16(Tail(), 0), display);
}

void TAbZipItem::GetExtraField(TAbExtraField& Out) const
{
    Out.SetBuffer(ExtraFieldBytes());
}

// The cast alone would lose the high bits: 5,368,709,120 bytes would come out as 1,073,741,824
// instead of the escape.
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
    return AbZipImplodeDictionarySize(CompressionMethod(), FFlag);
}

std::uint8_t TAbZipItem::ImplodeTreeCount() const
{
    return AbZipImplodeTreeCount(CompressionMethod(), FFlag);
}

// Either the directory attribute or a closing slash of either kind is enough.
bool TAbZipItem::IsDirectory() const
{
    if (ExternalFileAttributes() & faDirectoryAttr)
        return true;
    // The display name is asked first because in some multi-byte charsets, Shift-JIS among them,
    // the last byte of a character can be 0x5C, which would pass for a backslash in the raw name.
    // An empty name gives '\0', so back() is never called on it.
    const std::uint32_t display = DisplayLength();
    const char last = display > 0       ? FileName().back()
                      : FNameLength > 0 ? RawFileName().back()
                                        : '\0';
    return last == '/' || last == '\\';
}

bool TAbZipItem::HasUnixMode() const
{
    // A high half of 2 or more counts as a mode whatever the host: 0x81A40000 carries mode 0x81A4,
    // while a plain DOS value such as 0x20 does not pass.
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
    // The cursors below call this when they run out of data; ExactModTime catches the exception
    // and answers none.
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
        // Taken before the tag is tested, so that the continue below goes on at the next tag.
        TAbByteCursor attr = c.Sub(size);
        if (tag != 1 || size < 8)
            continue;
        const std::uint64_t ticks = attr.U64();
        // Zero ticks mean that no time was recorded; answering none lets the caller try the
        // extended timestamp.
        if (ticks == 0)
            return std::nullopt;
        const auto seconds = static_cast<std::int64_t>(ticks / 10000000);
        // 116,444,736,000,000,001 ticks give 11,644,473,600 seconds and a remainder of 1, so 0
        // seconds and 100 ns. Before 1970 the seconds are negative, but the nanoseconds still
        // count forward from them.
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
    // The 32 bits are signed, so 0xFFFFFFFF is one second before 1970 and not a date in 2106.
    return TAbUnixTime{static_cast<std::int32_t>(c.U32()), 0};
}

}  // namespace

// The NTFS time is preferred for its 100 ns steps; the extended timestamp has whole seconds only.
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

// None tells the caller that there is no UTC time to use, either because it did not ask for the
// exact one or because the item carries none. The nanoseconds are dropped.
std::optional<std::int64_t> TAbZipItem::UtcModTime(bool Exact) const
{
    if (!Exact)
        return std::nullopt;
    const std::optional<TAbUnixTime> exact = ExactModTime();
    return exact ? std::optional<std::int64_t>(exact->Seconds) : std::nullopt;
}

std::optional<std::uint32_t> TAbZipItem::UnixFileMode() const
{
    return HasUnixMode() ? std::optional<std::uint32_t>(UnixMode()) : std::nullopt;
}

std::uint32_t TAbZipItem::NativeFileAttributes() const
{
    if (HasUnixMode())
        return AbUnixModeToAttr(UnixMode());
    // Without a Unix mode only the low byte, the DOS attributes, is passed on.
    return ExternalFileAttributes() & 0xFF;
}

// The escape bit follows the value. The limit itself is included, because 0xFFFFFFFF in the header
// field is the marker: 4,294,967,294 is stored plainly, 4,294,967,295 is not.
void TAbZipItem::SetCompressedSize(std::int64_t Value)
{
    FCompressedSize = Value;
    FEscapes = static_cast<std::uint8_t>((FEscapes & ~EscCompressed) |
                                         (Value >= 0xFFFFFFFF ? EscCompressed : 0));
}

void TAbZipItem::SetFileName(const std::string& Value)
{
    // Copied out first, as both are views into the bytes that KeepBytes replaces.
    const std::string extra(ExtraFieldBytes()), comment(FileComment());
    // The empty display name says that the new stored name is already the text to show.
    KeepBytes(Value, extra, comment, InternalFileAttributes(), {});
    // The flag must follow the name: DecodeZipName reads a flagged name as UTF-8, and pure ASCII
    // needs no flag.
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

// FItemStore is a member of this class and is destroyed before the base part that holds ItemList,
// so the items must be destroyed while their blocks still exist.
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
    // Added to the options already set by the base class, which keep their other bits.
    StoreOptions |= soStripDrive;
    SetSpanningThreshold(0);
    PasswordRetries = 3;
    TempDirectory.clear();
}

// Makes a heap item outside the store, so deleting it also frees its memory. The stored name is
// the fixed form, while DiskFileName keeps the path as given. The caller takes ownership.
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
    // Calling an empty std::function would throw std::bad_function_call; callers get the archive's
    // own exception instead.
    if (!ExtractHook)
        throw EAbZipNoExtraction();
    ExtractHook(this, Items(Index), NewName);
}

// Uses the exact UTC time if it is wanted and present, else the DOS stamp, which has a resolution
// of two seconds.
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

std::vector<std::string> TAbZipArchive::PartsRead() const
{
    // The cast fails for an archive that is not read through a span stream, and gives null for a
    // null Stream; both answer an empty list.
    if (const auto* span = dynamic_cast<const TAbSpanReadStream*>(Stream))
        return span->ImagesSinceSeek();
    return {};
}

void TAbZipArchive::DoRequestLastDisk(bool& Abort)
{
    // Set before the handler runs, so a handler that leaves Abort alone means "go on". An
    // installed handler replaces the message box altogether.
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

// Without a handler there is no prompt, and the answer is to go on.
void TAbZipArchive::DoRequestBlankDisk(TObject*, bool& Abort)
{
    Abort = false;
    if (OnRequestBlankDisk)
        OnRequestBlankDisk(this, Abort);
}

// Unlike the disk requests, this does not reset Abort. Without a handler both ImageName and Abort
// keep what the caller put in, so the caller must set them first.
void TAbZipArchive::DoRequestImage(TObject*, std::int32_t ImageNumber, std::string& ImageName,
                                   bool& Abort)
{
    if (OnRequestImage)
        OnRequestImage(this, ImageNumber, ImageName, Abort);
}
