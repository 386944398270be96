#include "formats/AbTarTyp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/AbBytes.h"
#include "archive/AbExcept.h"
#include "archive/AbItemFile.h"
#include "archive/AbUtils.h"
#include "formats/AbDecStrm.h"
#include "platform/FileSys.h"
#include "platform/OutputFolder.h"
#include "zip/AbCharset.h"

namespace {

// Field offsets and widths of the 512-byte header.
constexpr std::size_t kName = 0, kNameWidth = 100;
constexpr std::size_t kMode = 100, kUid = 108, kGid = 116, kNumberWidth = 8;
constexpr std::size_t kSize = 124, kMTime = 136, kLongNumberWidth = 12;
constexpr std::size_t kChecksum = 148;
constexpr std::size_t kTypeFlag = 156;
constexpr std::size_t kLinkName = 157;
constexpr std::size_t kMagic = 257, kVersion = 263;
constexpr std::size_t kUserName = 265, kGroupName = 297, kOwnerWidth = 32;
constexpr std::size_t kDevMajor = 329, kDevMinor = 337;
constexpr std::size_t kPrefix = 345, kPrefixWidth = 155;
// star's extended ustar keeps times after a shorter prefix and marks it with "tar" at the end.
constexpr std::size_t kStarPrefixWidth = 131, kStarMark = 508;

// Extension data held in memory for one header. Real long names and PAX records are a few
// hundred bytes; a size beyond this comes from a damaged or hostile header, and reading it all
// into memory would let any header claim gigabytes.
constexpr std::int64_t kMaxExtensionData = 1 << 20;
// All the blocks before one entry's data: a few extension headers of real names and records. A
// compressed tar is read forwards with only the last few MiB at hand, and the headers of an
// entry are read twice: more than this would send the decoding back to the start of the file
// for every such entry.
constexpr std::int64_t kMaxItemHeaders = 2 << 20;

bool IsExtension(char flag)
{
    return flag == 'L' || flag == 'K' || flag == 'x' || flag == 'g' || flag == 'X';
}

// Extended headers whose records are read: PAX per-file and Solaris (the same record syntax).
bool HasPaxRecords(char flag)
{
    return flag == 'x' || flag == 'X';
}

// Whether the data blocks after a main header of this type belong to the entry.
bool CarriesData(char flag)
{
    switch (flag) {
    case '\0':
    case '0':
    case '7':
    case 'D':
    case 'M':
    case 'S':
    case 'V': return true;
    default: return false;
    }
}

TAbTarItemKind KindOf(char flag)
{
    switch (flag) {
    case '\0':
    case '0':
    case '1':
    case '2':
    case '5': return TarItemSupported;
    case '3':
    case '4':
    case '6':
    case '7':
    case 'D':
    case 'M':
    case 'S':
    case 'V': return TarItemLimited;
    default: return TarItemUnsupported;
    }
}

// Text up to the first zero byte, at most Width bytes.
std::string FieldText(const TAbTarHeaderBlock& h, std::size_t Offset, std::size_t Width)
{
    const auto* p = reinterpret_cast<const char*>(h.data() + Offset);
    return std::string(p, strnlen(p, Width));
}

bool MagicIs(const TAbTarHeaderBlock& h, const char* Magic, std::size_t Width)
{
    return std::memcmp(h.data() + kMagic, Magic, Width) == 0;
}

std::int64_t HeaderSize(const TAbTarHeaderBlock& h)
{
    return ParseOctal(h.data() + kSize, kLongNumberWidth);
}

// Blocks of data after a header. A negative size counts as none. Never overflows: a size near
// the largest number gives its count of blocks, which the callers then find too large.
std::int64_t DataBlocks(std::int64_t Size)
{
    return Size <= 0 ? 0 : Size / AbTarBlockSize + (Size % AbTarBlockSize != 0 ? 1 : 0);
}

// A + Blocks * 512, false when it does not fit in 64 bits. Sizes are read from the archive: a
// header may claim up to 2^63 - 1 bytes, and a sum that wrapped would send the walk backwards.
bool OffsetAfter(std::int64_t A, std::int64_t Blocks, std::int64_t& Result)
{
    std::int64_t bytes = 0;
    return Blocks >= 0 && !__builtin_mul_overflow(Blocks, AbTarBlockSize, &bytes) &&
           !__builtin_add_overflow(A, bytes, &Result);
}

bool IsZeroBlock(const TAbTarHeaderBlock& Block)
{
    return std::all_of(Block.begin(), Block.end(), [](std::uint8_t b) { return b == 0; });
}

// Old GNU sparse headers: a flag in the main header says that a block of further map entries
// follows, and each such block ends with the same flag for the next.
constexpr std::size_t kSparseExtended = 482, kSparseBlockExtended = 504;

// Moves over the map blocks after an old GNU sparse header (the stream stands after the main
// header); answers their number.
std::int32_t SkipSparseBlocks(TStream& Stream)
{
    std::int32_t n = 0;
    TAbTarHeaderBlock block;
    do {
        Stream.ReadBuffer(block.data(), AbTarBlockSize);
        ++n;
    } while (block[kSparseBlockExtended] != 0);
    return n;
}

// Reads exactly one block.
void ReadBlock(TStream& Stream, TAbTarHeaderBlock& Block)
{
    Stream.ReadBuffer(Block.data(), AbTarBlockSize);
}

// Reads an extension header's data, at most what a header may claim (EAbTarBadOp beyond).
std::string ReadExtensionData(TStream& Stream, std::int64_t Size)
{
    if (Size > kMaxExtensionData)
        throw EAbTarBadOp();
    const std::int64_t blocks = DataBlocks(Size);
    std::string data(static_cast<std::size_t>(blocks * AbTarBlockSize), '\0');
    Stream.ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    data.resize(static_cast<std::size_t>(std::max<std::int64_t>(Size, 0)));
    return data;
}

// A decimal number that fills the whole text (an optional minus sign first); false otherwise or
// on overflow. Fractions of a second ("1700000000.5") keep their whole seconds.
bool ParseDecimal(const std::string& Text, std::int64_t& Value)
{
    std::size_t i = 0;
    const bool negative = !Text.empty() && Text[0] == '-';
    if (negative)
        ++i;
    const std::size_t digits = i;
    std::int64_t v = 0;
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9') {
        if (v > (INT64_MAX - 9) / 10)
            return false;
        v = v * 10 + (Text[i] - '0');
        ++i;
    }
    if (i == digits)
        return false;
    if (i < Text.size() && Text[i] != '.')
        return false;
    Value = negative ? -v : v;
    return true;
}

}  // namespace

