#include "decompress/AbPPMd.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::uint32_t UnitSize = 12;
constexpr unsigned NumIndexes = 38;
constexpr unsigned MaxFreq = 124;
constexpr unsigned PeriodBits = 7;
constexpr unsigned Interval = 1u << 7;
constexpr int OrderBound = 9;  // the cut-off keeps successor-less binary contexts up to here
constexpr std::uint32_t GluePeriod = 1u << 13;
constexpr std::uint32_t FreeStamp = 0xFFFFFFFFu;
// Every escape walk and successor chain is at most this deep (orders up to 16, plus slack).
constexpr unsigned MaxChain = 64;
// FindState compares the symbols of eight states (48 bytes) at once, and may read that far past
// the last state of an array; the heap has this much more behind its end.
constexpr std::uint32_t HeapSlack = 64;

constexpr std::uint16_t InitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                         0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr std::uint8_t ExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

struct TTables {
    std::uint8_t Indx2Units[NumIndexes] = {};
    std::uint8_t Units2Indx[128] = {};
    std::uint8_t NS2Indx[260] = {};
    std::uint8_t NS2BSIndx[256] = {};
    // NS2Indx[Freq - 1] for a binary context's frequency; 0 stays in bounds.
    std::uint8_t BinRow[256] = {};
    std::uint16_t BinInit[25][8] = {};
    std::uint16_t SeeInit[24] = {};

    constexpr TTables()
    {
        for (unsigned i = 0; i < NumIndexes; ++i)
            Indx2Units[i] = static_cast<std::uint8_t>(i < 4    ? i + 1
                                                      : i < 8  ? 4 + 2 * (i - 3)
                                                      : i < 12 ? 12 + 3 * (i - 7)
                                                               : 28 + 4 * (i - 12));
        for (unsigned n = 1, i = 0; n <= 128; ++n) {
            if (Indx2Units[i] < n)
                ++i;
            Units2Indx[n - 1] = static_cast<std::uint8_t>(i);
        }
        // 0..4 once each, then every value v from 5 on repeated v - 4 times.
        for (unsigned i = 0, v = 0, left = 1; i < 260; ++i) {
            NS2Indx[i] = static_cast<std::uint8_t>(v);
            if (--left == 0) {
                ++v;
                left = v < 5 ? 1 : v - 4;
            }
        }
        NS2BSIndx[0] = 0;
        NS2BSIndx[1] = 2;
        for (unsigned i = 2; i < 256; ++i)
            NS2BSIndx[i] = i <= 10 ? 4 : 6;
        for (unsigned f = 1; f < 256; ++f)
            BinRow[f] = NS2Indx[f - 1];
        for (unsigned m = 0; m < 25; ++m) {
            unsigned count = 0;
            for (unsigned j = 0; j < 260; ++j)
                count += NS2Indx[j] <= m;
            for (unsigned c = 0; c < 8; ++c)
                BinInit[m][c] = static_cast<std::uint16_t>(16384 - InitBinEsc[c] / (count + 1));
        }
        for (unsigned m = 0; m < 24; ++m) {
            unsigned count = 0;
            for (unsigned j = 0; j + 3 < 260; ++j)
                count += NS2Indx[j + 3] <= m + 3;
            SeeInit[m] = static_cast<std::uint16_t>((2 * count + 5) << 3);
        }
    }
};

constexpr TTables Tab{};

static_assert(Tab.Indx2Units[37] == 128);
static_assert(Tab.Units2Indx[4] == 4 && Tab.Units2Indx[12] == 8 && Tab.Units2Indx[24] == 12);
static_assert(Tab.NS2Indx[259] == 27 && Tab.NS2Indx[236] == 26 && Tab.NS2Indx[235] == 25);
static_assert(Tab.BinInit[0][0] == 8594 && Tab.BinInit[24][7] == 16270);
static_assert(Tab.SeeInit[0] == 56 && Tab.SeeInit[11] == 952 && Tab.SeeInit[23] == 4120);

unsigned I2U(unsigned Index)
{
    return Tab.Indx2Units[Index];
}
unsigned U2I(unsigned Units)
{
    return Tab.Units2Indx[Units - 1];
}
unsigned High(unsigned Symbol)
{
    return Symbol >= 0x40 ? 1 : 0;
}

}  // namespace

EAbPPMdError::EAbPPMdError(const std::string& Message) : EAbZipException(Message) {}

TAbPPMdParams TAbPPMdParams::FromWord(std::uint16_t Word)
{
    return {(Word & 0x0F) + 1, static_cast<std::uint32_t>(((Word >> 4) & 0xFF) + 1) << 20,
            Word >> 12};
}

TAbPPMdDecoder::TAbPPMdDecoder(TAbPPMdInput& Input, const TAbPPMdParams& Params)
    : FInput(Input), FMaxOrder(Params.MaxOrder), FRestoreMethod(Params.RestoreMethod)
{
    if (Params.MaxOrder < 2 || Params.MaxOrder > 16)
        throw EAbPPMdError("PPMd: unsupported model order " + std::to_string(Params.MaxOrder));
    if (Params.RestoreMethod < 0 || Params.RestoreMethod > 2)
        throw EAbPPMdError("PPMd: unknown restoration method " +
                           std::to_string(Params.RestoreMethod));
    if (Params.MemorySize < TAbPPMdParams::MinMemorySize ||
        Params.MemorySize > TAbPPMdParams::MaxMemorySize)
        throw EAbPPMdError("PPMd: unsupported memory size of " + std::to_string(Params.MemorySize) +
                           " bytes");
    FFreezeStream = Params.RestoreMethod == 2;
    FSize = Params.MemorySize;
    FHeapBlock = std::make_unique<TLargeBlock>(FSize + HeapSlack);
    FHeap = reinterpret_cast<THeapByte*>(FHeapBlock->Data());
    if (FHeap == nullptr)
        throw EAbPPMdError("PPMd: cannot allocate " + std::to_string(FSize >> 20) +
                           " MB of model memory");

    FLow = 0;
    FRange = 0xFFFFFFFFu;
    FCode = 0;
    for (int i = 0; i < 4; ++i)
        FCode = (FCode << 8) | FInput.ReadByte();
    if (FCode == 0xFFFFFFFFu)
        FStatus = DataError;
    RestartModel();
}

