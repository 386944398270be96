// Inflate against zlib on the same 100 MB+ of deflated data, in one run.
//
// The data mixes text-like pieces (words, numbers, markup) and binary-like pieces (records with
// slowly changing fields, tables of small integers, some noise), the way an update archive mixes
// documents and executables; a second set is literal-heavy (see TDataSet). Each is deflated once
// with zlib (raw, level 6). Both decoders then inflate it into a sink and compute the CRC-32 of
// the output, as an extraction does.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "decompress/AbDfBase.h"
#include "decompress/AbDfDec.h"

namespace {

// 125,829,120 bytes, which still fits the 32-bit uInt counts that zlib takes, so each set can be
// passed in a single call.
constexpr std::size_t kDataSize = 120u << 20;

// Appends exactly size bytes: words are added until the end is reached or passed, then the surplus
// is cut, perhaps in the middle of a word. The word list has its own fixed seed, so it is the same
// whichever set asks first and takes nothing from the caller's generator.
void AppendText(std::string& out, std::mt19937& rng, std::size_t size)
{
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w;
        std::mt19937 r(7);
        for (int i = 0; i < 4000; ++i) {
            std::string s;
            const int len = 2 + static_cast<int>(r() % 9);
            for (int k = 0; k < len; ++k)
                s += static_cast<char>('a' + r() % 26);
            w.push_back(s);
        }
        return w;
    }();
    // Zipf-like: small indices are much more frequent.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const std::size_t end = out.size() + size;
    while (out.size() < end) {
        const double x = u(rng);
        // Cubing pulls the draw towards 0: x = 0.5 gives 0.125 * 4000 = index 500, so about half
        // of all draws come from the first 500 words.
        const std::size_t index = static_cast<std::size_t>(x * x * x * words.size());
        out += words[index];
        const unsigned r = rng() % 100;
        if (r < 4)
            out += ".\n";
        else if (r < 6)
            out += "<p class=\"item\">" + std::to_string(rng() % 100000) + "</p>\n";
        else if (r < 9)
            out += ", ";
        else
            out += ' ';
    }
    out.resize(end);
}

void AppendBinary(std::string& out, std::mt19937& rng, std::size_t size)
{
    const std::size_t end = out.size() + size;
    std::uint32_t counter = rng();
    std::uint32_t address = 0x401000;
    while (out.size() < end) {
        const unsigned kind = rng() % 10;
        char rec[16];
        if (kind < 5) {
            // Instruction-like records: an opcode from a small set and a nearby address.
            static const std::uint8_t ops[] = {0x8B, 0x89, 0xE8, 0xFF, 0x48, 0x83, 0x0F, 0x74};
            rec[0] = static_cast<char>(ops[rng() % 8]);
            rec[1] = static_cast<char>(0x40 + rng() % 8);
            // Steps of at most 63 leave the upper address bytes mostly unchanged from record to
            // record, which gives the compressor short repeats to find.
            address += rng() % 64;
            std::memcpy(rec + 2, &address, 4);
            out.append(rec, 6);
        } else if (kind < 8) {
            // Table rows: a counter and small values.
            counter += 1 + rng() % 3;
            std::memcpy(rec, &counter, 4);
            const std::uint32_t small = rng() % 256;
            std::memcpy(rec + 4, &small, 4);
            std::memset(rec + 8, 0, 8);
            out.append(rec, 16);
        } else {
            for (int i = 0; i < 8; ++i)
                rec[i] = static_cast<char>(rng());
            out.append(rec, 8);
        }
    }
    out.resize(end);
}

std::string Deflate(const std::string& in)
{
    // Negative window bits select raw Deflate, without zlib header or trailer, with a 32 KiB
    // window. The decoders must be set up for the same form.
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the worst case, so the single Z_FINISH call below can write the
    // whole stream; the string is then cut to the bytes produced.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The archive-like mix above, and a literal-heavy one: pieces of text alternating with base64 of
// random bytes, whose 6- and 7-bit literal codes leave Deflate almost nothing to match (the
// shape of a tar of text files and encoded attachments).
enum TDataSet { dsMixed, dsLiterals };

void AppendBase64(std::string& out, std::mt19937& rng, std::size_t size)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each character is drawn evenly from 64, so it carries 6 bits of information in 8: this part
    // cannot shrink much below 75 percent.
    for (std::size_t i = 0; i < size; ++i)
        out += digits[rng() % 64];
}

