// Unshrink, unreduce and explode: real archives from other tools, hand-built streams for the
// cases that matter, malformed data, and round trips through the test encoders.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "../zip/ZipBuilder.h"
#include "LegacyCodec.h"
#include "LegacyReference.h"
#include "archive/AbExcept.h"
#include "decompress/AbUnzHelp.h"
#include "decompress/AbUnzOutStm.h"
#include "decompress/AbUnzPrc.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

using legacytest::BitWriter;
using testsupport::CorpusPath;
using testsupport::ReadFile;

namespace {

struct Options {
    int method;
    std::int32_t total;
    std::uint8_t dictionary = 0;
    std::uint8_t trees = 0;
};

std::string Decode(const std::string& packed, const Options& o)
{
    ziptest::Mem in(packed);
    TMemoryStream out;
    TAbUnzipHelper helper(in, out);
    helper.SetMethod(static_cast<std::uint8_t>(o.method));
    helper.SetTotal(o.total);
    helper.SetDictionary(o.dictionary);
    helper.SetTreeCount(o.trees);
    helper.Run();
    return std::string(out.Data().begin(), out.Data().end());
}

std::string Implode(const std::string& packed, std::int32_t total, bool dict8k, bool literalTree)
{
    return Decode(packed, {6, total, static_cast<std::uint8_t>(dict8k ? 2 : 1),
                           static_cast<std::uint8_t>(literalTree ? 3 : 2)});
}

void ExpectDataError(const std::function<void()>& f, const std::string& cause)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << cause;
    } catch (const EAbLegacyDataError& e) {
        EXPECT_EQ(e.Message, "Invalid compressed data: " + cause);
    }
}