TAbPPMdDecoder::~TAbPPMdDecoder() = default;

// ---- Heap access -------------------------------------------------------------------------------

// Byte by byte, so that the accesses keep the heap's own type; the compiler joins them into
// single loads and stores.
std::uint16_t TAbPPMdDecoder::Ld16(std::uint32_t Off) const
{
    const THeapByte* p = FHeap + Off;
    return static_cast<std::uint16_t>(static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1])
                                                                        << 8);
}

std::uint32_t TAbPPMdDecoder::Ld32(std::uint32_t Off) const
{
    const THeapByte* p = FHeap + Off;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void TAbPPMdDecoder::St16(std::uint32_t Off, std::uint32_t V)
{
    THeapByte* p = FHeap + Off;
    p[0] = static_cast<THeapByte>(V);
    p[1] = static_cast<THeapByte>(V >> 8);
}

void TAbPPMdDecoder::St32(std::uint32_t Off, std::uint32_t V)
{
    THeapByte* p = FHeap + Off;
    p[0] = static_cast<THeapByte>(V);
    p[1] = static_cast<THeapByte>(V >> 8);
    p[2] = static_cast<THeapByte>(V >> 16);
    p[3] = static_cast<THeapByte>(V >> 24);
}

void TAbPPMdDecoder::SwapStates(std::uint32_t A, std::uint32_t B)
{
    const std::uint32_t a0 = Ld32(A);
    const std::uint32_t a1 = Ld16(A + 4);
    St32(A, Ld32(B));
    St16(A + 4, Ld16(B + 4));
    St32(B, a0);
    St16(B + 4, a1);
}

void TAbPPMdDecoder::CopyState(std::uint32_t To, std::uint32_t From)
{
    const std::uint32_t v0 = Ld32(From);
    const std::uint32_t v1 = Ld16(From + 4);
    St32(To, v0);
    St16(To + 4, v1);
}

// Every suffix holds the symbols of its children, so the search always succeeds in a model built
// by these rules; a miss means the model is broken and decoding stops as a data error.
#if defined(__SSE2__)
// Eight states at a time: the byte comparisons of 48 bytes give a 48-bit mask, of which the
// bits at multiples of six are the symbols'. One pass usually finds the state, with one
// hard-to-predict branch instead of one per state.
std::uint32_t TAbPPMdDecoder::FindState(std::uint32_t C, unsigned Symbol) const
{
    // Bit 6k for each of the first n states of a group.
    static constexpr auto SymbolBits = [] {
        std::array<std::uint64_t, 9> bits{};
        for (unsigned n = 1; n <= 8; ++n)
            bits[n] = bits[n - 1] | std::uint64_t{1} << (6 * (n - 1));
        return bits;
    }();
    const std::uint32_t first = Stats(C);
    const THeapByte* p = FHeap + first;
    const __m128i want = _mm_set1_epi8(static_cast<char>(Symbol));
    auto hits = [&want](const THeapByte* q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want))));
    };
    for (unsigned left = NumStats(C) + 1;; p += 48) {
        const unsigned n = left < 8 ? left : 8;
        const std::uint64_t bits =
            (hits(p) | hits(p + 16) << 16 | hits(p + 32) << 32) & SymbolBits[n];
        if (bits != 0)
            return first + static_cast<std::uint32_t>(p - (FHeap + first)) +
                   static_cast<std::uint32_t>(__builtin_ctzll(bits));
        left -= n;
        if (left == 0)
            throw TModelFault{};
    }
}
#else
std::uint32_t TAbPPMdDecoder::FindState(std::uint32_t C, unsigned Symbol) const
{
    std::uint32_t s = Stats(C);
    for (unsigned k = NumStats(C) + 1; k != 0; --k, s += 6)
        if (Sym(s) == Symbol)
            return s;
    throw TModelFault{};
}
#endif

// The context that follows a symbol is usually far away in the heap; asking for it as soon as
// the symbol is known overlaps the cache miss with the statistics update. Inlined by force: GCC
// sees no effect in a function that only prefetches and drops every call to an out-of-line copy.
[[gnu::always_inline]] inline void TAbPPMdDecoder::Prefetch(std::uint32_t Off) const
{
    __builtin_prefetch(FHeap + Off);
}

// ---- Range decoder -----------------------------------------------------------------------------

void TAbPPMdDecoder::Decode(std::uint32_t Start, std::uint32_t Size)
{
    FLow += Start * FRange;
    FCode -= Start * FRange;
    FRange *= Size;
    Normalize();
}

// Carry-less: when the interval is small but straddles a top-byte boundary, it is cut at the
// boundary so that the top byte can be shifted out.
void TAbPPMdDecoder::NormalizeSlow()
{
    for (;;) {
        if ((FLow ^ (FLow + FRange)) >= Top) {
            if (FRange >= Bot)
                return;
            FRange = (0u - FLow) & (Bot - 1);
        }
        FCode = (FCode << 8) | FInput.ReadByte();
        FRange <<= 8;
        FLow <<= 8;
    }
}

// ---- Sub-allocator -----------------------------------------------------------------------------

void TAbPPMdDecoder::InsertNode(std::uint32_t Block, unsigned Index)
{
    St32(Block, FreeStamp);
    St32(Block + 4, FFreeList[Index]);
    St32(Block + 8, I2U(Index));
    FFreeList[Index] = Block;
    ++FCount[Index];
}

std::uint32_t TAbPPMdDecoder::RemoveNode(unsigned Index)
{
    const std::uint32_t block = FFreeList[Index];
    FFreeList[Index] = Ld32(block + 4);
    --FCount[Index];
    return block;
}

// Keeps the head of a block and frees the rest; the small tail piece goes in first.
void TAbPPMdDecoder::SplitBlock(std::uint32_t Block, unsigned OldIndex, unsigned NewIndex)
{
    const unsigned rest = I2U(OldIndex) - I2U(NewIndex);
    const std::uint32_t p = Block + I2U(NewIndex) * UnitSize;
    unsigned i = U2I(rest);
    if (I2U(i) != rest) {
        const unsigned k = I2U(--i);
        InsertNode(p + k * UnitSize, rest - k - 1);
    }
    InsertNode(p, i);
}

