// bzip2: items made by 7-Zip, Info-ZIP zip and python's zipfile, the corpus items, the decoding
// stream's seek rules, and short, padded and damaged streams.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <bzlib.h>

#include "LibMethodsSupport.h"
#include "archive/AbExcept.h"
#include "decompress/AbBzip2.h"
#include "decompress/AbZipMethods.h"

// The hook that a library built without stdio calls; the engine defines it.
extern "C" void bz_internal_error(int errcode);

using namespace testsupport;
using libmethods::ExtractOnly;
using libmethods::OneItem;

namespace {

std::string Compress(const std::string& plain, int level)
{
    std::string packed(plain.size() + plain.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(packed.size());
    const int rc = BZ2_bzBuffToBuffCompress(packed.data(), &size, const_cast<char*>(plain.data()),
                                            static_cast<unsigned>(plain.size()), level, 0, 30);
    EXPECT_EQ(rc, BZ_OK);
    packed.resize(size);
    return packed;
}

template <class E>
std::string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message;
    }
    return "(no exception)";
}

}  // namespace

TEST(Bzip2, ToolMadeItemsExtractWithTheirCrc)
{
    const std::string sevenZip = SevenZip();
    if (sevenZip.empty() || !HaveTool("zip") || !HaveTool("python3"))
        GTEST_SKIP() << "7-Zip, zip or python3 missing";
    TempDir dir;
    const auto files = libmethods::SampleFiles();
    libmethods::WriteFiles(dir.path(), files);
    const struct {
        const char* tool;
        std::string command;
    } makers[] = {
        {"7-Zip", "cd " + Quote(dir.path()) + " && " + sevenZip +
                      " a -tzip -mm=BZip2 7z.zip text.txt runs.bin noise.bin empty.txt >/dev/null"},
        {"Info-ZIP", "cd " + Quote(dir.path()) +
                         " && zip -q -Z bzip2 info.zip text.txt runs.bin noise.bin empty.txt"},
        {"zipfile", "cd " + Quote(dir.path()) +
                        " && python3 -c 'import zipfile; z = zipfile.ZipFile(\"py.zip\", \"w\", "
                        "zipfile.ZIP_BZIP2); [z.write(n) for n in (\"text.txt\", \"runs.bin\", "
                        "\"noise.bin\", \"empty.txt\")]; z.close()'"},
    };
    const char* archives[] = {"7z.zip", "info.zip", "py.zip"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(makers[i].tool);
        ASSERT_EQ(testsupport::Run(makers[i].command), 0);
        const auto items = libmethods::ExtractMethod(ReadFile(dir / archives[i]), 12);
        // An incompressible file may be stored instead; the others are bzip2.
        EXPECT_TRUE(items.count("text.txt") && items.count("runs.bin"));
        for (const auto& [name, data] : items) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(files.count(name));
            EXPECT_TRUE(data == files.at(name));
        }
    }
}

