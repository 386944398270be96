// Archives built to mislead the loader: an end record whose count disagrees with the central
// directory, and central records whose local data overlap one another or the directory (one
// compressed item extracted once per record, or a local header inside another item's data).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZipBuilder.h"
#include "archive/AbExcept.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

namespace {

std::uint32_t Get32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

void Set16(std::string& s, std::size_t at, std::uint32_t v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void Set32(std::string& s, std::size_t at, std::uint32_t v)
{
    Set16(s, at, v & 0xFFFF);
    Set16(s, at + 2, v >> 16);
}

std::size_t EndRecord(const std::string& zip)
{
    return zip.rfind(std::string("PK\x05\x06", 4));
}

// Positions of the central records, in directory order.
std::vector<std::size_t> CentralRecords(const std::string& zip)
{
    std::vector<std::size_t> at;
    for (std::size_t p = zip.find(std::string("PK\x01\x02", 4), Get32(zip, EndRecord(zip) + 16));
         p != std::string::npos; p = zip.find(std::string("PK\x01\x02", 4), p + 1))
        at.push_back(p);
    return at;
}

ziptest::Archive Three()
{
    ziptest::Archive z;
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        z.entries.push_back(ziptest::E(name, std::string("data of ") + name));
    return z;
}

// Loads the bytes; "" when they load, else the message of the invalid-archive error.
std::string LoadError(const std::string& bytes, int* count = nullptr)
{
    ziptest::Mem m(bytes);
    TAbZipArchive a(&m, "hostile.zip");
    try {
        a.Load();
    } catch (const EAbZipInvalid& e) {
        return e.Message;
    }
    if (count)
        *count = a.Count();
    return "";
}

}  // namespace

TEST(ZipEntryCount, MustMatchTheRecordsThatFillTheDirectory)
{
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* error;  // part of the message, or "" when the archive loads with 3 items
    };
    const Case cases[] = {
        {"count and records agree", [](std::string&) {}, ""},
        {"count of 1 for 3 records",
         [](std::string& z) {
             Set16(z, EndRecord(z) + 8, 1);
             Set16(z, EndRecord(z) + 10, 1);
         },
         "holds 3 records where its end record counts 1"},
        {"count flipped to 0", [](std::string& z) { Set16(z, EndRecord(z) + 10, 0); }, "counts 0"},
        {"count above the records", [](std::string& z) { Set16(z, EndRecord(z) + 10, 4); },
         "counts 4"},
        {"directory size ending inside the last record",
         [](std::string& z) {
             const std::size_t end = EndRecord(z);
             Set32(z, end + 12, Get32(z, end + 12) - 5);
         },
         "runs past the directory's size"},
        {"directory size cut to two records",
         [](std::string& z) {
             const std::size_t end = EndRecord(z);
             const std::vector<std::size_t> records = CentralRecords(z);
             Set32(z, end + 12, static_cast<std::uint32_t>(records[2] - records[0]));
         },
         "holds 2 records where its end record counts 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = Three().Build();
        c.damage(bytes);
        int count = -1;
        const std::string error = LoadError(bytes, &count);
        if (*c.error == '\0') {
            EXPECT_EQ(error, "");
            EXPECT_EQ(count, 3);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(ZipEntryCount, A16BitCountOfMoreRecordsIsTheTrueNumberModulo65536)
{
    // Writers without Zip64 keep the low 16 bits: 65,537 records counted as 1.
    ziptest::Archive z;
    z.entries.reserve(65537);
    for (int i = 0; i < 65537; ++i)
        z.entries.push_back(ziptest::E("f" + std::to_string(i), ""));
    std::string bytes = z.Build();
    ziptest::Mem m(bytes);
    TAbZipArchive a(&m, "wrapped.zip");
    a.Load();
    EXPECT_EQ(a.Count(), 65537);
    EXPECT_EQ(a.DirectoryFooter.TotalEntries, 65537u);
    EXPECT_EQ(a.Items(65536)->FileName(), "f65536");

    // One record less is 65,536 records for a count of 1: that is no wrap-around.
    const std::vector<std::size_t> records = CentralRecords(bytes);
    const std::size_t end = EndRecord(bytes);
    Set32(bytes, end + 12, static_cast<std::uint32_t>(records.back() - records.front()));
    EXPECT_NE(LoadError(bytes).find("holds 65536 records where its end record counts 1"),
              std::string::npos);
}

TEST(ZipOverlap, ItemsWhoseDataShareBytesAreRefusedAtLoad)
{
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* error;  // part of the message, or "" when the archive loads
    };
    const Case cases[] = {
        {"every record on its own data", [](std::string&) {}, ""},
        {"records in another order than the data",
         [](std::string& z) {
             // Swap the offsets of the first and the last record: their data have one size, so
             // the ranges stay apart, only not in directory order.
             std::vector<std::size_t> r = CentralRecords(z);
             const std::uint32_t first = Get32(z, r[0] + 42), last = Get32(z, r[2] + 42);
             Set32(z, r[0] + 42, last);
             Set32(z, r[2] + 42, first);
         },
         ""},
        {"three records on one local header",
         [](std::string& z) {
             for (std::size_t at : CentralRecords(z))
                 Set32(z, at + 42, 0);
         },
         "the data of items 1 and 2 overlap at offset 0"},
        {"records out of order, two on one header",
         [](std::string& z) {
             std::vector<std::size_t> r = CentralRecords(z);
             Set32(z, r[0] + 42, Get32(z, r[2] + 42));
         },
         "the data of items 1 and 3 overlap"},
        {"compressed size running into the next local header",
         [](std::string& z) {
             std::vector<std::size_t> r = CentralRecords(z);
             Set32(z, r[0] + 20, Get32(z, r[1] + 42));
         },
         "the data of items 1 and 2 overlap"},
        {"compressed size running into the central directory",
         [](std::string& z) {
             std::vector<std::size_t> r = CentralRecords(z);
             Set32(z, r[2] + 20, Get32(z, r[2] + 20) + 40);
         },
         "the data of item 3 overlaps the central directory"},
        {"local header offset inside the central directory",
         [](std::string& z) {
             std::vector<std::size_t> r = CentralRecords(z);
             Set32(z, r[1] + 42, static_cast<std::uint32_t>(r[0]));
         },
         "the data of item 2 overlaps the central directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ziptest::Archive z = Three();
        // Names of one length, so that swapping offsets keeps every record on a matching header.
        z.entries[2].name = "thr.txt";
        std::string bytes = z.Build();
        c.damage(bytes);
        const std::string error = LoadError(bytes);
        if (*c.error == '\0')
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(ZipOverlap, ThousandRecordsOnOneDeflatedItem)
{
    // The shape of the archive that wrote one large item once per record until the disk was
    // full: many central records, one local header, one compressed stream.
    ziptest::Archive z;
    ziptest::Entry big = ziptest::E("big.bin", std::string("\x03\x00", 2));
    big.method = 8;
    big.decoded = "";
    z.entries.push_back(big);
    std::string bytes = z.Build();
    const std::size_t first = CentralRecords(bytes).front();
    const std::size_t end = EndRecord(bytes);
    const std::string record = bytes.substr(first, end - first);
    std::string central;
    for (int i = 0; i < 1000; ++i)
        central += record;
    std::string tail = bytes.substr(end);
    Set16(tail, 8, 1000);
    Set16(tail, 10, 1000);
    Set32(tail, 12, static_cast<std::uint32_t>(central.size()));
    EXPECT_NE(LoadError(bytes.substr(0, first) + central + tail).find("overlap"),
              std::string::npos);
}

// Found by the ZIP load fuzz target: 70 bytes whose end record gives the central directory
// 808 MB. Each record cut short by the end of the file took the fields of the one before, so
// the loader made the same 37 KB item again and again until the declared size was filled
// (2 GB, 110 s) before it could say that the archive was damaged.
TEST(ZipEntryCount, ARecordCutShortByTheEndOfTheFileIsInvalid)
{
    const unsigned char fuzzed[] = {
        0x50, 0x4b, 0x01, 0x02, 0x30, 0x30, 0x30, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00,
        0x00, 0x30, 0x30, 0x30, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30,
        0x00, 0x00, 0x16, 0x00, 0x01, 0x00, 0x30, 0x30, 0x30, 0x30, 0x50, 0x4b, 0x05, 0x06,
        0x00, 0x00, 0x00, 0x00, 0x75, 0x90, 0x70, 0x30, 0x30, 0x30, 0x30, 0x30, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30};
    ziptest::Mem m(std::string(reinterpret_cast<const char*>(fuzzed), sizeof fuzzed));
    TAbZipArchive a(&m, "fuzzed.zip");
    int records = 0;
    a.OnArchiveProgress = [&](TObject*, std::uint8_t, bool&) { ++records; };
    EXPECT_THROW(a.Load(), EAbZipInvalid);
    EXPECT_LE(records, 1);
}
