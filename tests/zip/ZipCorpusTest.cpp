// Archives made by other tools (../shared/corpus): each row names what the archive shows and
// what its items must extract to, as MANIFEST.tsv and the _expected folders give them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "decompress/AbUnzPrc.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

using namespace testsupport;

namespace {

struct Item {
    std::string name;
    std::string content;  // "@path" for a corpus file, else the bytes themselves
};

// Items stand in the order the archive lists them, since the test compares them by index.
struct Row {
    const char* file;
    const char* shows;
    std::vector<Item> items;
    const char* password = "";
};

std::string Expected(const std::string& content)
{
    // Searching backwards from position 0 can match only at the start, so this tests for a leading
    // '@' and no more. Literal content therefore cannot begin with '@'; an empty string stands for
    // an empty item.
    return content.rfind('@', 0) == 0 ? ReadFile(CorpusPath(content.substr(1))) : content;
}

// A count of zero or less gives an empty string. The one use repeats a line of 20 bytes 5000
// times, 100,000 bytes in all.
std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

}  // namespace

TEST(ZipCorpus, ItemsExtractAsTheirSourcesSay)
{
    REZ_NEED_CORPUS();
    // Host-0 names are read in the OEM page of the locale; the cp-437 row needs 437.
    testsupport::ScopedEnv locale("LC_ALL", "en_US.UTF-8");

    // The '@' is part of the prefix, so hw + "tiny.txt" is already a reference that Expected turns
    // into the contents of that corpus file.
    const std::string hw = "@hwzip-generated/_expected/";
    const std::vector<Item> hwItems = {
        {"hamlet.txt", hw + "hamlet.txt"}, {"bytes.bin", hw + "bytes.bin"},
        {"zeros.bin", hw + "zeros.bin"},   {"tiny.txt", hw + "tiny.txt"},
        {"one.bin", hw + "one.bin"},       {"empty.txt", hw + "empty.txt"},
        {"short.txt", hw + "short.txt"}};
    const std::string lt = "@local-tools-generated/_expected/";
    const std::vector<Item> sevenZipItems = {{"café-€.txt", lt + "café-€.txt"},
                                             {"hamlet.txt", lt + "hamlet.txt"},
                                             {"tiny.txt", lt + "tiny.txt"}};
    // Rows that name no password keep the empty default, which is assigned to the archive all the
    // same.
    const std::vector<Row> rows = {
        {"hwzip-generated/hw_store.zip", "stored items, one empty", hwItems},
        {"hwzip-generated/hw_deflate.zip", "deflated items", hwItems},
        {"local-tools-generated/7zip26_Copy.zip", "7-Zip stored, UTF-8 flag", sevenZipItems},
        {"local-tools-generated/7zip26_Deflate.zip", "7-Zip deflate", sevenZipItems},
        {"local-tools-generated/7zip26_Deflate64.zip", "7-Zip Deflate64", sevenZipItems},
        {"local-tools-generated/sfx_adjusted.bin",
         "ELF stub in front",
         {{"hamlet.txt", lt + "hamlet.txt"}, {"tiny.txt", lt + "tiny.txt"}}},
        {"local-tools-generated/stream_stdin_infozip.zip",
         "Zip64 end records from a pipe",
         {{"-", lt + "hamlet.txt"}}},
        {"local-tools-generated/zipcrypto_infozip.zip",
         "ZipCrypto with data descriptors",
         {{"hamlet.txt", lt + "hamlet.txt"}, {"tiny.txt", lt + "tiny.txt"}},
         "infozip"},
        {"rc-zip/test.zip",
         "comment, stored and deflated",
         {{"test.txt", "This is a test text file.\n"},
          {"gophercolor16x16.png", "@rc-zip/_expected/gophercolor16x16.png"}}},
        {"rc-zip/zip64.zip", "Zip64 sizes", {{"README", "This small file is in ZIP64 format.\n"}}},
        {"rc-zip/cp-437.zip", "CP437 name from DOS", {{"français", ""}}},
        {"rc-zip/utf8-winrar.zip", "UTF-8 flag", {{"世界", ""}}},
        {"rc-zip/utf8-osx.zip", "UTF-8 without the flag", {{"世界", ""}}},
        {"rc-zip/found-me-deflate64.zip",
         "Deflate64",
         {{"found-me.txt", Repeat("Oh no, you found me\n", 5000)}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + ": " + row.shows);
        TAbZipArchive a(CorpusPath(row.file), fmOpenRead);
        a.Password = row.password;
        a.Load();
        // This has to stop the test: the loop below runs to a.Count() and indexes row.items
        // without a check, so an archive with more items than its row would read past the end.
        ASSERT_EQ(a.Count(), static_cast<int>(row.items.size()));
        for (int i = 0; i < a.Count(); ++i) {
            EXPECT_EQ(a.Items(i)->FileName(), row.items[i].name);
            // A fresh stream for each item, so that no bytes of the one before it are compared.
            TMemoryStream out;
            ExtractZipItemToStream(&a, a.Items(i), &out);
            // Built from iterators, the string keeps zero bytes and the full length, so binary
            // items are compared whole.
            EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()),
                      Expected(row.items[i].content))
                << row.items[i].name;
        }
    }

    // Files that are not (whole) ZIP archives are refused at load.
    for (const char* file : {"rc-zip/readme.notzip", "local-tools-generated/split_infozip.z01"}) {
        SCOPED_TRACE(file);
        // Opening stands outside the expectation: the file must open without an exception, and
        // only Load may throw.
        TAbZipArchive a(CorpusPath(file), fmOpenRead);
        // The base type accepts whichever derived failure each file gives, so the test pins the
        // refusal and not its kind.
        EXPECT_THROW(a.Load(), Exception);
    }
}
