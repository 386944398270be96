// Inflate: real streams from peer tools decode byte for byte, hand-built bad streams fail with
// their messages, and the output limit, count-only, Adler-32 and source-position contracts hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/AbCrc32.h"
#include "decompress/AbDfDec.h"
#include "decompress/AbDfHufD.h"
#include "support/BitWriter.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

const std::string kInflatePrefix =
    "Rezireri inflate error, possibly a corrupted compressed stream. (Internal cause: ";

std::uint32_t Crc32Of(const std::string& s)
{
    return ~AbUpdateCRC32(0xFFFFFFFFu, s.data(), s.size());
}

TMemoryStream* NewStream(const std::string& bytes)
{
    auto* s = new TMemoryStream;
    s->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s->SetPosition(0);
    return s;
}

std::string Contents(TMemoryStream& s)
{
    return std::string(reinterpret_cast<const char*>(s.Data().data()), s.Data().size());
}

struct Decoded {
    std::string out;
    std::uint32_t checksum = 0;
    std::int64_t inputUsed = 0;
    std::int64_t outputProduced = 0;
};

Decoded InflateBytes(const std::string& packed, std::int32_t extraFlags = 0)
{
    std::unique_ptr<TMemoryStream> src(NewStream(packed));
    TMemoryStream dst;
    TAbDeflateHelper helper;
    helper.SetFlags(helper.Flags() | extraFlags);
    Decoded d;
    d.checksum = Inflate(src.get(), &dst, &helper);
    d.out = Contents(dst);
    d.inputUsed = helper.InputUsed();
    d.outputProduced = helper.OutputProduced();
    return d;
}

// The fixed literal/length code of a symbol.
BitWriter& FixedLit(BitWriter& w, int s)
{
    if (s < 144)
        return w.Code(0x30 + s, 8);
    if (s < 256)
        return w.Code(0x190 + s - 144, 9);
    if (s < 280)
        return w.Code(s - 256, 7);
    return w.Code(0xC0 + s - 280, 8);
}

