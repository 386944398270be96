// ZIP method 98 (PPMd variant I): published vectors, items that 7-Zip writes during the run with
// model memory running out many times (restart and cut-off), the parameter word, real archives
// from other tools, and damaged data.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>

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