const std::string& Original(TDataSet set)
{
    // Both sets are built on the first call, whichever is asked for, and live until the program
    // ends, so references to them stay valid. The fixed seeds give the same bytes in every run.
    static const std::string data[2] = {[] {
                                            std::string d;
                                            d.reserve(kDataSize);
                                            std::mt19937 rng(12345);
                                            while (d.size() < kDataSize) {
                                                // From 256 KiB to one byte under 1 MiB. About one
                                                // piece in three is binary.
                                                const std::size_t piece =
                                                    (256u << 10) + rng() % (768u << 10);
                                                if (rng() % 3 == 0)
                                                    AppendBinary(d, rng, piece);
                                                else
                                                    AppendText(d, rng, piece);
                                            }
                                            // The last piece may run past the target, so the
                                            // surplus is cut.
                                            d.resize(kDataSize);
                                            return d;
                                        }(),
                                        [] {
                                            std::string d;
                                            d.reserve(kDataSize);
                                            std::mt19937 rng(777);
                                            // Each round adds 1 MiB, so 120 rounds meet the target
                                            // exactly.
                                            while (d.size() < kDataSize) {
                                                AppendText(d, rng, 512u << 10);
                                                AppendBase64(d, rng, 512u << 10);
                                            }
                                            d.resize(kDataSize);
                                            return d;
                                        }()};
    // The enumerator is the index: the order of the initialisers here and in Deflated must follow
    // TDataSet.
    return data[set];
}

const std::string& Deflated(TDataSet set)
{
    // The first call builds and compresses both sets, which is slow; main makes it before the
    // benchmarks start, so no timing includes it.
    static const std::string packed[2] = {Deflate(Original(dsMixed)),
                                          Deflate(Original(dsLiterals))};
    return packed[set];
}

// A read-only view of the deflated bytes.
class TViewStream : public TStream {
public:
    // Keeps a reference, not a copy, so the string must outlive the stream.
    explicit TViewStream(const std::string& data) : FData(data) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        // Near the end the count is cut to what is left; at the end the result is 0.
        const std::int64_t left = static_cast<std::int64_t>(FData.size()) - FPos;
        const std::int64_t n = Count < left ? Count : left;
        std::memcpy(Buffer, FData.data() + FPos, static_cast<std::size_t>(n));
        FPos += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        if (Origin == soBeginning)
            FPos = Offset;
        else if (Origin == soCurrent)
            FPos += Offset;
        else
            FPos = static_cast<std::int64_t>(FData.size()) + Offset;
        return FPos;
    }

private:
    const std::string& FData;
    std::int64_t FPos = 0;
};

// Takes the output and drops it, like a destination that is not the bottleneck.
class TSinkStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        benchmark::DoNotOptimize(Buffer);
        FPos += Count;
        return Count;
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        // Nothing is stored, so there is no length to seek from. As long as writes only append,
        // the position is also the end, and soEnd can be treated like soCurrent.
        if (Origin == soBeginning)
            FPos = Offset;
        else
            FPos += Offset;
        return FPos;
    }

private:
    std::int64_t FPos = 0;
};

void BM_Inflate(benchmark::State& state, TDataSet set)
{
    const std::string& packed = Deflated(set);
    const std::string& original = Original(set);
    // Computed by zlib from the original data and outside the timed loop, so the check does not
    // rest on the decoder under test.
    const std::uint32_t expected = static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(original.data()), static_cast<uInt>(original.size())));
    for (auto _ : state) {
        // New streams for each iteration, so that both start at position 0 again.
        TViewStream source(packed);
        TSinkStream sink;
        const std::uint32_t crc = Inflate(&source, &sink, nullptr);
        if (crc != expected) {
            state.SkipWithError("wrong CRC-32");
            // SkipWithError does not leave a range-based loop by itself, so the break is needed.
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(original.size()));
}

