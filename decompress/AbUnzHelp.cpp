#include "decompress/AbUnzHelp.h"

#include <algorithm>
#include <cstring>

#include "decompress/AbSWStm.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr std::int32_t TableSize = 8193;  // unshrink: codes 0 to 8191 plus one
constexpr std::int32_t MaxCode = 8192;
constexpr std::int32_t FirstFree = 257;
constexpr std::int16_t Free = -1;
constexpr std::uint16_t Mark = 0x8000;

// Adds the whole bytes that fit above the Count bits of Bits from In, which holds 8 bytes at
// least, in one unaligned load; answers how many bytes it took.
inline int LoadWholeBytes(const std::uint8_t* In, std::uint64_t& Bits, int& Count)
{
    std::uint64_t word;
    std::memcpy(&word, In, 8);
    const int bytes = (63 - Count) >> 3;
    Bits |= (word & ((std::uint64_t{1} << (bytes * 8)) - 1)) << Count;
    Count += bytes * 8;
    return bytes;
}

}  // namespace

EAbLegacyDataError::EAbLegacyDataError(const std::string& Cause)
    : EAbZipException("Invalid compressed data: " + Cause)
{}

// Entries sorted by bit length, then value; Lookup maps the next MaxLength bits (first bit in
// bit 0) to (bits taken << 8) | symbol, which equals the bit-by-bit search: the shortest
// matching code wins, the first of equal ones, and no match takes MaxLength bits and gives 0.
struct TAbUnzipHelper::TShannonFanoTree {
    struct Entry {
        std::uint16_t Code = 0;
        std::uint8_t Value = 0;
        std::uint8_t BitLength = 0;
    };
    std::vector<Entry> Entries;
    std::vector<std::uint16_t> Lookup;
    int MaxLength = 0;
};

TAbUnzipHelper::TAbUnzipHelper(TStream& Source, TStream& Target)
    : FSource(Source), FTarget(Target), FOutBuffer(std::make_unique<std::uint8_t[]>(OutSize + 8))
{}

TAbUnzipHelper::~TAbUnzipHelper() = default;

void TAbUnzipHelper::Run()
{
    FBits = 0;
    FBitCount = 0;
    FPadBits = 0;
    FInCount = 0;
    FInIndex = 0;
    FOutFlushed = 0;
    FOutCount = 0;
    SetOutLimit();
    FInExhausted = false;
    FInEnded = false;
    std::unique_ptr<TabSlidingWindowStream> window;
    if (FMethod >= 2 && FMethod <= 6)
        window = std::make_unique<TabSlidingWindowStream>(FTarget);
    FWindow = window.get();
    FWriter = window ? static_cast<TStream*>(window.get()) : &FTarget;
    try {
        switch (FMethod) {
        case 1: Unshrink(); break;
        case 2:
        case 3:
        case 4:
        case 5: Unreduce(); break;
        case 6: Explode(); break;
        default: throw EAbZipInvalidMethod();
        }
    } catch (...) {
        // The decoder's error is the one to report; what is decoded so far still goes out.
        try {
            FlushOut();
            if (window)
                window->WriteAll();
        } catch (...) {}
        FWindow = nullptr;
        FWriter = nullptr;
        throw;
    }
    FlushOut();
    if (window)
        window->WriteAll();
    FWindow = nullptr;
    FWriter = nullptr;
}

// ---- input ----------------------------------------------------------------------------------

void TAbUnzipHelper::FillInput()
{
    const std::int64_t got = FSource.Read(FInBuffer, InSize);
    FInCount = static_cast<std::int32_t>(std::max<std::int64_t>(got, 0));
    FInIndex = 0;
    FInEnded = FInCount == 0;
}

void TAbUnzipHelper::Refill(int Count)
{
    while (FBitCount < Count) {
        if (FInIndex < FInCount) {
            if (FInCount - FInIndex >= 8) {
                FInIndex += LoadWholeBytes(FInBuffer + FInIndex, FBits, FBitCount);
            } else {
                FBits |= std::uint64_t{FInBuffer[FInIndex++]} << FBitCount;
                FBitCount += 8;
            }
        } else if (!FInEnded) {
            FillInput();
        } else {
            FBits |= std::uint64_t{FInBuffer[0]} << FBitCount;
            FBitCount += 8;
            FPadBits += 8;
        }
    }
}

