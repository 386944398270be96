// Loading a ZIP central directory of 100,000 entries, against "unzip -l" on the same file. Both
// are timed as wall-clock time (unzip runs as a child process), so the two figures compare; the
// unzip run also reports the CPU time of the child (child_cpu_ms), to set against the CPU column
// of the load when the machine is busy.
//
//   build/bench/zip_load_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/AbArcTyp.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr int EntryCount = 100000;

// The archive is made once per run with python's zipfile, under the temporary folder.
const std::string& ArchivePath()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/zip_load_bench_100k.zip";
        const std::string script =
            "import zipfile\n"
            "with zipfile.ZipFile('" +
            p +
            "', 'w') as z:\n"
            "    for i in range(" +
            std::to_string(EntryCount) +
            "):\n"
            "        z.writestr('folder%03d/file%06d.txt' % (i % 500, i), '')\n";
        FILE* py = ::popen("python3 -", "w");
        if (py == nullptr)
            return std::string();
        std::fputs(script.c_str(), py);
        if (::pclose(py) != 0)
            return std::string();
        return p;
    }();
    return path;
}

void BM_LoadCentralDirectory(benchmark::State& state)
{
    const std::string& path = ArchivePath();
    if (path.empty()) {
        state.SkipWithError("python3 could not make the archive");
        return;
    }
    for (auto _ : state) {
        TAbZipArchive archive(path, fmOpenRead | fmShareDenyNone);
        archive.Load();
        if (archive.Count() != EntryCount)
            state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(archive.Count());
    }
    state.SetItemsProcessed(state.iterations() * EntryCount);
}
BENCHMARK(BM_LoadCentralDirectory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipList(benchmark::State& state)
{
    const std::string& path = ArchivePath();
    if (path.empty() || std::system("command -v unzip >/dev/null 2>&1") != 0) {
        state.SkipWithError("python3 or unzip missing");
        return;
    }
    const std::string command = "unzip -l '" + path + "' >/dev/null";
    auto childCpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_CHILDREN, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
               (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    const double before = childCpu();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("unzip failed");
    }
    state.counters["child_cpu_ms"] =
        (childCpu() - before) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations() * EntryCount);
}
BENCHMARK(BM_UnzipList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