std::int64_t RoundUpTo512(std::int64_t N)
{
    return (N + 511) & ~std::int64_t{511};
}

bool ParseTarNumber(const std::uint8_t* Field, std::size_t Width, std::int64_t& Value)
{
    Value = 0;
    if (Width > 0 && (Field[0] & 0x80) != 0) {
        // Binary: the bits after the first one, big-endian, in two's complement (the next bit is
        // the sign).
        const bool negative = (Field[0] & 0x40) != 0;
        std::int64_t v = negative ? static_cast<std::int8_t>(Field[0] | 0x80) : Field[0] & 0x7F;
        for (std::size_t i = 1; i < Width; ++i) {
            if (v > (INT64_MAX >> 8) || v < (INT64_MIN >> 8))
                return false;
            v = v * 256 + Field[i];
        }
        Value = v;
        return true;
    }
    std::size_t i = 0;
    while (i < Width && Field[i] == ' ')
        ++i;
    std::int64_t v = 0;
    for (; i < Width && Field[i] >= '0' && Field[i] <= '7'; ++i) {
        // A 12-byte field holds at most 36 bits; wider garbage must not overflow.
        if (v > (INT64_MAX >> 3))
            return false;
        v = v * 8 + (Field[i] - '0');
    }
    Value = v;
    return true;
}

std::int64_t ParseOctal(const std::uint8_t* Field, std::size_t Width)
{
    std::int64_t v = 0;
    return ParseTarNumber(Field, Width, v) ? v : 0;
}

void TAbPaxRecords::Parse(const std::string& Data)
{
    std::size_t at = 0;
    while (at < Data.size()) {
        // "<length> <key>=<value>\n", the length counting the whole record.
        std::size_t space = at;
        std::int64_t length = 0;
        while (space < Data.size() && Data[space] >= '0' && Data[space] <= '9' &&
               length < static_cast<std::int64_t>(Data.size())) {
            length = length * 10 + (Data[space] - '0');
            ++space;
        }
        if (space == at || space >= Data.size() || Data[space] != ' ' || length <= 0 ||
            length > static_cast<std::int64_t>(Data.size() - at)) {
            Malformed = true;
            return;
        }
        const std::size_t end = at + static_cast<std::size_t>(length);
        if (Data[end - 1] != '\n') {
            Malformed = true;
            return;
        }
        const std::string record = Data.substr(space + 1, end - 1 - (space + 1));
        at = end;
        const std::size_t eq = record.find('=');
        if (eq == std::string::npos) {
            Malformed = true;
            return;
        }
        const std::string key = record.substr(0, eq);
        const std::string value = record.substr(eq + 1);
        std::int64_t number = 0;
        // An empty value takes the record back: the header's own field counts again.
        if (value.empty()) {
            if (key == "path" || key == "GNU.sparse.name")
                HasPath = false;
            else if (key == "linkpath")
                HasLinkPath = false;
            else if (key == "size")
                HasSize = false;
            else if (key == "mtime")
                HasMTime = false;
        } else if (key == "path" || key == "GNU.sparse.name") {
            HasPath = true;
            Path = value;
        } else if (key == "linkpath") {
            HasLinkPath = true;
            LinkPath = value;
        } else if (key == "size") {
            if (!ParseDecimal(value, number) || number < 0) {
                Malformed = true;
                return;
            }
            HasSize = true;
            Size = number;
        } else if (key == "mtime") {
            if (!ParseDecimal(value, number)) {
                Malformed = true;
                return;
            }
            HasMTime = true;
            MTime = number;
        }
        if (key.rfind("GNU.sparse.", 0) == 0)
            GnuSparse = true;
    }
}

// ---------------------------------------------------------------------------------------------
// TAbTarItem