// ---- output ---------------------------------------------------------------------------------

void TAbUnzipHelper::FlushOut()
{
    if (FOutCount == 0)
        return;
    FWriter->Write(FOutBuffer.get(), FOutCount);
    FOutFlushed += FOutCount;
    FOutCount = 0;
    SetOutLimit();
}

// Flushed bytes come straight from the window's memory: the same bytes a seek and a one-byte
// read would give, without three seeks per byte.
std::uint8_t TAbUnzipHelper::ReadBack(std::int64_t Position) const
{
    if (Position < FWindow->WindowStart())
        throw Exception(AbMessageOf(AbErrSWSInvalidNewOrigin));
    return FWindow->ByteAt(Position);
}

void TAbUnzipHelper::CopyBack(std::int64_t Source, std::uint32_t Length)
{
    if (Source >= FOutFlushed && RoomFor(Length)) {
        std::uint8_t* to = FOutBuffer.get() + FOutCount;
        const std::uint8_t* from = FOutBuffer.get() + (Source - FOutFlushed);
        const std::ptrdiff_t distance = to - from;
        if (distance >= 8) {
            // Eight bytes at a time, possibly past the end of the copy (the buffer has the
            // slack): every byte read was written before, since the source trails by 8 or more.
            for (std::uint32_t i = 0; i < Length; i += 8)
                std::memcpy(to + i, from + i, 8);
        } else if (distance == 1) {
            std::memset(to, *from, Length);
        } else {
            for (std::uint32_t i = 0; i < Length; ++i)
                to[i] = from[i];
        }
        FOutCount += Length;
        return;
    }
    for (std::uint32_t i = 0; i < Length; ++i, ++Source) {
        std::uint8_t b = 0;
        if (Source >= FOutFlushed)
            b = FOutBuffer[static_cast<std::size_t>(Source - FOutFlushed)];
        else if (Source >= 0)
            b = ReadBack(Source);
        PutByte(b);
    }
}

// ---- unshrink -------------------------------------------------------------------------------

void TAbUnzipHelper::PartialClear(std::int16_t* Prefix, std::int32_t& NextFree)
{
    const auto bits = [&](std::int32_t c) -> std::uint16_t& {
        return reinterpret_cast<std::uint16_t&>(Prefix[c]);
    };
    for (std::int32_t c = FirstFree; c < NextFree; ++c)
        bits(c) |= Mark;
    // A code that is the prefix of another one is a parent and stays.
    for (std::int32_t c = FirstFree; c < NextFree; ++c) {
        const std::int32_t parent = bits(c) & ~Mark;
        if (parent >= FirstFree) {
            if (parent >= TableSize)
                throw EAbLegacyDataError("prefix outside the tables");
            bits(parent) &= static_cast<std::uint16_t>(~Mark);
        }
    }
    for (std::int32_t c = FirstFree; c < NextFree; ++c)
        if (bits(c) & Mark)
            Prefix[c] = Free;
    NextFree = FirstFree;
    while (NextFree < MaxCode && Prefix[NextFree] != Free)
        ++NextFree;
}

