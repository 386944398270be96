// CRC-32 throughput on 64 KiB buffers: the engine's AbUpdateCRC32 against zlib's crc32, in the
// same run on the same data. Both must agree, or the run stops.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "archive/AbCrc32.h"

namespace {

const std::vector<unsigned char>& Buffer()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> v(64 * 1024 + 64);
        std::mt19937 rng(1);
        for (auto& b : v)
            b = static_cast<unsigned char>(rng());
        return v;
    }();
    return data;
}

// The offset lets a run measure an unaligned start as well.
void BM_AbUpdateCRC32(benchmark::State& state)
{
    const auto& data = Buffer();
    const std::size_t offset = static_cast<std::size_t>(state.range(0));
    const std::size_t size = static_cast<std::size_t>(state.range(1));
    const std::uint32_t ours = ~AbUpdateCRC32(0xFFFFFFFFu, data.data() + offset, size);
    const uLong ref = crc32(0L, data.data() + offset, static_cast<uInt>(size));
    if (ours != ref) {
        std::fprintf(stderr, "CRC-32 mismatch: %08x vs %08lx\n", ours, ref);
        std::abort();
    }
    for (auto _ : state) {
        std::uint32_t crc = AbUpdateCRC32(0xFFFFFFFFu, data.data() + offset, size);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}

void BM_ZlibCrc32(benchmark::State& state)
{
    const auto& data = Buffer();
    const std::size_t offset = static_cast<std::size_t>(state.range(0));
    const std::size_t size = static_cast<std::size_t>(state.range(1));
    for (auto _ : state) {
        uLong crc = crc32(0L, data.data() + offset, static_cast<uInt>(size));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}

}  // namespace

// {offset, size}: 64 KiB aligned and unaligned, and the short runs a name or a header makes.
#define CRC_ARGS ->Args({0, 65536})->Args({3, 65536})->Args({0, 100})->Args({1, 13})
BENCHMARK(BM_AbUpdateCRC32) CRC_ARGS;
BENCHMARK(BM_ZlibCrc32) CRC_ARGS;

BENCHMARK_MAIN();
