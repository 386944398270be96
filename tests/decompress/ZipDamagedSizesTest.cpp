// Items whose directory sizes no real data can have: Zip64 sizes at or beyond the range of a
// stream position. Extraction and test mode must fail with an engine error, or read only the
// bytes that are there, and never compute past the end of a position.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../zip/ZipBuilder.h"
#include "archive/AbExcept.h"
#include "decompress/AbUnzOutStm.h"
#include "decompress/AbUnzPrc.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

namespace {

std::string Le64(std::uint64_t v)
{
    std::string s;
    ziptest::Put32(s, static_cast<std::uint32_t>(v));
    ziptest::Put32(s, static_cast<std::uint32_t>(v >> 32));
    return s;
}

// A stored item "hello" whose central compressed size is escaped and given as Compressed by
// its Zip64 subfield; the uncompressed size is escaped too when Uncompressed is set.
std::string Zip64Sized(std::uint64_t Compressed, bool EscapeUncompressed,
                       std::uint64_t Uncompressed = 5)
{
    ziptest::Archive z;
    ziptest::Entry e = ziptest::E("hello.txt", "hello");
    e.compressedSize = 0xFFFFFFFF;
    std::string zip64;
    if (EscapeUncompressed)
        zip64 += Le64(Uncompressed);
    zip64 += Le64(Compressed);
    e.centralExtra = ziptest::Subfield(Ab_Zip64SubfieldID, zip64);
    z.entries.push_back(e);
    std::string bytes = z.Build();
    if (EscapeUncompressed) {
        // The builder writes the real size; escape it in the central header (offset 24).
        const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
        for (int i = 0; i < 4; ++i)
            bytes[central + 24 + i] = '\xFF';
    }
    return bytes;
}

}  // namespace

TEST(SubsetStream, LengthPastEveryPositionEndsAtTheLargestOne)
{
    ziptest::Mem source("0123456789");
    source.SetPosition(4);
    TAbUnzipSubsetStream view(&source, INT64_MAX);
    EXPECT_EQ(view.Size(), INT64_MAX - 4);
    char buf[16] = {};
    EXPECT_EQ(view.Read(buf, 16), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(view.Seek(0, soEnd), INT64_MAX - 4);
}

TEST(ZipDamagedSizes, Zip64SizesBeyondAnyStream)
{
    struct Case {
        const char* what;
        std::uint64_t compressed;
        bool escapeUncompressed;
        std::uint64_t uncompressed;
        bool loads;     // else EAbZipInvalid at load: the data would run through the directory
        bool extracts;  // else EAbZipInvalid
    };
    const Case cases[] = {
        {"compressed size just below 2^63", 0x7FFFFFFFFFFFFFEBull, false, 5, false, false},
        {"compressed size of 2^63", 0x8000000000000000ull, false, 5, false, false},
        {"uncompressed size of 2^63", 5, true, 0x8000000000000000ull, true, false},
        {"uncompressed size of 2^64 - 1", 5, true, 0xFFFFFFFFFFFFFFFFull, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ziptest::Mem m(Zip64Sized(c.compressed, c.escapeUncompressed, c.uncompressed));
        TAbZipArchive archive(&m, "sizes.zip");
        if (!c.loads) {
            EXPECT_THROW(archive.Load(), EAbZipInvalid);
            continue;
        }
        archive.Load();
        ASSERT_EQ(archive.Count(), 1);
        TMemoryStream out;
        if (c.extracts) {
            ExtractZipItemToStream(&archive, archive.Items(0), &out);
            EXPECT_EQ(out.Size(), 5);
        } else {
            EXPECT_THROW(ExtractZipItemToStream(&archive, archive.Items(0), &out), EAbZipInvalid);
            EXPECT_EQ(out.Size(), 0);
        }
    }
}

namespace {

// A fixed-Huffman deflate stream of one literal 'a' and Runs matches of 258 bytes at distance 1:
// 1 + 258 * Runs bytes of 'a', from a dozen bytes of input.
std::string DeflatedRun(int Runs)
{
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](std::uint32_t value, int n) {  // LSB first, as deflate packs
        for (int i = 0; i < n; ++i) {
            bits |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                out.push_back(static_cast<char>(bits));
                bits = 0;
                count = 0;
            }
        }
    };
    auto code = [&](std::uint32_t value, int n) {  // Huffman codes go MSB first
        for (int i = n - 1; i >= 0; --i)
            put((value >> i) & 1u, 1);
    };
    put(1, 1);  // last block
    put(1, 2);  // fixed codes
    code(0x30 + 'a', 8);
    for (int i = 0; i < Runs; ++i) {
        code(0xC0 + (285 - 280), 8);  // length 258
        code(0, 5);                   // distance 1
    }
    code(0, 7);  // end of block
    if (count > 0)
        out.push_back(static_cast<char>(bits));
    return out;
}

// A deflated item whose stream gives 1,033 bytes; the record declares Declared of them (its CRC
// being the CRC of those first bytes, so only the size can tell).
ziptest::Entry DeflatedItem(const std::string& name, std::size_t Declared)
{
    ziptest::Entry e = ziptest::E(name, DeflatedRun(4));
    e.method = 8;
    e.decoded = std::string(Declared, 'a');
    return e;
}

}  // namespace