void ZlibInflate(benchmark::State& state, TDataSet set, bool withCrc)
{
    const std::string& packed = Deflated(set);
    const std::string& original = Original(set);
    // One 64 KiB buffer is overwritten again and again; the output is never kept, as with
    // TSinkStream.
    std::vector<Bytef> window(64 * 1024);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        z.avail_in = static_cast<uInt>(packed.size());
        uLong crc = crc32(0, nullptr, 0);
        int rc;
        // All input is supplied up front, so Z_OK means only that more output is to come.
        // Z_STREAM_END ends the loop, and so does any error.
        do {
            z.next_out = window.data();
            z.avail_out = static_cast<uInt>(window.size());
            rc = inflate(&z, Z_NO_FLUSH);
            // Only the bytes this call produced: the last block usually fills just part of the
            // window.
            if (withCrc)
                crc = crc32(crc, window.data(), static_cast<uInt>(window.size() - z.avail_out));
            benchmark::DoNotOptimize(window.data());
        } while (rc == Z_OK);
        inflateEnd(&z);
        benchmark::DoNotOptimize(crc);
        // total_out is a field of z itself, so it can still be read after inflateEnd. The length
        // is the only check on the output here; the CRC is computed but not compared.
        if (rc != Z_STREAM_END || z.total_out != original.size()) {
            state.SkipWithError("zlib failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(original.size()));
}

// The like-for-like counterpart of BM_Inflate: both decode and compute the CRC-32.
void BM_ZlibInflateCrc(benchmark::State& state, TDataSet set)
{
    ZlibInflate(state, set, true);
}
// Decoding alone. Inflate still computes its CRC-32, so this comparison is the harder one for it.
void BM_ZlibInflate(benchmark::State& state, TDataSet set)
{
    ZlibInflate(state, set, false);
}

// The captured name becomes part of the benchmark's name, "BM_Inflate/mixed", and main looks the
// results up by it: rename both together.
BENCHMARK_CAPTURE(BM_Inflate, mixed, dsMixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ZlibInflateCrc, mixed, dsMixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ZlibInflate, mixed, dsMixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Inflate, literals, dsLiterals)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ZlibInflateCrc, literals, dsLiterals)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ZlibInflate, literals, dsLiterals)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Remembers the CPU time per iteration (the machine is shared, so wall time is noisy) of each benchmark so the ratio can be printed at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // The key is function_name, which lacks the suffix that MinTime adds to the printed name. A
    // later run with the same key replaces the earlier one, so a median reported after the single
    // runs is what stays. Failed runs leave no entry.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions, the median of them; otherwise the one run.
        for (const Run& run : runs)
            if (!run.error_occurred &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                times[run.run_name.function_name] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // In the time unit of each benchmark. The ratios hold because all of them are registered with
    // milliseconds.
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Asking for the sizes also forces the data to be generated and compressed now, ahead of all
    // timing.
    for (TDataSet set : {dsMixed, dsLiterals})
        std::printf("data %s: %zu bytes, deflated (zlib level 6, raw): %zu bytes\n",
                    set == dsMixed ? "mixed" : "literals", Original(set).size(),
                    Deflated(set).size());
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* set : {"mixed", "literals"}) {
        const auto ours = reporter.times.find(std::string("BM_Inflate/") + set);
        for (const char* other : {"BM_ZlibInflateCrc/", "BM_ZlibInflate/"}) {
            // An entry is missing when a filter left the benchmark out or it failed; the ratio is
            // then not printed. Otherwise it is their time over ours: 300 ms against 200 ms prints
            // 1.50x.
            const auto theirs = reporter.times.find(other + std::string(set));
            if (ours != reporter.times.end() && theirs != reporter.times.end())
                std::printf("%s: speed of Inflate relative to %s: %.2fx (above 1: Inflate is "
                            "faster)\n",
                            set, theirs->first.c_str(), theirs->second / ours->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