TAbTarItem::TAbTarItem()
{
    FHeaders.emplace_back();
    FHeaders.back().fill(0);
    FBlockKinds.push_back(TarBlockMain);
}

std::uint16_t TAbTarItem::LastModFileDate() const
{
    return static_cast<std::uint16_t>(AbDateTimeToDosDateTime(LastModTimeAsDateTime()) >> 16);
}

std::uint16_t TAbTarItem::LastModFileTime() const
{
    return static_cast<std::uint16_t>(AbDateTimeToDosDateTime(LastModTimeAsDateTime()) & 0xFFFF);
}

std::uint32_t TAbTarItem::NativeFileAttributes() const
{
    std::uint32_t attrs = AbUnixModeToAttr(FMode);
    // A folder is one by its type flag, whatever its mode bits say.
    if (IsDirectory())
        attrs |= faDirectory;
    return attrs;
}

TDateTime TAbTarItem::LastModTimeAsDateTime() const
{
    return AbUnixTimeToLocalDateTime(FMTime);
}

std::optional<std::uint32_t> TAbTarItem::UnixFileMode() const
{
    // The type comes from the type flag; a hard link shows as the file it names.
    std::uint32_t type = 0100000;
    if (IsDirectory())
        type = 0040000;
    else if (FTypeFlag == '2')
        type = 0120000;
    return type | (FMode & 07777);
}

std::string TAbTarItem::LinkTarget() const
{
    return FTypeFlag == '1' || FTypeFlag == '2' ? FLinkName : std::string();
}

std::string TAbTarItem::UnreadType() const
{
    if (FGnuSparse)
        return "a GNU sparse file";
    if (FItemKind != TarItemUnsupported)
        return {};
    const auto flag = static_cast<unsigned char>(FTypeFlag);
    char buf[48];
    std::snprintf(buf, sizeof buf,
                  flag >= 0x20 && flag < 0x7F ? "an entry of type '%c'" : "an entry of type 0x%02x",
                  flag);
    return buf;
}

std::int64_t TAbTarItem::DataSize() const
{
    return CarriesData(FTypeFlag) ? std::max<std::int64_t>(FSize, 0) : 0;
}

std::int64_t TAbTarItem::SkipSize() const
{
    // An unknown type is read as a file would be: its data follows as its size says.
    return CarriesData(FTypeFlag) || KindOf(FTypeFlag) == TarItemUnsupported
               ? std::max<std::int64_t>(FSize, 0)
               : 0;
}

void TAbTarItem::SetDamage(const std::string& Reason, bool EndsWalk)
{
    // A damage that ends the walk wins over one that does not (an empty name with a size that
    // runs past any archive must not let the walk go on): the walk depends on it.
    if (!FDamage.empty() && (FDamageEndsWalk || !EndsWalk))
        return;
    FDamage = Reason;
    FDamageEndsWalk = EndsWalk;
}

void TAbTarItem::ReadItemHeaders(TStream& Stream)
{
    FHeaders.clear();
    FBlockKinds.clear();
    FMainIndex = 0;
    FGnuSparse = false;
    FDamage.clear();
    FDamageEndsWalk = false;
    const std::int64_t start = Stream.Position();
    // The first block must be there (a short read raises EReadError); a stream that ends after
    // it, inside the entry's headers, leaves an entry that says so.
    const auto next = [&](TAbTarHeaderBlock& block) {
        if (FHeaders.empty()) {
            ReadBlock(Stream, block);
            return true;
        }
        return Stream.Read(block.data(), AbTarBlockSize) == AbTarBlockSize;
    };
    bool cut = false;
    bool mainRead = false;
    // Whether Bytes more would make the headers too long, which then damages the entry.
    const auto tooLong = [&](std::int64_t Bytes) {
        if (static_cast<std::int64_t>(FHeaders.size()) * AbTarBlockSize + Bytes <= kMaxItemHeaders)
            return false;
        SetDamage("its headers take more than " + std::to_string(kMaxItemHeaders >> 20) + " MiB",
                  true);
        return true;
    };
    TAbTarHeaderBlock block;
    while (!cut && !mainRead && next(block)) {
        FHeaders.push_back(block);
        const char flag = static_cast<char>(block[kTypeFlag]);
        if (!IsExtension(flag)) {
            mainRead = true;
            FMainIndex = FHeaders.size() - 1;
            FTypeFlag = flag;
            FItemKind = KindOf(flag);
            FBlockKinds.push_back(FItemKind == TarItemUnsupported ? TarBlockUnsupportedMain
                                                                  : TarBlockMain);
            if (FItemKind == TarItemSupported && FReadOnly)
                FItemKind = TarItemLimited;
            // The map blocks of an old GNU sparse file belong to its headers.
            bool more = flag == 'S' && block[kSparseExtended] != 0;
            while (more && !cut) {
                if (tooLong(AbTarBlockSize))
                    break;
                cut = !next(block);
                if (!cut) {
                    FHeaders.push_back(block);
                    FBlockKinds.push_back(TarBlockExtensionData);
                    more = block[kSparseBlockExtended] != 0;
                }
            }
            break;
        }
        FBlockKinds.push_back(TarBlockExtension);
        if (flag == 'x' || flag == 'g' || flag == 'X') {
            FReadOnly = true;
            if ((flag == 'x' || flag == 'g') && MagicIs(block, "ustar\0", 6))
                FFormat = TarFormatPax;
        } else {
            FFormat = TarFormatOldGnu;
        }
        const std::int64_t size = HeaderSize(block);
        if (size > kMaxExtensionData) {
            SetDamage("its extended header claims " + std::to_string(size) + " bytes", true);
            break;
        }
        if (tooLong(DataBlocks(size) * AbTarBlockSize))
            break;
        for (std::int64_t i = 0; i < DataBlocks(size) && !cut; ++i) {
            cut = !next(block);
            if (!cut) {
                FHeaders.push_back(block);
                FBlockKinds.push_back(TarBlockExtensionData);
            }
        }
    }
    if (!mainRead && !Damaged())
        cut = true;
    if (cut)
        SetDamage("the archive ends inside its headers", true);
    if (!mainRead) {
        // Headers without their main header: listed under what they say, data none.
        FItemKind = TarItemLimited;
    }
    Stream.Seek(start, soBeginning);

    DecodeHeaderFields();
    if (FItemKind != TarItemUnsupported)
        DiskFileName = AbToBackslashes(FFileName);
    Action = aaNone;
    Tagged = false;
}