// Canonical codes of a list of lengths.
std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths)
{
    int counts[16] = {};
    for (int l : lengths)
        ++counts[l];
    counts[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    for (int b = 1; b < 16; ++b) {
        code = (code + counts[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    return codes;
}

// A code-length symbol with its extra bits (16: 2 bits, 17: 3 bits, 18: 7 bits).
struct ClSym {
    int symbol;
    int extra = 0;
};

std::vector<ClSym> PlainLengths(const std::vector<int>& lengths)
{
    std::vector<ClSym> out;
    for (int l : lengths)
        out.push_back({l});
    return out;
}

// The header of a dynamic block: every code-length code has length 5, so the code of
// code-length symbol s is s itself on 5 bits.
void DynamicHeader(BitWriter& w, bool final, int hlit, int hdist, const std::vector<ClSym>& cl)
{
    w.Put(final, 1).Put(2, 2).Put(hlit - 257, 5).Put(hdist - 1, 5).Put(19 - 4, 4);
    for (int i = 0; i < 19; ++i)
        w.Put(5, 3);
    for (const ClSym& c : cl) {
        w.Code(static_cast<std::uint32_t>(c.symbol), 5);
        if (c.symbol == 16)
            w.Put(c.extra, 2);
        else if (c.symbol == 17)
            w.Put(c.extra, 3);
        else if (c.symbol == 18)
            w.Put(c.extra, 7);
    }
}

struct ZipEntry {
    std::string name;
    int method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t dataOffset = 0;
};

std::uint32_t Le(const std::string& s, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(s.at(at + i));
    return v;
}

// A minimal central-directory walk: enough to find each item's data and its recorded CRC.
std::vector<ZipEntry> ListZip(const std::string& zip)
{
    const std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(eocd, std::string::npos);
    if (eocd == std::string::npos)
        return {};
    std::size_t at = Le(zip, eocd + 16, 4);
    const std::size_t count = Le(zip, eocd + 10, 2);
    std::vector<ZipEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        ZipEntry e;
        e.method = static_cast<int>(Le(zip, at + 10, 2));
        e.crc = Le(zip, at + 16, 4);
        e.packedSize = Le(zip, at + 20, 4);
        e.size = Le(zip, at + 24, 4);
        const std::size_t nameLen = Le(zip, at + 28, 2);
        const std::size_t extraLen = Le(zip, at + 30, 2);
        const std::size_t commentLen = Le(zip, at + 32, 2);
        const std::size_t local = Le(zip, at + 42, 4);
        e.name = zip.substr(at + 46, nameLen);
        e.dataOffset = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
        entries.push_back(e);
        at += 46 + nameLen + extraLen + commentLen;
    }
    return entries;
}

// Inflates one item of a ZIP held in memory.
Decoded InflateZipItem(const std::string& zip, const ZipEntry& e)
{
    return InflateBytes(zip.substr(e.dataOffset, e.packedSize), e.method == 9 ? FlagDeflate64 : 0);
}

// Files that make the encoders use every kind of block and match: text, a run long enough for
// the longest Deflate64 match, an incompressible block repeated at distances above 32 KiB,
// long runs of literals with short codes (base64 of random bytes: about six bits each; letters
// of skewed frequencies: one to a dozen bits), and the empty and one-byte files.
std::vector<std::pair<std::string, std::string>> SampleFiles()
{
    std::mt19937 rng(99);
    std::string noise(40000, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    std::string mixed = PseudoText(150000, 3);
    for (int i = 0; i < 20000; ++i)
        mixed += static_cast<char>(i % 7 == 0 ? rng() : i % 251);
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64(200000, '\0');
    for (char& c : base64)
        c = digits[rng() % 64];
    std::string skewed(150000, '\0');
    for (char& c : skewed)
        c = static_cast<char>('a' + std::countr_zero(static_cast<std::uint32_t>(rng()) | 0x8000u));
    return {
        {"text.txt", PseudoText(400000, 1)},
        {"run.bin", std::string(300000, 'A') + "end"},
        {"noise.bin", noise + noise + noise},
        {"mixed.bin", mixed},
        {"base64.txt", base64},
        {"skewed.txt", skewed},
        {"empty.txt", ""},
        {"one.txt", "x"},
    };
}

// Writes the sample files into a folder; returns their names as arguments for a peer tool.
std::string WriteSampleFiles(const TempDir& dir,
                             const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string names;
    for (const auto& [name, data] : files) {
        WriteFile(dir / name, data);
        names += " " + name;
    }
    return names;
}

void ExpectArchiveDecodes(const std::string& zipPath,
                          const std::vector<std::pair<std::string, std::string>>& files,
                          int wantMethod)
{
    SCOPED_TRACE(zipPath);
    const std::string zip = ReadFile(zipPath);
    int checked = 0;
    for (const ZipEntry& e : ListZip(zip)) {
        if (e.method != 8 && e.method != 9)
            continue;
        SCOPED_TRACE(e.name);
        const Decoded d = InflateZipItem(zip, e);
        std::string expected;
        for (const auto& [name, data] : files)
            if (name == e.name)
                expected = data;
        EXPECT_EQ(d.out.size(), expected.size());
        EXPECT_TRUE(d.out == expected);
        EXPECT_EQ(d.checksum, e.crc);
        EXPECT_EQ(static_cast<std::uint64_t>(d.inputUsed), e.packedSize);
        checked += e.method == wantMethod;
    }
    // The tool must really have used the method; stored items alone would prove nothing.
    EXPECT_GE(checked, 3);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Streams made by other tools

TEST(InflateTest, InfoZipLevelsOneToNine)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    TempDir dir;
    const auto files = SampleFiles();
    const std::string names = WriteSampleFiles(dir, files);
    for (int level = 1; level <= 9; ++level) {
        const std::string zip = dir / ("z" + std::to_string(level) + ".zip");
        ASSERT_EQ(testsupport::Run("cd " + Quote(dir.path()) + " && zip -q -" +
                                   std::to_string(level) + " " + Quote(zip) + names),
                  0);
        ExpectArchiveDecodes(zip, files, 8);
    }
}

TEST(InflateTest, SevenZipDeflateAndDeflate64)
{
    const std::string tool = SevenZip();
    if (tool.empty())
        GTEST_SKIP() << "7-Zip is not installed";
    TempDir dir;
    const auto files = SampleFiles();
    const std::string names = WriteSampleFiles(dir, files);
    const struct {
        const char* method;
        int level;
        int number;
    } runs[] = {{"Deflate", 1, 8},   {"Deflate", 5, 8},   {"Deflate", 9, 8},
                {"Deflate64", 1, 9}, {"Deflate64", 5, 9}, {"Deflate64", 9, 9}};
    for (const auto& r : runs) {
        const std::string zip = dir / (std::string(r.method) + std::to_string(r.level) + ".zip");
        ASSERT_EQ(testsupport::Run("cd " + Quote(dir.path()) + " && " + tool +
                                   " a -bd -bso0 -tzip -mm=" + r.method +
                                   " -mx=" + std::to_string(r.level) + " " + Quote(zip) + names),
                  0);
        ExpectArchiveDecodes(zip, files, r.number);
    }
}

// zlib's raw streams with every level and strategy, a small window, and flush points that put
// empty stored blocks and byte alignment in the middle of the data.
TEST(InflateTest, PythonZlibRawStreams)
{
    if (!HaveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    const auto files = SampleFiles();
    std::string all;
    for (const auto& f : files)
        all += f.second;
    WriteFile(dir / "data", all);
    WriteFile(dir / "make.py", R"(import sys, zlib
d = open(sys.argv[1] + '/data', 'rb').read()
def raw(level, wbits=-15, strategy=zlib.Z_DEFAULT_STRATEGY, flushes=False):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
    if not flushes:
        return c.compress(d) + c.flush()
    out = b''
    for i in range(0, len(d), 70001):
        out += c.compress(d[i:i + 70001]) + c.flush(zlib.Z_SYNC_FLUSH if i % 2 else zlib.Z_FULL_FLUSH)
    return out + c.flush()
cases = [raw(l) for l in range(10)]
cases += [raw(6, strategy=s) for s in (zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED)]
cases += [raw(9, wbits=-9), raw(6, flushes=True)]
for i, c in enumerate(cases):
    open('%s/c%02d' % (sys.argv[1], i), 'wb').write(c)
open(sys.argv[1] + '/count', 'w').write(str(len(cases)))
)");
    ASSERT_EQ(testsupport::Run("python3 " + Quote(dir / "make.py") + " " + Quote(dir.path())), 0);
    const int count = std::stoi(ReadFile(dir / "count"));
    ASSERT_EQ(count, 16);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        char name[16];
        std::snprintf(name, sizeof name, "c%02d", i);
        const std::string packed = ReadFile(dir / name);
        const Decoded d = InflateBytes(packed);
        EXPECT_TRUE(d.out == all);
        EXPECT_EQ(d.checksum, Crc32Of(all));
        EXPECT_EQ(d.inputUsed, static_cast<std::int64_t>(packed.size()));
        EXPECT_EQ(d.outputProduced, static_cast<std::int64_t>(all.size()));
    }
}

// Deflate and Deflate64 items of archives from other projects: every item matches the CRC-32
// and size of its central record, and the two with a known original match it byte for byte.
TEST(InflateTest, CorpusItems)
{
    REZ_NEED_CORPUS();
    const struct {
        const char* archive;
        const char* expected;  // the original of the single item, when known
    } cases[] = {
        {"local-tools-generated/7zip26_Deflate.zip", nullptr},
        {"local-tools-generated/7zip26_Deflate64.zip", nullptr},
        {"commons-compress/COMPRESS-380/COMPRESS-380.zip",
         "commons-compress/_expected/COMPRESS-380-input"},
        {"commons-compress/COMPRESS-380/COMPRESS-380-readbeyondmemory.zip", nullptr},
        {"commons-compress/lorem-ipsum-deflate64.zip", nullptr},
        {"commons-compress/COMPRESS-208.zip", nullptr},
        {"hwzip-generated/hw_deflate.zip", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string zip = ReadFile(CorpusPath(c.archive));
        int inflated = 0;
        for (const ZipEntry& e : ListZip(zip)) {
            if (e.method != 8 && e.method != 9)
                continue;
            SCOPED_TRACE(e.name);
            const Decoded d = InflateZipItem(zip, e);
            EXPECT_EQ(d.out.size(), e.size);
            EXPECT_EQ(d.checksum, e.crc);
            if (c.expected) {
                EXPECT_TRUE(d.out == ReadFile(CorpusPath(c.expected)));
            }
            ++inflated;
        }
        EXPECT_GT(inflated, 0);
    }
}

// A Deflate64 item whose Huffman data is broken: an error, never a crash or a wrong success.
TEST(InflateTest, CorpusBrokenDeflate64Item)
{
    REZ_NEED_CORPUS();
    const std::string zip = ReadFile(
        CorpusPath("dotnet-runtime-assets/System.IO.Compression.TestData/ZipTestData/badzipfiles/"
                   "HuffmanTreeException.zip"));
    const std::size_t local = zip.find(std::string("PK\x03\x04", 4));
    ASSERT_NE(local, std::string::npos);
    const std::size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
    const std::size_t cd = zip.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(cd, std::string::npos);
    EXPECT_THROW(InflateBytes(zip.substr(data, cd - data), FlagDeflate64), EAbInflateError);
}

// ---------------------------------------------------------------------------------------------
// Bad streams, one per message

TEST(InflateTest, BadStreamsFailWithTheirMessage)
{
    const std::string pad(8, '\0');
    auto fixed = [] { return BitWriter().Put(1, 1).Put(1, 2); };  // final fixed block
    struct Row {
        const char* name;
        std::string stream;
        bool deflate64;
        const char* cause;
    };
    BitWriter w;
    const std::vector<Row> rows = {
        {"empty input", "", false, "no more compressed data in stream [TAbDfInBitStream.ReadBit]"},
        {"stored: NLEN is not the complement of LEN",
         // final, stored, aligned; LEN 5, NLEN 0
         BitWriter().Put(1, 1).Put(0, 2).Align().Put(5, 16).Put(0, 16).Finish() + "hello", false,
         "invalid stored block (length and NOT length do not match) [InflateStoredBlock]"},
        {"stored: data shorter than LEN",
         BitWriter().Put(1, 1).Put(0, 2).Align().Put(10, 16).Put(0xFFF5, 16).Finish() + "abc",
         false, "no more compressed data in stream [TAbDfInBitStream.ReadBuffer]"},
        {"block type 3", BitWriter().Put(1, 1).Put(3, 2).Finish() + pad, false,
         "starting new block, but invalid block type [Inflate]"},
        {"HLIT 287", BitWriter().Put(1, 1).Put(2, 2).Put(30, 5).Put(0, 5).Put(0, 4).Finish() + pad,
         false,
         "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]"},
        {"HLIT 288", BitWriter().Put(1, 1).Put(2, 2).Put(31, 5).Put(0, 5).Put(0, 4).Finish() + pad,
         true, "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]"},
        {"HDIST 31 in Deflate",
         BitWriter().Put(1, 1).Put(2, 2).Put(0, 5).Put(30, 5).Put(0, 4).Finish() + pad, false,
         "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]"},
        {"HDIST 32 in Deflate",
         BitWriter().Put(1, 1).Put(2, 2).Put(0, 5).Put(31, 5).Put(0, 4).Finish() + pad, false,
         "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]"},
        // Deflate64 accepts HDIST 32; this header then fails later, on its code-length code
        // whose lengths are all zero.
        {"HDIST 32 in Deflate64 passes the count check",
         BitWriter().Put(1, 1).Put(2, 2).Put(0, 5).Put(31, 5).Put(0, 4).Finish() + pad, true,
         "decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}"},
        {"dynamic header cut short", BitWriter().Put(1, 1).Put(2, 2).Put(0, 5).Finish(), false,
         "no more compressed data in stream [TAbDfInBitStream.ReadBits]"},
        {"fixed: length symbol 286", FixedLit(w = fixed(), 286).Finish() + pad, false,
         "decoded an invalid length symbol: greater than 285 [DecodeData]"},
        {"fixed: length symbol 287 in Deflate64", FixedLit(w = fixed(), 287).Finish() + pad, true,
         "decoded an invalid length symbol: greater than 285 [DecodeData]"},
        {"fixed: distance symbol 30",
         // 'a', then length 3 (symbol 257) at distance symbol 30
         FixedLit(FixedLit(w = fixed(), 'a'), 257).Code(30, 5).Finish() + pad, false,
         "decoded an invalid distance symbol: greater than 29 [DecodeData]"},
        {"fixed: distance symbol 31",
         FixedLit(FixedLit(w = fixed(), 'a'), 257).Code(31, 5).Finish() + pad, false,
         "decoded an invalid distance symbol: greater than 29 [DecodeData]"},
        {"fixed: distance 2 after one byte",
         FixedLit(FixedLit(w = fixed(), 'a'), 257).Code(1, 5).Finish() + pad, false,
         "decoded a distance that reaches before the start of the output [DecodeData]"},
        {"Deflate64: distance symbol 30 after one byte",
         FixedLit(FixedLit(w = fixed(), 'a'), 257).Code(30, 5).Put(0, 14).Finish() + pad, true,
         "decoded a distance that reaches before the start of the output [DecodeData]"},
        // 'a' and nothing else: the end-of-block code would be in bits that do not exist.
        {"fixed block cut before its end code", FixedLit(w = fixed(), 'a').Finish(), false,
         "no more compressed data in stream [TAbDfInBitStream.DiscardBits]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            InflateBytes(row.stream, row.deflate64 ? FlagDeflate64 : 0);
            ADD_FAILURE() << "no exception";
        } catch (const EAbInflateError& e) {
            EXPECT_EQ(e.Message, kInflatePrefix + row.cause + ")");
        }
    }
}

// On an error, what was decoded before it still reaches the destination, and the caller's
// helper gets no results.
TEST(InflateTest, OutputBeforeAnErrorIsWritten)
{
    BitWriter w = BitWriter().Put(1, 1).Put(1, 2);
    FixedLit(FixedLit(FixedLit(w, 'o'), 'k'), 257).Code(30, 5);  // then distance symbol 30
    std::unique_ptr<TMemoryStream> src(NewStream(w.Finish() + std::string(8, '\0')));
    TMemoryStream dst;
    TAbDeflateHelper helper;
    helper.SetInputUsed(-7);
    helper.SetOutputProduced(-7);
    EXPECT_THROW(Inflate(src.get(), &dst, &helper), EAbInflateError);
    EXPECT_EQ(Contents(dst), "ok");
    EXPECT_EQ(helper.InputUsed(), -7);
    EXPECT_EQ(helper.OutputProduced(), -7);
}

// Dynamic blocks built by hand: the code-length list, and a block without distance codes.
TEST(InflateTest, DynamicBlockCodeLengths)
{
    // Literal/length code: 'a', 'b', end of block and length symbol 257, two bits each.
    std::vector<int> lit(257, 0);
    lit['a'] = lit['b'] = lit[256] = 2;
    lit.push_back(2);  // 257
    const std::vector<std::uint32_t> codes = CanonicalCodes(lit);
    // "aba", optionally a match of length 3 whose distance code is distBits zero bits, the end.
    auto body = [&](BitWriter& w, bool withMatch, int distBits) {
        w.Code(codes['a'], 2).Code(codes['b'], 2).Code(codes['a'], 2);
        if (withMatch)
            w.Code(codes[257], 2).Code(0, distBits);
        w.Code(codes[256], 2);
    };
    struct Row {
        const char* name;
        std::vector<ClSym> cl;  // HLIT 258 and HDIST 1: 259 lengths
        bool withMatch;
        int distBits;
        bool deflate64;
        const char* cause;  // nullptr: decodes
        const char* output;
    };
    std::vector<ClSym> noDistance = PlainLengths(lit);
    noDistance.push_back({0});
    std::vector<ClSym> oneDistance = PlainLengths(lit);
    oneDistance.push_back({1});  // distance symbol 0 (distance 1), one bit
    // The same lengths as runs: 97 zeros, 'a', 'b', 138 + 19 zeros, the end code, then a
    // repeat (16) of that 2 for symbol 257 and the one distance code, whose third copy falls
    // past the list and is dropped.
    const std::vector<ClSym> runs = {{18, 97 - 11}, {2}, {2},    {18, 138 - 11},
                                     {18, 19 - 11}, {2}, {16, 0}};
    const std::vector<Row> rows = {
        {"literals only, no distance code", noDistance, false, 1, false, nullptr, "aba"},
        {"a match without a distance code", noDistance, true, 1, false,
         "decoded an invalid distance symbol: greater than 29 [DecodeData]", nullptr},
        {"a match without a distance code, Deflate64", noDistance, true, 1, true,
         "count of bits must be between 1 and 32 inclusive [TAbDfInBitStream.DiscardBits]",
         nullptr},
        {"a match at distance 1", oneDistance, true, 1, false, nullptr, "abaaaa"},
        {"repeat codes, the last one running past the list", runs, true, 2, false, nullptr,
         "abaaaa"},
        {"repeat of a previous length at the start",
         {{16, 0}},
         false,
         1,
         false,
         "repeat of the previous code length, but there is none {ReadLitDistCodeLengths}",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BitWriter w;
        DynamicHeader(w, true, 258, 1, row.cl);
        body(w, row.withMatch, row.distBits);
        const std::string stream = w.Finish() + std::string(8, '\0');
        try {
            const Decoded d = InflateBytes(stream, row.deflate64 ? FlagDeflate64 : 0);
            ASSERT_EQ(row.cause, nullptr) << "decoded " << d.out;
            EXPECT_EQ(d.out, row.output);
        } catch (const EAbInflateError& e) {
            ASSERT_NE(row.cause, nullptr) << e.Message;
            EXPECT_EQ(e.Message, kInflatePrefix + row.cause + ")");
        }
    }
}

// A code-length code that leaves a slot unused, and a stream that lands on it.
TEST(InflateTest, CodeLengthSlotThatNoCodeReaches)
{
    // HCLEN 4 (symbols 16, 17, 18, 0): only symbol 0 has a code, "0"; the input then reads "1".
    const std::string stream = BitWriter()
                                   .Put(1, 1)
                                   .Put(2, 2)
                                   .Put(0, 5)
                                   .Put(0, 5)
                                   .Put(0, 4)
                                   .Put(0, 3)
                                   .Put(0, 3)
                                   .Put(0, 3)
                                   .Put(1, 3)
                                   .Put(1, 1)
                                   .Finish() +
                               std::string(8, '\0');
    try {
        InflateBytes(stream);
        ADD_FAILURE() << "no exception";
    } catch (const EAbInflateError& e) {
        EXPECT_EQ(e.Message, kInflatePrefix +
                                 "decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths})");
    }
}

// ---------------------------------------------------------------------------------------------
// Lengths and distances that differ between Deflate and Deflate64

TEST(InflateTest, LengthSymbol285AndLongMatches)
{
    // 'x', length symbol 285, then (Deflate64 only) 16 extra bits 0x0102, distance 1, end.
    BitWriter w = BitWriter().Put(1, 1).Put(1, 2);
    FixedLit(FixedLit(w, 'x'), 285).Put(0x0102, 16).Code(0, 5);
    FixedLit(w, 256);
    const std::string d64Stream = w.Finish();
    EXPECT_EQ(InflateBytes(d64Stream, FlagDeflate64).out, std::string(1 + 3 + 0x0102, 'x'));

    // The same without the extra bits is a 258-byte match in Deflate: distance 1 repeats 'x'.
    BitWriter v = BitWriter().Put(1, 1).Put(1, 2);
    FixedLit(FixedLit(v, 'x'), 285).Code(0, 5);
    FixedLit(v, 256);
    EXPECT_EQ(InflateBytes(v.Finish()).out, std::string(259, 'x'));

    // The longest Deflate64 match (65,538) starting one byte below the slide point (98,304),
    // at the largest distance (65,536: symbol 31 with 14 extra bits all set).
    std::string history;
    std::mt19937 rng(5);
    for (int i = 0; i < 98303; ++i)
        history += static_cast<char>(rng());
    BitWriter s;
    for (std::size_t at = 0; at < history.size(); at += 65535) {
        const std::string piece = history.substr(at, 65535);
        s.Put(0, 1)
            .Put(0, 2)
            .Align()
            .Put(static_cast<std::uint32_t>(piece.size()), 16)
            .Put(static_cast<std::uint32_t>(piece.size()) ^ 0xFFFF, 16)
            .Bytes(piece);
    }
    // Two such matches in a row: after the first, one slide of 32 KiB is not enough to bring
    // the window back below its slide point, and the second must still stay inside it.
    s.Put(1, 1).Put(1, 2);
    FixedLit(s, 285).Put(0xFFFF, 16).Code(31, 5).Put(0x3FFF, 14);
    FixedLit(s, 285).Put(0xFFFF, 16).Code(31, 5).Put(0x3FFF, 14);
    FixedLit(s, 256);
    std::string expected = history;
    for (int i = 0; i < 2 * 65538; ++i)
        expected += expected[expected.size() - 65536];
    const Decoded d = InflateBytes(s.Finish(), FlagDeflate64);
    EXPECT_EQ(d.out.size(), expected.size());
    EXPECT_TRUE(d.out == expected);
    EXPECT_EQ(d.checksum, Crc32Of(expected));
}

// ---------------------------------------------------------------------------------------------
// Modes: output limit, count only, Adler-32, and where the source is left

class InflateModesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTool("python3"))
            GTEST_SKIP() << "python3 is not installed";
        original = PseudoText(200000, 11);
        WriteFile(dir / "data", original);
        WriteFile(dir / "make.py", R"(import sys, zlib
d = open(sys.argv[1] + '/data', 'rb').read()
c = zlib.compressobj(6, zlib.DEFLATED, -15)
open(sys.argv[1] + '/packed', 'wb').write(c.compress(d) + c.flush())
open(sys.argv[1] + '/adler', 'w').write(str(zlib.adler32(d)))
)");
        ASSERT_EQ(testsupport::Run("python3 " + Quote(dir / "make.py") + " " + Quote(dir.path())),
                  0);
        packed = ReadFile(dir / "packed");
    }
    TempDir dir;
    std::string original;
    std::string packed;
};

TEST_F(InflateModesTest, OutputLimitStopsQuietly)
{
    std::unique_ptr<TMemoryStream> src(NewStream(packed));
    TMemoryStream dst;
    TAbDeflateHelper helper;
    helper.SetOutputLimit(512);
    EXPECT_EQ(Inflate(src.get(), &dst, &helper), 0u);
    const std::string out = Contents(dst);
    EXPECT_GE(out.size(), 512u);
    EXPECT_LT(out.size(), 512u + 258u);
    EXPECT_EQ(out, original.substr(0, out.size()));
    EXPECT_EQ(helper.OutputProduced(), static_cast<std::int64_t>(out.size()));
    EXPECT_GT(helper.InputUsed(), 0);
    EXPECT_LT(helper.InputUsed(), static_cast<std::int64_t>(packed.size()));
}

// The output limit stops at the literal that reaches it, also where the decoder takes two
// literals at once and the limit falls on the first or the second: the output ends there and
// the source is left before that literal's code.
TEST(InflateTest, OutputLimitStopsAtTheLiteralThatReachesIt)
{
    // Literal/length code: 'a' on one bit, 'b' and the end of block on two; no distance code.
    std::vector<int> lit(257, 0);
    lit['a'] = 1;
    lit['b'] = lit[256] = 2;
    const std::vector<std::uint32_t> codes = CanonicalCodes(lit);
    std::vector<ClSym> cl = PlainLengths(lit);
    cl.push_back({0});
    BitWriter w;
    DynamicHeader(w, true, 257, 1, cl);
    std::mt19937 rng(8);
    std::string data;
    std::vector<std::size_t> codeStart;
    for (int i = 0; i < 6000; ++i) {
        const int c = rng() % 3 != 0 ? 'a' : 'b';
        data += static_cast<char>(c);
        codeStart.push_back(w.BitCount());
        w.Code(codes[c], lit[c]);
    }
    w.Code(codes[256], 2);
    const std::string stream = w.Finish();
    for (bool deflate64 : {false, true}) {
        for (std::size_t limit = 1; limit <= 200; ++limit) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << ", Deflate64 " << deflate64);
            std::unique_ptr<TMemoryStream> src(NewStream(stream));
            TMemoryStream dst;
            TAbDeflateHelper helper;
            helper.SetOutputLimit(static_cast<std::int64_t>(limit));
            if (deflate64)
                helper.SetFlags(helper.Flags() | FlagDeflate64);
            EXPECT_EQ(Inflate(src.get(), &dst, &helper), 0u);
            EXPECT_EQ(Contents(dst), data.substr(0, limit));
            // Every byte holding a bit of an earlier code counts as used.
            EXPECT_EQ(helper.InputUsed(),
                      static_cast<std::int64_t>((codeStart[limit - 1] + 7) / 8));
        }
    }
}

// Stored data is appended whole, but the output limit still ends decoding after that block:
// a stream of stored blocks (what encoders make of incompressible data) is not decoded to its
// end when only its first bytes were asked for. A last block that passes the limit completes
// the stream as before.
TEST(InflateTest, OutputLimitStopsAfterAStoredBlock)
{
    std::mt19937 rng(5);
    std::string data(40000, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    BitWriter w;
    for (int block = 0; block < 5; ++block) {
        w.Put(block == 4, 1).Put(0, 2).Align().Put(40000, 16).Put(40000 ^ 0xFFFF, 16);
        w.Bytes(data);
    }
    const std::string stream = w.Finish();
    for (bool countOnly : {false, true}) {
        SCOPED_TRACE(countOnly);
        std::unique_ptr<TMemoryStream> src(NewStream(stream));
        TMemoryStream dst;
        TAbDeflateHelper helper;
        helper.SetOutputLimit(512);
        if (countOnly)
            helper.SetFlags(helper.Flags() | FlagCountOnly);
        EXPECT_EQ(Inflate(src.get(), &dst, &helper), 0u);
        EXPECT_EQ(helper.InputUsed(), 5 + 40000);
        if (!countOnly) {
            EXPECT_TRUE(Contents(dst) == data);
            EXPECT_EQ(helper.OutputProduced(), 40000);
        } else {
            EXPECT_EQ(dst.Size(), 0);
        }
    }

    const std::string single = BitWriter()
                                   .Put(1, 1)
                                   .Put(0, 2)
                                   .Align()
                                   .Put(40000, 16)
                                   .Put(40000 ^ 0xFFFF, 16)
                                   .Bytes(data)
                                   .Finish();
    std::unique_ptr<TMemoryStream> src(NewStream(single));
    TMemoryStream dst;
    TAbDeflateHelper helper;
    helper.SetOutputLimit(512);
    EXPECT_EQ(Inflate(src.get(), &dst, &helper), Crc32Of(data));
    EXPECT_TRUE(Contents(dst) == data);
    EXPECT_EQ(helper.InputUsed(), static_cast<std::int64_t>(single.size()));
}

// The count of a count-only run goes past 2 GiB: a stream of 258-byte matches, two bits each,
// decodes to 2^31 + 2,573 bytes.
TEST(InflateTest, CountOnlyPastTwoGigabytes)
{
    // Literal/length code: 285 (a 258-byte match) on one bit, the literal 0 and the end of the
    // block on two; one distance code (distance 1) on one bit. A match is then two zero bits.
    BitWriter w;
    DynamicHeader(w, true, 286, 1, {{2}, {18, 127}, {18, 106}, {2}, {18, 17}, {1}, {1}});
    w.Code(2, 2);           // the literal 0, ending on bit 132
    w.Put(0, 2).Put(0, 2);  // two matches reach the byte boundary; each zero byte is four more
    const std::int64_t zeroBytes = 2080897;
    const std::int64_t matches = 2 + 4 * zeroBytes;
    w.Bytes(std::string(static_cast<std::size_t>(zeroBytes), '\0'));
    w.Code(3, 2);  // end of block
    std::unique_ptr<TMemoryStream> src(NewStream(w.Finish()));
    TMemoryStream dst;
    TAbDeflateHelper helper;
    helper.SetFlags(helper.Flags() | FlagCountOnly | FlagAdler32);
    const std::uint32_t adler = Inflate(src.get(), &dst, &helper);
    EXPECT_EQ(dst.Size(), 0);
    const std::int64_t total = 1 + matches * 258;
    EXPECT_EQ(helper.OutputProduced(), total);
    // Adler-32 of n zero bytes: a stays 1, b is n mod 65521.
    EXPECT_EQ(adler, (static_cast<std::uint32_t>(total % 65521) << 16) | 1u);
}

TEST_F(InflateModesTest, CountOnlyWritesNothing)
{
    std::unique_ptr<TMemoryStream> src(NewStream(packed));
    TMemoryStream dst;
    TAbDeflateHelper helper;
    helper.SetFlags(helper.Flags() | FlagCountOnly);
    EXPECT_EQ(Inflate(src.get(), &dst, &helper), Crc32Of(original));
    EXPECT_EQ(dst.Size(), 0);
    EXPECT_EQ(helper.OutputProduced(), static_cast<std::int64_t>(original.size()));
    EXPECT_EQ(helper.InputUsed(), static_cast<std::int64_t>(packed.size()));
}

TEST_F(InflateModesTest, Adler32)
{
    const Decoded d = InflateBytes(packed, FlagAdler32);
    EXPECT_TRUE(d.out == original);
    EXPECT_EQ(d.checksum, static_cast<std::uint32_t>(std::stoul(ReadFile(dir / "adler"))));
}

// The source is left on the first byte after the compressed data, wherever the data started
// and however much followed it, also when the source trickles a few bytes per read.
TEST_F(InflateModesTest, SourceLeftAfterTheLastBlock)
{
    // A source that delivers at most three bytes per read.
    class Trickle : public TMemoryStream {
    public:
        std::int64_t Read(void* Buffer, std::int64_t Count) override
        {
            return TMemoryStream::Read(Buffer, Count < 3 ? Count : 3);
        }
    };
    const std::string prefix = "PREFIX";
    const std::string trailer(20000, 'T');  // more than the bit reader reads ahead
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle);
        std::unique_ptr<TMemoryStream> src(trickle ? new Trickle : new TMemoryStream);
        const std::string all = prefix + packed + trailer;
        src->WriteBuffer(all.data(), static_cast<std::int64_t>(all.size()));
        src->SetPosition(static_cast<std::int64_t>(prefix.size()));
        TMemoryStream dst;
        TAbDeflateHelper helper;
        EXPECT_EQ(Inflate(src.get(), &dst, &helper), Crc32Of(original));
        EXPECT_TRUE(Contents(dst) == original);
        EXPECT_EQ(src->Position(), static_cast<std::int64_t>(prefix.size() + packed.size()));
        EXPECT_EQ(helper.InputUsed(), static_cast<std::int64_t>(packed.size()));
    }
}

