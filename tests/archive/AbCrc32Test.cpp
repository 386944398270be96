// CRC-32: known values, the table, chained pieces, and every code path against a bitwise
// reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "archive/AbCrc32.h"
#include "support/TestSupport.h"

namespace {

// CRC-32 one bit at a time from the polynomial, sharing nothing with the code under test.
std::uint32_t BitwiseCrc(std::uint32_t crc, const unsigned char* p, std::size_t n)
{
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

}  // namespace

TEST(AbCrc32, KnownValuesAndTable)
{
    EXPECT_EQ(AbCRC32OfText("123456789"), 0xCBF43926u);
    EXPECT_EQ(AbCRC32OfText(""), 0u);
    EXPECT_EQ(AbCRC32OfText("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(AbCrc32Table[1], 0x77073096u);
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned char byte = static_cast<unsigned char>(b);
        ASSERT_EQ(AbCrc32Table[b], BitwiseCrc(0, &byte, 1)) << b;
        ASSERT_EQ(AbUpdateCRC32Byte(byte, 0x12345678u), BitwiseCrc(0x12345678u, &byte, 1)) << b;
    }
}

TEST(AbCrc32, ChainedPiecesEqualOneUpdate)
{
    const std::string data = testsupport::PseudoText(100000, 7);
    const std::uint32_t whole = AbUpdateCRC32(0xFFFFFFFFu, data.data(), data.size());
    // Cuts at every small size and a few odd ones, including empty pieces.
    for (std::size_t piece : {0u, 1u, 3u, 7u, 15u, 16u, 17u, 31u, 4095u, 65536u}) {
        std::uint32_t crc = 0xFFFFFFFFu;
        std::size_t at = 0;
        while (at < data.size()) {
            const std::size_t n = std::min(piece == 0 ? data.size() : piece, data.size() - at);
            crc = AbUpdateCRC32(crc, data.data() + at, 0);  // an empty update changes nothing
            crc = AbUpdateCRC32(crc, data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(crc, whole) << "pieces of " << piece;
    }
}

TEST(AbCrc32, RandomLengthsAndAlignmentsAgreeWithBitwise)
{
    std::mt19937 rng(42);
    std::vector<unsigned char> buffer(5000);
    for (auto& b : buffer)
        b = static_cast<unsigned char>(rng());
    for (int round = 0; round < 400; ++round) {
        const std::size_t offset = rng() % 64;
        const std::size_t length = rng() % (buffer.size() - offset);
        const std::uint32_t seed = rng();
        const std::uint32_t expected = BitwiseCrc(seed, buffer.data() + offset, length);
        // Both the dispatching form and the table form, which this CPU may not choose itself.
        ASSERT_EQ(AbUpdateCRC32(seed, buffer.data() + offset, length), expected)
            << "offset " << offset << " length " << length;
        ASSERT_EQ(AbUpdateCRC32Portable(seed, buffer.data() + offset, length), expected)
            << "offset " << offset << " length " << length;
    }
}