// Every bzip2 item of the corpus matches its central CRC-32 (the extraction raises otherwise),
// the encrypted ones with their password; where the source says what the item holds, that too.
TEST(Bzip2, CorpusItems)
{
    REZ_NEED_CORPUS();
    const struct {
        const char* archive;
        const char* password;
        int items;
    } cases[] = {
        {"commons-compress/bzip2-zip.zip", "", 1},
        {"libarchive/test_read_format_zip_bzip2.zipx", "", 1},
        {"libarchive/test_read_format_zip_bzip2_multi.zipx", "", 3},
        {"local-tools-generated/7zip26_BZip2.zip", "", 1},
        {"rc-zip/found-me-bzip2.zip", "", 1},
        {"sharpcompress/Archives/WinZip26_BZip2.zipx", "", 3},
        {"sharpcompress/Archives/Zip.bzip2.dd.zip", "", 3},
        {"sharpcompress/Archives/Zip.bzip2.noEmptyDirs.zip", "", 3},
        {"sharpcompress/Archives/Zip.bzip2.pkware.zip", "test", 3},
        {"sharpcompress/Archives/Zip.bzip2.zip", "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        ziptest::Mem file(ReadFile(CorpusPath(c.archive)));
        TAbZipArchive archive(&file, c.archive);
        archive.Load();
        archive.Password = c.password;
        int decoded = 0;
        for (int i = 0; i < archive.Count(); ++i) {
            TAbZipItem* item = archive.Items(i);
            if ((item->CompressionMethod() & 0x7F) != 12)
                continue;
            SCOPED_TRACE(item->FileName());
            std::string data;
            EXPECT_NO_THROW(data = libmethods::Extract(archive, item));
            EXPECT_EQ(static_cast<std::int64_t>(data.size()), item->UncompressedSize());
            ++decoded;
        }
        EXPECT_EQ(decoded, c.items);
    }
    EXPECT_EQ(libmethods::ExtractMethod(
                  ReadFile(CorpusPath("local-tools-generated/7zip26_BZip2.zip")), 12)
                  .at("hamlet.txt"),
              ReadFile(CorpusPath("local-tools-generated/_expected/hamlet.txt")));
    std::string found;
    for (int i = 0; i < 5000; ++i)
        found += "Oh no, you found me\n";
    EXPECT_EQ(libmethods::ExtractMethod(ReadFile(CorpusPath("rc-zip/found-me-bzip2.zip")), 12)
                  .at("found-me.txt"),
              found);
}

// Position is the count of decoded bytes: forward seeks decode and drop, Seek(0) from the
// beginning starts over from the inner stream's start, everything else is refused.
TEST(Bzip2, StreamSeeksForwardOrRestarts)
{
    const std::string plain = PseudoText(250000, 3);
    ziptest::Mem inner(Compress(plain, 1));  // blocks of 100 kB: three of them
    TBZDecompressionStream bz(&inner);
    int steps = 0;
    bz.OnStep = [&](TObject* sender) {
        EXPECT_EQ(sender, &bz);
        ++steps;
    };

    char buf[5000];
    ASSERT_EQ(bz.Read(buf, 100), 100);
    EXPECT_EQ(std::string(buf, 100), plain.substr(0, 100));
    EXPECT_GT(steps, 0);
    EXPECT_EQ(bz.Seek(1000, soCurrent), 1100);
    EXPECT_EQ(bz.Seek(150000, soBeginning), 150000);  // across a block boundary
    ASSERT_EQ(bz.Read(buf, 5000), 5000);
    EXPECT_EQ(std::string(buf, 5000), plain.substr(150000, 5000));
    EXPECT_EQ(bz.Seek(0, soCurrent), 155000);
    EXPECT_EQ(bz.Position(), 155000);

    const std::pair<std::int64_t, TSeekOrigin> refused[] = {
        {155000, soBeginning}, {100, soBeginning}, {-1, soCurrent}, {0, soEnd}, {-10, soEnd}};
    for (const auto& [offset, origin] : refused) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(MessageOf<EBZDecompressionError>([&] { bz.Seek(offset, origin); }),
                  "Invalid stream operation");
    }
    EXPECT_EQ(MessageOf<EBZDecompressionError>([&] { bz.Size(); }), "Invalid stream operation");
    EXPECT_EQ(MessageOf<EBZDecompressionError>([&] { bz.Write("x", 1); }),
              "Invalid stream operation");

    // Someone else moved the inner stream: the next read puts it back first.
    inner.SetPosition(0);
    ASSERT_EQ(bz.Read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), plain.substr(155000, 10));

    EXPECT_EQ(bz.Seek(0, soBeginning), 0);
    ASSERT_EQ(bz.Read(buf, 5000), 5000);
    EXPECT_EQ(std::string(buf, 5000), plain.substr(0, 5000));

    // Skipping past the end is the stream read error; reading there gives what is left.
    EXPECT_THROW(bz.Seek(300000, soBeginning), EReadError);
    bz.Seek(0, soBeginning);
    std::string all(300000, '\0');
    EXPECT_EQ(bz.Read(all.data(), 300000), 250000);
    all.resize(250000);
    EXPECT_TRUE(all == plain);
}

