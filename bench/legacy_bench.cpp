// The legacy methods (unshrink, unreduce with factors 1 to 4, explode in two variants) against
// Inflate, each decoding the same 20 MB of text into the CRC-counting output stream that an
// extraction uses, in one run.
//
//   legacy_bench [benchmark options]        in-process decoding rates
//   legacy_bench --archives DIR             writes one ZIP per method with that text as its only
//                                           item, for bench/compare_legacy.sh
//
// The streams come from the test encoders (greedy matching, flat implode trees, follower sets
// from bigram counts); their ratios are close to what PKZIP reached on text.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../tests/decompress/LegacyCodec.h"
#include "../tests/zip/ZipBuilder.h"
#include "decompress/AbDfBase.h"
#include "decompress/AbDfDec.h"
#include "decompress/AbUnzHelp.h"
#include "decompress/AbUnzOutStm.h"

namespace {

// 20 << 20 is 20,971,520 bytes, which fits the 32-bit total that BM_Legacy hands to the helper.
constexpr std::size_t kTextSize = 20u << 20;

// Words of a Zipf-like vocabulary with punctuation and line breaks.
const std::string& Text()
{
    // Built on the first call and shared afterwards, so the encoders, the CRC check and the
    // written archives all work from the same bytes. The fixed seed keeps the word list the same
    // from run to run.
    static const std::string text = [] {
        std::mt19937 r(11);
        std::vector<std::string> words;
        for (int i = 0; i < 5000; ++i) {
            std::string w;
            const int len = 2 + static_cast<int>(r() % 9);
            for (int k = 0; k < len; ++k)
                w += static_cast<char>('a' + r() % 26);
            words.push_back(w);
        }
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::string out;
        out.reserve(kTextSize + 64);
        while (out.size() < kTextSize) {
            const double x = u(r);
            // Cubing x favours the front of the list: x = 0.5 gives 0.125 * 5000 = 625, so about
            // half the draws come from the first 625 words. As x stays below 1, the index stays
            // below the word count.
            out += words[static_cast<std::size_t>(x * x * x * static_cast<double>(words.size()))];
            const unsigned p = r() % 100;
            // Of the 100 values of p, 5 end a line, 4 give a comma and the other 91 a plain space.
            out += p < 5 ? ".\n" : p < 9 ? ", " : " ";
        }
        // The last word and its separator can overshoot by up to 11 bytes, which the 64 spare
        // bytes reserved above absorb without a reallocation.
        out.resize(kTextSize);
        return out;
    }();
    return text;
}

struct Item {
    const char* name;
    int method;
    // Used by implode: 2 picks the 8K dictionary and 4 the third tree, so 6 sets both.
    std::uint16_t flags;
};

// A row's index is both the benchmark argument and the key of Packed, so a new row also needs a
// wider DenseRange below; WriteArchives follows the table's size by itself.
const Item kItems[] = {
    {"shrink", 1, 0},  {"reduce1", 2, 0},      {"reduce2", 3, 0},      {"reduce3", 4, 0},
    {"reduce4", 5, 0}, {"implode-4k2t", 6, 0}, {"implode-8k3t", 6, 6},
};

std::string Encode(const Item& item)
{
    const std::string& text = Text();
    if (item.method == 1)
        return legacytest::Shrink(text);
    // Methods 2 to 5 carry factors 1 to 4, so method 4 is encoded with factor 3.
    if (item.method <= 5)
        return legacytest::Reduce(text, item.method - 1);
    return legacytest::Implode(text, item.flags & 2, item.flags & 4);
}

const std::string& Packed(int index)
{
    // The library may call a benchmark several times while it settles the iteration count; the
    // cache keeps the slow encoding to once per item. A std::map does not move its elements, so
    // references returned earlier stay valid as others are added.
    static std::map<int, std::string> cache;
    auto it = cache.find(index);
    if (it == cache.end())
        it = cache.emplace(index, Encode(kItems[index])).first;
    return it->second;
}

// Raw deflate, zlib level 6.
const std::string& Deflated()
{
    static const std::string packed = [] {
        const std::string& text = Text();
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Sized for the worst case, so that a single deflate call with Z_FINISH can take the whole
        // text; the string is cut to the real length afterwards.
        std::string out(deflateBound(&z, text.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }();
    return packed;
}

// Holds a reference rather than a copy, so the string must outlive the stream; the strings from
// Packed and Deflated are static and do.
class TSourceStream : public TStream {
public:
    explicit TSourceStream(const std::string& Data) : FData(Data) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        const auto n =
            std::min<std::int64_t>(Count, static_cast<std::int64_t>(FData.size()) - FPos);
        std::memcpy(Buffer, FData.data() + FPos, static_cast<std::size_t>(n));
        FPos += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        FPos = Origin == soBeginning ? Offset
               : Origin == soCurrent ? FPos + Offset
                                     : static_cast<std::int64_t>(FData.size()) + Offset;
        return FPos;
    }

private:
    const std::string& FData;
    std::int64_t FPos = 0;
};

void BM_Legacy(benchmark::State& state)
{
    const Item& item = kItems[state.range(0)];
    // Fetched before the timed loop, which keeps the encoding out of the measured rate.
    const std::string& packed = Packed(static_cast<int>(state.range(0)));
    std::uint32_t crc = 0;
    for (auto _ : state) {
        // The streams carry a position and a running CRC, so each iteration starts with new ones.
        TSourceStream in(packed);
        TNullStream sink;
        TAbUnzipOutputStream out(&sink);
        TAbUnzipHelper helper(in, out);
        helper.SetMethod(static_cast<std::uint8_t>(item.method));
        helper.SetTotal(static_cast<std::int32_t>(kTextSize));
        // The dictionary is passed as a code, 1 for 4K and 2 for 8K, while the tree count below is
        // the number itself; both are 0 for the other methods.
        helper.SetDictionary(item.method == 6 ? (item.flags & 2 ? 2 : 1) : 0);
        helper.SetTreeCount(item.method == 6 ? (item.flags & 4 ? 3 : 2) : 0);
        helper.Run();
        crc = out.FinalCRC();
    }
    // CRC-32 starts from all ones and is inverted at the end, hence the complement. Comparing
    // after the loop leaves the check out of the timing.
    if (crc != ~AbUpdateCRC32(0xFFFFFFFFu, Text().data(), Text().size()))
        state.SkipWithError("wrong output");
    state.SetLabel(std::string(item.name) + " ratio " +
                   std::to_string(100 * packed.size() / kTextSize) + "%");
    // Counts decoded bytes, not packed ones, so methods with different ratios can be compared
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextSize));
}

