#include "decompress/AbDfHufD.h"

#include <algorithm>
#include <memory>

#include "decompress/AbDfBase.h"
#include "platform/SysUtils.h"

namespace {

constexpr int kMaxBits = 15;
constexpr std::uint32_t kUnused = 0xFFFFFFFFu;

std::uint32_t Reverse(std::uint32_t code, int length)
{
    std::uint32_t r = 0;
    for (int i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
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

// A literal code short enough to be followed by another inside the primary bits.
struct TShortLiteral {
    std::uint32_t rev;  // the code, first bit lowest
    std::uint32_t len;
    std::uint32_t byte;
};

// Where a literal's code leaves room in the primary bits for a whole second literal code, the
// entry takes both. Only for prefix-free codes: there the bits after the first code alone
// decide the second, and each slot gets at most one pair.
void PairLiterals(TAbDfFastTable& Table, const TShortLiteral* Literals, int Count)
{
    // Shortest first, so that both loops stop at the first code that no longer fits.
    TShortLiteral sorted[256];
    int start[kMaxBits + 2] = {};
    for (int k = 0; k < Count; ++k)
        ++start[Literals[k].len + 1];
    for (int b = 1; b <= kMaxBits + 1; ++b)
        start[b] += start[b - 1];
    for (int k = 0; k < Count; ++k)
        sorted[start[Literals[k].len]++] = Literals[k];

    const std::uint32_t size = Table.PrimaryMask + 1;
    for (int a = 0; a < Count; ++a) {
        const TShortLiteral& first = sorted[a];
        const std::uint32_t room = Table.PrimaryBits - first.len;
        if (sorted[0].len > room)
            break;
        for (int b = 0; b < Count && sorted[b].len <= room; ++b) {
            const TShortLiteral& second = sorted[b];
            const std::uint32_t len = first.len + second.len;
            const std::uint32_t entry = (first.byte << 16) | (second.byte << 24) | AbDfLiteralFlag |
                                        AbDfPairFlag | (first.len << 8) | len;
            for (std::uint32_t i = first.rev | (second.rev << first.len); i < size; i += 1u << len)
                Table.Entries[i] = entry;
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
    auto& E = Table.Entries;
    E.assign(std::size_t{1} << primary, unreached);

    std::uint32_t next[kMaxBits + 2] = {};
    FirstCodes(counts, kMaxBits, next);

    if (!overSubscribed) {
        // Prefix-free codes: every slot has at most one code, so filling directly is exact.
        TShortLiteral shortLiterals[256];
        int shortCount = 0;
        for (int s = 0; s < Count; ++s) {
            const int len = Lengths[s];
            if (len == 0)
                continue;
            const std::uint32_t rev = Reverse(next[len]++, len);
            const std::uint32_t entry = EntryFor(Kind, s, len);
            if (pairs && s < 256 && static_cast<unsigned>(len) < primary)
                shortLiterals[shortCount++] = {rev, static_cast<std::uint32_t>(len),
                                               static_cast<std::uint32_t>(s)};
            if (static_cast<unsigned>(len) <= primary) {
                for (std::uint32_t i = rev; i < (1u << primary); i += 1u << len)
                    E[i] = entry;
                continue;
            }
            const std::uint32_t p = rev & Table.PrimaryMask;
            if (!(E[p] & AbDfSubtableFlag)) {
                const std::size_t offset = E.size();
                E.resize(offset + (std::size_t{1} << subBits), unreached);
                E[p] = SubtablePointer(offset, subBits);
            }
            const std::size_t base = E[p] >> 16;
            for (std::uint32_t i = rev >> primary; i < (1u << subBits); i += 1u << (len - primary))
                E[base + i] = entry;
        }
        if (pairs)
            PairLiterals(Table, shortLiterals, shortCount);
        return;
    }

    // Over-subscribed: lay the codes out the way the flat tree does (only the low bits of each
    // code count, a later symbol overwrites an earlier one), then split that flat table.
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
