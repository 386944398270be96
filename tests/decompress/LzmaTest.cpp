// LZMA: items made by 7-Zip and python's zipfile, the corpus items, streams with and without an
// end marker, the ZIP LZMA header, and the codes and messages of failures.
#include <gtest/gtest.h>

#include <lzma.h>

#include "LibMethodsSupport.h"
#include "archive/AbExcept.h"
#include "decompress/AbLZMA.h"
#include "decompress/AbUnzOutStm.h"

using namespace testsupport;
using libmethods::ExtractOnly;
using libmethods::OneItem;

namespace {

// A raw LZMA stream of Plain with its 5 property bytes in front, with or without the end marker.
std::string Encode(const std::string& plain, bool endMarker, std::string* properties)
{
    lzma_options_lzma options;
    EXPECT_FALSE(lzma_lzma_preset(&options, 6));
    options.dict_size = 1 << 20;
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t props[5];
    lzma_options_lzma plainOptions = options;
    const lzma_filter forProps = {LZMA_FILTER_LZMA1, &plainOptions};
    EXPECT_EQ(lzma_properties_encode(&forProps, props), LZMA_OK);
    properties->assign(reinterpret_cast<char*>(props), 5);

    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
    std::string packed(plain.size() + plain.size() / 2 + 1024, '\0');
    s.next_in = reinterpret_cast<const std::uint8_t*>(plain.data());
    s.avail_in = plain.size();
    s.next_out = reinterpret_cast<std::uint8_t*>(packed.data());
    s.avail_out = packed.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    packed.resize(packed.size() - s.avail_out);
    lzma_end(&s);
    return packed;
}

// The item data of method 14: version 9.20, the length of the properties, the properties, the
// stream.
std::string ItemData(const std::string& properties, const std::string& stream)
{
    std::string data = "\x09\x14";
    ziptest::Put16(data, static_cast<std::uint32_t>(properties.size()));
    return data + properties + stream;
}

std::string LzmaError(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EAbLZMAException& e) {
        return e.Message;
    }
    return "(no LZMA error)";
}

// Accepts nothing: what a full disk does to a plain write.
class TFullStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t Count) override { return Count > 0 ? 0 : 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
};

}  // namespace

TEST(Lzma, ToolMadeItemsExtractWithTheirCrc)
{
    const std::string sevenZip = SevenZip();
    if (sevenZip.empty() || !HaveTool("python3"))
        GTEST_SKIP() << "7-Zip or python3 missing";
    TempDir dir;
    const auto files = libmethods::SampleFiles();
    libmethods::WriteFiles(dir.path(), files);
    const struct {
        const char* archive;
        std::string command;
    } makers[] = {
        {"7z.zip", "cd " + Quote(dir.path()) + " && " + sevenZip +
                       " a -tzip -mm=LZMA 7z.zip text.txt runs.bin noise.bin empty.txt >/dev/null"},
        {"py.zip", "cd " + Quote(dir.path()) +
                       " && python3 -c 'import zipfile; z = zipfile.ZipFile(\"py.zip\", \"w\", "
                       "zipfile.ZIP_LZMA); [z.write(n) for n in (\"text.txt\", \"runs.bin\", "
                       "\"noise.bin\", \"empty.txt\")]; z.close()'"},
    };
    for (const auto& m : makers) {
        SCOPED_TRACE(m.archive);
        ASSERT_EQ(testsupport::Run(m.command), 0);
        const auto items = libmethods::ExtractMethod(ReadFile(dir / m.archive), 14);
        EXPECT_TRUE(items.count("text.txt") && items.count("runs.bin"));
        for (const auto& [name, data] : items) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(files.count(name));
            EXPECT_TRUE(data == files.at(name));
        }
    }
}

