#include "decompress/AbDfHufD.h"

#include <algorithm>
#include <memory>

#include "decompress/AbDfBase.h"
#include "platform/SysUtils.h"

namespace {

constexpr int kMaxBits = 15;
constexpr std::uint32_t kUnused = 0xFFFFFFFFu;

// The low Length bits of Code in reverse order (Length 1..16).
std::uint32_t Reverse(std::uint32_t code, int length)
{
    std::uint32_t r = code;
    r = ((r & 0x5555u) << 1) | ((r >> 1) & 0x5555u);
    r = ((r & 0x3333u) << 2) | ((r >> 2) & 0x3333u);
    r = ((r & 0x0F0Fu) << 4) | ((r >> 4) & 0x0F0Fu);
    r = ((r & 0x00FFu) << 8) | ((r >> 8) & 0x00FFu);
    return r >> (16 - length);
}

// The first canonical code of each length; lengths above 15 never reach here.
void FirstCodes(const int (&counts)[kMaxBits + 1], int maxLen, std::uint32_t (&next)[kMaxBits + 2])
{
    std::uint32_t code = 0;
    for (int b = 1; b <= maxLen; ++b) {
        code = (code + static_cast<std::uint32_t>(b - 1 > 0 ? counts[b - 1] : 0)) << 1;
        next[b] = code;
    }
}

}  // namespace

// --- TAbDfDecodeHuffmanTree ---

TAbDfDecodeHuffmanTree::TAbDfDecodeHuffmanTree(int AlphabetSize, int MaxCodeLength,
                                               std::uint8_t Usage)
    : FAlphabetSize(AlphabetSize), FMaxCodeLen(MaxCodeLength), FUsage(Usage)
{
    AbAssert(AlphabetSize >= 2,
             "TAbDfDecodeHuffmanTree.Create: a huffman tree must be for at least two symbols");
    if (FUsage != AbHuffDecodeOnly)
        FEncodes.assign(static_cast<std::size_t>(AlphabetSize), 0);
}

void TAbDfDecodeHuffmanTree::Build(const std::uint8_t* CodeLengths, int StartInx, int Count,
                                   const std::uint8_t* ExtraBits, int ExtraOffset)
{
    int counts[kMaxBits + 1] = {};
    int maxLen = 0;
    for (int s = 0; s < Count; ++s) {
        const int len = CodeLengths[StartInx + s];
        if (len > FMaxCodeLen)
            AbAssertFailed(Format("TAbDfDecodeHuffmanTree.Build: a code length is greater than %d",
                                  FMaxCodeLen)
                               .c_str(),
                           __FILE__, __LINE__);
        ++counts[len];
        maxLen = std::max(maxLen, len);
    }
    FLookupBitLength = maxLen;

    const bool decodes = FUsage != AbHuffEncodeOnly;
    const std::uint32_t tableSize = 1u << maxLen;
    if (decodes) {
        FDecodes.assign(tableSize, kUnused);
        FLookupMask = ~(tableSize - 1);
    }

    std::uint32_t next[kMaxBits + 2] = {};
    FirstCodes(counts, FMaxCodeLen < kMaxBits ? FMaxCodeLen : kMaxBits, next);

    for (int s = 0; s < Count; ++s) {
        const int len = CodeLengths[StartInx + s];
        if (len == 0) {
            if (!FEncodes.empty() && s < FAlphabetSize)
                FEncodes[static_cast<std::size_t>(s)] = kUnused;
            continue;
        }
        const std::uint32_t extra = s >= ExtraOffset && ExtraBits ? ExtraBits[s - ExtraOffset] : 0;
        // Only the low bits of an over-subscribed code survive; it stays inside the table.
        const std::uint32_t rev = Reverse(next[len], len);
        if (decodes) {
            const std::uint32_t entry = static_cast<std::uint32_t>(s) |
                                        (static_cast<std::uint32_t>(len) << 16) | (extra << 24);
            for (std::uint32_t i = rev; i < tableSize; i += 1u << len)
                FDecodes[i] = entry;
        }
        if (!FEncodes.empty() && s < FAlphabetSize)
            FEncodes[static_cast<std::size_t>(s)] =
                rev | (static_cast<std::uint32_t>(len) << 16) | (extra << 24);
        ++next[len];
    }
}