// Bytes of every value, text and runs: something each method has to work for.
std::string Mixed(std::size_t size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s = testsupport::PseudoText(size / 2, seed);
    while (s.size() < size) {
        const auto kind = rng() % 3;
        const std::size_t n = 1 + rng() % 300;
        for (std::size_t i = 0; i < n && s.size() < size; ++i)
            s.push_back(static_cast<char>(kind == 0 ? rng() : kind == 1 ? 144 : 'z'));
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Archives made by PKZIP 0.9x to 2.50 and by other projects' encoders

// Every shrunk, reduced and imploded item matches the CRC-32 of its central record (the engine
// raises EAbZipBadCRC otherwise), and its original where the corpus has it. Items f and g of
// legacy_implode_zip.zip are the exception, see LegacyImplodeItemsFAndG.
TEST(LegacyMethods, CorpusItems)
{
    REZ_NEED_CORPUS();
    const struct {
        const char* archive;
        const char* expected;  // folder of originals by item name, when known
    } cases[] = {
        {"commons-compress/SHRUNK.ZIP", nullptr},
        {"commons-compress/imploding-4Kdict-2trees.zip", nullptr},
        {"commons-compress/imploding-8Kdict-3trees.zip", nullptr},
        {"commons-compress/lorem-ipsum-implode.zip", nullptr},
        {"commons-compress/moby-imploded.zip", nullptr},
        {"defacto2/IMPLODE.ZIP", nullptr},
        {"defacto2/archive-lib/HWIMPODE.ZIP", "defacto2/archive-lib/_expected/"},
        {"defacto2/archive-lib/HWREDUCE.ZIP", "defacto2/archive-lib/_expected/"},
        {"defacto2/archive-lib/HWSHRINK.ZIP", "defacto2/archive-lib/_expected/"},
        {"defacto2/pkzip-dos/PKZ110.ZIP", nullptr},
        {"defacto2/pkzip-dos/PKZ80A1.ZIP", nullptr},
        {"defacto2/pkzip-dos/PKZ80B1.ZIP", nullptr},
        {"defacto2/pkzip-dos/PKZ80B2.ZIP", nullptr},
        {"defacto2/pkzip-dos/PKZ80B3.ZIP", nullptr},
        {"defacto2/pkzip-dos/PKZ80B4.ZIP", nullptr},
        {"hwzip-2.0-testsuite/multizip.zip", nullptr},
        {"hwzip-generated/hw_implode.zip", "hwzip-generated/_expected/"},
        {"hwzip-generated/hw_implode4k2t.zip", "hwzip-generated/_expected/"},
        {"hwzip-generated/hw_implode4k3t.zip", "hwzip-generated/_expected/"},
        {"hwzip-generated/hw_implode8k2t.zip", "hwzip-generated/_expected/"},
        {"hwzip-generated/hw_reduce1.zip", "hwzip-generated/_expected/"},
        {"hwzip-generated/hw_reduce2.zip", "hwzip-generated/_expected/"},
        {"hwzip-generated/hw_reduce3.zip", "hwzip-generated/_expected/"},
        {"hwzip-generated/hw_reduce4.zip", "hwzip-generated/_expected/"},
        {"hwzip-generated/hw_shrink.zip", "hwzip-generated/_expected/"},
        {"hwzip-zig/implode.zip", nullptr},
        {"hwzip-zig/reduce.zip", nullptr},
        {"hwzip-zig/shrink.zip", nullptr},
        {"sharpcompress/Archives/Zip.implode.zip", nullptr},
        {"sharpcompress/Archives/Zip.reduce1.zip", nullptr},
        {"sharpcompress/Archives/Zip.reduce2.zip", nullptr},
        {"sharpcompress/Archives/Zip.reduce3.zip", nullptr},
        {"sharpcompress/Archives/Zip.reduce4.zip", nullptr},
        {"sharpcompress/Archives/Zip.shrink.zip", nullptr},
        {"zip2/legacy/implode.zip", nullptr},
        {"zip2/legacy/reduce.zip", nullptr},
        {"zip2/legacy/shrink.zip", nullptr},
    };
    std::map<int, int> decoded;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        ziptest::Mem file(ReadFile(CorpusPath(c.archive)));
        TAbZipArchive archive(&file, c.archive);
        archive.Load();
        int legacy = 0;
        for (int i = 0; i < archive.Count(); ++i) {
            TAbZipItem* item = archive.Items(i);
            const int method = item->CompressionMethod();
            if (method < 1 || method > 6)
                continue;
            SCOPED_TRACE(item->FileName());
            TMemoryStream out;
            EXPECT_NO_THROW(ExtractZipItemToStream(&archive, item, &out));
            EXPECT_EQ(out.Size(), item->UncompressedSize());
            if (c.expected) {
                const std::string original = ReadFile(CorpusPath(c.expected) + item->FileName());
                EXPECT_TRUE(std::string(out.Data().begin(), out.Data().end()) == original);
            }
            ++decoded[method];
            ++legacy;
        }
        EXPECT_GT(legacy, 0);
    }
    for (int method = 1; method <= 6; ++method)
        EXPECT_GT(decoded[method], 0) << method;
}

// Items f (4 KB, three trees) and g (8 KB, two trees) were written in the mode of PKZIP 1.01,
// whose minimum match length follows the dictionary size instead of the literal tree. With the
// minimum that the flags give (three with a literal tree, two without), as PKZIP 1.10 and later
// decode them, they run past their size (and would fail their CRC); the six items where both
// rules agree decode.
TEST(LegacyMethods, LegacyImplodeItemsFAndG)
{
    REZ_NEED_CORPUS();
    ziptest::Mem file(ReadFile(CorpusPath("hwzip-2.0-testsuite/legacy_implode_zip.zip")));
    TAbZipArchive archive(&file, "legacy_implode_zip.zip");
    archive.Load();
    ASSERT_EQ(archive.Count(), 8);
    for (int i = 0; i < archive.Count(); ++i) {
        TAbZipItem* item = archive.Items(i);
        SCOPED_TRACE(item->FileName());
        TMemoryStream out;
        if (item->FileName() == "f" || item->FileName() == "g") {
            EXPECT_THROW(ExtractZipItemToStream(&archive, item, &out), EAbZipBadFileSize);
        } else {
            ExtractZipItemToStream(&archive, item, &out);
            EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), "aaaa1bbbb2aaaa3bbbb");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Unshrink

TEST(LegacyMethods, UnshrinkControlCodes)
{
    // 256, 1 raises the code size for every following code, the next one included; another
    // subcode is ignored.
    {
        BitWriter w;
        w.Put('a', 9);
        w.Put(256, 9);
        w.Put(1, 9);
        w.Put('b', 10);
        w.Put(256, 10);
        w.Put(7, 10);
        w.Put('c', 10);
        EXPECT_EQ(Decode(w.Finish(), {1, 3}), "abc");
    }
    // A code equal to the next free one is the previous string plus its first character.
    {
        BitWriter w;
        w.Put('a', 9);
        w.Put(257, 9);  // "a" + "a"
        w.Put(258, 9);  // "aa" + "a"
        EXPECT_EQ(Decode(w.Finish(), {1, 6}), "aaaaaa");
    }
    // 256, 2 frees the leaves below the next free code and keeps their parents: 257 = "ab" is
    // the parent of 259 = "aba" and stays; 258 = "ba" is freed and the next code defined takes
    // its number.
    {
        BitWriter w;
        for (int code : {int{'a'}, int{'b'}, 257, 257, 256, 2, 257, 258, 257})
            w.Put(static_cast<std::uint32_t>(code), 9);
        EXPECT_EQ(Decode(w.Finish(), {1, 14}), "a"
                                               "b"
                                               "ab"
                                               "ab"
                                               "ab"
                                               "aba"
                                               "ab");
    }
}

// Found by the fuzzer: a partial clear turns a free code that is still another code's prefix
// into one whose own prefix is 0x7FFF. Taking the strings again after the clear must stop at
// that prefix, and decoding the code is a data error.
TEST(LegacyMethods, UnshrinkPrefixLeftOutsideTheTables)
{
    BitWriter w;
    // 257 = "ab", 258 = "bc", 259 = "cb"; the clear frees all three and 258 was the previous
    // code, so "d" defines 257 with the free 258 as its prefix; the second clear frees 257 and
    // leaves 258 with the prefix 0x7FFF.
    for (int code : {int{'a'}, int{'b'}, int{'c'}, 258, 256, 2, int{'d'}, 256, 2, 258})
        w.Put(static_cast<std::uint32_t>(code), 9);
    const std::string packed = w.Finish();
    ExpectDataError([&] { Decode(packed, {1, 100}); }, "code or prefix outside the tables");
}

// Unshrink stops at the end of the input; bits taken past it are never output, also when the
// end falls inside a control code.
TEST(LegacyMethods, UnshrinkStopsAtTheEndOfTheInput)
{
    const std::string text = testsupport::PseudoText(5000, 3);
    const std::string packed = legacytest::Shrink(text);
    EXPECT_EQ(Decode(packed, {1, 5000}), text);
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, packed.size() / 2, packed.size() - 1}) {
        SCOPED_TRACE(cut);
        const std::string got = Decode(packed.substr(0, cut), {1, 5000});
        EXPECT_LT(got.size(), text.size());
        EXPECT_EQ(got, text.substr(0, got.size()));
    }
    BitWriter w;
    w.Put('a', 9);
    w.Put(256, 9);
    EXPECT_EQ(Decode(w.Finish(), {1, 1}), "a");
}