void BM_Inflate(benchmark::State& state)
{
    const std::string& packed = Deflated();
    for (auto _ : state) {
        TSourceStream in(packed);
        TNullStream sink;
        TAbUnzipOutputStream out(&sink);
        TAbDeflateHelper helper;
        Inflate(&in, &out, &helper);
        // Using the result keeps the compiler from dropping it as unused.
        benchmark::DoNotOptimize(out.FinalCRC());
    }
    state.SetLabel("deflate level 6 ratio " + std::to_string(100 * packed.size() / kTextSize) +
                   "%");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextSize));
}

// The range includes both ends, so 0 to 6 covers the seven rows of kItems.
BENCHMARK(BM_Legacy)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int WriteArchives(const std::string& dir)
{
    for (int i = 0; i < static_cast<int>(std::size(kItems)); ++i) {
        ziptest::Archive z;
        ziptest::Entry e = ziptest::E("text.txt", Packed(i));
        e.method = static_cast<std::uint16_t>(kItems[i].method);
        e.flags = kItems[i].flags;
        e.versionNeeded = 10;
        e.decoded = Text();
        z.entries.push_back(e);
        // The temporary stream is closed at the end of the statement, so each archive is flushed
        // before the next one is built.
        std::ofstream(dir + "/" + kItems[i].name + ".zip", std::ios::binary) << z.Build();
    }
    ziptest::Archive z;
    ziptest::Entry e = ziptest::E("text.txt", Deflated());
    e.method = 8;
    e.decoded = Text();
    z.entries.push_back(e);
    std::ofstream(dir + "/deflate.zip", std::ios::binary) << z.Build();
    std::ofstream(dir + "/text.txt", std::ios::binary) << Text();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Tested before the benchmark library parses the arguments, since this option is not one of
    // its own.
    if (argc == 3 && std::strcmp(argv[1], "--archives") == 0)
        return WriteArchives(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