// Every LZMA item of the corpus, with and without end markers, with data descriptors, from
// 7-Zip, WinZip and others, matches its central CRC-32; the encrypted ones use AES, which the
// engine does not decode, and are not here.
TEST(Lzma, CorpusItems)
{
    REZ_NEED_CORPUS();
    const struct {
        const char* archive;
        int items;
    } cases[] = {
        {"dotnet-runtime-assets/System.IO.Compression.TestData/ZipTestData/badzipfiles/LZMA.zip",
         1},
        {"libarchive/test_read_format_zip_7z_lzma.zip", 2},
        {"libarchive/test_read_format_zip_lzma.zipx", 1},
        {"libarchive/test_read_format_zip_lzma_multi.zipx", 3},
        {"libarchive/test_read_format_zip_lzma_stream_end.zipx", 1},
        {"local-tools-generated/7zip26_LZMA.zip", 1},
        {"rc-zip/found-me-lzma.zip", 1},
        {"sharpcompress/Archives/WinZip26_LZMA.zipx", 3},
        {"sharpcompress/Archives/Zip.lzma.dd.zip", 3},
        {"sharpcompress/Archives/Zip.lzma.noEmptyDirs.zip", 3},
        {"sharpcompress/Archives/Zip.lzma.zip", 3},
        {"sharpcompress/Archives/Zip.zipx", 3},
        {"zip2/lzma.zip", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        ziptest::Mem file(ReadFile(CorpusPath(c.archive)));
        TAbZipArchive archive(&file, c.archive);
        archive.Load();
        int decoded = 0;
        for (int i = 0; i < archive.Count(); ++i) {
            TAbZipItem* item = archive.Items(i);
            if ((item->CompressionMethod() & 0x7F) != 14 || item->UncompressedSize() == 0)
                continue;
            SCOPED_TRACE(item->FileName());
            std::string data;
            EXPECT_NO_THROW(data = libmethods::Extract(archive, item));
            EXPECT_EQ(static_cast<std::int64_t>(data.size()), item->UncompressedSize());
            ++decoded;
        }
        EXPECT_EQ(decoded, c.items);
    }
    EXPECT_EQ(
        libmethods::ExtractMethod(ReadFile(CorpusPath("local-tools-generated/7zip26_LZMA.zip")), 14)
            .at("hamlet.txt"),
        ReadFile(CorpusPath("local-tools-generated/_expected/hamlet.txt")));
    std::string found;
    for (int i = 0; i < 5000; ++i)
        found += "Oh no, you found me\n";
    EXPECT_EQ(libmethods::ExtractMethod(ReadFile(CorpusPath("rc-zip/found-me-lzma.zip")), 14)
                  .at("found-me.txt"),
              found);
}

// Decoding stops once the item's size is out: an end marker after it, or bytes after the
// stream, are never read.
TEST(Lzma, StopsAtTheItemSize)
{
    const std::string plain = PseudoText(200000, 4);
    for (bool marker : {false, true}) {
        for (const std::string tail : {"", "not LZMA at all"}) {
            SCOPED_TRACE(std::to_string(marker) + " '" + tail + "'");
            std::string properties;
            const std::string stream = Encode(plain, marker, &properties);
            EXPECT_EQ(ExtractOnly(OneItem(14, ItemData(properties, stream + tail), plain)), plain);
        }
    }
}

TEST(Lzma, HeaderAndPropertiesErrors)
{
    const std::string plain = PseudoText(5000, 2);
    std::string properties;
    const std::string stream = Encode(plain, false, &properties);
    const std::string unsupported = "LZMA \"Unsupported\" Error.";
    // A properties length of 0 or 4, and an lc/lp/pb byte beyond 224: refused before decoding.
    EXPECT_EQ(LzmaError([&] { ExtractOnly(OneItem(14, ItemData("", stream), plain)); }),
              unsupported);
    EXPECT_EQ(LzmaError([&] {
                  ExtractOnly(OneItem(14, ItemData(properties.substr(0, 4), stream), plain));
              }),
              unsupported);
    EXPECT_EQ(LzmaError([&] {
                  ExtractOnly(OneItem(14, ItemData("\xE1" + properties.substr(1), stream), plain));
              }),
              unsupported);
    // More properties than 5 are passed on; the decoder reads the first five.
    EXPECT_EQ(ExtractOnly(OneItem(14, ItemData(properties + "xyz", stream), plain)), plain);
    // A header or properties cut by the end of the data: the stream read error.
    EXPECT_THROW(ExtractOnly(OneItem(14, "\x09\x14\x05", plain)), EReadError);
    EXPECT_THROW(ExtractOnly(OneItem(14, ItemData(properties, "").substr(0, 7), plain)),
                 EReadError);
}

// Damage is a data error of the decoder or a CRC failure; a stream cut short is no error of the
// decoder (the item's size check finds the missing bytes).
TEST(Lzma, DamagedAndShortStreams)
{
    const std::string plain = PseudoText(100000, 8);
    std::string properties;
    const std::string stream = Encode(plain, true, &properties);
    EXPECT_THROW(
        ExtractOnly(OneItem(14, ItemData(properties, stream.substr(0, stream.size() / 2)), plain)),
        EAbZipBadFileSize);
    int dataErrors = 0;
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, stream.size() / 3, stream.size() / 2}) {
        SCOPED_TRACE(at);
        std::string bad = stream;
        bad[at] = static_cast<char>(bad[at] ^ 0x55);
        try {
            ExtractOnly(OneItem(14, ItemData(properties, bad), plain));
            ADD_FAILURE() << "damage went unnoticed";
        } catch (const EAbLZMAException& e) {
            EXPECT_EQ(e.Message, "LZMA Data Error.");
            ++dataErrors;
        } catch (const EAbZipBadCRC&) {}
    }
    EXPECT_GT(dataErrors, 0);
}