// Merges free blocks that touch and rebuilds every list. The order of the walk and of the pieces
// decides which blocks later requests get, so it is fixed: classes upward, each list from its
// head, merged blocks cut into 128-unit pieces and a remainder whose tail goes in first.
void TAbPPMdDecoder::GlueFreeBlocks()
{
    FGlueCount = GluePeriod;
    std::fill(std::begin(FCount), std::end(FCount), 0u);
    if (FLoUnit != FHiUnit)
        St32(FLoUnit, 0);

    // The collected blocks are threaded through their Next fields; a block's Next is read before
    // the block is linked, and absorbed blocks keep theirs, as a later list may still walk it.
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    for (unsigned i = 0; i < NumIndexes; ++i) {
        std::uint32_t b = FFreeList[i];
        FFreeList[i] = 0;
        while (b != 0) {
            const std::uint32_t next = Ld32(b + 4);
            std::uint32_t nu = Ld32(b + 8);
            if (nu != 0) {
                if (tail != 0)
                    St32(tail + 4, b);
                else
                    head = b;
                tail = b;
                for (;;) {
                    const std::uint32_t q = b + nu * UnitSize;
                    if (Ld32(q) != FreeStamp)
                        break;
                    nu += Ld32(q + 8);
                    St32(q + 8, 0);
                }
                St32(b + 8, nu);
            }
            b = next;
        }
    }
    if (tail != 0)
        St32(tail + 4, 0);

    for (std::uint32_t b = head; b != 0;) {
        const std::uint32_t next = Ld32(b + 4);
        std::uint32_t n = Ld32(b + 8);
        if (n != 0) {
            for (; n > 128; n -= 128, b += 128 * UnitSize)
                InsertNode(b, NumIndexes - 1);
            unsigned i = U2I(n);
            if (I2U(i) != n) {
                const unsigned k = I2U(--i);
                InsertNode(b + k * UnitSize, n - k - 1);
            }
            InsertNode(b, i);
        }
        b = next;
    }
}

std::uint32_t TAbPPMdDecoder::AllocUnitsRare(unsigned Index)
{
    if (FGlueCount == 0) {
        GlueFreeBlocks();
        if (FFreeList[Index] != 0)
            return RemoveNode(Index);
    }
    for (unsigned j = Index + 1; j < NumIndexes; ++j)
        if (FFreeList[j] != 0) {
            const std::uint32_t block = RemoveNode(j);
            SplitBlock(block, j, Index);
            return block;
        }
    --FGlueCount;
    const std::uint32_t n = I2U(Index) * UnitSize;
    if (FUnitsStart - FText > n) {
        FUnitsStart -= n;
        return FUnitsStart;
    }
    return 0;
}

// State arrays prefer the free lists to the gap.
std::uint32_t TAbPPMdDecoder::AllocUnits(unsigned Index)
{
    if (FFreeList[Index] != 0)
        return RemoveNode(Index);
    const std::uint32_t n = I2U(Index) * UnitSize;
    if (FHiUnit - FLoUnit >= n) {
        const std::uint32_t block = FLoUnit;
        FLoUnit += n;
        return block;
    }
    return AllocUnitsRare(Index);
}

// Contexts prefer the top of the gap to the free list.
std::uint32_t TAbPPMdDecoder::AllocContext()
{
    if (FHiUnit != FLoUnit)
        return FHiUnit -= UnitSize;
    if (FFreeList[0] != 0)
        return RemoveNode(0);
    return AllocUnitsRare(0);
}

std::uint32_t TAbPPMdDecoder::ShrinkUnits(std::uint32_t Block, unsigned OldNU, unsigned NewNU)
{
    const unsigned i0 = U2I(OldNU);
    const unsigned i1 = U2I(NewNU);
    if (i0 == i1)
        return Block;
    if (FFreeList[i1] != 0) {
        const std::uint32_t p = RemoveNode(i1);
        std::memcpy(FHeap + p, FHeap + Block, NewNU * UnitSize);
        InsertNode(Block, i0);
        return p;
    }
    SplitBlock(Block, i0, i1);
    return Block;
}

// A unit right at the start of the units area goes back to the text area instead of a list. The
// stamp marks it as freed for the freeze pass, which tests a suffix's flags for it.
void TAbPPMdDecoder::SpecialFreeUnit(std::uint32_t Block)
{
    if (Block != FUnitsStart) {
        InsertNode(Block, 0);
        return;
    }
    St32(Block, FreeStamp);
    FUnitsStart += UnitSize;
}

// The written part of the text area counts as used.
std::uint32_t TAbPPMdDecoder::UsedMemory() const
{
    std::uint32_t freeUnits = 0;
    for (unsigned i = 0; i < NumIndexes; ++i)
        freeUnits += FCount[i] * I2U(i);
    return FSize - (FHiUnit - FLoUnit) - (FUnitsStart - FText) - freeUnits * UnitSize;
}

// Gives the free blocks at the start of the units area to the text area.
void TAbPPMdDecoder::ExpandTextArea()
{
    std::uint32_t taken[NumIndexes] = {};
    if (FLoUnit != FHiUnit)
        St32(FLoUnit, 0);
    std::uint32_t b = FUnitsStart;
    while (Ld32(b) == FreeStamp) {
        const std::uint32_t n = Ld32(b + 8);
        if (n == 0 || n > 128)
            throw TModelFault{};
        St32(b, 0);
        ++taken[U2I(n)];
        b += n * UnitSize;
    }
    FUnitsStart = b;
    for (unsigned i = 0; i < NumIndexes; ++i) {
        if (taken[i] == 0)
            continue;
        FCount[i] -= taken[i];
        std::uint32_t prev = 0;
        std::uint32_t p = FFreeList[i];
        for (std::uint32_t left = taken[i]; left != 0 && p != 0;) {
            const std::uint32_t next = Ld32(p + 4);
            if (Ld32(p) == 0) {
                if (prev != 0)
                    St32(prev + 4, next);
                else
                    FFreeList[i] = next;
                --left;
            } else {
                prev = p;
            }
            p = next;
        }
    }
}

// ---- Model -------------------------------------------------------------------------------------