std::uint32_t TAbDfDecodeHuffmanTree::Decode(std::uint32_t Index) const
{
    AbAssert((Index & FLookupMask) == 0,
             "TAbDfDecodeHuffmanTree.Decode: trying to decode too many bits, use LookupBitLength "
             "property");
    return FDecodes[Index];
}

std::uint32_t TAbDfDecodeHuffmanTree::Encode(int Symbol) const
{
    AbAssert(
        Symbol >= 0 && Symbol < FAlphabetSize,
        "TAbDfDecodeHuffmanTree.Encode: trying to encode a symbol that is not in the alphabet");
    const std::uint32_t e = FEncodes[static_cast<std::size_t>(Symbol)];
    AbAssert(e != kUnused,
             "TAbDfDecodeHuffmanTree.Encode: trying to encode a symbol that was not used");
    return e;
}

// --- Fixed trees ---

namespace {

struct FixedLengths {
    std::uint8_t litLen[288];
    std::uint8_t dist[32];
};

constexpr FixedLengths MakeFixedLengths()
{
    FixedLengths f{};
    for (int s = 0; s < 288; ++s)
        f.litLen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (int s = 0; s < 32; ++s)
        f.dist[s] = 5;
    return f;
}

constexpr FixedLengths kFixed = MakeFixedLengths();

std::unique_ptr<TAbDfDecodeHuffmanTree> MakeFixedTree(bool literal)
{
    auto tree = std::make_unique<TAbDfDecodeHuffmanTree>(literal ? 288 : 32, 15, AbHuffBoth);
    if (literal)
        tree->Build(kFixed.litLen, 0, 288, LengthExtraBits, 257);
    else
        tree->Build(kFixed.dist, 0, 32, DistanceExtraBits, 0);
    return tree;
}

// Owned here, freed at shut-down; the exported pointers below never change.
const std::unique_ptr<TAbDfDecodeHuffmanTree> gFixedLiteral = MakeFixedTree(true);
const std::unique_ptr<TAbDfDecodeHuffmanTree> gFixedDistance = MakeFixedTree(false);

}  // namespace

const TAbDfDecodeHuffmanTree* const FixedLiteralTree = gFixedLiteral.get();
const TAbDfDecodeHuffmanTree* const FixedDistanceTree = gFixedDistance.get();

// --- Two-level tables ---

