// ZIP method 98 (PPMd variant I): published vectors, items that 7-Zip writes during the run with
// model memory running out many times (restart and cut-off), the parameter word, real archives
// from other tools, and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <vector>

#include "../zip/ZipBuilder.h"
#include "archive/AbExcept.h"
#include "decompress/AbPPMd.h"
#include "decompress/AbPPMdItem.h"
#include "decompress/AbUnzOutStm.h"
#include "decompress/AbUnzPrc.h"
#include "decompress/AbZipMethods.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

using namespace testsupport;

namespace {

std::string Hex(const char* text)
{
    std::string out;
    unsigned v = 0;
    int digits = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == ' ')
            continue;
        v = v * 16 + static_cast<unsigned>(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
        if (++digits == 2) {
            out.push_back(static_cast<char>(v));
            v = 0;
            digits = 0;
        }
    }
    return out;
}

// Whole-buffer input that remembers how far the decoder read.
class TStringInput : public TAbPPMdInput {
public:
    explicit TStringInput(const std::string& Data) : FData(Data) {}
    std::size_t Consumed() const
    {
        return FNext == nullptr ? 0
                                : static_cast<std::size_t>(
                                      FNext - reinterpret_cast<const std::uint8_t*>(FData.data()));
    }

protected:
    void Fill() override
    {
        if (FNext != nullptr)
            throw EAbReadError();
        FNext = reinterpret_cast<const std::uint8_t*>(FData.data());
        FEnd = FNext + FData.size();
        if (FNext == FEnd)
            throw EAbReadError();
    }

private:
    const std::string& FData;
};

struct Decoded {
    std::string out;
    int last = 0;  // the negative symbol that ended decoding
    bool codeZero = false;
    std::size_t consumed = 0;
    TAbPPMdDecoder::TCounters counters;
};

// Decodes item data (parameter word, then the stream) until the end mark or an error.
Decoded DecodeItem(const std::string& item)
{
    const std::string stream = item.substr(2);
    TStringInput input(stream);
    const auto word = static_cast<std::uint16_t>(static_cast<std::uint8_t>(item[0]) |
                                                 static_cast<std::uint8_t>(item[1]) << 8);
    TAbPPMdDecoder decoder(input, TAbPPMdParams::FromWord(word));
    Decoded d;
    for (;;) {
        const int symbol = decoder.DecodeSymbol();
        if (symbol < 0) {
            d.last = symbol;
            break;
        }
        d.out.push_back(static_cast<char>(symbol));
    }
    d.codeZero = decoder.CodeIsZero();
    d.consumed = input.Consumed();
    d.counters = decoder.Counters();
    return d;
}

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The inputs of the published large tests, made the same way.
std::string Lines()
{
    std::string s;
    char line[64];
    for (std::uint64_t i = 0; i < 200000; ++i) {
        std::snprintf(line, sizeof line, "%llu %llu %08x\n", static_cast<unsigned long long>(i),
                      static_cast<unsigned long long>(i * i),
                      static_cast<unsigned>(i * 2654435761u));
        s += line;
    }
    return s;
}

std::string Lcg()
{
    std::string s;
    std::uint32_t x = 1;
    for (int i = 0; i < 1048576; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(x >> 24));
    }
    return s;
}

std::string Mix()
{
    const std::string lines = Lines();
    return lines.substr(0, 2000000) + Lcg().substr(0, 300000) + lines.substr(2000000, 2000000);
}

// Pseudo-words drawn from a vocabulary with a skewed choice; Vocabulary 4000 and Size 3,000,000
// give the published WORDS input.
std::string Words(std::size_t Size, unsigned Vocabulary = 4000, std::uint32_t Seed = 7)
{
    std::uint32_t x = Seed;
    auto rnd = [&x] {
        x = x * 1103515245u + 12345u;
        return x >> 16;
    };
    std::vector<std::string> vocabulary(Vocabulary);
    for (std::string& w : vocabulary) {
        const unsigned n = 2 + rnd() % 8;
        for (unsigned i = 0; i < n; ++i)
            w.push_back(static_cast<char>('a' + rnd() % 26));
    }
    std::string s;
    while (s.size() < Size) {
        const std::uint32_t r = rnd();
        s += vocabulary[((r * r) >> 20) % Vocabulary];
        s.push_back(rnd() % 13 == 0 ? '\n' : ' ');
    }
    s.resize(Size);
    return s;
}

