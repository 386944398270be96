// Files decoded ahead on worker threads: over a table of archives, an extraction with workers
// raises the same events with the same arguments in the same order, leaves the same files (bytes,
// times, modes) and ends with the same failure as one on the calling thread alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "archive/AbCrc32.h"
#include "archive/AbExcept.h"
#include "archive/AbItemsAhead.h"
#include "archive/AbUnzper.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"
#include "zip/ZipBuilder.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

int Sh(const std::string& folder, const std::string& command)
{
    return Run("cd " + Quote(folder) + " && " + command);
}

// Writes a python3 zipfile script's archive: Items is a list of (name, data, method) literals.
bool PyZip(const std::string& folder, const std::string& archive, const std::string& items)
{
    WriteFile(folder + "/make.py", "import zipfile\n"
                                   "with zipfile.ZipFile('" +
                                       archive +
                                       "', 'w') as z:\n"
                                       "    for n, d, m in " +
                                       items +
                                       ":\n"
                                       "        z.writestr(zipfile.ZipInfo(n, (2024, 5, 6, 7, 8, "
                                       "10)), d, compress_type=m)\n");
    return Sh(folder, "python3 make.py") == 0;
}

// The setting of one run; the same for both runs of a case but for the workers.
struct RunSetup {
    std::string password;
    TAbExtractOptions options{eoCreateDirs, eoRestorePath};
    // Answers of the password hook in turn (none: no hook).
    std::vector<std::string> answers;
    // Item progress of this item at or past this percent aborts (empty name: never).
    std::string abortIn;
    int abortAt = 0;
    // Archive progress at or past this percent aborts (0: never).
    int abortArchiveAt = 0;
    // The overwrite hook refuses names ending so, and renames those ending in ".ren".
    std::string refuse;
    bool failureHook = true;
    bool confirmHook = true;
    // Files put in the folder before the run.
    std::map<std::string, std::string> existing;
    // The part request names these parts of a split set (by number) so, or aborts at this one.
    std::map<int, std::string> partsAt;
    int abortPart = 0;
};

struct Result {
    std::vector<std::string> events;
    std::string ending;                       // the exception that ended the run, if any
    std::map<std::string, std::string> tree;  // path: mode, and time, size and CRC of a file
    bool ahead = false;                       // workers were started
};

std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        const std::string rel = fs::relative(e.path(), root).string();
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISREG(st.st_mode))
            what += std::to_string(st.st_mtime) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(AbCRC32OfText(ReadFile(e.path().string())));
        tree[rel] = what;
    }
    return tree;
}