// Progress: one call per block of input read, ending at 100; an abort ends decoding quietly.
TEST_F(InflateModesTest, ReadProgressAndAbort)
{
    std::vector<std::int32_t> seen;
    std::unique_ptr<TMemoryStream> src(NewStream(packed));
    TMemoryStream dst;
    TAbDeflateHelper helper;
    helper.SetInputSize(-1);
    helper.SetOnReadProgress([&](std::int32_t percent) { seen.push_back(percent); });
    EXPECT_EQ(Inflate(src.get(), &dst, &helper), Crc32Of(original));
    const std::size_t blocks = (packed.size() + 16383) / 16384;
    ASSERT_GE(seen.size(), blocks);
    EXPECT_LE(seen.size(), blocks + 1);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);

    std::unique_ptr<TMemoryStream> src2(NewStream(packed));
    TMemoryStream dst2;
    helper.SetOnReadProgress([](std::int32_t) { throw EAbAbortProgress(); });
    EXPECT_EQ(Inflate(src2.get(), &dst2, &helper), 0u);
    EXPECT_LT(dst2.Size(), static_cast<std::int64_t>(original.size()));
}

TEST(InflateTest, LogFileNamesTheInternalCause)
{
    TempDir dir;
    std::unique_ptr<TMemoryStream> src(NewStream(BitWriter().Put(1, 1).Put(3, 2).Finish()));
    TMemoryStream dst;
    TAbDeflateHelper helper;
    helper.SetLogFileName(dir / "inflate.log");
    EXPECT_THROW(Inflate(src.get(), &dst, &helper), EAbInflateError);
    EXPECT_EQ(
        ReadFile(dir / "inflate.log"),
        "INFLATING STREAM...\r\n"
        "Need to recompile the app with UseLogging turned on\r\n"
        "Internal exception raised: starting new block, but invalid block type [Inflate]\r\n");
}

