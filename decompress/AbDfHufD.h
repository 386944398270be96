// Canonical Huffman codes: the flat decode/encode tree shared with the compressor, the two fixed
// trees, and the two-level tables that the Inflate hot loop decodes with.
#pragma once

#include <cstdint>
#include <vector>

// Usage of a TAbDfDecodeHuffmanTree.
constexpr std::uint8_t AbHuffEncodeOnly = 0;
constexpr std::uint8_t AbHuffDecodeOnly = 1;
constexpr std::uint8_t AbHuffBoth = 2;

// Entries, decode and encode alike: bits 0..15 the symbol (decode) or the bit-reversed code
// (encode), bits 16..23 the code length, bits 24..31 the extra-bit count. All ones marks a slot
// that no code reaches, or a symbol without a code.
class TAbDfDecodeHuffmanTree {
public:
    TAbDfDecodeHuffmanTree(int AlphabetSize, int MaxCodeLength, std::uint8_t Usage);

    // Lengths of symbols 0..Count-1 are CodeLengths[StartInx .. StartInx+Count-1]; symbol s at
    // or above ExtraOffset has ExtraBits[s - ExtraOffset] extra bits (ExtraBits may be null when
    // ExtraOffset is beyond the alphabet).
    void Build(const std::uint8_t* CodeLengths, int StartInx, int Count,
               const std::uint8_t* ExtraBits, int ExtraOffset);

    std::uint32_t Decode(std::uint32_t Index) const;
    std::uint32_t Encode(int Symbol) const;

    int LookupBitLength() const { return FLookupBitLength; }
    int AlphabetSize() const { return FAlphabetSize; }

private:
    int FAlphabetSize;
    std::vector<std::uint32_t> FDecodes;
    int FMaxCodeLen;
    std::vector<std::uint32_t> FEncodes;
    std::uint32_t FLookupMask = 0;
    int FLookupBitLength = 0;
    std::uint8_t FUsage;
};

// The fixed codes, built once before main runs and read-only afterwards.
extern const TAbDfDecodeHuffmanTree* const FixedLiteralTree;
extern const TAbDfDecodeHuffmanTree* const FixedDistanceTree;

// --- Two-level tables for the decoder ---
//
// One 32-bit entry resolves a code and tells what to do with it:
//   bits 0..7   code length to consume (a subtable entry holds the full length)
//   bits 8..12  extra-bit count after the code; in a subtable pointer, the subtable's index bits
//   bit 13      literal byte
//   bit 14      subtable pointer: bits 16..31 are the subtable's offset in the entry array
//   bit 15      special: end of block or a code that is not allowed (value says which)
//   bits 16..31 literal byte, base length, base distance, code-length symbol or special value
// A primary entry of a literal/length table may hold two literals whose codes fit together in
// the primary bits: bits 0..7 are then both code lengths together, bits 8..11 the first code's
// length, bit 12 is set, and bits 16..23 and 24..31 are the first and the second byte.
constexpr std::uint32_t AbDfPairFlag = 1u << 12;
constexpr std::uint32_t AbDfLiteralFlag = 1u << 13;
constexpr std::uint32_t AbDfSubtableFlag = 1u << 14;
constexpr std::uint32_t AbDfSpecialFlag = 1u << 15;

enum TAbDfSpecial : std::uint32_t {
    dfsEndOfBlock = 0,
    dfsBadLength = 1,      // literal/length symbol above 285, or a slot no code reaches
    dfsBadDistance = 2,    // distance symbol above 29 in Deflate
    dfsBadDistance64 = 3,  // a slot no distance code reaches in Deflate64
    dfsBadCodeLength = 4,  // code-length symbol above 18, or a slot no code reaches
};

enum class TAbDfTableKind { LitLen, LitLen64, Distance, Distance64, CodeLength };

struct TAbDfFastTable {
    std::vector<std::uint32_t> Entries;  // the primary table, then the subtables
    // A literal/length table of a prefix-free code has its full primary width, for the pairs,
    // even when every code is shorter; other tables stop at the longest code.
    unsigned PrimaryBits = 0;
    std::uint32_t PrimaryMask = 0;
    int LookupBitLength = 0;  // longest code present
};

// Builds the table of Count code lengths. Decodes exactly as a TAbDfDecodeHuffmanTree built from
// the same lengths, including incomplete and over-subscribed codes.
void AbDfBuildFastTable(TAbDfFastTable& Table, const std::uint8_t* Lengths, int Count,
                        TAbDfTableKind Kind);

// The fixed codes for Deflate and Deflate64 (distance symbols 30, 31 and length symbol 285 differ).
const TAbDfFastTable& AbDfFixedLitLenTable(bool Deflate64);
const TAbDfFastTable& AbDfFixedDistanceTable(bool Deflate64);

// Resolves the subtable step of a lookup on the next input bits.
inline std::uint32_t AbDfLookup(const TAbDfFastTable& Table, std::uint64_t Bits)
{
    std::uint32_t e = Table.Entries[Bits & Table.PrimaryMask];
    if (e & AbDfSubtableFlag) {
        const std::uint32_t subBits = (e >> 8) & 0x1F;
        e = Table.Entries[(e >> 16) + ((Bits >> Table.PrimaryBits) & ((1u << subBits) - 1))];
    }
    return e;
}