Result Extract(const std::string& archive, const std::string& base, const RunSetup& s, int workers)
{
    Result r;
    fs::create_directories(base);
    for (const auto& [name, data] : s.existing) {
        WriteFile(base + "/" + name, data);
        // Both runs find the same time on a file they leave alone.
        fs::last_write_time(base + "/" + name, fs::file_time_type{});
    }
    auto& ev = r.events;
    // Every event is raised on the thread that extracts, whatever decodes the items.
    const std::thread::id caller = std::this_thread::get_id();
    const auto where = [caller] {
        return std::this_thread::get_id() == caller ? "" : " off the calling thread";
    };
    std::size_t asked = 0;
    bool loaded = false;
    TAbUnZipper unzipper;
    unzipper.OnArchiveItemProgress = [&](TObject*, TAbArchiveItem* item, std::uint8_t p,
                                         bool& abort) {
        ev.push_back("item " + item->FileName() + " " + std::to_string(p) + where());
        abort = !s.abortIn.empty() && item->FileName() == s.abortIn && p >= s.abortAt;
    };
    unzipper.OnArchiveProgress = [&](TObject*, std::uint8_t p, bool& abort) {
        ev.push_back("archive " + std::to_string(p));
        // Loading reports its progress too: the abort is meant for the extraction.
        abort = loaded && s.abortArchiveAt > 0 && p >= s.abortArchiveAt;
    };
    if (s.failureHook)
        unzipper.OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType,
                                            TAbErrorClass c, std::int32_t code) {
            std::string flight;
            // A CRC failure is in flight while its handler runs.
            try {
                if (std::current_exception())
                    throw;
            } catch (const std::exception& e) {
                flight = std::string(" in flight: ") + e.what();
            }
            // On a split set, the parts the item was read from, which a failure names.
            std::string parts;
            for (const std::string& part : unzipper.Archive()->PartsRead())
                parts += " " + fs::path(part).filename().string();
            ev.push_back("failure " + item->FileName() + " " + std::to_string(c) + " " +
                         std::to_string(code) + flight + parts);
        };
    if (s.confirmHook)
        unzipper.OnConfirmProcessItem = [&](TObject*, TAbArchiveItem* item, TAbProcessType,
                                            bool& confirm) {
            ev.push_back("confirm " + item->FileName());
            confirm = item->FileName().find("skip") == std::string::npos;
        };
    unzipper.OnConfirmOverwrite = [&](std::string& name, bool& confirm) {
        ev.push_back("overwrite " + fs::relative(name, base).string());
        confirm = s.refuse.empty() || !name.ends_with(s.refuse);
        if (name.ends_with(".ren"))
            name += "2";
    };
    if (!s.answers.empty())
        unzipper.OnNeedPassword = [&](TObject*, std::string& password) {
            ev.push_back("password");
            password = s.answers[std::min(asked++, s.answers.size() - 1)];
        };
    unzipper.SetOnRequestImage([&](TObject*, std::int32_t n, std::string& name, bool& abort) {
        ev.push_back("part " + std::to_string(n) + " " + fs::path(name).filename().string() +
                     where());
        if (s.partsAt.contains(n))
            name = s.partsAt.at(n);
        abort = n == s.abortPart;
    });
    unzipper.SetPassword(s.password);
    unzipper.SetExtractOptions(s.options);
    unzipper.SetFileName(archive);
    unzipper.SetBaseDirectory(base);
    loaded = true;
    TAbArchive& a = *unzipper.Archive();
    a.ExtractWorkers = workers;
    auto start = a.ExtractAheadHook;
    a.ExtractAheadHook = [&](TAbArchive& arc, const std::vector<int>& indices, int n) {
        auto ahead = start(arc, indices, n);
        r.ahead = ahead != nullptr;
        return ahead;
    };
    try {
        a.ExtractFilesWhere([](TAbArchiveItem*) { return true; });
    } catch (const std::exception& e) {
        r.ending = std::string(typeid(e).name()) + ": " + e.what();
    }
    r.tree = Snapshot(base);
    return r;
}

// Empty when both lists are the same; else where they part, which a list of a thousand events
// would hide.
std::string Difference(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string x = i < a.size() ? a[i] : "(end)";
        const std::string y = i < b.size() ? b[i] : "(end)";
        if (x != y)
            return "event " + std::to_string(i) + ": " + x + " | " + y;
    }
    return "";
}

struct Case {
    const char* what;
    std::string archive;  // in the fixture folder
    RunSetup setup;
};