// Short streams that end on and off a byte boundary, followed by other bytes.
TEST(InflateTest, SourcePositionAfterShortStreams)
{
    BitWriter fixed = BitWriter().Put(1, 1).Put(1, 2);
    FixedLit(FixedLit(fixed, 'h'), 'i');
    FixedLit(fixed, 256);  // 3 + 8 + 8 + 7 = 26 bits: ends inside the fourth byte
    const struct {
        const char* name;
        std::string stream;
        const char* output;
        std::uint32_t crc;
        std::uint32_t adler;
    } rows[] = {
        {"final empty stored block",
         BitWriter().Put(1, 1).Put(0, 2).Align().Put(0, 16).Put(0xFFFF, 16).Finish(), "", 0, 1},
        {"fixed block ending mid-byte", fixed.Finish(), "hi", Crc32Of("hi"), 0x013B00D2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (int flags : {0, FlagAdler32}) {
            std::unique_ptr<TMemoryStream> src(NewStream(row.stream + "trailing bytes"));
            TMemoryStream dst;
            TAbDeflateHelper helper;
            helper.SetFlags(helper.Flags() | flags);
            EXPECT_EQ(Inflate(src.get(), &dst, &helper), flags ? row.adler : row.crc);
            EXPECT_EQ(Contents(dst), row.output);
            EXPECT_EQ(src->Position(), static_cast<std::int64_t>(row.stream.size()));
        }
    }
}

// Damaged streams, in both modes: every one decodes or fails with EAbInflateError, and the
// source is never left beyond the data. Run under the sanitizers this also shows that no
// corruption makes the decoder read or write outside its buffers.
TEST_F(InflateModesTest, DamagedStreamsFailCleanly)
{
    const std::string base = packed.substr(0, 6000);  // the first blocks, cut mid-stream
    std::mt19937 rng(77);
    int failures = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string damaged = base;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i)
            damaged[rng() % damaged.size()] ^= static_cast<char>(1u << (rng() % 8));
        if (round % 5 == 0)
            damaged.resize(rng() % damaged.size());
        for (int flags : {0, FlagDeflate64}) {
            std::unique_ptr<TMemoryStream> src(NewStream(damaged));
            TMemoryStream dst;
            TAbDeflateHelper helper;
            helper.SetFlags(helper.Flags() | flags);
            try {
                Inflate(src.get(), &dst, &helper);
                EXPECT_LE(helper.InputUsed(), static_cast<std::int64_t>(damaged.size()));
            } catch (const EAbInflateError&) {
                ++failures;
            }
            EXPECT_LE(src->Position(), static_cast<std::int64_t>(damaged.size())) << round;
        }
    }
    // The base stream is cut short, so most rounds must end in an error.
    EXPECT_GT(failures, 1500);
}