std::string TAbTarItem::ExtensionDataAt(std::size_t Index) const
{
    const std::int64_t size = std::max<std::int64_t>(HeaderSize(FHeaders[Index]), 0);
    std::string data;
    for (std::size_t j = Index + 1; j < FHeaders.size() && FBlockKinds[j] == TarBlockExtensionData;
         ++j)
        data.append(reinterpret_cast<const char*>(FHeaders[j].data()), AbTarBlockSize);
    if (static_cast<std::int64_t>(data.size()) > size)
        data.resize(static_cast<std::size_t>(size));
    return data;
}

bool TAbTarItem::ExtensionData(char Flag, std::string& Data) const
{
    for (std::size_t i = 0; i < FHeaders.size(); ++i)
        if (FBlockKinds[i] == TarBlockExtension && FHeaders[i][kTypeFlag] == Flag) {
            Data = ExtensionDataAt(i);
            return true;
        }
    return false;
}

void TAbTarItem::DetectHeaderFormat()
{
    if (FFormat != TarFormatUnknown)
        return;
    const TAbTarHeaderBlock& h = MainHeader();
    if (MagicIs(h, "ustar\0", 6))
        FFormat = TarFormatUstar;
    else if (MagicIs(h, "ustar  \0", 8))
        FFormat = TarFormatOldGnu;
    else
        FFormat = TarFormatV7;
}

void TAbTarItem::DecodeHeaderFields()
{
    DetectHeaderFormat();
    const TAbTarHeaderBlock& h = MainHeader();
    FMode = static_cast<std::uint32_t>(ParseOctal(h.data() + kMode, kNumberWidth));
    FUid = static_cast<std::int32_t>(ParseOctal(h.data() + kUid, kNumberWidth));
    FGid = static_cast<std::int32_t>(ParseOctal(h.data() + kGid, kNumberWidth));
    const bool sizeFits = ParseTarNumber(h.data() + kSize, kLongNumberWidth, FSize);
    FMTime = ParseOctal(h.data() + kMTime, kLongNumberWidth);
    FChecksumOk = HeadersChecksumOk();
    FTypeFlag = static_cast<char>(h[kTypeFlag]);
    FLinkName = LongLinkNameFromHeaders();
    FMagic = FieldText(h, kMagic, 6);
    FVersion = static_cast<std::uint32_t>(ParseOctal(h.data() + kVersion, 2));
    FUserName = FieldText(h, kUserName, kOwnerWidth);
    FGroupName = FieldText(h, kGroupName, kOwnerWidth);
    FDevMajor = static_cast<std::int32_t>(ParseOctal(h.data() + kDevMajor, kNumberWidth));
    FDevMinor = static_cast<std::int32_t>(ParseOctal(h.data() + kDevMinor, kNumberWidth));
    FFileName = LongNameFromHeaders();
    FGnuSparse = FTypeFlag == 'S';

    // Extended records come last and win: they say what the fixed fields could not hold. PAX
    // names are UTF-8 by definition. Of several extended headers before one entry the last
    // counts, as other readers take them.
    TAbPaxRecords pax;
    bool malformed = false;
    for (std::size_t i = 0; i < FHeaders.size(); ++i)
        if (FBlockKinds[i] == TarBlockExtension &&
            HasPaxRecords(static_cast<char>(FHeaders[i][kTypeFlag]))) {
            pax = TAbPaxRecords{};
            pax.Parse(ExtensionDataAt(i));
            malformed = malformed || pax.Malformed;
        }
    // Of a header that fails its checksum nothing can be trusted, its size least of all; a
    // malformed size or extended header says the same of where the next entry starts.
    if (!FChecksumOk)
        SetDamage("its checksum does not match", true);
    if (!sizeFits || FSize < 0)
        SetDamage("its size field holds no valid size", true);
    if (malformed)
        SetDamage("its extended header is malformed", true);
    if (pax.HasPath)
        FFileName = AnsiToUtf8Name(pax.Path);
    if (pax.HasLinkPath)
        FLinkName = AnsiToUtf8Name(pax.LinkPath);
    if (pax.HasSize)
        FSize = pax.Size;
    if (pax.HasMTime)
        FMTime = pax.MTime;
    FGnuSparse = FGnuSparse || pax.GnuSparse;
    // A zero block ends the archive; a header with content but no name is no end, and no file.
    if (pax.HasSize && pax.Size < 0)
        SetDamage("its size field holds no valid size", true);
    if (FFileName.empty())
        SetDamage("its name is empty", false);
}