TEST(LegacyMethods, UnshrinkMalformed)
{
    {
        BitWriter w;
        w.Put('a', 9);
        int size = 9;
        for (int i = 0; i < 5; ++i, ++size) {
            w.Put(256, size);
            w.Put(1, size);
        }
        w.Put('b', 14);
        const std::string packed = w.Finish();
        ExpectDataError([&] { Decode(packed, {1, 2}); }, "code size beyond 13 bits");
    }
    // A first code that is not defined is its own prefix, for ever.
    {
        BitWriter w;
        w.Put(300, 9);
        w.Put(301, 9);
        const std::string packed = w.Finish();
        ExpectDataError([&] { Decode(packed, {1, 2}); }, "chain longer than the stack");
    }
    // A code read before it exists (500) becomes a prefix (of 258); the partial clear then marks
    // 500's free entry as a parent, which leaves it pointing outside the table.
    {
        BitWriter w;
        for (int code : {int{'a'}, 500, int{'b'}, 256, 2, 500})
            w.Put(static_cast<std::uint32_t>(code), 9);
        const std::string packed = w.Finish();
        ExpectDataError([&] { Decode(packed, {1, 10}); }, "code or prefix outside the tables");
    }
}

// ---------------------------------------------------------------------------------------------
// Unreduce