void TAbUnzipHelper::Unshrink()
{
    std::vector<std::int16_t> prefixTable(TableSize, Free);
    std::vector<std::uint8_t> suffixTable(TableSize, 0);
    std::vector<std::uint8_t> stackSpace(TableSize);
    std::int16_t* prefix = prefixTable.data();
    std::uint8_t* suffix = suffixTable.data();
    std::uint8_t* stack = stackSpace.data();
    for (int i = 0; i < 256; ++i) {
        prefix[i] = 0;
        suffix[i] = static_cast<std::uint8_t>(i);
    }
    // The string of each code of up to eight bytes, whole, so that most codes are one 8-byte
    // store instead of a walk through the prefixes and a reversal (text: about three bytes a
    // code). A length of 0 means: walk. A string is kept only while its prefix chain holds no
    // free code, for the string a walk gives from a chain through a free code depends on the
    // moment of the walk; a partial clear frees codes, and the strings are taken again after it.
    std::vector<std::uint64_t> textTable(TableSize, 0);
    std::vector<std::uint8_t> lengthTable(TableSize, 0);
    std::uint64_t* text = textTable.data();
    std::uint8_t* length = lengthTable.data();
    for (int i = 0; i < 256; ++i) {
        text[i] = static_cast<std::uint64_t>(i);
        length[i] = 1;
    }
    const auto retake = [&] {
        for (std::int32_t c = FirstFree; c < MaxCode; ++c) {
            length[c] = 0;
            if (prefix[c] == Free)
                continue;
            // Backwards from the last byte; at most eight steps, and a free code stops it, as
            // does a prefix outside the tables (a partial clear leaves 0x7FFF in a free code
            // that is another one's prefix).
            std::uint64_t t = 0;
            unsigned n = 0;
            std::int32_t k = c;
            while (n < 8 && k >= FirstFree && k < TableSize && prefix[k] != Free) {
                t = t << 8 | suffix[k];
                k = prefix[k];
                ++n;
            }
            if (n < 8 && k >= 0 && k < FirstFree && k != 256) {
                text[c] = t << 8 | static_cast<std::uint64_t>(k);
                length[c] = static_cast<std::uint8_t>(n + 1);
            }
        }
    };
    int codeSize = 9;
    std::int32_t nextFree = FirstFree;

    std::int32_t code = static_cast<std::int32_t>(TakeBits(codeSize));
    if (FInExhausted)
        return;
    std::uint8_t firstChar = static_cast<std::uint8_t>(code);
    PutByte(firstChar);
    std::int32_t previous = code;

    // The previous code's string and the first character of the one just decoded make the
    // next code; its whole string is known when the previous one's is.
    const auto addCode = [&] {
        if (nextFree >= MaxCode)
            return;
        prefix[nextFree] = static_cast<std::int16_t>(previous);
        suffix[nextFree] = firstChar;
        const unsigned n = prefix[previous] == Free ? 0 : length[previous];
        length[nextFree] = static_cast<std::uint8_t>(n != 0 && n < 8 ? n + 1 : 0);
        text[nextFree] = text[previous] | static_cast<std::uint64_t>(firstChar) << (8 * (n & 7));
        while (nextFree < MaxCode && prefix[nextFree] != Free)
            ++nextFree;
    };

    while (!FInExhausted) {
        code = static_cast<std::int32_t>(TakeBits(codeSize));
        while (code == 256 && !FInExhausted) {
            const std::uint32_t sub = TakeBits(codeSize);
            // Bits taken past the end are never acted on.
            if (FInExhausted)
                return;
            if (sub == 1) {
                if (++codeSize > 13)
                    throw EAbLegacyDataError("code size beyond 13 bits");
            } else if (sub == 2) {
                PartialClear(prefix, nextFree);
                retake();
            }
            code = static_cast<std::int32_t>(TakeBits(codeSize));
        }
        if (FInExhausted)
            return;

        const std::int32_t incoming = code;
        if (length[code] != 0 && prefix[code] != Free && RoomFor(8)) {
            // Eight bytes are stored whatever the length: the ones past the string lie below
            // the flush point, and the next strings overwrite them.
            const std::uint64_t t = text[code];
            std::memcpy(FOutBuffer.get() + FOutCount, &t, 8);
            FOutCount += length[code];
            firstChar = static_cast<std::uint8_t>(t);
            addCode();
            previous = incoming;
            continue;
        }
        std::int32_t depth = 0;
        const auto push = [&](std::uint8_t b) {
            if (depth == TableSize)
                throw EAbLegacyDataError("chain longer than the stack");
            stack[depth++] = b;
        };
        // A code not yet defined is the previous string plus its own first character.
        if (prefix[code] == Free) {
            push(firstChar);
            code = previous;
        }
        while (code >= FirstFree) {
            if (code >= TableSize)
                throw EAbLegacyDataError("code or prefix outside the tables");
            if (prefix[code] == Free) {
                push(firstChar);
                code = previous;
            } else {
                push(suffix[code]);
                code = prefix[code];
            }
        }
        if (code < 0)
            throw EAbLegacyDataError("code or prefix outside the tables");
        firstChar = suffix[code];

        if (RoomFor(static_cast<std::uint32_t>(depth) + 1)) {
            std::uint8_t* out = FOutBuffer.get() + FOutCount;
            *out++ = firstChar;
            for (std::int32_t i = depth - 1; i >= 0; --i)
                *out++ = stack[i];
            FOutCount += static_cast<std::uint32_t>(depth) + 1;
        } else {
            PutByte(firstChar);
            while (depth > 0)
                PutByte(stack[--depth]);
        }

        addCode();
        previous = incoming;
    }
}