std::string TAbTarItem::LongNameFromHeaders() const
{
    std::string name;
    std::string data;
    if (ExtensionData('L', data)) {
        // The data ends with a zero byte, which the size counts.
        if (!data.empty())
            data.pop_back();
        name = data;
    } else {
        const TAbTarHeaderBlock& h = MainHeader();
        name = FieldText(h, kName, kNameWidth);
        if (MagicIs(h, "ustar\0", 6) && h[kPrefix] != 0) {
            const bool star = std::memcmp(h.data() + kStarMark, "tar\0", 4) == 0;
            name = FieldText(h, kPrefix, star ? kStarPrefixWidth : kPrefixWidth) + "/" + name;
        }
    }
    return DecodeStoredName(name);
}

std::string TAbTarItem::LongLinkNameFromHeaders() const
{
    std::string data;
    if (ExtensionData('K', data)) {
        if (!data.empty())
            data.pop_back();
        return DecodeStoredName(data);
    }
    return DecodeStoredName(FieldText(MainHeader(), kLinkName, kNameWidth));
}

bool TAbTarItem::HeadersChecksumOk() const
{
    // Every header is summed, the main header of a type not read included: that sum is what
    // tells a tar header from other bytes, whatever the type says.
    for (std::size_t i = 0; i < FHeaders.size(); ++i) {
        if (FBlockKinds[i] == TarBlockExtensionData)
            continue;
        const TAbTarHeaderBlock& h = FHeaders[i];
        std::uint32_t sum = 0;
        for (std::size_t j = 0; j < h.size(); ++j)
            sum += (j >= kChecksum && j < kChecksum + 8) ? ' ' : h[j];
        if (ParseOctal(h.data() + kChecksum, 8) != sum)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// TAbTarStreamHelper

bool TAbTarStreamHelper::FindItem()
{
    FDataSize = 0;
    FBlockCount = 0;
    std::int64_t paxSize = -1;
    const std::int64_t start = FStream->Position();
    std::int64_t at = start;
    while (FStream->Read(FHeader.data(), AbTarBlockSize) == AbTarBlockSize &&
           !IsZeroBlock(FHeader)) {
        const char flag = static_cast<char>(FHeader[kTypeFlag]);
        const std::int64_t size = HeaderSize(FHeader);
        if (IsExtension(flag)) {
            if (HasPaxRecords(flag) && size > 0 && size <= kMaxExtensionData) {
                // The size record replaces the size field of the item's main header.
                TAbPaxRecords pax;
                pax.Parse(ReadExtensionData(*FStream, size));
                paxSize = pax.HasSize ? pax.Size : -1;
            }
            const std::int64_t blocks = DataBlocks(size);
            if (!OffsetAfter(at, blocks + 1, at) || blocks >= INT32_MAX - FBlockCount)
                return false;
            FStream->Seek(at, soBeginning);
            FBlockCount += static_cast<std::int32_t>(blocks) + 1;
            continue;
        }
        // An unknown type is read as a file would be: its data follows as its size says.
        if (CarriesData(flag) || KindOf(flag) == TarItemUnsupported)
            FDataSize = paxSize >= 0 ? paxSize : std::max<std::int64_t>(size, 0);
        ++FBlockCount;
        // An old GNU sparse file keeps the rest of its map in extension blocks before the data.
        if (flag == 'S' && FHeader[kSparseExtended] != 0)
            FBlockCount += SkipSparseBlocks(*FStream);
        FStream->Seek(start, soBeginning);
        return true;
    }
    return false;
}

bool TAbTarStreamHelper::FirstItem()
{
    FStream->Seek(0, soBeginning);
    return FindItem();
}

bool TAbTarStreamHelper::NextItem()
{
    std::int64_t next = 0;
    if (!OffsetAfter(FStream->Position(), DataBlocks(FDataSize) + FBlockCount, next))
        return false;
    FStream->Seek(next, soBeginning);
    return FindItem();
}

bool TAbTarStreamHelper::GoToItem(int Index)
{
    bool found = FirstItem();
    for (int i = 1; i < Index && found; ++i)
        found = NextItem();
    return found;
}

std::int32_t TAbTarStreamHelper::ItemCount()
{
    std::int32_t n = 0;
    for (bool found = FirstItem(); found; found = NextItem())
        ++n;
    return n;
}

void TAbTarStreamHelper::CopyItemData(TStream* Target)
{
    if (FDataSize == 0)
        return;
    Target->CopyFrom(*FStream, FDataSize);
    FStream->Seek(-(AbTarBlockSize * FBlockCount + FDataSize), soCurrent);
}

void TAbTarStreamHelper::WriteItem(TStream*)
{
    throw EAbTarBadOp();
}

void TAbTarStreamHelper::WriteTail()
{
    throw EAbTarBadOp();
}

// ---------------------------------------------------------------------------------------------
// Detection

TAbArchiveKind DetectTarArchive(TStream& Stream)
{
    const std::int64_t start = Stream.Position();
    TAbArchiveKind kind = akUnknown;
    try {
        // The checksum and the header's layout say that this is tar, whatever the entry's type:
        // an entry of a type not read is named and left out, also when it comes first.
        TAbTarItem item;
        item.ReadItemHeaders(Stream);
        if (item.ChecksumOk())
            kind = akTar;
    } catch (const EReadError&) {
        kind = akUnknown;
    } catch (...) {
        Stream.Seek(start, soBeginning);
        throw;
    }
    Stream.Seek(start, soBeginning);
    return kind;
}

// ---------------------------------------------------------------------------------------------
// TAbTarArchive

TAbTarArchive::TAbTarArchive(const std::string& FileName, std::uint16_t Mode)
    : TAbArchive(FileName, Mode)
{}

TAbTarArchive::TAbTarArchive(TStream* AStream, const std::string& AArchiveName)
    : TAbArchive(AStream, AArchiveName)
{}

TAbArchiveItem* TAbTarArchive::CreateItem(const std::string&)
{
    throw EAbTarBadOp();
}

void TAbTarArchive::SaveArchive()
{
    throw EAbTarBadOp();
}

void TAbTarArchive::WalkProgress(std::int64_t At)
{
    bool abort = false;
    if (At < 0) {
        DoArchiveProgress(100, abort);
        return;
    }
    if (FWalkSize < 0)
        FWalkSize = Stream->Size();
    DoArchiveProgress(static_cast<std::uint8_t>(AbPercentage(At, FWalkSize)), abort);
    if (abort) {
        Status = stInvalid;
        throw EAbUserAbort();
    }
}

void TAbTarArchive::LoadArchive()
{
    FFormat = TarFormatV7;
    FReadOnly = false;
    FWalkEnd = -1;
    FWalkSize = -1;
    FPassAbort = false;
    FWalkFailure = nullptr;
    HandItemsWhileLoading();
    bool found = false;
    std::int64_t at = 0;
    // The walk goes forwards only, and never asks for the stream's size: a compressed tar is
    // decoded as it is walked.
    TAbTarItem* listed = nullptr;
    try {
        for (;;) {
            // A zero block, or the end of the stream on a block boundary, ends the archive.
            Stream->Seek(at, soBeginning);
            TAbTarHeaderBlock block;
            const std::int64_t got = Stream->Read(block.data(), AbTarBlockSize);
            if (got < AbTarBlockSize)
                FWalkEnd = Stream->Size();
            if (got <= 0 || IsZeroBlock(block))
                break;
            auto item = std::make_unique<TAbTarItem>();
            item->HeaderStart = at;
            if (got < AbTarBlockSize) {
                // A stream without one whole header holds no tar archive at all.
                if (!found || std::all_of(block.begin(), block.begin() + got,
                                          [](std::uint8_t b) { return b == 0; }))
                    break;
                item->SetDamage("the archive ends inside its header", true);
            } else {
                Stream->Seek(at, soBeginning);
                item->ReadItemHeaders(*Stream);
            }
            if (!found) {
                found = true;
                FFormat = TarFormatUnknown;
            }
            // Where the next entry starts, checked: a size near the largest number must not wrap
            // the walk back to an earlier header.
            std::int64_t next = 0;
            if (!item->DamageEndsWalk() &&
                !OffsetAfter(at, item->BlockCount() + DataBlocks(item->SkipSize()), next))
                item->SetDamage("its size runs past the end of any archive", true);
            const bool last = item->DamageEndsWalk();
            if (item->ReadOnly())
                FReadOnly = true;
            // A damaged header is listed whatever its type says: its type is as doubtful as the
            // rest, and the damage must show.
            listed = nullptr;
            int index = -1;
            if (item->ItemKind() != TarItemUnsupported || item->Damaged()) {
                FFormat = std::max(FFormat, item->Format());
                listed = item.get();
                index = ItemList->Add(item.release());
            } else if (OnConfirmProcessItem) {
                bool confirm = true;
                OnConfirmProcessItem(this, item.get(), ptFoundUnhandled, confirm);
            }
            WalkProgress(at);
            // The stream stands before the item's data, which the walk passes over next.
            if (index >= 0)
                ItemLoaded(index);
            if (last)
                break;
            at = next;
        }
    } catch (const std::exception&) {
        if (FPassAbort)
            throw;
        // The content could not be read on from some point: the item whose data holds it keeps
        // the failure, and the walk ends there as at the end of the stream.
        std::int64_t failedAt = 0;
        std::exception_ptr failure = WalkStreamFailure(failedAt);
        if (!failure)
            throw EAbTarBadOp();
        if (listed &&
            listed->HeaderStart + AbTarBlockSize * listed->BlockCount() + listed->DataSize() >
                failedAt)
            listed->DataFailure = failure;
        else
            FWalkFailure = failure;
    }
    for (TAbArchiveItem* p : ItemList->Items) {
        auto* item = static_cast<TAbTarItem*>(p);
        item->SetFormat(FFormat);
        item->SetReadOnly(FReadOnly);
    }
    WalkProgress(-1);
    IsDirty = false;
}

void TAbTarArchive::CheckWalkedItem(const TAbTarItem& Item) const
{
    if (Item.Damaged())
        throw EAbTarDamaged(Item.Damage());
    if (Item.DataFailure)
        std::rethrow_exception(Item.DataFailure);
    // The headers alone do not show a file cut short inside this item's data. The sum fits: the
    // load found the item's end.
    if (FWalkEnd >= 0 &&
        Item.HeaderStart + AbTarBlockSize * Item.BlockCount() + Item.DataSize() > FWalkEnd)
        throw EReadError();
}

TAbTarItem& TAbTarArchive::ExtractableItem(int Index)
{
    if (Index < 0 || Index >= Count())
        throw EListError(Index);
    auto& item = static_cast<TAbTarItem&>(*ItemList->Get(Index));
    if (item.Damaged())
        throw EAbTarDamaged(item.Damage());
    // A sparse file's data is a map of holes and pieces; written as it stands it would be a
    // file of the wrong contents.
    if (item.ItemKind() == TarItemUnsupported || item.IsGnuSparse())
        throw EAbTarBadOp();
    return item;
}

void TAbTarArchive::DoConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                         bool& Confirm)
{
    TAbArchive::DoConfirmProcessItem(Item, ProcessType, Confirm);
    const auto* item = dynamic_cast<const TAbTarItem*>(Item);
    if (!Confirm || ProcessType != ptExtract || !item || !item->Damaged())
        return;
    Confirm = false;
    try {
        throw EAbTarDamaged(item->Damage());
    } catch (const EAbTarDamaged& e) {
        const TAbErrorInfo info = AbClassifyException(e);
        DoProcessItemFailure(Item, ptExtract, info.ErrorClass, info.ErrorCode);
    }
}

void TAbTarArchive::CopyItemData(TAbTarItem& Item, TStream& Target)
{
    std::int64_t left = Item.DataSize();
    Stream->Seek(Item.HeaderStart + AbTarBlockSize * Item.BlockCount(), soBeginning);
    if (left == 0)
        return;
    const std::int64_t total = left;
    // Large pieces: a file stream reads them straight into the buffer, past its own.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 18)));
    std::uint8_t last = 0;
    while (left > 0) {
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size()));
        Stream->ReadBuffer(buf.data(), n);
        Target.WriteBuffer(buf.data(), n);
        left -= n;
        const auto percent = static_cast<std::uint8_t>(AbPercentage(total - left, total));
        if (percent != last || left == 0) {
            last = percent;
            bool abort = false;
            if (OnProgress)
                OnProgress(percent, abort);
            if (abort)
                throw EAbUserAbort();
        }
    }
}