namespace {

// Follower sets all empty: every symbol is 8 bits.
BitWriter NoFollowers()
{
    BitWriter w;
    for (int n = 0; n < 256; ++n)
        w.Put(0, 6);
    return w;
}

}  // namespace

TEST(LegacyMethods, UnreduceEscapesAndCopies)
{
    // 144 followed by 0 is a single 144.
    {
        BitWriter w = NoFollowers();
        for (int s : {int{'a'}, 144, 0, int{'b'}})
            w.Put(static_cast<std::uint32_t>(s), 8);
        EXPECT_EQ(Decode(w.Finish(), {2, 3}), "a\x90"
                                              "b");
    }
    // Factor 4, V = 0xFF: length 15 + the next byte, distance high part 15.
    {
        BitWriter w = NoFollowers();
        std::string out;
        for (int i = 0; i < 4000; ++i) {
            const auto b = static_cast<std::uint8_t>(i * 7 + i / 256);
            out.push_back(static_cast<char>(b));
            w.Put(b, 8);
            if (b == 144)
                w.Put(0, 8);
        }
        for (int s : {144, 0xFF, 2, 0x10})  // length 15 + 2 + 3, distance 15 * 256 + 0x10 + 1
            w.Put(static_cast<std::uint32_t>(s), 8);
        for (int i = 0; i < 20; ++i)
            out.push_back(out[out.size() - 3857]);
        EXPECT_TRUE(Decode(w.Finish(), {5, 4020}) == out);
    }
    // A copy that reaches before the start of the output gives zeros: V = 0x01 with factor 1 is
    // length 1 + 3 from distance 6.
    {
        BitWriter w = NoFollowers();
        for (int s : {int{'x'}, 144, 0x01, 4})
            w.Put(static_cast<std::uint32_t>(s), 8);
        EXPECT_EQ(Decode(w.Finish(), {2, 5}), std::string("x\0\0\0\0", 5));
    }
}

TEST(LegacyMethods, UnreduceFollowerSets)
{
    // Set 0 holds "xyz"; indexes take 2 bits and index 3, past the count, reads 0.
    BitWriter w;
    for (int n = 255; n > 0; --n)
        w.Put(0, 6);
    w.Put(3, 6);
    for (char c : std::string("xyz"))
        w.Put(static_cast<std::uint8_t>(c), 8);
    w.Put(1, 1);  // last = 0: not a follower
    w.Put('w', 8);
    w.Put(0, 8);  // last = 'w', an empty set: 8 bits
    w.Put(0, 1);  // last = 0: follower 3
    w.Put(3, 2);
    w.Put(0, 1);  // follower 2
    w.Put(2, 2);
    w.Put('k', 8);  // last = 'z', empty set
    EXPECT_EQ(Decode(w.Finish(), {2, 5}), std::string("w\0\0zk", 5));
}

TEST(LegacyMethods, UnreduceMalformed)
{
    BitWriter w;
    w.Put(33, 6);
    const std::string packed = w.Finish();
    ExpectDataError([&] { Decode(packed, {5, 1}); }, "follower set count above 32");
}

