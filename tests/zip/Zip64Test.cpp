// Zip64 values: the extra-field values of a central header, and end records that show escapes
// with no Zip64 locator in front of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZipBuilder.h"
#include "archive/AbExcept.h"
#include "zip/AbZipTyp.h"

namespace {

// Overwrites a little-endian field of Width bytes.
void Patch(std::string& bytes, std::size_t at, int width, std::uint64_t value)
{
    // Low byte first: each turn shifts the value right by another 8 bits and the cast keeps the
    // lowest 8. The field must lie wholly inside the string, since the index is not checked and
    // nothing is appended.
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// The low half goes first, so Le64(5) is the byte 05 followed by seven zero bytes.
std::string Le64(std::uint64_t v)
{
    std::string s;
    ziptest::Put32(s, static_cast<std::uint32_t>(v));
    ziptest::Put32(s, static_cast<std::uint32_t>(v >> 32));
    return s;
}

}  // namespace

TEST(Zip64, ExtraFieldValuesShorterThanTheEscapesNeedAreInvalid)
{
    // Central header fields and their escapes: offset in the header, width.
    struct Escape {
        std::size_t at;
        int width;
    };
    // The disk number is two bytes wide in the header, so its escape is 0xFFFF, yet its value in
    // the subfield takes four. With all four fields escaped the subfield needs 8 + 8 + 8 + 4 = 28
    // bytes; the cut case gives 27.
    const Escape uncompressed{24, 4}, compressed{20, 4}, offset{42, 4}, disk{34, 2};
    struct Case {
        const char* what;
        std::vector<Escape> escaped;
        std::string subfield;
        bool valid;
    };
    const std::string sizes = Le64(5) + Le64(5);
    const std::vector<Case> cases = {
        {"both sizes, given", {uncompressed, compressed}, sizes, true},
        {"both sizes, one given", {uncompressed, compressed}, Le64(5), false},
        {"compressed size, 7 of 8 bytes", {compressed}, Le64(5).substr(0, 7), false},
        {"compressed size, empty subfield", {compressed}, "", false},
        {"every field, the disk number cut",
         {uncompressed, compressed, offset, disk},
         sizes + Le64(0) + std::string(3, '\0'),
         false},
        {"every field, given",
         {uncompressed, compressed, offset, disk},
         sizes + Le64(0) + std::string(4, '\0'),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ziptest::Archive z;
        ziptest::Entry e = ziptest::E("hello.txt", "hello");
        e.centralExtra = ziptest::Subfield(Ab_Zip64SubfieldID, c.subfield);
        z.entries.push_back(e);
        std::string bytes = z.Build();
        // The length of 4 is explicit, and the first match is the central header because neither
        // the name nor the data of the entry holds these bytes. Patching happens after Build,
        // which writes the true sizes; the local header keeps them.
        const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
        for (const Escape& f : c.escaped)
            Patch(bytes, central + f.at, f.width, f.width == 4 ? 0xFFFFFFFF : 0xFFFF);

        // Declared before the archive, which is handed its address, so that it is destroyed after
        // it.
        ziptest::Mem m(bytes);
        TAbZipArchive a(&m, "zip64.zip");
        if (!c.valid) {
            EXPECT_THROW(a.Load(), EAbZipInvalid);
            continue;
        }
        a.Load();
        ASSERT_EQ(a.Count(), 1);
        // The header now holds 0xFFFFFFFF in the escaped fields, so a 5 there can only come from
        // the subfield.
        EXPECT_EQ(a.Items(0)->UncompressedSize(), 5);
        EXPECT_EQ(a.Items(0)->CompressedSize(), 5);
        EXPECT_EQ(a.Items(0)->RelativeOffset, 0u);
        EXPECT_EQ(a.Items(0)->DiskNumberStart, 0u);
    }
}

TEST(Zip64, EscapesWithoutALocator)
{
    // End record fields: offset in the record, width. Only a count of exactly 65,535 may be a
    // real value; every other escape needs the Zip64 records.
    struct Case {
        const char* what;
        std::size_t at;
        int width;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"number of this disk", 4, 2, false}, {"disk where the directory starts", 6, 2, false},
        {"directory size", 12, 4, false},     {"directory offset", 16, 4, false},
        {"entries on this disk", 8, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ziptest::Archive z;
        z.entries.push_back(ziptest::E("a.txt", "alpha"));
        std::string bytes = z.Build();
        // The end record is written last and without a comment, so the last match is the right
        // one.
        const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
        Patch(bytes, end + c.at, c.width, c.width == 4 ? 0xFFFFFFFF : 0xFFFF);

        ziptest::Mem m(bytes);
        TAbZipArchive a(&m, "escaped.zip");
        if (!c.valid) {
            EXPECT_THROW(a.Load(), EAbZipInvalid);
            continue;
        }
        a.Load();
        ASSERT_EQ(a.Count(), 1);
        // The escape value is kept as a plain number. The total count at offset 10 is not patched
        // and still says 1, and one item loads.
        EXPECT_EQ(a.DirectoryFooter.EntriesOnThisDisk, 0xFFFFu);
        EXPECT_EQ(a.Items(0)->FileName(), "a.txt");
    }
}