void TAbTarArchive::ExtractItemToStreamAt(int Index, TStream* AStream)
{
    TAbTarItem& item = ExtractableItem(Index);
    if (AStream == nullptr)
        throw EAbBadStream();
    CopyItemData(item, *AStream);
}

void TAbTarArchive::ExtractItemAt(int Index, const std::string& NewName)
{
    TAbTarItem& item = ExtractableItem(Index);
    if (item.IsDirectory()) {
        AbCreateFolderTree(NewName);
        SetFileUnixTime(NewName, item.MTime(), 0);
        // A folder keeps its owner's rights, or the items below it could not be written.
        AbSetFileUnixMode(NewName, item.Mode() | 0700);
        return;
    }
    if (item.TypeFlag() == '2') {
        WriteSymbolicLink(NewName, item.LinkName());
        SetFileUnixTime(NewName, item.MTime(), 0);
        return;
    }
    // A second name of a file written before: it shares that file's data, times and mode.
    if (item.TypeFlag() == '1') {
        WriteHardLink(NewName, item.LinkName());
        return;
    }
    // Devices and FIFOs become plain files with the entry's data (none).
    AbWriteItemFile(
        *this, NewName, [&](TFileStream& file) { CopyItemData(item, file); },
        [&](TFileStream& file) {
            SetFileUnixTime(file, item.MTime(), 0);
            // The stored permissions, never the set-user-ID, set-group-ID or sticky bits.
            SetFileMode(file, item.Mode());
        });
}