// Direct calls: an unknown size needs the end marker, a destination that takes nothing is the
// write error, and every code has its message.
TEST(Lzma, DecompressLzmaCodes)
{
    const std::string plain = PseudoText(70000, 6);
    std::string properties;
    const std::string stream = Encode(plain, true, &properties);
    const auto* props = reinterpret_cast<const std::uint8_t*>(properties.data());
    {
        ziptest::Mem in(stream + "after the marker");
        TMemoryStream out;
        DecompressLzma(props, 5, in, -1, out);
        EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), plain);
    }
    {
        // A window beyond what writers use is refused before anything is allocated, whether the
        // size is unknown or large enough to keep it.
        const std::uint8_t huge[] = {props[0], 0x00, 0x00, 0x00, 0x9A};
        for (const std::int64_t size : {std::int64_t{-1}, std::int64_t{0xFFFFFFFF}}) {
            ziptest::Mem in(stream);
            TMemoryStream out;
            EXPECT_EQ(LzmaError([&] { DecompressLzma(huge, 5, in, size, out); }),
                      "LZMA \"Unsupported\" Error.");
        }
        // Below that bound, a window larger than a small item is cut to the item.
        const std::uint8_t large[] = {props[0], 0x00, 0x00, 0x00, 0x60};
        ziptest::Mem in(stream);
        TMemoryStream out;
        DecompressLzma(large, 5, in, 70000, out);
        EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), plain);
    }
    {
        ziptest::Mem in(stream);
        TFullStream full;
        EXPECT_EQ(LzmaError([&] { DecompressLzma(props, 5, in, 70000, full); }),
                  "LZMA Write Error.");
    }
    const std::pair<int, const char*> messages[] = {
        {1, "LZMA Data Error."},         {2, "LZMA Memory Error."},
        {3, "LZMA CRC Error."},          {4, "LZMA \"Unsupported\" Error."},
        {5, "LZMA Parameter Error."},    {6, "LZMA Input EOF Error."},
        {7, "LZMA Output EOF Error."},   {8, "LZMA Read Error."},
        {9, "LZMA Write Error."},        {10, "LZMA Progress Error."},
        {11, "LZMA \"Fail\" Error."},    {12, "LZMA Thread Error."},
        {16, "LZMA Archive Error."},     {17, "LZMA \"No Archive\" Error."},
        {13, "Unknown LZMA error (13)"}, {-3, "Unknown LZMA error (-3)"},
    };
    for (const auto& [code, text] : messages)
        EXPECT_EQ(AbLzmaMessage(code), text);
}