// ---------------------------------------------------------------------------------------------
// The decoder's two-level tables against the flat tree

// For random code lengths, complete, incomplete and over-subscribed, every index of the flat
// tree and of the two-level table resolves to the same symbol and code length.
TEST(InflateTest, TwoLevelTableMatchesFlatTree)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::uint8_t> lengths(32);
        if (round % 3 == 0) {
            // Over-subscribed or sparse: any lengths.
            for (auto& l : lengths)
                l = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng() % 16);
        } else {
            // A complete code: split leaves until 32 symbols have codes, capped at 15 bits.
            std::vector<int> leaves = {0};
            while (leaves.size() < 32) {
                const std::size_t i = rng() % leaves.size();
                if (leaves[i] >= 15)
                    continue;
                const int depth = ++leaves[i];
                leaves.push_back(depth);
            }
            for (std::size_t s = 0; s < 32; ++s)
                lengths[s] = static_cast<std::uint8_t>(leaves[s]);
            if (round % 3 == 2)
                lengths[rng() % 32] = 0;  // now incomplete
        }
        TAbDfDecodeHuffmanTree flat(32, 15, AbHuffDecodeOnly);
        flat.Build(lengths.data(), 0, 32, DistanceExtraBits, 0);
        TAbDfFastTable fast;
        AbDfBuildFastTable(fast, lengths.data(), 32, TAbDfTableKind::Distance64);
        ASSERT_EQ(fast.LookupBitLength, flat.LookupBitLength());
        for (std::uint32_t i = 0; i < (1u << flat.LookupBitLength()); ++i) {
            const std::uint32_t want = flat.Decode(i);
            const std::uint32_t got = AbDfLookup(fast, i);
            if (want == 0xFFFFFFFFu) {
                ASSERT_EQ(got, AbDfSpecialFlag | (dfsBadDistance64 << 16)) << i;
                continue;
            }
            const std::uint32_t sym = want & 0xFFFF;
            ASSERT_EQ(got >> 16, DistanceBase[sym]) << i;
            ASSERT_EQ(got & 0xFF, (want >> 16) & 0xFF) << i;
            ASSERT_EQ((got >> 8) & 0x1F, DistanceExtraBits[sym]) << i;
        }
    }
}