TEST(LegacyMethods, UnreduceRoundTrips)
{
    const std::string data = Mixed(70000, 5);
    for (int factor = 1; factor <= 4; ++factor) {
        for (bool followers : {false, true}) {
            SCOPED_TRACE(factor * 10 + followers);
            const std::string packed = legacytest::Reduce(data, factor, followers);
            EXPECT_TRUE(Decode(packed, {factor + 1, 70000}) == data);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Explode

TEST(LegacyMethods, ExplodeLongestCopy)
{
    // Three flat trees (literals 8 bits, value v = code 255 - v; lengths and distances 6 bits),
    // a literal, then a copy at distance 1 with length symbol 63 and 255 more: 321 bytes.
    BitWriter w;
    legacytest::PutFlatTree(w, 256, 8);
    legacytest::PutFlatTree(w, 64, 6);
    legacytest::PutFlatTree(w, 64, 6);
    w.Put(1, 1);
    w.Code(255 - 'q', 8);
    w.Put(0, 1);
    w.Put(0, 7);    // low distance bits
    w.Code(63, 6);  // distance symbol 0
    w.Code(0, 6);   // length symbol 63
    w.Put(255, 8);
    EXPECT_EQ(Implode(w.Finish(), 322, true, true), std::string(322, 'q'));
}

// Flag bits 1 and 2 set: 7 low distance bits, three trees, minimum match 3; both clear: 6 bits,
// two trees with raw literals, minimum match 2. The same copy fields give different copies.
TEST(LegacyMethods, ExplodeVariants)
{
    const auto stream = [](bool literalTree, int lowBits) {
        BitWriter w;
        if (literalTree)
            legacytest::PutFlatTree(w, 256, 8);
        legacytest::PutFlatTree(w, 64, 6);
        legacytest::PutFlatTree(w, 64, 6);
        for (char c : std::string("abcdefgh")) {
            w.Put(1, 1);
            if (literalTree)
                w.Code(255u - static_cast<std::uint8_t>(c), 8);
            else
                w.Put(static_cast<std::uint8_t>(c), 8);
        }
        w.Put(0, 1);
        w.Put(3, lowBits);  // distance 3 + 1
        w.Code(63, 6);
        w.Code(62, 6);  // length symbol 1
        return w.Finish();
    };
    EXPECT_EQ(Implode(stream(true, 7), 12, true, true), "abcdefghefgh");
    EXPECT_EQ(Implode(stream(false, 6), 11, false, false), "abcdefghefg");
    // A copy before the start of the output gives zeros.
    BitWriter w;
    legacytest::PutFlatTree(w, 64, 6);
    legacytest::PutFlatTree(w, 64, 6);
    w.Put(0, 1);
    w.Put(5, 6);
    w.Code(63, 6);
    w.Code(62, 6);
    w.Put(1, 1);
    w.Put('k', 8);
    EXPECT_EQ(Implode(w.Finish(), 4, false, false), std::string("\0\0\0k", 4));
}

TEST(LegacyMethods, ExplodeRoundTrips)
{
    const std::string data = Mixed(50000, 9);
    for (bool dict8k : {false, true}) {
        for (bool literalTree : {false, true}) {
            SCOPED_TRACE(dict8k * 10 + literalTree);
            const std::string packed = legacytest::Implode(data, dict8k, literalTree);
            EXPECT_TRUE(Implode(packed, 50000, dict8k, literalTree) == data);
        }
    }
}

TEST(LegacyMethods, ExplodeMalformed)
{
    // Five bytes of sixteen 6-bit lengths: 80 for a tree of 64.
    BitWriter w;
    w.Put(4, 8);
    for (int i = 0; i < 5; ++i)
        w.Put(0xF5, 8);
    const std::string packed = w.Finish();
    ExpectDataError([&] { Implode(packed, 10, false, false); },
                    "more bit lengths than the tree has entries");
}

// ---------------------------------------------------------------------------------------------
// Through extraction

// Truncated data of every method end in a CRC failure; the whole data extract. Methods 2 to 6
// write from position 0 of the target.
TEST(LegacyMethods, ExtractionOfEachMethod)
{
    const std::string text = Mixed(60000, 11);
    struct Row {
        int method;
        std::uint16_t flags;
        std::string packed;
    };
    const std::vector<Row> rows = {
        {1, 0, legacytest::Shrink(text)},
        {2, 0, legacytest::Reduce(text, 1)},
        {3, 0, legacytest::Reduce(text, 2)},
        {4, 0, legacytest::Reduce(text, 3)},
        {5, 0, legacytest::Reduce(text, 4)},
        {6, 0, legacytest::Implode(text, false, false)},
        {6, 6, legacytest::Implode(text, true, true)},
    };
    ziptest::Archive z;
    for (const Row& r : rows) {
        for (bool whole : {true, false}) {
            ziptest::Entry e = ziptest::E(
                std::to_string(r.method) + "-" + std::to_string(r.flags) + (whole ? "" : "-cut"),
                whole ? r.packed : r.packed.substr(0, r.packed.size() / 2));
            e.method = static_cast<std::uint16_t>(r.method);
            e.flags = r.flags;
            e.decoded = text;
            z.entries.push_back(e);
        }
    }
    ziptest::Mem file(z.Build());
    TAbZipArchive archive(&file, "legacy.zip");
    archive.Load();
    ASSERT_EQ(archive.Count(), 14);
    for (int i = 0; i < archive.Count(); ++i) {
        TAbZipItem* item = archive.Items(i);
        SCOPED_TRACE(item->FileName());
        TMemoryStream out;
        out.WriteBuffer("previous", 8);
        if (i % 2 == 1) {
            // Half the data decode to fewer bytes than the item's size.
            EXPECT_THROW(ExtractZipItemToStream(&archive, item, &out), EAbZipBadFileSize);
            continue;
        }
        ExtractZipItemToStream(&archive, item, &out);
        const std::string got(out.Data().begin(), out.Data().end());
        if (item->CompressionMethod() == 1)
            EXPECT_TRUE(got == "previous" + text);
        else
            EXPECT_TRUE(got == text);
    }
}

TEST(LegacyMethods, UnknownMethod)
{
    EXPECT_THROW(Decode("abc", {7, 3}), EAbZipInvalidMethod);
}

// ---------------------------------------------------------------------------------------------
// Against the byte-at-a-time reference

namespace {

struct Outcome {
    std::string out;
    std::string error;  // the data error's message, or empty
};

template <typename F>
Outcome Capture(F run, TMemoryStream& target)
{
    Outcome o;
    try {
        run();
    } catch (const EAbLegacyDataError& e) {
        o.error = e.Message;
    }
    o.out.assign(target.Data().begin(), target.Data().end());
    return o;
}

// Valid streams of each method, then the same with bytes changed, cut or added.
std::string Mutate(std::string s, std::mt19937& rng)
{
    switch (rng() % 4) {
    case 0: break;
    case 1:
        for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n && !s.empty(); ++k)
            s[rng() % s.size()] = static_cast<char>(rng());
        break;
    case 2: s.resize(rng() % (s.size() + 1)); break;
    default:
        for (int k = 0, n = 1 + static_cast<int>(rng() % 40); k < n; ++k)
            s.insert(s.begin() + static_cast<std::ptrdiff_t>(rng() % (s.size() + 1)),
                     static_cast<char>(rng()));
    }
    return s;
}

}  // namespace

// The engine's decoders give the reference's bytes and errors on valid, damaged, truncated and
// random streams of every method and variant, sizes that stop a copy halfway included.
TEST(LegacyMethods, MatchesTheReference)
{
    std::mt19937 rng(20261215);
    int errors = 0, runs = 0;
    for (int round = 0; round < 120; ++round) {
        const std::string data = Mixed(200 + rng() % 6000, static_cast<std::uint32_t>(round));
        const bool dict8k = rng() % 2, literalTree = rng() % 2;
        const int factor = 1 + static_cast<int>(rng() % 4);
        const struct {
            Options options;
            std::string packed;
        } variants[] = {
            {{1, 0}, legacytest::Shrink(data)},
            {{factor + 1, 0}, legacytest::Reduce(data, factor, rng() % 2)},
            {{6, 0, static_cast<std::uint8_t>(dict8k ? 2 : 1),
              static_cast<std::uint8_t>(literalTree ? 3 : 2)},
             legacytest::Implode(data, dict8k, literalTree)},
        };
        for (const auto& v : variants) {
            Options o = v.options;
            const std::string packed =
                round % 10 == 9 ? std::string(rng() % 3000, '\0') : Mutate(v.packed, rng);
            std::string input = packed;
            if (round % 10 == 9)
                for (char& c : input)
                    c = static_cast<char>(rng());
            o.total = static_cast<std::int32_t>(rng() % 3 == 0 ? data.size() - rng() % 50
                                                               : data.size() + rng() % 50);
            SCOPED_TRACE(testing::Message() << "round " << round << " method " << o.method);
            TMemoryStream ours, theirs;
            const Outcome a = Capture(
                [&] {
                    ziptest::Mem in(input);
                    TAbUnzipHelper h(in, ours);
                    h.SetMethod(static_cast<std::uint8_t>(o.method));
                    h.SetTotal(o.total);
                    h.SetDictionary(o.dictionary);
                    h.SetTreeCount(o.trees);
                    h.Run();
                },
                ours);
            const Outcome b = Capture(
                [&] {
                    ziptest::Mem in(input);
                    legacytest::Reference r(in, theirs, o.method, o.total, o.dictionary, o.trees);
                    r.Run();
                },
                theirs);
            EXPECT_EQ(a.error, b.error);
            if (a.error.empty()) {
                EXPECT_TRUE(a.out == b.out) << a.out.size() << " vs " << b.out.size();
            }
            errors += !a.error.empty();
            ++runs;
        }
    }
    // The random streams reach the errors as well as the outputs.
    EXPECT_GT(errors, 0);
    EXPECT_LT(errors, runs);
}

// Partial clears free codes that later codes still reach, and codes are defined again in their
// place: the strings the decoder keeps per code must always be the ones a walk through the
// prefixes gives at that moment. The streams follow the decoder's table (defined codes, the
// next free one, partial clears) and pick mostly the latest codes, so that strings grow past
// eight bytes, with frequent clears and code size changes.
TEST(LegacyMethods, UnshrinkPartialClearsMatchTheReference)
{
    std::mt19937 rng(20261218);
    int longOutputs = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        std::vector<int> prefix(8192, -1);
        std::fill(prefix.begin(), prefix.begin() + 256, 0);
        int nextFree = 257;
        const auto advance = [&] {
            while (nextFree < 8192 && prefix[nextFree] != -1)
                ++nextFree;
        };
        // Frees every code below the next free one that is no other one's prefix.
        const auto clear = [&] {
            std::vector<bool> parent(8192, false);
            for (int c = 257; c < nextFree; ++c)
                parent[prefix[c]] = true;
            for (int c = 257; c < nextFree; ++c)
                if (!parent[c])
                    prefix[c] = -1;
            nextFree = 257;
            advance();
        };
        BitWriter w;
        int codeSize = 9;
        int previous = -1;
        std::vector<int> recent;
        for (int i = 0; i < 20000; ++i) {
            const auto roll = rng() % 1000;
            // A clear frees the previous code unless it is a literal or a prefix, and the next
            // code defined, its prefix that code, may then take its own number: a loop.
            if (roll < 4 && previous >= 0 && previous < 256) {
                w.Put(256, codeSize);
                w.Put(2, codeSize);
                clear();
                continue;
            }
            if (roll < 6 && codeSize < 13) {
                w.Put(256, codeSize);
                w.Put(1, codeSize);
                ++codeSize;
                continue;
            }
            int code = static_cast<int>(rng() % 256);
            if (roll < 40)
                code = static_cast<int>(rng() % 256);
            else if (roll < 700 && !recent.empty())
                code = recent[rng() % recent.size()];
            else if (roll < 750 && nextFree < 8192)
                code = nextFree;
            if (previous < 0 || code >= (1 << codeSize) ||
                (code > 256 && code != nextFree && prefix[code] == -1))
                code = static_cast<int>(rng() % 256);
            w.Put(static_cast<std::uint32_t>(code), codeSize);
            if (previous >= 0 && nextFree < 8192) {
                prefix[nextFree] = previous;
                recent.push_back(nextFree);
                if (recent.size() > 12)
                    recent.erase(recent.begin());
                advance();
            }
            previous = code;
        }
        const std::string packed = w.Finish();
        const std::int32_t total = 1 << 24;
        TMemoryStream ours, theirs;
        const Outcome a = Capture(
            [&] {
                ziptest::Mem in(packed);
                TAbUnzipHelper h(in, ours);
                h.SetMethod(1);
                h.SetTotal(total);
                h.Run();
            },
            ours);
        const Outcome b = Capture(
            [&] {
                ziptest::Mem in(packed);
                legacytest::Reference r(in, theirs, 1, total, 0, 0);
                r.Run();
            },
            theirs);
        EXPECT_EQ(a.error, b.error);
        EXPECT_TRUE(a.out == b.out) << a.out.size() << " vs " << b.out.size();
        longOutputs += a.out.size() > 50000;
    }
    // Most streams run through many clears rather than stopping at a broken chain.
    EXPECT_GT(longOutputs, 20);
}