void TAbPPMdDecoder::RestartModel()
{
    std::fill(std::begin(FFreeList), std::end(FFreeList), 0u);
    std::fill(std::begin(FCount), std::end(FCount), 0u);
    FText = 0;
    FHiUnit = FSize;
    FLoUnit = FUnitsStart = FHiUnit - FSize / 8 / UnitSize * 7 * UnitSize;
    FGlueCount = 0;

    FOrderFall = FMaxOrder;
    FRunLength = FInitRL = -std::min(FMaxOrder, 12) - 1;
    FPrevSuccess = 0;

    FHiUnit -= UnitSize;
    FRoot = FHiUnit;
    const std::uint32_t stats = FLoUnit;
    FLoUnit += 128 * UnitSize;
    Put8(FRoot, 255);
    Put8(FRoot + 1, 0);
    St16(FRoot + 2, 257);
    St32(FRoot + 4, stats);
    St32(FRoot + 8, 0);
    for (unsigned i = 0; i < 256; ++i) {
        const std::uint32_t s = stats + i * 6;
        Put8(s, i);
        Put8(s + 1, 1);
        SetSucc(s, 0);
    }
    FMinContext = FMaxContext = FRoot;
    FFoundState = stats;

    for (unsigned m = 0; m < 25; ++m)
        for (unsigned c = 0; c < 64; ++c)
            FBinSumm[m][c] = Tab.BinInit[m][c % 8];
    for (unsigned m = 0; m < 24; ++m)
        for (TSee& see : FSee[m])
            see = {Tab.SeeInit[m], 3, 7};
    FDummySee = {0, PeriodBits, 64};
}

void TAbPPMdDecoder::NewMask()
{
    std::memset(FCharMask, 0xFF, sizeof FCharMask);
}

[[gnu::always_inline]] inline void TAbPPMdDecoder::MaskStates(std::uint32_t C)
{
    const std::uint32_t end = Stats(C) + (NumStats(C) + 1) * 6;
    for (std::uint32_t s = Stats(C); s != end; s += 6)
        FCharMask[Sym(s)] = 0;
}

// Inlined into Decode's loop: most symbols take only a few dozen instructions, and a call per
// symbol would cost a good part of that.
[[gnu::always_inline]] inline int TAbPPMdDecoder::DecodeOne()
{
    const std::uint32_t mc = FMinContext;
    const unsigned n = NumStats(mc);
    if (n != 0) {
        std::uint32_t s = Stats(mc);
        // An escape scans the suffix's states, and so does the update after most symbols: their
        // array is asked for now, while this context's own array is on its way.
        Prefetch(Stats(Suffix(mc)));
        const std::uint32_t total = std::min<std::uint32_t>(SummFreq(mc), FRange);
        if (total == 0)
            return DataError;
        ScaleRange(total);
        std::uint32_t cum = Freq(s);
        if (Below(cum)) {
            Prefetch(Succ(s));
            Decode(0, cum);
            FFoundState = s;
            const int symbol = static_cast<int>(Sym(s));
            Update1_0();
            return symbol;
        }
        FPrevSuccess = 0;
        for (unsigned k = n; k != 0; --k) {
            s += 6;
            const unsigned f = Freq(s);
            if (Below(cum + f)) {
                Prefetch(Succ(s));
                Decode(cum, f);
                FFoundState = s;
                const int symbol = static_cast<int>(Sym(s));
                Update1();
                return symbol;
            }
            cum += f;
        }
        if (!Below(total))
            return DataError;
        Decode(cum, total - cum);
        NewMask();
        MaskStates(mc);
    } else {
        const std::uint32_t s = OneState(mc);
        Prefetch(Succ(s));
        const unsigned column = FPrevSuccess + Tab.NS2BSIndx[NumStats(Suffix(mc))] + Flags(mc) +
                                (FRunLength < 0 ? 32 : 0);
        std::uint16_t& cell = FBinSumm[Tab.BinRow[Freq(s)]][column & 63];
        const std::uint32_t p = cell;
        const std::uint32_t size0 = (FRange >> 14) * p;
        if (FCode < size0) {
            FRange = size0;
            Normalize();
            cell = static_cast<std::uint16_t>(p - ((p + 32) >> 7) + Interval);
            FFoundState = s;
            FPrevSuccess = 1;
            ++FRunLength;
            if (Freq(s) < 196)
                SetFreq(s, Freq(s) + 1);
            const int symbol = static_cast<int>(Sym(s));
            NextContext();
            return symbol;
        }
        FLow += size0;
        FCode -= size0;
        FRange = (FRange & ~0x3FFFu) - size0;
        Normalize();
        cell = static_cast<std::uint16_t>(p - ((p + 32) >> 7));
        FInitEsc = ExpEscape[(cell >> 10) & 15];
        // The suffix itself was read for the column above; its states come next.
        Prefetch(Stats(Suffix(mc)));
        NewMask();
        FCharMask[Sym(s)] = 0;
        FPrevSuccess = 0;
    }
    return DecodeEscapes();
}

int TAbPPMdDecoder::DecodeSymbol()
{
    std::uint8_t symbol;
    return Decode(&symbol, 1) == 1 ? symbol : FStatus;
}

std::size_t TAbPPMdDecoder::Decode(std::uint8_t* Out, std::size_t Count)
{
    std::size_t done = 0;
    if (FStatus != 0)
        return done;
    try {
        for (; done < Count; ++done) {
            const int symbol = DecodeOne();
            if (symbol < 0) {
                FStatus = symbol;
                break;
            }
            Out[done] = static_cast<std::uint8_t>(symbol);
        }
    } catch (const TModelFault&) {
        FStatus = DataError;
    }
    return done;
}