// Literal/length tables, whose entries may hold two literals: for complete, incomplete and
// over-subscribed codes over the whole alphabet, every index resolves its first code as the flat
// tree does, and a second literal is the one the flat tree decodes from the bits after the
// first code.
TEST(InflateTest, LiteralPairsMatchFlatTree)
{
    std::mt19937 rng(77);
    int pairs = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::uint8_t> lengths(288, 0);
        if (round % 4 == 3) {
            for (auto& l : lengths)
                l = static_cast<std::uint8_t>(rng() % 2 == 0 ? 0 : rng() % 16);
        } else {
            // A complete code over 30 to 288 symbols at random places, capped at 15 bits.
            const std::size_t used = 30 + rng() % 259;
            std::vector<int> leaves = {0};
            while (leaves.size() < used) {
                const std::size_t i = rng() % leaves.size();
                if (leaves[i] >= 15)
                    continue;
                const int depth = ++leaves[i];
                leaves.push_back(depth);
            }
            std::vector<std::size_t> symbols(288);
            for (std::size_t s = 0; s < 288; ++s)
                symbols[s] = s;
            std::shuffle(symbols.begin(), symbols.end(), rng);
            for (std::size_t k = 0; k < used; ++k)
                lengths[symbols[k]] = static_cast<std::uint8_t>(leaves[k]);
            if (round % 4 == 2)
                lengths[symbols[0]] = 0;  // now incomplete
        }
        TAbDfDecodeHuffmanTree flat(288, 15, AbHuffDecodeOnly);
        flat.Build(lengths.data(), 0, 288, LengthExtraBits, 257);
        TAbDfFastTable fast;
        AbDfBuildFastTable(fast, lengths.data(), 288, TAbDfTableKind::LitLen);
        const std::uint32_t flatMask = (1u << flat.LookupBitLength()) - 1;
        for (std::uint32_t i = 0; i < (1u << 15); ++i) {
            const std::uint32_t got = AbDfLookup(fast, i);
            const std::uint32_t want = flat.Decode(i & flatMask);
            if (want == 0xFFFFFFFFu) {
                ASSERT_EQ(got, AbDfSpecialFlag | (dfsBadLength << 16)) << i;
                continue;
            }
            const std::uint32_t sym = want & 0xFFFF;
            const std::uint32_t len = (want >> 16) & 0xFF;
            if (!(got & AbDfPairFlag)) {
                ASSERT_EQ(got & 0xFF, sym <= 285 ? len : 0) << i;
                if (sym < 256) {
                    ASSERT_EQ(got, AbDfLiteralFlag | (sym << 16) | len) << i;
                    // A prefix-free code pairs every two literals that fit together.
                    const std::uint32_t second = flat.Decode((i >> len) & flatMask);
                    ASSERT_FALSE(round % 4 != 3 && (second & 0xFFFF) < 256 &&
                                 len + ((second >> 16) & 0xFF) <= fast.PrimaryBits)
                        << i;
                }
                continue;
            }
            ++pairs;
            ASSERT_LT(sym, 256u) << i;
            ASSERT_EQ((got >> 8) & 0xF, len) << i;
            ASSERT_EQ((got >> 16) & 0xFF, sym) << i;
            const std::uint32_t second = flat.Decode((i >> len) & flatMask);
            ASSERT_LT(second & 0xFFFF, 256u) << i;
            ASSERT_EQ(got >> 24, second & 0xFFFF) << i;
            ASSERT_EQ(got & 0xFF, len + ((second >> 16) & 0xFF)) << i;
            ASSERT_LE(got & 0xFF, fast.PrimaryBits) << i;
        }
    }
    EXPECT_GT(pairs, 10000);
}