void TAbTarArchive::StampFolderAt(int Index, const std::string& Name)
{
    SetFileUnixTime(Name, static_cast<TAbTarItem&>(*ItemList->Get(Index)).MTime(), 0);
}

void TAbTarArchive::TestItemAt(int Index)
{
    if (Index < 0 || Index >= Count())
        throw EListError(Index);
    auto& item = static_cast<TAbTarItem&>(*ItemList->Get(Index));
    if (item.Damaged())
        throw EAbTarDamaged(item.Damage());
    // The header is read again: the file may have changed since it was loaded.
    if (!ReadOnce) {
        Stream->Seek(item.HeaderStart, soBeginning);
        if (DetectTarArchive(*Stream) != akTar)
            throw EAbTarInvalid();
    }
    CheckWalkedItem(item);
}

// ---------------------------------------------------------------------------------------------
// TAbCompressedTarArchive

TAbCompressedTarArchive::TAbCompressedTarArchive(const std::string& FileName, std::uint16_t Mode)
    : TAbTarArchive(FileName, Mode), FCompressedStream(Stream),
      FOtherList(std::make_unique<TAbArchiveList>(true))
{}

TAbCompressedTarArchive::TAbCompressedTarArchive(TStream* AStream, const std::string& AArchiveName)
    : TAbTarArchive(AStream, AArchiveName), FCompressedStream(Stream),
      FOtherList(std::make_unique<TAbArchiveList>(true))
{}