// ---- unreduce -------------------------------------------------------------------------------

void TAbUnzipHelper::Unreduce()
{
    const int factor = FMethod - 1;
    static constexpr std::uint8_t Masks[] = {0x7F, 0x3F, 0x1F, 0x0F};
    const std::uint32_t mask = factor >= 1 && factor <= 4 ? Masks[factor - 1] : 0xFF;

    // Zero-filled, so an index at or above a set's count reads 0.
    std::vector<std::uint8_t> followers(256 * 32, 0);
    std::uint8_t counts[256] = {};
    std::uint8_t indexBits[256] = {};
    for (int n = 255; n >= 0; --n) {
        const std::uint32_t count = TakeBits(6);
        if (FInExhausted)
            break;
        if (count > 32)
            throw EAbLegacyDataError("follower set count above 32");
        counts[n] = static_cast<std::uint8_t>(count);
        int bits = 1;
        while ((1u << bits) < count)
            ++bits;
        indexBits[n] = static_cast<std::uint8_t>(bits);
        for (std::uint32_t i = 0; i < count; ++i)
            followers[n * 32 + i] = static_cast<std::uint8_t>(TakeBits(8));
    }

    // Any symbol is decoded from the last character and the next six bits, without a branch on
    // the flag bit that text makes unpredictable. An entry per character and six-bit pattern
    // holds the bits the symbol takes (bits 0-3, for the shift as they are) and the follower
    // (bits 8-15); bit 7 set instead marks a literal, read from the next bits: from bit 1, after
    // the flag (9 bits taken, so bit 0 is set), or from bit 0 for a character without a follower
    // set (8 bits). Every symbol waits for the one before it, so the latency of this one load
    // sets the rate: 32 KB, the table stays in the first-level cache, where one of all nine-bit
    // patterns would not.
    constexpr std::uint32_t Literal = 1u << 7;
    std::vector<std::uint16_t> steps(256 * 64);
    for (std::uint32_t n = 0; n < 256; ++n) {
        const std::uint32_t indexMask = (1u << indexBits[n]) - 1;
        for (std::uint32_t p = 0; p < 64; ++p) {
            std::uint32_t step;
            if (counts[n] == 0)
                step = Literal | 8;
            else if (p & 1)
                step = Literal | 9;
            else
                step = followers[n * 32 + ((p >> 1) & indexMask)] << 8 | (1u + indexBits[n]);
            steps[n * 64 + p] = static_cast<std::uint16_t>(step);
        }
    }

    std::uint32_t last = 0;
    int state = 0;
    std::uint32_t length = 0;
    std::uint32_t v = 0;
    // The bit and output state live in locals here: stores into the output buffer may alias
    // any member, and reloading the members after each byte halved the rate. They are written
    // back around every out-of-line call.
    std::uint64_t bits = FBits;
    int count = FBitCount;
    int pad = FPadBits;
    std::uint8_t* const out = FOutBuffer.get();
    std::uint32_t outCount = FOutCount;
    std::uint32_t outLimit = FOutLimit;
    const auto save = [&] {
        FBits = bits;
        FBitCount = count;
        FPadBits = pad;
        FOutCount = outCount;
    };
    const auto load = [&] {
        bits = FBits;
        count = FBitCount;
        pad = FPadBits;
        outCount = FOutCount;
        outLimit = FOutLimit;
    };
    const auto put = [&](std::uint8_t b) {
        out[outCount++] = b;
        if (outCount == outLimit) {
            save();
            FlushOut();
            load();
        }
    };
    const std::uint16_t* const table = steps.data();
    // The next symbol, from nine bits the caller has made sure of.
    const auto take = [&]() __attribute__((always_inline))
    {
        const std::uint32_t step = table[last * 64 + (static_cast<std::uint32_t>(bits) & 63)];
        const std::uint32_t literal = static_cast<std::uint32_t>(bits >> (step & 1)) & 0xFF;
        const int used = static_cast<int>(step & 0xF);
        bits >>= used;
        count -= used;
        // A literal's entry has no follower; arithmetic, not a conditional, which the compiler
        // turned into the very branch the table is there to avoid.
        last = (literal & (0u - (step >> 7 & 1))) | step >> 8;
        return last;
    };
    // The longest sequence writes 3 + 0x7F + 0xFF bytes, and its copy 7 bytes more.
    constexpr std::uint32_t LongestSequence = 3 + 0x7F + 0xFF + 7;
    const bool validFactor = factor >= 1 && factor <= 4;

    bool exhausted = FInExhausted;
    while (!exhausted && FOutFlushed + outCount < FTotal) {
        // Whole sequences at a time while the input buffer has 8 more bytes and the output
        // buffer room for the longest sequence: a sequence takes at most four symbols of 9 bits,
        // so one refill before it is enough, no symbol can reach the padding, and the output
        // reaches neither a flush point nor the item's size inside the loop.
        if (state == 0 && pad == 0 && validFactor) {
            std::int32_t inIndex = FInIndex;
            const std::int32_t inCount = FInCount;
            while (inCount - inIndex >= 8 && outCount + LongestSequence < outLimit) {
                if (count < 36)
                    inIndex += LoadWholeBytes(FInBuffer + inIndex, bits, count);
                std::uint32_t c = take();
                if (c != 144) {
                    out[outCount++] = static_cast<std::uint8_t>(c);
                    continue;
                }
                c = take();
                if (c == 0) {
                    out[outCount++] = 144;
                    continue;
                }
                const std::uint32_t high = (c >> (8 - factor)) & (255u >> (8 - factor));
                std::uint32_t n = c & mask;
                if (n == mask)
                    n += take();
                n += 3;
                const std::uint32_t distance = high * 256 + take() + 1;
                if (distance <= outCount && distance >= 8) {
                    std::uint8_t* to = out + outCount;
                    for (std::uint32_t i = 0; i < n; i += 8)
                        std::memcpy(to + i, to + i - distance, 8);
                    outCount += n;
                } else {
                    save();
                    FInIndex = inIndex;
                    CopyBack(FOutFlushed + outCount - distance, n);
                    load();
                }
            }
            FInIndex = inIndex;
            if (FOutFlushed + outCount >= FTotal)
                break;
        }
        if (count < 9) {
            save();
            Refill(9);
            load();
        }
        const std::uint32_t c = take();
        if (count < pad) {
            exhausted = true;
            pad = count;
            break;
        }
        switch (state) {
        case 0:
            if (c == 144)
                state = 1;
            else
                put(static_cast<std::uint8_t>(c));
            break;
        case 1:
            if (c == 0) {
                put(144);
                state = 0;
            } else {
                v = c;
                length = v & mask;
                state = length == mask ? 2 : 3;
            }
            break;
        case 2:
            length += c;
            state = 3;
            break;
        default: {
            if (factor < 1 || factor > 4) {
                save();
                throw EAbZipInvalidFactor();
            }
            const std::uint32_t high = (v >> (8 - factor)) & (255u >> (8 - factor));
            const std::uint32_t distance = high * 256 + c + 1;
            const std::uint32_t n = length + 3;
            if (distance <= outCount && distance >= 8 && outCount + n < outLimit) {
                // The common copy, inline: inside the buffer and far enough back for 8-byte
                // steps (the buffer has the slack for the last one).
                std::uint8_t* to = out + outCount;
                for (std::uint32_t i = 0; i < n; i += 8)
                    std::memcpy(to + i, to + i - distance, 8);
                outCount += n;
            } else {
                save();
                CopyBack(FOutFlushed + outCount - distance, n);
                load();
            }
            state = 0;
            break;
        }
        }
    }
    save();
    FInExhausted = exhausted;
}