TEST(ZipDeclaredSize, DataOfAnotherSizeFailsWhateverItsCrcSays)
{
    struct Case {
        const char* what;
        ziptest::Entry entry;
        std::int64_t written;  // bytes that reach the output before the failure; -1: no failure
    };
    ziptest::Entry storedLonger = ziptest::E("stored.txt", "0123456789");
    storedLonger.decoded = "01234";
    ziptest::Entry folderWithData = ziptest::E("folder/", "abc");
    ziptest::Entry emptyDeflated = ziptest::E("empty.txt", std::string("\x03\x00", 2));
    emptyDeflated.method = 8;
    emptyDeflated.decoded = "";
    const Case cases[] = {
        {"declared size right", DeflatedItem("right.txt", 1033), -1},
        {"deflated empty item declared 0", emptyDeflated, -1},
        {"declared 0, data decode to 1,033 bytes", DeflatedItem("zero.txt", 0), 0},
        {"declared 10: output stops at 10", DeflatedItem("short.txt", 10), 10},
        {"declared 2,000: data end at 1,033", DeflatedItem("long.txt", 2000), 1033},
        {"stored data longer than declared", storedLonger, 0},
        {"folder carrying data", folderWithData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ziptest::Archive z;
        z.entries.push_back(c.entry);
        ziptest::Mem m(z.Build());
        TAbZipArchive archive(&m, "declared.zip");
        archive.Load();
        TMemoryStream out;
        if (c.written < 0) {
            ExtractZipItemToStream(&archive, archive.Items(0), &out);
            TestZipItem(&archive, archive.Items(0));
            EXPECT_EQ(out.Size(), archive.Items(0)->UncompressedSize());
            continue;
        }
        try {
            ExtractZipItemToStream(&archive, archive.Items(0), &out);
            ADD_FAILURE() << "extracted";
        } catch (const EAbZipBadFileSize& e) {
            EXPECT_EQ(e.ErrorCode, AbErrGzipBadFileSize);
        }
        EXPECT_EQ(out.Size(), c.written);
        EXPECT_THROW(TestZipItem(&archive, archive.Items(0)), EAbZipBadFileSize);
    }
}

TEST(ZipDeclaredSize, Zip64SizeFarBeyondTheDataFailsAndLeavesNoFile)
{
    // A size of 2^62 that the data cannot fill, as in an archive that tested as fine (its
    // local header, without Zip64 sizes, makes test mode fail earlier here); and a
    // folder carrying data, which extraction refuses before creating it.
    ziptest::Archive z;
    ziptest::Entry huge = DeflatedItem("huge.txt", 1033);
    std::string zip64;
    for (int i = 0; i < 8; ++i)
        zip64.push_back(i == 7 ? '\x40' : '\0');
    huge.centralExtra = ziptest::Subfield(Ab_Zip64SubfieldID, zip64);
    z.entries.push_back(huge);
    z.entries.push_back(ziptest::E("folder/", "abc"));
    std::string bytes = z.Build();
    const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
    for (int i = 0; i < 4; ++i)
        bytes[central + 24 + static_cast<std::size_t>(i)] = '\xFF';
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "huge.zip", bytes);

    std::vector<std::string> failed;
    TAbZipArchive archive(dir / "huge.zip", fmOpenRead | fmShareDenyNone);
    archive.Load();
    ASSERT_EQ(archive.Items(0)->UncompressedSize(), std::int64_t{1} << 62);
    TMemoryStream out;
    EXPECT_THROW(ExtractZipItemToStream(&archive, archive.Items(0), &out), EAbZipBadFileSize);
    EXPECT_EQ(out.Size(), 1033);
    archive.ExtractHook = ExtractZipItemToFile;
    archive.OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType,
                                       TAbErrorClass, std::int32_t code) {
        EXPECT_EQ(code, AbErrGzipBadFileSize);
        failed.push_back(item->FileName());
    };
    archive.ExtractOptions = {eoCreateDirs, eoRestorePath};
    archive.SetBaseDirectory(dir.path());
    archive.ExtractFiles("*");
    EXPECT_EQ(failed, (std::vector<std::string>{"huge.txt", "folder/"}));
    EXPECT_FALSE(testsupport::Exists(dir / "huge.txt"));
    EXPECT_FALSE(testsupport::Exists(dir / "folder"));
}