// Lower contexts, with the symbols of the contexts already left masked.
int TAbPPMdDecoder::DecodeEscapes()
{
    for (;;) {
        const unsigned numMasked = NumStats(FMinContext);
        std::uint32_t c = FMinContext;
        do {
            ++FOrderFall;
            c = Suffix(c);
            if (c == 0)
                return EndMark;
        } while (NumStats(c) == numMasked);
        FMinContext = c;
        // The update after a symbol found here, and the next escape, start from the suffix and
        // its states.
        Prefetch(Suffix(c));
        Prefetch(Stats(Suffix(c)));

        // The mask byte is 0 for a masked symbol and 0xFF for the others, so the sum of the
        // unmasked frequencies needs no branch and no comparison. The sums of each eight states
        // are kept: finding the state that was coded then skips whole groups.
        const unsigned n = NumStats(c);
        const std::uint8_t* const mask = FCharMask;
        const std::uint32_t first = Stats(c);
        auto kept = [mask](const THeapByte* p) {
            return static_cast<unsigned>(p[1]) & mask[static_cast<unsigned>(p[0])];
        };
        std::uint16_t groups[256 / 8];
        std::uint32_t hi = 0;
        unsigned numGroups = 0;
        const THeapByte* p = FHeap + first;
        for (const THeapByte* const full = p + (n + 1) / 8 * 48; p != full; p += 48) {
            const unsigned g = kept(p) + kept(p + 6) + kept(p + 12) + kept(p + 18) + kept(p + 24) +
                               kept(p + 30) + kept(p + 36) + kept(p + 42);
            groups[numGroups++] = static_cast<std::uint16_t>(g);
            hi += g;
        }
        for (const THeapByte* const end = FHeap + first + (n + 1) * 6; p != end; p += 6)
            hi += kept(p);

        TSee* see;
        std::uint32_t escFreq;
        if (n == 255) {
            see = &FDummySee;
            escFreq = 1;
        } else {
            const unsigned column = (SummFreq(c) > 11 * (n + 1) ? 1 : 0) +
                                    (2 * n < NumStats(Suffix(c)) + numMasked ? 2 : 0) + Flags(c);
            see = &FSee[Tab.NS2Indx[n + 2] - 3][column & 31];
            const unsigned r = see->Summ >> see->Shift;
            see->Summ = static_cast<std::uint16_t>(see->Summ - r);
            escFreq = r + (r == 0 ? 1 : 0);
        }

        const std::uint32_t sum = hi + escFreq;
        const std::uint32_t total = std::min(sum, FRange);
        ScaleRange(total);
        if (Below(hi)) {
            std::uint32_t s = first;
            std::uint32_t cum = 0;
            for (unsigned g = 0; g != numGroups && !Below(cum + groups[g]); ++g) {
                cum += groups[g];
                s += 48;
            }
            for (;;) {
                const std::uint32_t f = Freq(s) & mask[Sym(s)];
                if (Below(cum + f))
                    break;
                cum += f;
                s += 6;
            }
            Prefetch(Succ(s));
            Decode(cum, Freq(s));
            if (see->Shift < PeriodBits && --see->Count == 0) {
                see->Summ = static_cast<std::uint16_t>(see->Summ * 2);
                see->Count = static_cast<std::uint8_t>(3 << see->Shift);
                ++see->Shift;
            }
            FFoundState = s;
            const int symbol = static_cast<int>(Sym(s));
            Update2();
            return symbol;
        }
        if (!Below(total))
            return DataError;
        Decode(hi, total - hi);
        see->Summ = static_cast<std::uint16_t>(see->Summ + sum);
        MaskStates(c);
    }
}

void TAbPPMdDecoder::NextContext(std::uint32_t Successor)
{
    if (FOrderFall == 0 && Successor >= FUnitsStart)
        FMinContext = FMaxContext = Successor;
    else
        UpdateModel();
}

// Found at position k >= 1 of the first context: one step up at most, and only then a rescale.
// The swap works on the states as loaded: reading a state back right after a store into part
// of it stalls until the store is done.
void TAbPPMdDecoder::Update1()
{
    const std::uint32_t s = FFoundState;
    const unsigned f = (Freq(s) + 4) & 0xFF;
    St16(FMinContext + 2, SummFreq(FMinContext) + 4);
    if (f <= Freq(s - 6)) {
        SetFreq(s, f);
        NextContext();
        return;
    }
    const std::uint32_t up = s - 6;
    const std::uint32_t upHead = Ld32(up);
    const std::uint32_t upTail = Ld16(up + 4);
    const std::uint32_t head = (Ld32(s) & ~0xFF00u) | f << 8;
    const std::uint32_t tail = Ld16(s + 4);
    St32(up, head);
    St16(up + 4, tail);
    St32(s, upHead);
    St16(s + 4, upTail);
    FFoundState = up;
    if (f > MaxFreq) {
        Rescale();
        NextContext();
        return;
    }
    NextContext(head >> 16 | tail << 16);
}

void TAbPPMdDecoder::Update1_0()
{
    const std::uint32_t s = FFoundState;
    const unsigned summ = SummFreq(FMinContext);
    FPrevSuccess = 2 * Freq(s) >= summ ? 1 : 0;
    FRunLength += static_cast<int>(FPrevSuccess);
    St16(FMinContext + 2, summ + 4);
    SetFreq(s, Freq(s) + 4);
    if (Freq(s) > MaxFreq)
        Rescale();
    NextContext();
}

void TAbPPMdDecoder::Update2()
{
    const std::uint32_t s = FFoundState;
    FRunLength = FInitRL;
    St16(FMinContext + 2, SummFreq(FMinContext) + 4);
    SetFreq(s, Freq(s) + 4);
    if (Freq(s) > MaxFreq)
        Rescale();
    UpdateModel();
}

