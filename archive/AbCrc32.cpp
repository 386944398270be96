#include "archive/AbCrc32.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Slicing by 16: Tables[k][b] is the register after byte b followed by k zero bytes, so sixteen
// input bytes fold into the register with sixteen independent lookups per step.
struct Crc32Tables {
    std::uint32_t t[16][256];
};

constexpr Crc32Tables MakeTables()
{
    Crc32Tables tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tables.t[0][b] = c;
    }
    for (int k = 1; k < 16; ++k)
        for (int b = 0; b < 256; ++b)
            tables.t[k][b] = (tables.t[k - 1][b] >> 8) ^ tables.t[0][tables.t[k - 1][b] & 0xFF];
    return tables;
}

constexpr Crc32Tables kTables = MakeTables();
static_assert(kTables.t[0][1] == 0x77073096u);

inline std::uint32_t Load32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

std::uint32_t Crc32Slice16(std::uint32_t crc, const unsigned char* p, std::size_t n)
{
    const auto& T = kTables.t;
    while (n >= 16) {
        const std::uint32_t a = Load32(p) ^ crc;
        const std::uint32_t b = Load32(p + 4);
        const std::uint32_t c = Load32(p + 8);
        const std::uint32_t d = Load32(p + 12);
        crc = T[15][a & 0xFF] ^ T[14][a >> 8 & 0xFF] ^ T[13][a >> 16 & 0xFF] ^ T[12][a >> 24] ^
              T[11][b & 0xFF] ^ T[10][b >> 8 & 0xFF] ^ T[9][b >> 16 & 0xFF] ^ T[8][b >> 24] ^
              T[7][c & 0xFF] ^ T[6][c >> 8 & 0xFF] ^ T[5][c >> 16 & 0xFF] ^ T[4][c >> 24] ^
              T[3][d & 0xFF] ^ T[2][d >> 8 & 0xFF] ^ T[1][d >> 16 & 0xFF] ^ T[0][d >> 24];
        p += 16;
        n -= 16;
    }
    while (n--)
        crc = T[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__) || defined(__i386__)
#define AB_HAVE_CLMUL 1

// x^n mod P in the reflected form of the table (bit 31 is x^0).
constexpr std::uint32_t XPowMod(unsigned n)
{
    std::uint32_t r = 0x80000000u;
    while (n--)
        r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    return r;
}

// Folding constants for a distance of d bits. A 16-byte block loaded little-endian holds its
// first bit (the highest power) in bit 0, so its low half H stands for h(x)*x^64 and its high
// half L for l(x). A carry-less product of two 64-bit reflected operands comes out one power
// short of the 128-bit reflected layout, which the constants absorb:
// H*x^(64+d) is h times x^(63+d) mod P, L*x^d is l times x^(d-1) mod P. A 32-bit reflected
// constant sits in the upper half of its 64-bit operand.
struct FoldConstants {
    std::uint64_t forLow, forHigh;
};
constexpr FoldConstants MakeFold(unsigned d)
{
    return {static_cast<std::uint64_t>(XPowMod(63 + d)) << 32,
            static_cast<std::uint64_t>(XPowMod(d - 1)) << 32};
}
constexpr FoldConstants kFold512 = MakeFold(512);
constexpr FoldConstants kFold128 = MakeFold(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i block, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00),
                         _mm_clmulepi64_si128(block, k, 0x11));
}

// Four 16-byte lanes folded 64 bytes at a time, then into one lane. The lane that is left is a
// 16-byte message with the same CRC as everything folded into it, so the table loop finishes
// it from a zero register, and then the tail. Needs n >= 64.
__attribute__((target("pclmul,sse2"))) std::uint32_t
Crc32Clmul(std::uint32_t crc, const unsigned char* p, std::size_t n)
{
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512.forHigh),
                                        static_cast<long long>(kFold512.forLow));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128.forHigh),
                                        static_cast<long long>(kFold128.forLow));
    auto load = [](const unsigned char* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = _mm_xor_si128(Fold(x0, k512), load(p));
        x1 = _mm_xor_si128(Fold(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), load(p + 48));
        p += 64;
        n -= 64;
    }
    x1 = _mm_xor_si128(Fold(x0, k128), x1);
    x2 = _mm_xor_si128(Fold(x1, k128), x2);
    x3 = _mm_xor_si128(Fold(x2, k128), x3);
    while (n >= 16) {
        x3 = _mm_xor_si128(Fold(x3, k128), load(p));
        p += 16;
        n -= 16;
    }
    unsigned char lane[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x3);
    return Crc32Slice16(Crc32Slice16(0, lane, 16), p, n);
}

bool HaveClmul()
{
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return have;
}
#endif

}  // namespace

const std::uint32_t AbCrc32Table[256] = {
#define ROW(i) kTables.t[0][i], kTables.t[0][i + 1], kTables.t[0][i + 2], kTables.t[0][i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
    ROW16(0),   ROW16(16),  ROW16(32),  ROW16(48),  ROW16(64),  ROW16(80),  ROW16(96),  ROW16(112),
    ROW16(128), ROW16(144), ROW16(160), ROW16(176), ROW16(192), ROW16(208), ROW16(224), ROW16(240),
#undef ROW16
#undef ROW
};

std::uint32_t AbUpdateCRC32(std::uint32_t crc, const void* buffer, std::size_t count)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
#ifdef AB_HAVE_CLMUL
    // Below a few blocks the lane setup and the final table pass cost more than they save.
    if (count >= 256 && HaveClmul())
        return Crc32Clmul(crc, p, count);
#endif
    return count == 0 ? crc : Crc32Slice16(crc, p, count);
}

std::uint32_t AbUpdateCRC32Portable(std::uint32_t crc, const void* buffer, std::size_t count)
{
    return Crc32Slice16(crc, static_cast<const unsigned char*>(buffer), count);
}

std::uint32_t AbCRC32OfText(const std::string& text)
{
    return ~AbUpdateCRC32(0xFFFFFFFFu, text.data(), text.size());
}