std::string Rep()
{
    const std::string words = Words(3000000);
    std::string s;
    for (int i = 0; i < 5; ++i)
        s += Repeat(words.substr(40000 * static_cast<std::size_t>(i), 40000), 3);
    return s;
}

std::uint32_t Le(const std::string& s, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// The data of the only item of a ZIP archive without comment: parameter word and stream.
std::string FirstItemData(const std::string& zip)
{
    const std::size_t eocd = zip.size() - 22;
    const std::size_t central = Le(zip, eocd + 16, 4);
    const std::size_t size = Le(zip, central + 20, 4);
    const std::size_t local = Le(zip, central + 42, 4);
    const std::size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
    return zip.substr(data, size);
}

// 7-Zip's method-98 item for Text; empty when 7-Zip is missing or stored the text instead.
std::string SevenZipItem(const TempDir& dir, const std::string& text, int order, int mb, int method)
{
    WriteFile(dir / "in", text);
    const std::string zip = dir / "out.zip";
    std::remove(zip.c_str());
    const std::string cmd = SevenZip() +
                            " a -bso0 -bsp0 -tzip -mm=PPMd -mo=" + std::to_string(order) +
                            " -mmem=" + std::to_string(mb) + "m -ma=" + std::to_string(method) +
                            " " + Quote(zip) + " " + Quote(dir / "in");
    if (Run(cmd) != 0)
        return "";
    const std::string archive = ReadFile(zip);
    if (Le(archive, 8, 2) != 98)
        return "";
    return FirstItemData(archive);
}

}  // namespace

// The small vectors: each ends in the end mark with every byte consumed and the code at 0.
TEST(PPMd, PublishedVectors)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    struct Case {
        const char* id;
        std::string item;  // word + stream
        std::string text;
    };
    const Case cases[] = {
        {"V1 empty", Hex("f500 ff00ff0000"), ""},
        {"V2 one byte", Hex("0100 619d671700"), "a"},
        {"V3 words", Hex("0500 67fb8354d73597490bc952143435ef0000"), "hello hello hello world"},
        {"V4 cut-off word", Hex("0310 61037c120ce513ae562397a13e01ad00"),
         "abracadabra abracadabra abracadabra"},
        {"V6 run, 256 MB", Hex("ff1f 60fd4f896e2ac000"), std::string(1000, 'a')},
        {"V6 run, 7-Zip's word", Hex("0f10 60fd4f896e2ac000"), std::string(1000, 'a')},
        // The memory size only matters once it runs out, and the restoration method not at all
        // for so little data; order 6 is what the stream needs.
        {"V3 under word 0x1235", Hex("3512 67fb8354d73597490bc952143435ef0000"),
         "hello hello hello world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Decoded d = DecodeItem(c.item);
        EXPECT_EQ(d.out, c.text);
        EXPECT_EQ(d.last, TAbPPMdDecoder::EndMark);
        EXPECT_TRUE(d.codeZero);
        EXPECT_EQ(d.consumed, c.item.size() - 2);
    }
}