// Halves the frequencies of the current context, keeping the states sorted (stably) by
// frequency, and drops the states that reach 0 when the model sits at its top order.
void TAbPPMdDecoder::Rescale()
{
    const std::uint32_t mc = FMinContext;
    const std::uint32_t st = Stats(mc);
    const unsigned n = NumStats(mc);

    {
        std::uint8_t found[6];
        std::memcpy(found, FHeap + FFoundState, 6);
        std::memmove(FHeap + st + 6, FHeap + st, FFoundState - st);
        std::memcpy(FHeap + st, found, 6);
    }

    std::uint32_t escFreq = SummFreq(mc) - Freq(st);
    const unsigned adder = (FOrderFall != 0 || FRestoreMethod == 3) ? 1 : 0;
    SetFreq(st, (Freq(st) + 4 + adder) >> 1);
    std::uint32_t sum = Freq(st);
    for (unsigned k = 1; k <= n; ++k) {
        const std::uint32_t s = st + k * 6;
        escFreq -= Freq(s);
        const unsigned f = (Freq(s) + adder) >> 1;
        SetFreq(s, f);
        sum += f;
        if (f > Freq(s - 6)) {
            std::uint8_t moving[6];
            std::memcpy(moving, FHeap + s, 6);
            std::uint32_t j = s;
            do {
                j -= 6;
            } while (j != st && f > Freq(j - 6));
            std::memmove(FHeap + j + 6, FHeap + j, s - j);
            std::memcpy(FHeap + j, moving, 6);
        }
    }

    if (Freq(st + n * 6) == 0) {
        unsigned zeros = 0;
        while (zeros <= n && Freq(st + (n - zeros) * 6) == 0)
            ++zeros;
        escFreq += zeros;
        const unsigned newN = n - zeros;
        const unsigned oldUnits = (n + 2) >> 1;
        Put8(mc, newN);
        if (newN == 0) {
            const unsigned symbol = Sym(st);
            unsigned f = (2 * Freq(st) + escFreq - 1) / escFreq;
            f = std::min(f, MaxFreq / 3);
            Put8(mc + 1, (Flags(mc) & 0x10) + 0x08 * High(symbol));
            const std::uint32_t one = OneState(mc);
            CopyState(one, st);
            SetFreq(one, f);
            InsertNode(st, U2I(oldUnits));
            FFoundState = one;
            return;
        }
        const unsigned newUnits = (newN + 2) >> 1;
        if (newUnits != oldUnits)
            St32(mc + 4, ShrinkUnits(st, oldUnits, newUnits));
    }
    St16(mc + 2, sum + escFreq - (escFreq >> 1));
    Put8(mc + 1, Flags(mc) | 0x04);
    FFoundState = Stats(mc);
}

// Builds the chain of one-symbol contexts that a text successor stands for. Returns the context
// the found state now leads to, or 0 when a context could not be allocated.
std::uint32_t TAbPPMdDecoder::CreateSuccessors(bool Skip, std::uint32_t S1, std::uint32_t C)
{
    const std::uint32_t fs = FFoundState;
    std::uint32_t up = Succ(fs);
    const unsigned fsym = Sym(fs);
    std::uint32_t ps[MaxChain];
    unsigned np = 0;
    if (!Skip)
        ps[np++] = fs;
    while (Suffix(C) != 0) {
        C = Suffix(C);
        std::uint32_t s;
        if (S1 != 0) {
            s = S1;
            S1 = 0;
        } else if (NumStats(C) != 0) {
            s = FindState(C, fsym);
            if (Freq(s) < 115) {
                SetFreq(s, Freq(s) + 1);
                St16(C + 2, SummFreq(C) + 1);
            }
        } else {
            s = OneState(C);
            if (NumStats(Suffix(C)) == 0 && Freq(s) < 24)
                SetFreq(s, Freq(s) + 1);
        }
        if (Succ(s) != up) {
            C = Succ(s);
            if (C < FUnitsStart)
                throw TModelFault{};
            if (np == 0)
                return C;
            break;
        }
        if (np == MaxChain)
            throw TModelFault{};
        ps[np++] = s;
    }

    const unsigned newSym = Get8(up++);
    const unsigned flags = 0x10 * High(fsym) + 0x08 * High(newSym);
    unsigned newFreq;
    if (NumStats(C) == 0) {
        newFreq = Freq(OneState(C));
    } else {
        const std::uint32_t t = FindState(C, newSym);
        const std::uint32_t cf = Freq(t) - 1;
        const std::uint32_t s0 = SummFreq(C) - NumStats(C) - cf;
        if (s0 == 0)
            throw TModelFault{};
        newFreq = 1 + (2 * cf <= s0 ? (5 * cf > s0 ? 1 : 0) : (cf + 2 * s0 - 3) / s0);
        newFreq &= 0xFF;
    }
    while (np != 0) {
        const std::uint32_t c = AllocContext();
        if (c == 0)
            return 0;
        Put8(c, 0);
        Put8(c + 1, flags);
        Put8(c + 2, newSym);
        Put8(c + 3, newFreq);
        St32(c + 4, up);
        St32(c + 8, C);
        SetSucc(ps[--np], c);
        C = c;
    }
    return C;
}

// The found state has no successor at all: points the states below it that have none at the
// text, down to the first state that has one. Returns that context, or 0 on failure.
std::uint32_t TAbPPMdDecoder::ReduceOrder(std::uint32_t S1, std::uint32_t C)
{
    const std::uint32_t fs = FFoundState;
    const std::uint32_t c1 = C;
    const std::uint32_t up = FText;
    const unsigned fsym = Sym(fs);
    const bool frozen = FRestoreMethod == 3;
    std::uint32_t ps[MaxChain];
    unsigned np = 0;

    // A frozen model links every state it passes straight to the context it finds.
    auto linkFrozen = [&](std::uint32_t target) {
        for (unsigned k = 0; k < np; ++k)
            SetSucc(ps[k], target);
        FText = 1;
        FOrderFall = 1;
        return target;
    };

    SetSucc(fs, up);
    ++FOrderFall;
    if (frozen)
        ps[np++] = fs;
    std::uint32_t s;
    for (;;) {
        if (S1 != 0) {
            C = Suffix(C);
            s = S1;
            S1 = 0;
        } else {
            if (Suffix(C) == 0)
                return frozen ? linkFrozen(C) : C;
            C = Suffix(C);
            if (NumStats(C) != 0) {
                s = FindState(C, fsym);
                if (Freq(s) < 115) {
                    SetFreq(s, Freq(s) + 2);
                    St16(C + 2, SummFreq(C) + 2);
                }
            } else {
                s = OneState(C);
                if (Freq(s) < 32)
                    SetFreq(s, Freq(s) + 1);
            }
        }
        if (Succ(s) != 0)
            break;
        SetSucc(s, up);
        ++FOrderFall;
        if (frozen) {
            if (np == MaxChain)
                throw TModelFault{};
            ps[np++] = s;
        }
    }

    if (frozen) {
        // A text successor is no context to link to; it is built first, as unfrozen.
        if (Succ(s) < FUnitsStart) {
            const std::uint32_t saved = FFoundState;
            FFoundState = s;
            SetSucc(s, CreateSuccessors(false, 0, C));
            FFoundState = saved;
            if (Succ(s) == 0)
                return 0;
        }
        return linkFrozen(Succ(s));
    }

    if (Succ(s) <= up) {
        const std::uint32_t saved = FFoundState;
        FFoundState = s;
        SetSucc(s, CreateSuccessors(false, 0, C));
        FFoundState = saved;
    }
    const std::uint32_t succ = Succ(s);
    if (FOrderFall == 1 && c1 == FMaxContext) {
        SetSucc(fs, succ);
        --FText;
    }
    return succ;
}