class ZipExtractAhead : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!HaveTool("python3") || !HaveTool("zip"))
            return;
        dir = new TempDir;
        const std::string d = dir->path();
        // Many small items in folders, deflated and stored, with a few large enough for a run of
        // item progress reports; "skip" items are refused by the confirm hook.
        ASSERT_TRUE(PyZip(
            d, "many.zip",
            "[('d%d/f%03d.txt' % (i % 7, i), ('line %d ' % i) * (20 + i * 13), 8 if i % 3 else 0)"
            " for i in range(150)]"
            " + [('big%d.txt' % i, bytes((j * 7 + i) % 251 for j in range(300000)), 8)"
            " for i in range(3)] + [('skip-me.txt', 'x' * 5000, 8)]"
            " + [('bz.txt', 'bzip2 ' * 40000, 12)]"));
        // The flat rule: two items of the same last name, the later one winning; and names
        // the overwrite hook renames.
        ASSERT_TRUE(PyZip(d, "same.zip",
                          "[('a/x.txt', 'first ' * 9000, 8), ('a/y.ren', 'y1', 0),"
                          " ('b/x.txt', 'second ' * 7000, 8), ('b/y.ren', 'y2', 8)]"
                          " + [('c/n%d' % i, 'n' * i, 8) for i in range(20)]"));
        // A damaged item in the middle.
        std::vector<ziptest::Entry> items;
        for (int i = 0; i < 12; ++i)
            items.push_back(ziptest::E("c" + std::to_string(i), std::string(3000 + i, 'a' + i)));
        WriteFile(d + "/damaged.zip", WithDamage(items, 6, 9).Build());
        // Encrypted items among plain ones.
        fs::create_directories(d + "/enc");
        for (int i = 0; i < 8; ++i)
            WriteFile(d + "/enc/e" + std::to_string(i) + ".txt",
                      std::string(2000 + 100 * i, 'e') + std::to_string(i));
        ASSERT_EQ(Sh(d + "/enc", "zip -q ../enc.zip e0.txt e1.txt && zip -q -P right ../enc.zip "
                                 "e2.txt e3.txt e4.txt && zip -q ../enc.zip e5.txt e6.txt e7.txt"),
                  0);
        MakeSplitSets(d);
    }
    // Items with a damaged one in the middle: the item at BadCrc keeps a wrong CRC (stored, so
    // its bytes are still written) and Deflate data that does not decode goes in at BrokenAt.
    static ziptest::Archive WithDamage(std::vector<ziptest::Entry> Items, std::size_t BadCrc,
                                       std::size_t BrokenAt)
    {
        Items[BadCrc].badCrc = true;
        ziptest::Entry broken = ziptest::E("broken.bin", std::string("\xff\xff\xff\xff", 4));
        broken.method = 8;
        broken.decoded = std::string(100, 'z');
        Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(BrokenAt), broken);
        ziptest::Archive archive;
        archive.entries = std::move(Items);
        return archive;
    }
    // Split sets cut by zip -s into 64 KiB parts, items crossing from part to part (one large
    // enough for a decoder thread of its own on one thread): a whole one, one with a part
    // missing, one with a part cut short, one with a part moved out of the set's folder, one with
    // the bad CRC and the undecodable item in the middle, one encrypted.
    static void MakeSplitSets(const std::string& d)
    {
        WriteFile(d + "/split.py", R"(import random, zipfile
with zipfile.ZipFile('split-src.zip', 'w') as z:
    for i in range(60):
        r = random.Random(i)
        n = 1300000 if i == 30 else 150000 if i % 20 == 7 else 1000 + (i * 7919) % 20000
        d = r.randbytes(n // 3) + (b'text %d ' % i) * (n // 12)
        z.writestr(zipfile.ZipInfo('p%d/f%02d.bin' % (i % 4, i), (2024, 5, 6, 7, 8, 10)), d,
                   compress_type=8 if i % 3 else 0)
)");
        ASSERT_EQ(Sh(d, "python3 split.py"), 0);
        std::vector<ziptest::Entry> items;
        for (int i = 0; i < 24; ++i) {
            std::string data;
            for (int j = 0; j < 9000; ++j)
                data.push_back(static_cast<char>((j * j + i * 131) % 251));
            items.push_back(ziptest::E("s" + std::to_string(i), data));
        }
        WriteFile(d + "/split-damaged-src.zip", WithDamage(items, 10, 14).Build());
        for (const char* set : {"split", "split-missing", "split-short", "split-moved"})
            ASSERT_EQ(Sh(d, std::string("mkdir ") + set + " && zip -q -s 64k split-src.zip --out " +
                                set + "/set.zip"),
                      0);
        ASSERT_EQ(Sh(d, "mkdir split-damaged && zip -q -s 64k split-damaged-src.zip --out "
                        "split-damaged/set.zip"),
                  0);
        ASSERT_EQ(Sh(d, "mkdir split-enc && zip -q -s 64k -P right split-enc/set.zip "
                        "split-src.zip enc/*.txt"),
                  0);
        fs::remove(d + "/split-missing/set.z04");
        fs::resize_file(d + "/split-short/set.z05", 30000);
        fs::rename(d + "/split-moved/set.z03", d + "/moved.part");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        if (dir == nullptr)
            GTEST_SKIP() << "python3 or zip missing";
    }

    static TempDir* dir;
};

TempDir* ZipExtractAhead::dir = nullptr;