TAbCompressedTarArchive::~TAbCompressedTarArchive()
{
    // Its worker reads the compressed stream.
    FTarStream.reset();
    SwitchToCompressedView();
}

void TAbCompressedTarArchive::SetTarAutoHandle(bool Value)
{
    FTarAutoHandle = Value;
    if (Value)
        SwitchToTarView();
    else
        SwitchToCompressedView();
}

void TAbCompressedTarArchive::SwitchToTarView()
{
    if (FView == 1)
        return;
    if (!FTarStream)
        FTarStream =
            std::make_unique<TAbDecodingStream>([this](TStream& Sink, std::atomic<int>& Percent) {
                // On the worker thread: the events belong to the reader's thread, so the
                // progress goes through Percent alone.
                DecodeItem(Sink, [&Percent](std::uint8_t p, bool&) {
                    Percent = std::max<int>(Percent, p);
                });
            });
    if (std::unique_ptr<TStream> owned = SetBorrowedStream(FTarStream.get()))
        FParkedStream = std::move(owned);
    std::swap(ItemList, FOtherList);
    FView = 1;
}

void TAbCompressedTarArchive::SwitchToCompressedView()
{
    if (FView == 0)
        return;
    // The compressed stream is the reader's again: the decoding stops and starts over when the
    // tar view is read next.
    FTarStream.reset();
    if (FParkedStream)
        SetOwnedStream(std::move(FParkedStream));
    else
        SetBorrowedStream(FCompressedStream);
    std::swap(ItemList, FOtherList);
    FView = 0;
}

TAbArchiveItem* TAbCompressedTarArchive::CreateItem(const std::string&)
{
    throw EAbTarBadOp();
}

void TAbCompressedTarArchive::SaveArchive()
{
    throw EAbTarBadOp();
}

void TAbCompressedTarArchive::ExtractItemToStreamAt(int Index, TStream* AStream)
{
    if (TarHandled()) {
        SwitchToTarView();
        TAbTarArchive::ExtractItemToStreamAt(Index, AStream);
        return;
    }
    // The one item, whatever the index.
    SwitchToCompressedView();
    if (AStream == nullptr)
        throw EAbBadStream();
    DecodeItem(*AStream, OnProgress);
}

void TAbCompressedTarArchive::ExtractItemAt(int Index, const std::string& NewName)
{
    if (TarHandled()) {
        SwitchToTarView();
        TAbTarArchive::ExtractItemAt(Index, NewName);
        return;
    }
    SwitchToCompressedView();
    AbWriteItemFile(
        *this, NewName, [&](TFileStream& file) { DecodeItem(file, OnProgress); },
        [&](TFileStream& file) { StampItem(file); });
}

void TAbCompressedTarArchive::TestItemAt(int Index)
{
    if (TarHandled()) {
        SwitchToTarView();
        if (Index < 0 || Index >= Count())
            throw EListError(Index);
        // The load decoded every byte up to the end of the content and checked it as the format
        // allows: its verdict on the item stands, and the test costs no second decoding.
        CheckWalkedItem(static_cast<TAbTarItem&>(*ItemList->Get(Index)));
        return;
    }
    SwitchToCompressedView();
    TestItem();
}

void TAbCompressedTarArchive::WalkProgress(std::int64_t At)
{
    const auto percent = static_cast<std::uint8_t>(At < 0 ? 100 : FTarStream->Percent());
    bool abort = false;
    if (OnProgress && percent > FLastPercent) {
        FLastPercent = percent;
        OnProgress(percent, abort);
    }
    if (abort) {
        FPassAbort = true;
        throw EAbUserAbort();
    }
    DoArchiveProgress(percent, abort);
    if (abort && At >= 0) {
        Status = stInvalid;
        throw EAbUserAbort();
    }
}

std::exception_ptr TAbCompressedTarArchive::WalkStreamFailure(std::int64_t& At) const
{
    At = FTarStream->FailureOffset();
    return FTarStream->Failure();
}

void TAbCompressedTarArchive::LoadTarView()
{
    SwitchToTarView();
    ItemList->Clear();
    FLastPercent = 0;
    TAbTarArchive::LoadArchive();
    std::exception_ptr failure = FWalkFailure;
    // A failure kept by an item ended the walk: there is nothing after it to decode.
    if (!failure && !FTarStream->Failure()) {
        // The end of the tar is not the end of the file: what follows is decoded too, so that
        // a damaged trailer or bytes that are no member are seen, as gzip and bzip2 see them.
        try {
            FTarStream->Size();
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            const TAbErrorInfo info = AbClassifyException(e);
            DoProcessItemFailure(nullptr, ptExtract, info.ErrorClass, info.ErrorCode);
        }
    }
}