// ---- explode --------------------------------------------------------------------------------

bool TAbUnzipHelper::ReadTree(TShannonFanoTree& Tree, int EntryCount)
{
    using Entry = TShannonFanoTree::Entry;
    Tree.Entries.assign(static_cast<std::size_t>(EntryCount), Entry{});
    const std::uint32_t lengths = TakeBits(8) + 1;
    int filled = 0;
    for (std::uint32_t k = 0; k < lengths; ++k) {
        const std::uint32_t b = TakeBits(8);
        // Truncated input: the decoder stops before any symbol, and the CRC check reports it.
        if (FInExhausted)
            return false;
        const auto bitLength = static_cast<std::uint8_t>((b & 0x0F) + 1);
        const std::uint32_t repeat = (b >> 4) + 1;
        for (std::uint32_t r = 0; r < repeat; ++r, ++filled) {
            if (filled >= EntryCount)
                throw EAbLegacyDataError("more bit lengths than the tree has entries");
            Tree.Entries[static_cast<std::size_t>(filled)].BitLength = bitLength;
            Tree.Entries[static_cast<std::size_t>(filled)].Value =
                static_cast<std::uint8_t>(filled);
        }
    }
    std::sort(Tree.Entries.begin(), Tree.Entries.end(), [](const Entry& a, const Entry& b) {
        return a.BitLength != b.BitLength ? a.BitLength < b.BitLength : a.Value < b.Value;
    });

    std::uint16_t code = 0;
    std::uint32_t increment = 0;
    std::uint8_t lastLength = 0;
    for (auto it = Tree.Entries.rbegin(); it != Tree.Entries.rend(); ++it) {
        code = static_cast<std::uint16_t>(code + increment);
        if (it->BitLength != lastLength) {
            lastLength = it->BitLength;
            increment = 1u << (16 - it->BitLength);
        }
        // The first bit of a code is sent first: bit 0 after the reversal.
        std::uint16_t reversed = 0;
        for (int i = 0; i < 16; ++i)
            reversed = static_cast<std::uint16_t>(reversed | (((code >> i) & 1) << (15 - i)));
        it->Code = reversed;
    }

    Tree.MaxLength = Tree.Entries.back().BitLength;
    const std::uint32_t size = 1u << Tree.MaxLength;
    Tree.Lookup.assign(size, static_cast<std::uint16_t>(Tree.MaxLength << 8));
    // Later entries first, so that the earlier of two equal codes overwrites the other.
    for (auto it = Tree.Entries.rbegin(); it != Tree.Entries.rend(); ++it) {
        const int n = it->BitLength;
        // A code with bits above its length (an over-full or malformed tree) never matches.
        if (n == 0 || (it->Code >> n) != 0)
            continue;
        const auto value = static_cast<std::uint16_t>((n << 8) | it->Value);
        for (std::uint32_t t = it->Code; t < size; t += 1u << n)
            Tree.Lookup[t] = value;
    }
    return true;
}