TEST(InflateTest, FlatTreeEdgeCases)
{
    const std::uint8_t none[4] = {0, 0, 0, 0};
    TAbDfDecodeHuffmanTree empty(4, 15, AbHuffDecodeOnly);
    empty.Build(none, 0, 4, nullptr, 4);
    EXPECT_EQ(empty.LookupBitLength(), 0);
    EXPECT_EQ(empty.Decode(0), 0xFFFFFFFFu);

    const std::uint8_t single[4] = {0, 1, 0, 0};
    TAbDfDecodeHuffmanTree one(4, 15, AbHuffBoth);
    one.Build(single, 0, 4, nullptr, 4);
    EXPECT_EQ(one.LookupBitLength(), 1);
    EXPECT_EQ(one.Decode(0), 1u | (1u << 16));
    EXPECT_EQ(one.Decode(1), 0xFFFFFFFFu);
    EXPECT_EQ(one.Encode(1), 0u | (1u << 16));
    EXPECT_THROW(one.Encode(0), EAssertionFailed);
    EXPECT_THROW(one.Decode(2), EAssertionFailed);

    // The fixed trees: 286 and 287 have codes (the decoder rejects them), lookups of 9 and 5.
    EXPECT_EQ(FixedLiteralTree->LookupBitLength(), 9);
    EXPECT_EQ(FixedDistanceTree->LookupBitLength(), 5);
    EXPECT_EQ(FixedLiteralTree->Encode(287) >> 16 & 0xFF, 8u);
    EXPECT_EQ(FixedLiteralTree->Encode(285) >> 24, 16u);
}

TEST(InflateTest, DeflateHelperSettings)
{
    TAbDeflateHelper h;
    EXPECT_EQ(h.CompressionLetter(), 'n');
    h.SetChainLength(32);  // unchanged value: still 'n'
    EXPECT_EQ(h.CompressionLetter(), 'n');
    h.SetGoodLength(2);  // below 4: stored as 4
    EXPECT_EQ(h.GoodLength(), 4);
    EXPECT_EQ(h.CompressionLetter(), '?');
    h.SetLazyLength(-1);  // -1 is kept
    EXPECT_EQ(h.LazyLength(), -1);

    h.SetFlags(h.Flags() | FlagDeflate64);
    h.SetOutputLimit(512);
    h.SetInputUsed(11);
    h.SetOutputProduced(22);
    TAbDeflateHelper copy;
    copy.CopySettingsFrom(h);
    EXPECT_EQ(copy.Flags(), 15 | FlagDeflate64);
    EXPECT_EQ(copy.OutputLimit(), 512);
    EXPECT_EQ(copy.GoodLength(), 4);
    EXPECT_EQ(copy.CompressionLetter(), '?');
    EXPECT_EQ(copy.InputUsed(), 0);
    EXPECT_EQ(copy.OutputProduced(), 0);
}