// Adds the symbol just decoded to every context from MaxContext down to the one it was found in,
// builds the contexts that follow it, and picks where the next symbol starts.
void TAbPPMdDecoder::UpdateModel()
{
    const std::uint32_t fs = FFoundState;
    const unsigned fFreq = Freq(fs);
    const unsigned fSym = Sym(fs);
    std::uint32_t minSucc = Succ(fs);

    std::uint32_t s = 0;
    const std::uint32_t c = Suffix(FMinContext);
    if (fFreq < 31 && c != 0) {
        if (NumStats(c) == 0) {
            s = OneState(c);
            if (Freq(s) < 32)
                SetFreq(s, Freq(s) + 1);
        } else {
            s = FindState(c, fSym);
            if (s != Stats(c) && Freq(s) >= Freq(s - 6)) {
                SwapStates(s, s - 6);
                s -= 6;
            }
            if (Freq(s) < 115) {
                SetFreq(s, Freq(s) + 2);
                St16(c + 2, SummFreq(c) + 2);
            }
        }
        // Where the new contexts will hang: CreateSuccessors starts from this state's successor.
        Prefetch(Succ(s));
    }

    if (FOrderFall == 0 && minSucc != 0) {
        const std::uint32_t cs = CreateSuccessors(true, s, FMinContext);
        if (cs == 0) {
            SetSucc(fs, 0);
            RestoreModel(FMaxContext, minSucc);
            return;
        }
        SetSucc(fs, cs);
        FMinContext = FMaxContext = cs;
        return;
    }

    Put8(FText++, fSym);
    if (FText >= FUnitsStart) {
        RestoreModel(FMaxContext, minSucc);
        return;
    }
    std::uint32_t maxSucc = FText;

    if (minSucc == 0) {
        const std::uint32_t cs = ReduceOrder(s, FMinContext);
        if (cs == 0) {
            RestoreModel(FMaxContext, 0);
            return;
        }
        minSucc = cs;
    } else if (minSucc < FUnitsStart) {
        const std::uint32_t cs = CreateSuccessors(false, s, FMinContext);
        if (cs == 0) {
            RestoreModel(FMaxContext, 0);
            return;
        }
        minSucc = cs;
    }

    if (--FOrderFall == 0) {
        maxSucc = minSucc;
        if (FMaxContext != FMinContext)
            --FText;
    } else if (FRestoreMethod == 3) {
        maxSucc = minSucc;
        FText = 0;
        FOrderFall = 0;
    }

    const unsigned ns = NumStats(FMinContext);
    const std::uint32_t s0 = SummFreq(FMinContext) - ns - fFreq;
    const unsigned flag = 0x08 * High(fSym);
    for (std::uint32_t ctx = FMaxContext; ctx != FMinContext; ctx = Suffix(ctx)) {
        if (ctx == 0)
            throw TModelFault{};
        const unsigned ns1 = NumStats(ctx);
        std::uint32_t sum;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                const unsigned oldNU = (ns1 + 1) >> 1;
                const unsigned i = U2I(oldNU);
                if (i != U2I(oldNU + 1)) {
                    const std::uint32_t p = AllocUnits(i + 1);
                    if (p == 0) {
                        RestoreModel(ctx, minSucc);
                        return;
                    }
                    const std::uint32_t old = Stats(ctx);
                    std::memcpy(FHeap + p, FHeap + old, oldNU * UnitSize);
                    InsertNode(old, i);
                    St32(ctx + 4, p);
                }
            }
            sum = SummFreq(ctx) + (3 * ns1 + 1 < ns ? 1 : 0);
        } else {
            const std::uint32_t p = AllocUnits(0);
            if (p == 0) {
                RestoreModel(ctx, minSucc);
                return;
            }
            CopyState(p, OneState(ctx));
            unsigned f = Freq(p);
            f = f < 30 ? 2 * f : 120;
            SetFreq(p, f);
            St32(ctx + 4, p);
            sum = f + FInitEsc + (ns > 2 ? 1 : 0);
        }
        const std::uint32_t cf = 2 * (sum + 6) * fFreq;
        const std::uint32_t sf = s0 + sum;
        unsigned newFreq;
        if (cf < 6 * sf) {
            newFreq = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
            sum += 4;
        } else {
            newFreq = 4 + (cf > 9 * sf ? 1 : 0) + (cf > 12 * sf ? 1 : 0) + (cf > 15 * sf ? 1 : 0);
            sum += newFreq;
        }
        const std::uint32_t ns2 = Stats(ctx) + (ns1 + 1) * 6;
        Put8(ns2, fSym);
        Put8(ns2 + 1, newFreq);
        SetSucc(ns2, maxSucc);
        Put8(ctx, ns1 + 1);
        Put8(ctx + 1, Flags(ctx) | flag);
        St16(ctx + 2, sum);
    }
    FMaxContext = FMinContext = minSucc;
}

// The memory ran out while the model grew: undo the half-made update, then restart, cut the
// model down, or freeze it, as the stream asks.
void TAbPPMdDecoder::RestoreModel(std::uint32_t CtxError, std::uint32_t FSucc)
{
    FText = 0;
    std::uint32_t c = FMaxContext;
    for (; c != CtxError; c = Suffix(c)) {
        if (c == 0)
            throw TModelFault{};
        const unsigned n = NumStats(c) - 1;
        Put8(c, n);
        if (n == 0) {
            const std::uint32_t t = Stats(c);
            Put8(c + 1, (Flags(c) & 0x10) + 0x08 * High(Sym(t)));
            const std::uint32_t one = OneState(c);
            CopyState(one, t);
            SetFreq(one, (Freq(one) + 11) >> 3);
            SpecialFreeUnit(t);
        } else {
            Refresh(c, (n + 3) >> 1, 0);
        }
    }
    for (; c != FMinContext; c = Suffix(c)) {
        if (c == 0)
            throw TModelFault{};
        if (NumStats(c) == 0) {
            const std::uint32_t one = OneState(c);
            SetFreq(one, (Freq(one) + 1) >> 1);
        } else {
            St16(c + 2, SummFreq(c) + 4);
            if (SummFreq(c) > 128 + 4 * NumStats(c))
                Refresh(c, (NumStats(c) + 2) >> 1, 1);
        }
    }

    if (FRestoreMethod == 3) {
        ++FCounters.FrozenExhaustions;
        // Without a context to go on with, a frozen model cannot continue.
        if (FSucc < FUnitsStart)
            throw TModelFault{};
        FMaxContext = FSucc;
        if ((FCount[1] & 1) == 0)
            ++FGlueCount;
    } else if (FRestoreMethod == 2) {
        ++FCounters.Freezes;
        FMaxContext = FRoot;
        RemoveBinContexts(FRoot, 0);
        FRestoreMethod = 3;
        FGlueCount = 0;
        FOrderFall = FMaxOrder;
    } else if (FRestoreMethod == 0 || UsedMemory() < (FSize >> 1)) {
        ++FCounters.Restarts;
        RestartModel();
    } else {
        ++FCounters.CutOffs;
        FMaxContext = FRoot;
        do {
            ++FCounters.CutOffRounds;
            CutOff(FRoot, 0);
            ExpandTextArea();
        } while (UsedMemory() > 3 * (FSize >> 2));
        FGlueCount = 0;
        FOrderFall = FMaxOrder;
    }
    FMinContext = FMaxContext;
}