namespace {

constexpr std::uint32_t Special(TAbDfSpecial what)
{
    return AbDfSpecialFlag | (static_cast<std::uint32_t>(what) << 16);
}

std::uint32_t Unreached(TAbDfTableKind kind)
{
    switch (kind) {
    case TAbDfTableKind::LitLen:
    case TAbDfTableKind::LitLen64: return Special(dfsBadLength);
    case TAbDfTableKind::Distance: return Special(dfsBadDistance);
    case TAbDfTableKind::Distance64: return Special(dfsBadDistance64);
    case TAbDfTableKind::CodeLength: break;
    }
    return Special(dfsBadCodeLength);
}

std::uint32_t EntryFor(TAbDfTableKind kind, int sym, int len)
{
    const auto L = static_cast<std::uint32_t>(len);
    auto value = [&](std::uint32_t v, std::uint32_t extra) { return (v << 16) | (extra << 8) | L; };
    switch (kind) {
    case TAbDfTableKind::LitLen:
    case TAbDfTableKind::LitLen64:
        if (sym < 256)
            return value(static_cast<std::uint32_t>(sym), 0) | AbDfLiteralFlag;
        if (sym == 256)
            return Special(dfsEndOfBlock) | L;
        if (sym > 285)
            return Special(dfsBadLength);
        if (sym == 285 && kind == TAbDfTableKind::LitLen)
            return value(258, 0);
        return value(LengthBase[sym - 257], LengthExtraBits[sym - 257]);
    case TAbDfTableKind::Distance:
        if (sym > 29)
            return Special(dfsBadDistance);
        return value(DistanceBase[sym], DistanceExtraBits[sym]);
    case TAbDfTableKind::Distance64: return value(DistanceBase[sym], DistanceExtraBits[sym]);
    case TAbDfTableKind::CodeLength: break;
    }
    return value(static_cast<std::uint32_t>(sym), 0);
}

// Primary table sizes. Literal/length: 12 bits resolve nearly every code in one lookup and
// leave room for two literals of up to 6 bits each (base64 text, for one), which is what pays
// for the larger table (measured against 11 bits without pairs: up to a quarter faster on
// literal runs, the same on match-heavy data).
unsigned PrimaryBitsFor(TAbDfTableKind kind)
{
    switch (kind) {
    case TAbDfTableKind::LitLen:
    case TAbDfTableKind::LitLen64: return 12;
    case TAbDfTableKind::Distance:
    case TAbDfTableKind::Distance64: return 8;
    case TAbDfTableKind::CodeLength: break;
    }
    return 7;
}

std::uint32_t SubtablePointer(std::size_t offset, unsigned subBits)
{
    return AbDfSubtableFlag | (static_cast<std::uint32_t>(offset) << 16) | (subBits << 8);
}

// Prefix-free codes. The primary table grows from one slot by doubling, shortest codes first:
// each copy repeats what is there under one more bit, and then the codes of the new length take
// their one slot each. With Pairs, so do the pairs of literals of that total length (in a
// prefix-free code the bits after the first code alone decide the second); they overwrite the
// first literal alone. Longer codes go to subtables.
void FillPrefixFree(TAbDfFastTable& Table, const std::uint8_t* Lengths, int Count,
                    TAbDfTableKind Kind, const int (&counts)[kMaxBits + 1],
                    const std::uint32_t (&firstCodes)[kMaxBits + 2], int maxLen, bool pairs,
                    std::uint32_t unreached)
{
    constexpr int kMaxSymbols = 288;
    AbAssert(Count <= kMaxSymbols, "AbDfBuildFastTable: too many symbols");
    // Symbols by code length, in symbol order within a length (so a length's literals come
    // first), with their codes bit-reversed for lookup.
    int start[kMaxBits + 2] = {};
    for (int b = 1; b <= kMaxBits; ++b)
        start[b + 1] = start[b] + counts[b];
    int literals[kMaxBits + 1] = {};
    int fill[kMaxBits + 2];
    std::copy(std::begin(start), std::end(start), fill);
    std::uint16_t order[kMaxSymbols];
    for (int s = 0; s < Count; ++s) {
        const int len = Lengths[s];
        if (len == 0)
            continue;
        order[fill[len]++] = static_cast<std::uint16_t>(s);
        literals[len] += s < 256;
    }
    std::uint32_t rev[kMaxSymbols];
    std::uint32_t firstPart[kMaxSymbols];   // a literal as the first of a pair
    std::uint32_t secondPart[kMaxSymbols];  // and as the second; the lengths add up
    for (int len = 1; len <= maxLen; ++len) {
        std::uint32_t code = firstCodes[len];
        for (int k = start[len]; k < start[len + 1]; ++k) {
            rev[k] = Reverse(code++, len);
            const auto L = static_cast<std::uint32_t>(len);
            firstPart[k] =
                (std::uint32_t{order[k]} << 16) | AbDfLiteralFlag | AbDfPairFlag | (L << 8) | L;
            secondPart[k] = (std::uint32_t{order[k]} << 24) | L;
        }
    }

    const unsigned primary = Table.PrimaryBits;
    auto& E = Table.Entries;
    E.resize(std::size_t{1} << primary);
    E[0] = unreached;
    for (unsigned len = 1; len <= primary; ++len) {
        const std::size_t half = std::size_t{1} << (len - 1);
        std::copy_n(E.begin(), half, E.begin() + static_cast<std::ptrdiff_t>(half));
        for (int k = start[len]; k < start[len + 1]; ++k)
            E[rev[k]] = EntryFor(Kind, order[k], static_cast<int>(len));
        if (!pairs)
            continue;
        for (unsigned la = 1; la < len; ++la) {
            const unsigned lb = len - la;
            for (int a = start[la]; a < start[la] + literals[la]; ++a)
                for (int b = start[lb]; b < start[lb] + literals[lb]; ++b)
                    E[rev[a] | (rev[b] << la)] = firstPart[a] + secondPart[b];
        }
    }

    const unsigned subBits = static_cast<unsigned>(maxLen) > primary ? maxLen - primary : 0;
    for (int len = static_cast<int>(primary) + 1; len <= maxLen; ++len) {
        for (int k = start[len]; k < start[len + 1]; ++k) {
            const std::uint32_t p = rev[k] & Table.PrimaryMask;
            if (!(E[p] & AbDfSubtableFlag)) {
                const std::size_t offset = E.size();
                E.resize(offset + (std::size_t{1} << subBits), unreached);
                E[p] = SubtablePointer(offset, subBits);
            }
            const std::size_t base = E[p] >> 16;
            const std::uint32_t entry = EntryFor(Kind, order[k], len);
            for (std::uint32_t i = rev[k] >> primary; i < (1u << subBits);
                 i += 1u << (len - primary))
                E[base + i] = entry;
        }
    }
}

}  // namespace