std::uint32_t TAbUnzipHelper::DecodeSymbol(const TShannonFanoTree& Tree)
{
    if (FBitCount < Tree.MaxLength)
        Refill(Tree.MaxLength);
    const std::uint16_t hit =
        Tree.Lookup[static_cast<std::size_t>(FBits & ((std::uint64_t{1} << Tree.MaxLength) - 1))];
    DropBits(hit >> 8);
    return hit & 0xFF;
}

void TAbUnzipHelper::Explode()
{
    const int lowBits = FDictionary == 2 ? 7 : 6;
    const std::uint32_t minMatch = FTreeCount;
    const bool literalTree = FTreeCount == 3;
    TShannonFanoTree literals, lengths, distances;
    if (literalTree && !ReadTree(literals, 256))
        return;
    if (!ReadTree(lengths, 64) || !ReadTree(distances, 64))
        return;

    // The fast loop: whole sequences while the input buffer has 8 more bytes and the output
    // buffer room for the longest copy (3 + 63 + 255 bytes, and 7 more for the 8-byte steps).
    // A sequence takes at most 1 + 7 + 16 + 16 + 8 = 48 bits, so one refill to 56 bits before
    // it is enough, no bit can come from the padding past the input, and the output reaches
    // neither a flush point nor the item's size inside the loop. Bits and output live in
    // locals: stores into the output buffer may alias any member.
    constexpr std::uint32_t LongestCopy = 3 + 63 + 255 + 7;
    struct TTable {
        const std::uint16_t* Lookup;
        std::uint64_t Mask;
    };
    const auto tableOf = [](const TShannonFanoTree& Tree) {
        return TTable{Tree.Lookup.data(), (std::uint64_t{1} << Tree.MaxLength) - 1};
    };
    const TTable literalTable = literalTree ? tableOf(literals) : TTable{nullptr, 0};
    const TTable lengthTable = tableOf(lengths);
    const TTable distanceTable = tableOf(distances);
    const std::uint64_t lowMask = (std::uint64_t{1} << lowBits) - 1;
    std::uint8_t* const out = FOutBuffer.get();
    while (!FInExhausted && Produced() < FTotal) {
        if (FPadBits == 0) {
            std::uint64_t bits = FBits;
            int count = FBitCount;
            std::int32_t inIndex = FInIndex;
            const std::int32_t inCount = FInCount;
            std::uint32_t outCount = FOutCount;
            const auto decode = [&](const TTable& t) __attribute__((always_inline))
            {
                const std::uint16_t hit = t.Lookup[bits & t.Mask];
                bits >>= hit >> 8;
                count -= hit >> 8;
                return static_cast<std::uint32_t>(hit & 0xFF);
            };
            while (inCount - inIndex >= 8 && outCount + LongestCopy < FOutLimit) {
                if (count < 48)
                    inIndex += LoadWholeBytes(FInBuffer + inIndex, bits, count);
                const bool literal = (bits & 1) != 0;
                bits >>= 1;
                --count;
                if (literal) {
                    std::uint32_t c;
                    if (literalTree) {
                        c = decode(literalTable);
                    } else {
                        c = static_cast<std::uint32_t>(bits & 0xFF);
                        bits >>= 8;
                        count -= 8;
                    }
                    out[outCount++] = static_cast<std::uint8_t>(c);
                    continue;
                }
                std::uint32_t distance = static_cast<std::uint32_t>(bits & lowMask);
                bits >>= lowBits;
                count -= lowBits;
                distance |= decode(distanceTable) << lowBits;
                std::uint32_t length = decode(lengthTable);
                if (length == 63) {
                    length += static_cast<std::uint32_t>(bits & 0xFF);
                    bits >>= 8;
                    count -= 8;
                }
                length += minMatch;
                if (distance + 1 <= outCount && distance + 1 >= 8) {
                    std::uint8_t* to = out + outCount;
                    for (std::uint32_t i = 0; i < length; i += 8)
                        std::memcpy(to + i, to + i - distance - 1, 8);
                    outCount += length;
                } else {
                    FBits = bits;
                    FBitCount = count;
                    FInIndex = inIndex;
                    FOutCount = outCount;
                    CopyBack(Produced() - distance - 1, length);
                    outCount = FOutCount;
                }
            }
            FBits = bits;
            FBitCount = count;
            FInIndex = inIndex;
            FOutCount = outCount;
            if (Produced() >= FTotal)
                break;
        }
        if (TakeBits(1)) {
            const std::uint32_t literal = literalTree ? DecodeSymbol(literals) : TakeBits(8);
            PutByte(static_cast<std::uint8_t>(literal));
        } else {
            std::uint32_t distance = TakeBits(lowBits);
            distance |= DecodeSymbol(distances) << lowBits;
            std::uint32_t length = DecodeSymbol(lengths);
            if (length == 63)
                length += TakeBits(8);
            length += minMatch;
            CopyBack(Produced() - distance - 1, length);
        }
    }
}

void UnzipLegacyItem(TAbZipArchive&, TAbZipItem& Item, TStream& Input, TStream& Output)
{
    TAbUnzipHelper helper(Input, Output);
    helper.SetDictionary(Item.ImplodeDictionarySize());
    helper.SetTotal(static_cast<std::int32_t>(static_cast<std::uint32_t>(Item.UncompressedSize())));
    helper.SetMethod(static_cast<std::uint8_t>(Item.CompressionMethod() & 0x7F));
    helper.SetTreeCount(Item.ImplodeTreeCount());
    helper.Run();
}
