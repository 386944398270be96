// Items whose directory sizes no real data can have: Zip64 sizes at or beyond the range of a
// stream position. Extraction and test mode must fail with an engine error, or read only the
// bytes that are there, and never compute past the end of a position.
#include <gtest/gtest.h>

#include <cstdint>

#include "../zip/ZipBuilder.h"
#include "archive/AbExcept.h"
#include "decompress/AbUnzOutStm.h"
#include "decompress/AbUnzPrc.h"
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