// Shrinks a context's array to its state count and, with Scale, halves its frequencies.
void TAbPPMdDecoder::Refresh(std::uint32_t C, unsigned OldNU, unsigned Scale)
{
    const unsigned n = NumStats(C);
    const std::uint32_t st = ShrinkUnits(Stats(C), OldNU, (n + 2) >> 1);
    St32(C + 4, st);
    // Revision 1 of the freeze method never forces the halving of a big sum.
    if (!FFreezeStream && SummFreq(C) >= 32768)
        Scale = 1;
    std::uint32_t escFreq = SummFreq(C);
    std::uint32_t sum = 0;
    unsigned high = 0;
    for (unsigned k = 0; k <= n; ++k) {
        const std::uint32_t s = st + k * 6;
        escFreq -= Freq(s);
        const unsigned f = (Freq(s) + Scale) >> Scale;
        SetFreq(s, f);
        sum += f;
        high |= High(Sym(s));
    }
    St16(C + 2, sum + ((escFreq + Scale) >> Scale));
    Put8(C + 1, (Flags(C) & (0x10 + 0x04 * Scale)) + 0x08 * high);
}

// Prunes the model after a memory exhaustion: states whose successor is a text position or
// nothing are dropped, deep one-symbol chains go, and small arrays near the units area's start
// move up into free blocks so that the text area can grow. Returns the context, or 0 when it was
// removed.
std::uint32_t TAbPPMdDecoder::CutOff(std::uint32_t C, int Order)
{
    if (NumStats(C) == 0) {
        const std::uint32_t s = OneState(C);
        std::uint32_t succ = Succ(s);
        if (succ >= FUnitsStart) {
            succ = Order < FMaxOrder ? CutOff(succ, Order + 1) : 0;
            SetSucc(s, succ);
            if (succ != 0 || Order <= OrderBound)
                return C;
        }
        SpecialFreeUnit(C);
        return 0;
    }

    const unsigned n = NumStats(C);
    const unsigned nu = (n + 2) >> 1;
    const unsigned i = U2I(nu);
    std::uint32_t st = Stats(C);
    if (st - FUnitsStart <= 16384 && FFreeList[i] != 0 && st <= FFreeList[i]) {
        const std::uint32_t p = RemoveNode(i);
        St32(C + 4, p);
        std::memcpy(FHeap + p, FHeap + st, nu * UnitSize);
        if (st != FUnitsStart)
            InsertNode(st, i);
        else
            FUnitsStart += I2U(i) * UnitSize;
        st = p;
    }

    int m = static_cast<int>(n);
    for (int k = static_cast<int>(n); k >= 0; --k) {
        const std::uint32_t s = st + static_cast<std::uint32_t>(k) * 6;
        const std::uint32_t succ = Succ(s);
        if (succ < FUnitsStart) {
            const std::uint32_t last = st + static_cast<std::uint32_t>(m) * 6;
            if (Order > 0) {
                if (k != m)
                    CopyState(s, last);
            } else {
                SwapStates(s, last);
                SetSucc(last, 0);
            }
            --m;
        } else {
            SetSucc(s, Order < FMaxOrder ? CutOff(succ, Order + 1) : 0);
        }
    }

    if (m != static_cast<int>(n) && Order > 0) {
        if (m < 0) {
            InsertNode(st, i);
            SpecialFreeUnit(C);
            return 0;
        }
        Put8(C, m);
        if (m == 0) {
            Put8(C + 1, (Flags(C) & 0x10) + 0x08 * High(Sym(st)));
            const std::uint32_t one = OneState(C);
            CopyState(one, st);
            SetFreq(one, (Freq(one) + 11) >> 3);
            InsertNode(st, i);
        } else {
            Refresh(C, nu, SummFreq(C) > 16u * static_cast<unsigned>(m) ? 1 : 0);
        }
    }
    return C;
}

// The freeze: every one-symbol context that leads nowhere and sits on a one-symbol (or already
// removed) suffix goes; all text successors are dropped.
std::uint32_t TAbPPMdDecoder::RemoveBinContexts(std::uint32_t C, int Order)
{
    if (NumStats(C) == 0) {
        const std::uint32_t s = OneState(C);
        std::uint32_t succ = Succ(s);
        succ = succ >= FUnitsStart && Order < FMaxOrder ? RemoveBinContexts(succ, Order + 1) : 0;
        SetSucc(s, succ);
        const std::uint32_t suffix = Suffix(C);
        if (succ == 0 && (NumStats(suffix) == 0 || Flags(suffix) == 0xFF)) {
            InsertNode(C, 0);
            return 0;
        }
        return C;
    }
    const std::uint32_t st = Stats(C);
    for (int k = static_cast<int>(NumStats(C)); k >= 0; --k) {
        const std::uint32_t s = st + static_cast<std::uint32_t>(k) * 6;
        const std::uint32_t succ = Succ(s);
        SetSucc(s,
                succ >= FUnitsStart && Order < FMaxOrder ? RemoveBinContexts(succ, Order + 1) : 0);
    }
    return C;
}