// The item's size decides how much is decoded: bytes after a complete stream are never looked at
// when the stream gives exactly that size, while a stream that gives less ends in the stream read
// error, or in the library's sequence error when bytes follow it.
TEST(Bzip2, ItemSizeAgainstTheStream)
{
    const std::string plain = PseudoText(300000, 9);
    const std::string packed = Compress(plain, 9);

    EXPECT_EQ(ExtractOnly(OneItem(12, packed + "trailing bytes", plain)), plain);

    const std::string longer = plain + "more than the stream holds";
    EXPECT_EQ(MessageOf<EReadError>([&] { ExtractOnly(OneItem(12, packed, longer)); }),
              "Erreur de lecture du flux");
    EXPECT_EQ(MessageOf<EBZCompressionError>(
                  [&] { ExtractOnly(OneItem(12, packed + "trailing bytes", longer)); }),
              "error -1");

    // A stream cut short.
    EXPECT_THROW(ExtractOnly(OneItem(12, packed.substr(0, packed.size() / 2), plain)), EReadError);
}

// Damage ends in the library's error ("error %d" with its negative code) or in a failed CRC,
// never in wrong data reported as good.
TEST(Bzip2, DamagedStreams)
{
    const std::string plain = PseudoText(200000, 5);
    const std::string packed = Compress(plain, 1);
    const struct {
        const char* what;
        std::size_t at;
        const char* message;  // null: any of the library's errors or the CRC failure
    } cases[] = {
        {"signature", 2, "error -5"},
        {"block size digit", 3, "error -5"},
        {"block magic", 5, "error -4"},
        {"stored block CRC", 11, nullptr},
        {"first block's data", 200, nullptr},
        {"a later block's data", packed.size() * 2 / 3, nullptr},
        {"stream CRC", packed.size() - 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = packed;
        bad[c.at] = static_cast<char>(bad[c.at] ^ 0x21);
        try {
            const std::string out = ExtractOnly(OneItem(12, bad, plain));
            // Only a change the stream does not check for may pass, and then with the right data.
            EXPECT_EQ(out, plain);
            EXPECT_STREQ(c.what, "stream CRC");
        } catch (const EBZCompressionError& e) {
            if (c.message) {
                EXPECT_EQ(e.Message, c.message);
            }
        } catch (const EAbZipBadCRC&) {
            EXPECT_EQ(c.message, nullptr);
        } catch (const EReadError&) {
            EXPECT_EQ(c.message, nullptr);
        }
    }
}

// Items of several megabytes go through the block decoder: the same data, and on damage the
// same error as the one-stream decoder gives.
TEST(Bzip2, LargeItems)
{
    const std::string plain = PseudoText(6 << 20, 21);
    const std::string packed = Compress(plain, 9);
    EXPECT_TRUE(ExtractOnly(OneItem(12, packed, plain)) == plain);

    std::string bad = packed;
    bad[packed.size() / 2] = static_cast<char>(bad[packed.size() / 2] ^ 0x04);
    std::string expected = "(none)";
    try {
        ziptest::Mem in(bad);
        TBZDecompressionStream bz(&in);
        TMemoryStream sink;
        CopyExactly(bz, sink, static_cast<std::int64_t>(plain.size()));
    } catch (const EBZCompressionError& e) {
        expected = e.Message;
    }
    EXPECT_NE(expected, "(none)");
    EXPECT_EQ(MessageOf<EBZCompressionError>([&] { ExtractOnly(OneItem(12, bad, plain)); }),
              expected);
}

// libbz2's internal errors raise EBZip2Error "Compression Error %d": through the hook of a
// library built without stdio, and through the function that the usual build calls, which the
// executable exports so that the library's own calls reach it (they printed and ended the
// process before).
TEST(Bzip2, TheLibrarysInternalErrorsRaise)
{
    using Hook = void (*)(int);
    const auto assertFail = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "BZ2_bz__AssertH__fail"));
    ASSERT_NE(assertFail, nullptr);
    for (const Hook hook : {assertFail, &bz_internal_error})
        EXPECT_EQ(MessageOf<EBZip2Error>([&] { hook(1007); }), "Compression Error 1007");
}