TEST(PPMd, ParameterWord)
{
    struct Case {
        std::uint16_t word;
        int order, mb, method;
    };
    const Case cases[] = {
        {0x1235, 6, 36, 1},   {0x1007, 8, 1, 1}, {0x00F5, 6, 16, 0},
        {0x1FFF, 16, 256, 1}, {0x2001, 2, 1, 2}, {0xF000, 1, 1, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const TAbPPMdParams p = TAbPPMdParams::FromWord(c.word);
        EXPECT_EQ(p.MaxOrder, c.order);
        EXPECT_EQ(p.MemorySize, static_cast<std::uint32_t>(c.mb) << 20);
        EXPECT_EQ(p.RestoreMethod, c.method);
    }
}

// Words no decoder can be built from are refused before the stream is read or anything written.
TEST(PPMd, RefusedParameters)
{
    struct Case {
        const char* word;
        const char* message;
    };
    const Case cases[] = {
        {"f0 00", "PPMd: unsupported model order 1"},
        {"05 30", "PPMd: unknown restoration method 3"},
        {"05 f0", "PPMd: unknown restoration method 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        ziptest::Mem in(Hex(c.word) + Hex("67fb8354d73597490bc952143435ef0000"));
        TMemoryStream out;
        try {
            DecompressPPMd(in, out);
            ADD_FAILURE() << "not refused";
        } catch (const EAbPPMdError& e) {
            EXPECT_EQ(e.Message, c.message);
        }
        EXPECT_EQ(in.Position(), 2);
        EXPECT_EQ(out.Size(), 0);
    }
}

// The published large tests: with 1 or 2 MB the model runs out of memory dozens of times, and
// the number of restarts and cut-offs (and cut-off rounds) must be those of the reference. (7-Zip
// stores the random LCG input instead of compressing it; MIX carries a piece of it, where the
// cut-off method falls back to restarts.)
TEST(PPMd, SevenZipItemsExhaustingMemory)
{
    if (SevenZip().empty())
        GTEST_SKIP() << "7-Zip (7zz or 7z) is not installed";
    const std::map<std::string, std::string> inputs = {
        {"LINES", Lines()}, {"MIX", Mix()}, {"WORDS", Words(3000000)}, {"REP", Rep()}};
    struct Case {
        const char* input;
        int order, mb, method;
        std::size_t streamLength;
        int restarts, cutOffs, rounds;
    };
    const Case cases[] = {
        {"LINES", 2, 1, 0, 2087687, 0, 0, 0},   {"LINES", 3, 1, 1, 2084432, 0, 1, 1},
        {"LINES", 4, 1, 1, 2216289, 0, 58, 58}, {"LINES", 6, 1, 0, 2333065, 71, 0, 0},
        {"LINES", 6, 1, 1, 2315234, 0, 86, 86}, {"LINES", 6, 2, 1, 2344246, 0, 42, 42},
        {"LINES", 16, 1, 0, 2335549, 72, 0, 0}, {"LINES", 16, 1, 1, 2305117, 0, 81, 81},
        {"MIX", 4, 1, 1, 2001645, 6, 46, 46},   {"MIX", 16, 1, 1, 2051803, 6, 61, 61},
        {"WORDS", 4, 1, 1, 776913, 0, 35, 35},  {"WORDS", 16, 1, 0, 1217913, 58, 0, 0},
        {"REP", 7, 1, 1, 186635, 0, 20, 21},    {"REP", 10, 1, 1, 181374, 0, 16, 16},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " order " + std::to_string(c.order) + ", " +
                     std::to_string(c.mb) + " MB, method " + std::to_string(c.method));
        const std::string& text = inputs.at(c.input);
        const std::string item = SevenZipItem(dir, text, c.order, c.mb, c.method);
        ASSERT_EQ(item.size(), c.streamLength + 2);
        const Decoded d = DecodeItem(item);
        EXPECT_TRUE(d.out == text)
            << "first difference at "
            << std::mismatch(d.out.begin(), d.out.end(), text.begin(), text.end()).first -
                   d.out.begin();
        EXPECT_EQ(d.last, TAbPPMdDecoder::EndMark);
        EXPECT_TRUE(d.codeZero);
        EXPECT_EQ(d.consumed, c.streamLength);
        EXPECT_EQ(d.counters.Restarts, c.restarts);
        EXPECT_EQ(d.counters.CutOffs, c.cutOffs);
        EXPECT_EQ(d.counters.CutOffRounds, c.rounds);
    }
}

namespace {

// Runs each case on 7-Zip's item for Text: the text comes back, the stream ends cleanly, and the
// memory ran out at least as often as the case says.
struct MemoryCase {
    int order, mb, method;
    int minExhaustions;
};

void RunMemoryCases(const std::string& text, const std::vector<MemoryCase>& cases)
{
    TempDir dir;
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order) + ", " + std::to_string(c.mb) +
                     " MB, method " + std::to_string(c.method));
        const std::string item = SevenZipItem(dir, text, c.order, c.mb, c.method);
        ASSERT_FALSE(item.empty());
        ASSERT_EQ(TAbPPMdParams::FromWord(static_cast<std::uint16_t>(Le(item, 0, 2))).MemorySize,
                  static_cast<std::uint32_t>(c.mb) << 20);
        const Decoded d = DecodeItem(item);
        EXPECT_TRUE(d.out == text);
        EXPECT_EQ(d.last, TAbPPMdDecoder::EndMark);
        EXPECT_TRUE(d.codeZero);
        EXPECT_EQ(d.consumed, item.size() - 2);
        EXPECT_GE(d.counters.Restarts + d.counters.CutOffs, c.minExhaustions);
        if (c.method == 0) {
            EXPECT_EQ(d.counters.CutOffs, 0);
        }
    }
}

