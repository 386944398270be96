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
#include "decompress/AbUnzPrc.h"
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
        EXPECT_EQ(p.MemoryMB, c.mb);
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
        {"LINES", 2, 1, 0, 2087687, 0, 0, 0},    {"LINES", 3, 1, 1, 2084432, 0, 1, 1},
        {"LINES", 4, 1, 1, 2216289, 0, 58, 58},  {"LINES", 6, 1, 0, 2333065, 71, 0, 0},
        {"LINES", 6, 2, 1, 2344246, 0, 42, 42},  {"LINES", 16, 1, 0, 2335549, 72, 0, 0},
        {"LINES", 16, 1, 1, 2305117, 0, 81, 81}, {"MIX", 4, 1, 1, 2001645, 6, 46, 46},
        {"MIX", 16, 1, 1, 2051803, 6, 61, 61},   {"WORDS", 4, 1, 1, 776913, 0, 35, 35},
        {"WORDS", 16, 1, 0, 1217913, 58, 0, 0},  {"REP", 7, 1, 1, 186635, 0, 20, 21},
        {"REP", 10, 1, 1, 181374, 0, 16, 16},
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
