// The byte cursor: little-endian reads, and a short read of any kind raising its owner's error
// without moving the cursor.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "archive/AbBytes.h"
#include "archive/AbExcept.h"

namespace {

// Drives a table of small reads, giving every row a fresh cursor over its own bytes. The row's
// callable folds what it read into one 64-bit number, which the loop compares, or expects
// EAbZipInvalid instead when the row is marked short; the position is checked either way. A second
// test swaps the raising function passed to the constructor and shows that it decides the type
// thrown.
struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // Reads from the cursor and answers a value to compare; a short read raises instead.
    std::function<std::uint64_t(TAbByteCursor&)> read;
    std::uint64_t value;   // when no error is expected
    std::size_t position;  // where the cursor stands afterwards (also after an error)
    bool short_read;
};

// The bytes all differ, so a result shows which ones were read and in what order.
const std::vector<std::uint8_t> Eight = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};

}  // namespace

TEST(ByteCursor, ReadsAndBounds)
{
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    const std::vector<Case> cases = {
        {"u8", Eight, [](auto& c) { return c.U8(); }, 0x01, 1, false},
        {"u16 little-endian", Eight, [](auto& c) { return c.U16(); }, 0x0201, 2, false},
        {"u32 little-endian", Eight, [](auto& c) { return c.U32(); }, 0x04030201, 4, false},
        {"u64 little-endian, top bit set", Eight, [](auto& c) { return c.U64(); },
         0x8807060504030201, 8, false},
        {"reads follow each other", Eight,
         [](auto& c) {
             // Locals fix the order of the reads, since the operands of | have none. Here a is
             // 0x01, b is 0x0302 and the last byte 0x04, giving 0x01030204.
             const std::uint64_t a = c.U8();
             const std::uint64_t b = c.U16();
             return a << 24 | b << 8 | c.U8();
         },
         0x01030204, 4, false},
        {"skip, then read", Eight,
         [](auto& c) {
             c.Skip(6);
             return c.U16();
         },
         0x8807, 8, false},
        {"bytes in place and copied", Eight,
         [](auto& c) {
             // The view is read after Copy has moved the cursor on: view[1] is 0x02 and copy[1] is
             // 0x04.
             const auto view = c.Bytes(2);
             std::uint8_t copy[2];
             c.Copy(copy, 2);
             return std::uint64_t{view[1]} << 8 | copy[1];
         },
         0x0204, 4, false},
        {"string", Eight, [](auto& c) { return c.String(3) == "\x01\x02\x03" ? 1 : 0; }, 1, 3,
         false},
        {"empty reads at the end", Eight,
         [](auto& c) {
             c.Skip(8);
             const std::size_t empty = c.String(0).size() + c.Bytes(0).size();
             return empty + c.Remaining();
         },
         0, 8, false},
        {"set position, end included", Eight,
         [](auto& c) {
             // A position equal to the size is allowed, and moving back from there makes the bytes
             // readable again.
             c.SetPosition(8);
             c.SetPosition(3);
             return c.U8();
         },
         0x04, 4, false},

        {"short u8", {}, [](auto& c) { return c.U8(); }, 0, 0, true},
        {"short u16", {0x01}, [](auto& c) { return c.U16(); }, 0, 0, true},
        {"short u32", {0x01, 0x02, 0x03}, [](auto& c) { return c.U32(); }, 0, 0, true},
        {"short u64", {1, 2, 3, 4, 5, 6, 7}, [](auto& c) { return c.U64(); }, 0, 0, true},
        {"short u16 after a read", Eight,
         [](auto& c) {
             c.Skip(7);
             return c.U16();
         },
         0, 7, true},
        {"skip past the end", Eight, [](auto& c) { return (c.Skip(9), 0); }, 0, 0, true},
        {"a count that would wrap", Eight,
         [huge](auto& c) {
             // With one byte consumed, 1 plus the largest size_t wraps to 0, so a bounds check
             // that added first would let this count through.
             c.U8();
             return c.Bytes(huge).size();
         },
         0, 1, true},
        {"position past the end", Eight, [](auto& c) { return (c.SetPosition(9), 0); }, 0, 0, true},

        {"sub-span reads its own bytes, the parent moves past them", Eight,
         [](auto& c) {
             TAbByteCursor sub = c.Sub(3);
             const std::uint64_t inner = sub.U16() | (std::uint64_t{sub.Remaining()} << 16);
             // Sub(3) has already moved the parent to position 3, so its next byte is 0x04,
             // whatever was read from the sub-span.
             return inner | (std::uint64_t{c.U8()} << 24);
         },
         0x04010201, 4, false},
        {"sub-span ends at its own end", Eight,
         [](auto& c) {
             // The sub-span covers three bytes, so a four-byte read fails although the parent
             // still has four left. The parent stays at 4, since taking the sub-span succeeded.
             c.U8();
             TAbByteCursor sub = c.Sub(3);
             return sub.U32();
         },
         0, 4, true},
        {"sub-span longer than the rest", Eight,
         [](auto& c) {
             c.Skip(6);
             return c.Sub(3).Size();
         },
         0, 6, true},
    };

    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        TAbByteCursor c(t.bytes, AbRaise<EAbZipInvalid>);
        if (t.short_read) {
            EXPECT_THROW(t.read(c), EAbZipInvalid);
        } else {
            EXPECT_EQ(t.read(c), t.value);
        }
        // Reads that succeeded before the failing one still count: the row that skips 7 and then
        // fails a U16 ends at 7, not 0.
        EXPECT_EQ(c.Position(), t.position);
    }
}

TEST(ByteCursor, TheOwnerChoosesTheError)
{
    const std::uint8_t two[2] = {0x01, 0x02};
    TAbByteCursor tar(two, AbRaise<EAbTarInvalid>);
    EXPECT_THROW(tar.U32(), EAbTarInvalid);
    TAbByteCursor gzip(two, AbRaise<EAbGzipInvalid>);
    // Uses up both bytes, so the one-byte read that follows has nothing left and must raise.
    EXPECT_EQ(gzip.U16(), 0x0201);
    EXPECT_THROW(gzip.U8(), EAbGzipInvalid);
    // A sub-span raises its parent's error.
    EXPECT_THROW(TAbByteCursor(two, AbRaise<EAbTarInvalid>).Sub(1).U16(), EAbTarInvalid);
}