// Words with a large vocabulary, with a stretch of random bytes that order 2 cannot hold in
// 1 MB either.
std::string VariedText(std::size_t WordBytes)
{
    return Words(WordBytes, 120000, 99) + Lcg().substr(0, 300000) + Words(200000, 120000, 5);
}

}  // namespace

// Orders 2, 6 and 16 with restoration methods 0 and 1 in 1 MB: every case runs out of memory
// many times (restarts, cut-offs and the cut-off's fallback to a restart).
TEST(PPMd, SevenZipItemsIn1MB)
{
    if (SevenZip().empty())
        GTEST_SKIP() << "7-Zip (7zz or 7z) is not installed";
    RunMemoryCases(VariedText(2000000), {{2, 1, 0, 3},
                                         {2, 1, 1, 3},
                                         {6, 1, 0, 20},
                                         {6, 1, 1, 20},
                                         {16, 1, 0, 20},
                                         {16, 1, 1, 20},
                                         {2, 64, 0, 0}});
}

// 64 MB at orders 6 and 16, over 16 MB of text that fills it more than once (order 2 would need
// far more text than a test can afford; the case above decodes a 64 MB item at order 2).
TEST(PPMd, SevenZipItemsIn64MB)
{
    if (SevenZip().empty())
        GTEST_SKIP() << "7-Zip (7zz or 7z) is not installed";
    RunMemoryCases(VariedText(16000000),
                   {{6, 64, 0, 1}, {6, 64, 1, 2}, {16, 64, 0, 3}, {16, 64, 1, 3}});
}

namespace {

// Extracts the first item of an archive held in memory.
std::string ExtractFirst(const std::string& zip)
{
    ziptest::Mem file(zip);
    TAbZipArchive archive(&file, "ppmd.zip");
    archive.Load();
    TMemoryStream out;
    ExtractZipItemToStream(&archive, archive.Items(0), &out);
    return std::string(out.Data().begin(), out.Data().end());
}

std::string ZipOf(const std::string& itemData, const std::string& decoded)
{
    ziptest::Archive z;
    ziptest::Entry e = ziptest::E("text.txt", itemData);
    e.method = 98;
    e.decoded = decoded;
    z.entries.push_back(e);
    return z.Build();
}

}  // namespace

// Method 98 goes through the method table like any other: a 7-Zip archive extracts with its
// CRC-32, and so does an item whose word asks for 64 MB.
TEST(PPMd, ExtractsThroughTheMethodTable)
{
    if (SevenZip().empty())
        GTEST_SKIP() << "7-Zip (7zz or 7z) is not installed";
    TempDir dir;
    const std::string text = PseudoText(400000, 3);
    WriteFile(dir / "text.txt", text);
    ASSERT_EQ(testsupport::Run(SevenZip() +
                               " a -bso0 -bsp0 -tzip -mm=PPMd -mo=10 -mmem=64m -ma=1 " +
                               Quote(dir / "a.zip") + " " + Quote(dir / "text.txt")),
              0);
    const std::string zip = ReadFile(dir / "a.zip");
    EXPECT_EQ(AbZipMethodName(static_cast<std::uint8_t>(Le(zip, 8, 2))), "PPMd");
    EXPECT_TRUE(ExtractFirst(zip) == text);
}

