// The table of ZIP methods: the names the tool lists and the dispatch of extraction through it.
#include <gtest/gtest.h>

#include <set>

#include "../zip/ZipBuilder.h"
#include "archive/AbExcept.h"
#include "decompress/AbUnzPrc.h"
#include "decompress/AbZipMethods.h"
#include "zip/AbZipTyp.h"

TEST(AbZipMethods, Names)
{
    struct Row {
        int method;
        const char* name;
    };
    const Row rows[] = {
        {0, "Stored"},    {1, "Shrunk"},    {2, "Reduce1"}, {3, "Reduce2"},  {4, "Reduce3"},
        {5, "Reduce4"},   {6, "Implode"},   {7, "Unk:7"},   {8, "Deflate"},  {9, "Defl64"},
        {10, "Unk:10"},   {12, "BZip2"},    {14, "LZMA"},   {97, "WavPack"}, {98, "PPMd"},
        {99, "Unk:99"},   {128, "Unk:128"},  // the name keeps the top bit that dispatch drops
        {136, "Unk:136"}, {255, "Unk:255"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.method);
        EXPECT_EQ(AbZipMethodName(static_cast<std::uint8_t>(r.method)), r.name);
    }
}

TEST(AbZipMethods, OneRowPerMethodNumber)
{
    std::set<int> seen;
    for (const TAbZipMethodRow& row : AbZipMethods()) {
        SCOPED_TRACE(static_cast<int>(row.Method));
        EXPECT_TRUE(seen.insert(row.Method).second);
        EXPECT_EQ(AbFindZipMethod(row.Method), &row);
        ASSERT_NE(row.Name, nullptr);
    }
    EXPECT_EQ(AbFindZipMethod(7), nullptr);
    EXPECT_EQ(AbFindZipMethod(0x80), nullptr);
}

// A method without a decoder (one of no row, or a row without a decoder) is refused as
// unsupported, also with the top bit set, while the same item with no data extracts to nothing
// whatever its method.
TEST(AbZipMethods, MethodsWithoutDecoderAreRefused)
{
    ziptest::Archive z;
    std::vector<int> methods = {7, 10, 99};
    for (const TAbZipMethodRow& row : AbZipMethods())
        if (row.Decode == nullptr)
            methods.push_back(row.Method);
    for (std::size_t i = 0, n = methods.size(); i < n; ++i)
        methods.push_back(methods[i] | 0x80);
    for (int m : methods) {
        ziptest::Entry e = ziptest::E("m" + std::to_string(m), "abc");
        e.method = static_cast<std::uint16_t>(m);
        z.entries.push_back(e);
        ziptest::Entry empty = ziptest::E("e" + std::to_string(m), "");
        empty.method = static_cast<std::uint16_t>(m);
        z.entries.push_back(empty);
    }
    ziptest::Mem m(z.Build());
    TAbZipArchive archive(&m, "methods.zip");
    archive.Load();
    ASSERT_EQ(archive.Count(), static_cast<int>(2 * methods.size()));
    for (int i = 0; i < archive.Count(); i += 2) {
        SCOPED_TRACE(methods[static_cast<std::size_t>(i / 2)]);
        TMemoryStream out;
        EXPECT_THROW(ExtractZipItemToStream(&archive, archive.Items(i), &out), EAbZipInvalidMethod);
        ExtractZipItemToStream(&archive, archive.Items(i + 1), &out);
        EXPECT_EQ(out.Size(), 0);
    }
}
