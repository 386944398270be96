// Name lookup in the owning item list: loading an archive of many items asks for duplicates
// and positions by name, so a lookup must not grow with the number of items.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "archive/AbArcTyp.h"

namespace {

std::vector<std::string> Names(int n)
{
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(n));
    // The number in the file part makes each name unique although the folders repeat: 98 gives
    // "folder1/file98.txt".
    for (int i = 0; i < n; ++i)
        names.push_back("folder" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".txt");
    return names;
}

void BM_AddAndIndexOf(benchmark::State& state)
{
    const auto names = Names(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The list is built inside the timed loop, so adding the items and destroying the list
        // count as well as the lookups.
        TAbArchiveList list(true);
        for (const std::string& n : names) {
            auto* item = new TAbArchiveItem;
            item->SetFileName(n);
            list.Add(item);
        }
        int found = 0;
        for (const std::string& n : names)
            found += list.IndexOf(n) >= 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IsActiveDuplicate(benchmark::State& state)
{
    const auto names = Names(static_cast<int>(state.range(0)));
    // Filled once, in front of the timed loop: only the lookups are measured here, and each name
    // asked for is in the list.
    TAbArchiveList list(true);
    for (const std::string& n : names) {
        auto* item = new TAbArchiveItem;
        item->SetFileName(n);
        list.Add(item);
    }
    for (auto _ : state) {
        int dup = 0;
        for (const std::string& n : names)
            dup += list.IsActiveDuplicate(n);
        benchmark::DoNotOptimize(dup);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// The rate is per name, so a lookup that scanned the list would show a falling rate from 1000 to
// 50000 names.
BENCHMARK(BM_AddAndIndexOf)->Arg(1000)->Arg(10000)->Arg(50000);
BENCHMARK(BM_IsActiveDuplicate)->Arg(1000)->Arg(10000)->Arg(50000);
BENCHMARK_MAIN();