// Damaged items end in an engine error or a failed CRC check, never in a wrong file reported as
// good; parameter words that cannot be decoded are refused before any output.
TEST(PPMd, DamagedItems)
{
    if (SevenZip().empty())
        GTEST_SKIP() << "7-Zip (7zz or 7z) is not installed";
    TempDir dir;
    const std::string text = Words(300000, 3000, 11);
    const std::string item = SevenZipItem(dir, text, 6, 1, 1);
    ASSERT_FALSE(item.empty());
    ASSERT_TRUE(ExtractFirst(ZipOf(item, text)) == text);

    auto flipped = [&](std::size_t at) {
        std::string s = item;
        s[at] = static_cast<char>(s[at] ^ 0x21);
        return s;
    };
    enum Outcome { BadCrc, ReadError, Refused, BadCrcOrReadError };
    struct Case {
        const char* what;
        std::string data;
        Outcome outcome;
    };
    const Case cases[] = {
        {"cut in half", item.substr(0, item.size() / 2), ReadError},
        {"last byte missing", item.substr(0, item.size() - 1), ReadError},
        {"only the word", item.substr(0, 2), ReadError},
        {"first code all ones", item.substr(0, 2) + Hex("ffffffff") + item.substr(6), BadCrc},
        {"byte flipped near the start", flipped(40), BadCrcOrReadError},
        {"byte flipped in the middle", flipped(item.size() / 2), BadCrcOrReadError},
        {"byte flipped near the end", flipped(item.size() - 3), BadCrcOrReadError},
        {"order nibble 0", Hex("f010") + item.substr(2), Refused},
        {"restoration method 4", Hex("0540") + item.substr(2), Refused},
        {"order 5 instead of 6", Hex("0410") + item.substr(2), BadCrcOrReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ExtractFirst(ZipOf(c.data, text));
            ADD_FAILURE() << "extracted";
        } catch (const EAbZipBadCRC&) {
            EXPECT_TRUE(c.outcome == BadCrc || c.outcome == BadCrcOrReadError);
        } catch (const EAbZipBadFileSize&) {
            // Damage that changes how much comes out fails on the size before the CRC.
            EXPECT_TRUE(c.outcome == BadCrc || c.outcome == BadCrcOrReadError);
        } catch (const EAbReadError&) {
            EXPECT_TRUE(c.outcome == ReadError || c.outcome == BadCrcOrReadError);
        } catch (const EAbPPMdError&) {
            EXPECT_EQ(c.outcome, Refused);
        }
    }
}

// The output stops at the size the item declares, so a stream that says more than its record
// cannot fill the disk; the item fails on its size.
TEST(PPMd, OutputStopsPastTheDeclaredSize)
{
    const std::string item = Hex("0f10 60fd4f896e2ac000");  // 1000 x "a"
    const std::string zip = ZipOf(item, std::string(100, 'a'));
    ziptest::Mem file(zip);
    TAbZipArchive archive(&file, "short.zip");
    archive.Load();
    TMemoryStream out;
    EXPECT_THROW(ExtractZipItemToStream(&archive, archive.Items(0), &out), EAbZipBadFileSize);
    EXPECT_EQ(out.Size(), 100);

    ziptest::Mem in(item);
    TMemoryStream all;
    DecompressPPMd(in, all);
    EXPECT_EQ(all.Size(), 1000);
}