TEST_F(ZipExtractAhead, SameEventsFilesAndFailuresAsOneThread)
{
    const auto with = [](auto change) {
        RunSetup s;
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"many small items", "many.zip", {}},
        {"without the confirm and failure hooks", "many.zip", with([](RunSetup& s) {
             s.confirmHook = false;
             s.failureHook = false;
         })},
        {"files there already, one overwrite refused", "many.zip", with([](RunSetup& s) {
             s.existing = {{"big1.txt", "old"}, {"big2.txt", "old"}, {"bz.txt", "old"}};
             s.refuse = "big2.txt";
         })},
        {"abort from item progress in the middle", "many.zip", with([](RunSetup& s) {
             s.abortIn = "big1.txt";
             s.abortAt = 40;
         })},
        {"abort from archive progress", "many.zip",
         with([](RunSetup& s) { s.abortArchiveAt = 50; })},
        {"two items of one name, flat", "same.zip",
         with([](RunSetup& s) { s.options = TAbExtractOptions{eoCreateDirs}; })},
        {"two items of one name, flat, the later refused", "same.zip", with([](RunSetup& s) {
             s.options = TAbExtractOptions{eoCreateDirs};
             s.refuse = "x.txt";
         })},
        {"a bad CRC and undecodable data in the middle", "damaged.zip", {}},
        {"the same without a failure hook", "damaged.zip",
         with([](RunSetup& s) { s.failureHook = false; })},
        {"the right password", "enc.zip", with([](RunSetup& s) { s.password = "right"; })},
        {"a wrong password, then the right one asked", "enc.zip", with([](RunSetup& s) {
             s.password = "wrong";
             s.answers = {"still wrong", "right"};
         })},
        {"a wrong password and no hook", "enc.zip",
         with([](RunSetup& s) { s.password = "wrong"; })},
        {"no password, asked once", "enc.zip", with([](RunSetup& s) { s.answers = {"right"}; })},
        {"a split set", "split/set.zip", {}},
        {"a split set without its fourth part", "split-missing/set.zip", {}},
        {"a split set with its fifth part cut short", "split-short/set.zip", {}},
        {"a split set with a part named elsewhere", "split-moved/set.zip", with([&](RunSetup& s) {
             s.partsAt = {{3, dir->path() + "/moved.part"}};
         })},
        {"a split set whose sixth part is refused", "split/set.zip",
         with([](RunSetup& s) { s.abortPart = 6; })},
        {"a split set with a bad CRC and undecodable data in the middle",
         "split-damaged/set.zip",
         {}},
        {"an encrypted split set, the right password", "split-enc/set.zip",
         with([](RunSetup& s) { s.password = "right"; })},
        {"an encrypted split set, a wrong password, then the right one asked", "split-enc/set.zip",
         with([](RunSetup& s) {
             s.password = "wrong";
             s.answers = {"still wrong", "right"};
         })},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir->path() + "/" + c.archive;
        const std::string run = dir->path() + "/run" + std::to_string(n++);
        const Result one = Extract(archive, run + "-one", c.setup, 0);
        const Result many = Extract(archive, run + "-many", c.setup, 4);
        EXPECT_FALSE(one.ahead);
        EXPECT_TRUE(many.ahead);
        EXPECT_EQ(Difference(many.events, one.events), "");
        EXPECT_EQ(many.ending, one.ending);
        EXPECT_EQ(many.tree, one.tree);
        EXPECT_GT(one.events.size(), 10u);
        fs::remove_all(run + "-one");
        fs::remove_all(run + "-many");
    }
}

// What the run leaves: the aborted item's file is gone, the items after it were never named,
// and nothing of the workers' files is left in the folder.
TEST_F(ZipExtractAhead, AbortLeavesNothingOfTheItemsAfter)
{
    RunSetup s;
    s.abortIn = "big0.txt";
    s.abortAt = 50;
    const std::string base = dir->path() + "/abort";
    const Result r = Extract(dir->path() + "/many.zip", base, s, 4);
    ASSERT_TRUE(r.ahead);
    EXPECT_NE(r.ending, "");
    EXPECT_TRUE(r.tree.contains("d0/f000.txt"));
    EXPECT_FALSE(r.tree.contains("big0.txt"));
    EXPECT_FALSE(r.tree.contains("big1.txt"));
    EXPECT_FALSE(r.tree.contains("bz.txt"));
    for (const auto& [name, what] : r.tree)
        EXPECT_NE(fs::path(name).filename().string()[0], '.') << name;
    fs::remove_all(base);
}

// Workers read the file the archive has open: a spanned set or an archive that is no file keeps
// the loop on the calling thread, and so does one file.
TEST_F(ZipExtractAhead, OneFileStaysOnTheCallingThread)
{
    const std::string d = dir->path() + "/one";
    fs::create_directories(d);
    ASSERT_TRUE(PyZip(d, "one.zip", "[('dir/', '', 0), ('dir/only.txt', 'only' * 100, 8)]"));
    const Result r = Extract(d + "/one.zip", d + "/out", RunSetup{}, 4);
    EXPECT_FALSE(r.ahead);
    std::string only;
    for (int i = 0; i < 100; ++i)
        only += "only";
    EXPECT_EQ(ReadFile(d + "/out/dir/only.txt"), only);
}

}  // namespace