void AbDfBuildFastTable(TAbDfFastTable& Table, const std::uint8_t* Lengths, int Count,
                        TAbDfTableKind Kind)
{
    int counts[kMaxBits + 1] = {};
    int maxLen = 0;
    for (int s = 0; s < Count; ++s) {
        ++counts[Lengths[s]];
        maxLen = std::max<int>(maxLen, Lengths[s]);
    }
    // Kraft sum: more codes than a length can hold means an over-subscribed code.
    bool overSubscribed = false;
    for (int b = 1, room = 1; b <= kMaxBits; ++b) {
        room = (room << 1) - counts[b];
        if (room < 0) {
            overSubscribed = true;
            break;
        }
    }

    // Short codes keep the table small, except where pairs of literals need the full width.
    const bool pairs =
        !overSubscribed && (Kind == TAbDfTableKind::LitLen || Kind == TAbDfTableKind::LitLen64);
    const unsigned primary =
        pairs ? PrimaryBitsFor(Kind)
              : std::min<unsigned>(PrimaryBitsFor(Kind), static_cast<unsigned>(maxLen));
    const unsigned subBits =
        static_cast<unsigned>(maxLen) > primary ? static_cast<unsigned>(maxLen) - primary : 0;
    const std::uint32_t unreached = Unreached(Kind);
    Table.PrimaryBits = primary;
    Table.PrimaryMask = (1u << primary) - 1;
    Table.LookupBitLength = maxLen;
    std::uint32_t next[kMaxBits + 2] = {};
    FirstCodes(counts, kMaxBits, next);
    if (!overSubscribed) {
        FillPrefixFree(Table, Lengths, Count, Kind, counts, next, maxLen, pairs, unreached);
        return;
    }

    // Over-subscribed: lay the codes out the way the flat tree does (only the low bits of each
    // code count, a later symbol overwrites an earlier one), then split that flat table.
    auto& E = Table.Entries;
    E.assign(std::size_t{1} << primary, unreached);
    const std::uint32_t flatSize = 1u << maxLen;
    std::vector<std::uint32_t> flat(flatSize, unreached);
    for (int s = 0; s < Count; ++s) {
        const int len = Lengths[s];
        if (len == 0)
            continue;
        const std::uint32_t rev = Reverse(next[len]++, len);
        const std::uint32_t entry = EntryFor(Kind, s, len);
        for (std::uint32_t i = rev; i < flatSize; i += 1u << len)
            flat[i] = entry;
    }
    const std::uint32_t step = 1u << primary;
    for (std::uint32_t p = 0; p < step; ++p) {
        bool uniform = true;
        for (std::uint32_t i = p + step; i < flatSize && uniform; i += step)
            uniform = flat[i] == flat[p];
        if (uniform) {
            E[p] = flat[p];
            continue;
        }
        const std::size_t offset = E.size();
        E.resize(offset + (std::size_t{1} << subBits));
        for (std::uint32_t k = 0; k < (1u << subBits); ++k)
            E[offset + k] = flat[p + k * step];
        E[p] = SubtablePointer(offset, subBits);
    }
}

namespace {

struct FixedTables {
    TAbDfFastTable litLen, litLen64, dist, dist64;
    FixedTables()
    {
        AbDfBuildFastTable(litLen, kFixed.litLen, 288, TAbDfTableKind::LitLen);
        AbDfBuildFastTable(litLen64, kFixed.litLen, 288, TAbDfTableKind::LitLen64);
        AbDfBuildFastTable(dist, kFixed.dist, 32, TAbDfTableKind::Distance);
        AbDfBuildFastTable(dist64, kFixed.dist, 32, TAbDfTableKind::Distance64);
    }
};

// Built before main like the fixed trees, so no call ever races on the first use.
const FixedTables gFixedTables;

}  // namespace

const TAbDfFastTable& AbDfFixedLitLenTable(bool Deflate64)
{
    return Deflate64 ? gFixedTables.litLen64 : gFixedTables.litLen;
}

const TAbDfFastTable& AbDfFixedDistanceTable(bool Deflate64)
{
    return Deflate64 ? gFixedTables.dist64 : gFixedTables.dist;
}