// Model memory that cannot be had is refused before the stream is read. (The sanitizers reserve
// address space of their own, so the limit cannot be set under them.)
TEST(PPMd, MemoryThatCannotBeAllocatedIsRefused)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            // Whatever the process maps now, plus 64 MB: room for the test, not for 256 MB.
            std::size_t pages = 0;
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%zu", &pages) != 1)
                    pages = 0;
                std::fclose(f);
            }
            limit.rlim_cur = pages * 4096 + (std::size_t{64} << 20);
            setrlimit(RLIMIT_AS, &limit);
            ziptest::Mem in(Hex("ff1f 60fd4f896e2ac000"));
            TMemoryStream out;
            try {
                DecompressPPMd(in, out);
            } catch (const EAbPPMdError& e) {
                const bool ok = e.Message == "PPMd: cannot allocate 256 MB of model memory" &&
                                in.Position() == 2 && out.Size() == 0;
                std::exit(ok ? 0 : 2);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

// The three restoration methods on the same data and a heap of 8 KB, which runs out within a
// few hundred symbols: restarts only; cut-offs; or one freeze, after which the model neither
// restarts nor cuts off but keeps decoding through further exhaustions. (No tool writes freeze
// streams; the alternating bytes keep the range decoder in the middle of its intervals, so the
// decoding runs long before it meets an end mark or an error.)
TEST(PPMd, RestorationMethodsWhenMemoryRunsOut)
{
    std::string stream;
    for (int i = 0; i < 100000; ++i)
        stream.push_back(i % 2 == 0 ? '\x30' : '\x77');
    for (int method = 0; method <= 2; ++method) {
        SCOPED_TRACE(method);
        TStringInput input(stream);
        TAbPPMdDecoder decoder(input, {6, 8192, method});
        int symbols = 0;
        while (decoder.DecodeSymbol() >= 0)
            ++symbols;
        const TAbPPMdDecoder::TCounters& k = decoder.Counters();
        EXPECT_GT(symbols, 500);
        if (method == 0) {
            EXPECT_GE(k.Restarts, 3);
            EXPECT_EQ(k.CutOffs + k.Freezes, 0);
        } else if (method == 1) {
            EXPECT_GE(k.CutOffs, 3);
            EXPECT_EQ(k.Freezes, 0);
        } else {
            EXPECT_EQ(k.Freezes, 1);
            EXPECT_GE(k.FrozenExhaustions, 10);
            EXPECT_EQ(k.Restarts + k.CutOffs, 0);
        }
    }
}

// Method-98 items that other tools wrote: 7-Zip's (compared with the original), items with data
// descriptors, and archives from two other projects' test suites. Every item passes its CRC
// check (extraction raises EAbZipBadCRC otherwise).
TEST(PPMd, CorpusItems)
{
    REZ_NEED_CORPUS();
    struct Case {
        const char* archive;
        int ppmdItems;
    };
    const Case cases[] = {
        {"local-tools-generated/7zip26_PPMd.zip", 1},
        {"sharpcompress/Archives/Zip.ppmd.zip", 3},
        {"sharpcompress/Archives/Zip.ppmd.dd.zip", 3},
        {"sharpcompress/Archives/Zip.ppmd.noEmptyDirs.zip", 3},
        {"libarchive/test_read_format_zip_ppmd8.zipx", 1},
        {"libarchive/test_read_format_zip_ppmd8_multi.zipx", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TAbZipArchive archive(CorpusPath(c.archive), fmOpenRead);
        archive.Load();
        int seen = 0;
        for (int i = 0; i < archive.Count(); ++i) {
            TAbZipItem* item = archive.Items(i);
            if ((item->CompressionMethod() & 0x7F) != 98)
                continue;
            ++seen;
            SCOPED_TRACE(item->FileName());
            TMemoryStream out;
            ExtractZipItemToStream(&archive, item, &out);
            EXPECT_EQ(out.Size(), item->UncompressedSize());
            if (item->FileName() == "hamlet.txt") {
                EXPECT_TRUE(std::string(out.Data().begin(), out.Data().end()) ==
                            ReadFile(CorpusPath("local-tools-generated/_expected/hamlet.txt")));
            }
        }
        EXPECT_EQ(seen, c.ppmdItems);
    }
}
