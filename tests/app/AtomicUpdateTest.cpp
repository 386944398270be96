// The update as one change of the application folder, run by the headless driver: killed at
// every change it makes and started again, met by faults halfway, given archives that only a
// one-pass extraction installs, and followed by the check that the new version starts. Every run
// must end with the folder exactly as it was or exactly as the new version has it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/UpdateTransaction.h"
#include "support/TestSupport.h"

using testsupport::CorpusPath;
using testsupport::Exists;
using testsupport::HaveTool;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::RunOutput;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const std::string kDriver = std::string(REZ_BINARY_DIR) + "/demo/DAVuzuvo7-auto";
const std::string kOrder = "[1]\n1=VELDO\n[2]\n2=MAJveldo7.zip\n";

// One entry of a folder as the comparison sees it: kind, content, permission bits and
// modification time to the nanosecond.
struct Entry {
    std::string content;
    unsigned mode = 0;
    long long mtime = 0;
    bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

// Everything below the folder but the order file, which any run consumes, and the report of a
// started VELDO.
Tree Snapshot(const std::string& folder)
{
    Tree tree;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = std::filesystem::relative(item.path(), folder).string();
        if (name == "majauto.ini" || name == "started.txt" || name == "check.txt")
            continue;
        struct stat st {};
        EXPECT_EQ(::lstat(item.path().c_str(), &st), 0);
        Entry entry;
        entry.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            entry.content = "<folder>";
        } else {
            entry.content = ReadFile(item.path().string());
            entry.mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        }
        tree[name] = entry;
    }
    return tree;
}

std::string Describe(const Tree& tree)
{
    std::string text;
    for (const auto& [name, entry] : tree)
        text += name + " (" + std::to_string(entry.content.size()) + " bytes, mode " +
                std::to_string(entry.mode) + ")\n";
    return text;
}

struct Outcome {
    std::string output;
    int status = -1;
};

// Runs the driver in the folder; `env` adds variables, `limit` a file size limit in KiB.
Outcome Drive(const std::string& folder, const std::string& env = "", const std::string& limit = "")
{
    std::string command =
        "cd " + Quote(folder) +
        " && env -u DISPLAY QT_QPA_PLATFORM=offscreen VELDO_DEMO_QUIT_AFTER_MS=1 " + env +
        " ./DAVuzuvo7-auto --no-shortcut --click-after 0";
    if (!limit.empty())
        command = "trap '' XFSZ; ulimit -f " + limit + "; " + command;
    Outcome outcome;
    outcome.output = RunOutput("bash -c " + Quote(command) + " 2>&1", &outcome.status);
    return outcome;
}

void SetTime(const std::string& path, long long seconds)
{
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The folder before the update, the archive that updates it, and the two trees a run may end
// with. Twenty items: the executable, files that replace others, files identical to the ones
// they replace, new files; the folder also holds a file the archive does not name.
struct UpdateCase {
    TempDir source;  // the folder before the update, kept to copy from
    Tree before, after;
};

void MakeCase(UpdateCase& c)
{
    const std::string app = c.source.path();
    std::filesystem::copy_file(kDriver, app + "/DAVuzuvo7-auto");
    std::filesystem::copy_file(REZ_VELDO_OLD, app + "/VELDO");
    std::filesystem::create_directory(app + "/VELDOconfig");
    TempDir stage;
    std::filesystem::create_directories(stage / "data");
    std::filesystem::copy_file(REZ_VELDO_NEW, stage / "VELDO");
    std::vector<std::string> names = {"VELDO"};
    for (int i = 1; i <= 8; ++i) {
        const std::string name = "r" + std::to_string(i) + ".dat";
        WriteFile(app + "/" + name, "old content " + std::to_string(i) + "\n");
        SetTime(app + "/" + name, 1500000000 + i);
        WriteFile(stage / ("data/" + name), "new content " + std::to_string(i) + "\n");
        names.push_back("data/" + name);
    }
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "same" + std::to_string(i) + ".txt";
        WriteFile(app + "/" + name, "unchanged " + std::to_string(i) + "\n");
        SetTime(app + "/" + name, 1500000100 + i);
        WriteFile(stage / name, "unchanged " + std::to_string(i) + "\n");
        names.push_back(name);
    }
    for (int i = 1; i <= 7; ++i) {
        const std::string name = "added" + std::to_string(i) + ".txt";
        WriteFile(stage / name, std::string(1000 * i, static_cast<char>('a' + i)));
        ::chmod((stage / name).c_str(), i % 2 ? 0600 : 0755);
        names.push_back(name);
    }
    WriteFile(app + "/keep.txt", "not in the archive\n");
    for (const std::string& name : names)
        SetTime(stage / name, 1700000000);
    std::string list;
    for (const std::string& name : names)
        list += " " + Quote(name);
    ASSERT_EQ(testsupport::Run("cd " + Quote(stage.path()) + " && zip -q -X " +
                               Quote(app + "/MAJveldo7.zip") + list),
              0);
    WriteFile(app + "/majauto.ini", kOrder);
    c.before = Snapshot(app);

    TempDir run;
    ASSERT_EQ(testsupport::Run("cp -a " + Quote(app + "/.") + " " + Quote(run.path())), 0);
    const Outcome outcome = Drive(run.path());
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    ASSERT_NE(outcome.output.find("Mise à jour Terminée"), std::string::npos) << outcome.output;
    c.after = Snapshot(run.path());
}

}  // namespace

class AtomicUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTool("zip"))
            GTEST_SKIP() << "zip is not installed";
    }
};

// The whole update, killed with SIGKILL just before each of its changes of the file system in
// turn, then started again: every run ends with the old tree or the new one, file by file.
TEST_F(AtomicUpdate, AKillAtAnyChangeLeavesTheOldOrTheNewVersion)
{
    UpdateCase c;
    MakeCase(c);
    ASSERT_FALSE(HasFatalFailure());
    // The new tree: the twenty files in place, the archive and the moved executable gone.
    ASSERT_EQ(c.after.at("VELDO").content, ReadFile(REZ_VELDO_NEW));
    ASSERT_EQ(c.after.count("MAJveldo7.zip"), 0u);
    ASSERT_EQ(c.after.at("added3.txt").mode, 0600u);
    ASSERT_EQ(c.after.at("r1.dat").mtime, 1700000000LL * 1000000000LL);
    ASSERT_EQ(c.after.at("keep.txt"), c.before.at("keep.txt"));

    // Each kill point is a run of its own; a few run at once, since they mostly wait for the disk.
    struct Result {
        bool killed = false;
        int status = -1;
        std::string output;
        Tree tree;
    };
    std::map<int, Result> results;
    std::mutex lock;
    std::atomic<int> next{1};
    std::atomic<int> finishedAt{0};
    const auto work = [&] {
        for (int k = next++; k <= 2000; k = next++) {
            const int end = finishedAt.load();
            if (end != 0 && k > end)
                return;
            Result result;
            TempDir run;
            testsupport::Run("cp -a " + Quote(c.source.path() + "/.") + " " + Quote(run.path()));
            const Outcome killed = Drive(run.path(), "REZ_KILL_BEFORE_CHANGE=" + std::to_string(k));
            result.killed = killed.status == 128 + 9;
            if (result.killed) {
                const Outcome again = Drive(run.path());
                result.status = again.status;
                result.output = again.output;
            } else {
                // No k-th change: the run went to its end.
                result.status = killed.status;
                result.output = killed.output;
                int seen = finishedAt.load();
                while ((seen == 0 || k < seen) && !finishedAt.compare_exchange_weak(seen, k)) {}
            }
            result.tree = Snapshot(run.path());
            std::lock_guard<std::mutex> hold(lock);
            results[k] = std::move(result);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back(work);
    for (std::thread& worker : workers)
        worker.join();

    const int end = finishedAt.load();
    ASSERT_GT(end, 0);
    ASSERT_EQ(results[end].status, 0) << results[end].output;
    EXPECT_EQ(results[end].tree, c.after);
    int killPoints = 0, oldTrees = 0, newTrees = 0, mixed = 0, recovered = 0;
    for (int k = 1; k < end; ++k) {
        SCOPED_TRACE("killed before change " + std::to_string(k));
        const Result& r = results.at(k);
        ASSERT_TRUE(r.killed);
        ++killPoints;
        EXPECT_EQ(r.status, 0) << r.output;
        // The start says so when it found an interrupted update to put right.
        if (r.output.find("[LBchargement] Mise à jour interrompue") != std::string::npos)
            ++recovered;
        if (r.tree == c.after) {
            ++newTrees;
        } else if (r.tree == c.before) {
            ++oldTrees;
        } else {
            ++mixed;
            ADD_FAILURE() << "mixed tree:\n" << Describe(r.tree) << r.output;
        }
    }
    EXPECT_GT(killPoints, 40);
    EXPECT_GT(oldTrees, 0);
    EXPECT_GT(newTrees, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(recovered, 0);
    std::printf("kill points: %d, old tree: %d, new tree: %d, mixed: %d; recovered at the start: "
                "%d\n",
                killPoints, oldTrees, newTrees, mixed, recovered);
}

namespace {

// An application folder with the driver, the old VELDO, its configuration folder and `files`,
// and an order for the archive at `archive` (copied in with its split parts, if any).
void LayOut(const std::string& app, const std::map<std::string, std::string>& files,
            const std::string& archive, const std::string& extraOrder)
{
    std::filesystem::copy_file(kDriver, app + "/DAVuzuvo7-auto");
    std::filesystem::copy_file(REZ_VELDO_OLD, app + "/VELDO");
    std::filesystem::create_directory(app + "/VELDOconfig");
    for (const auto& [name, content] : files) {
        WriteFile(app + "/" + name, content);
        SetTime(app + "/" + name, 1500000000);
    }
    const std::filesystem::path from(archive);
    for (const auto& part : std::filesystem::directory_iterator(from.parent_path())) {
        if (part.path().stem() == from.stem())
            std::filesystem::copy_file(part.path(),
                                       app + "/MAJveldo7" + part.path().extension().string());
    }
    WriteFile(app + "/majauto.ini", kOrder + extraOrder);
}

// A ZIP made by zip(1) from name/content pairs ("VELDO" with empty content is the new VELDO);
// `options` go to zip, as "-s 64k" for a split set.
std::string MakeZip(const TempDir& stage,
                    const std::vector<std::pair<std::string, std::string>>& items,
                    const std::string& options = "")
{
    std::string names;
    for (const auto& [name, content] : items) {
        std::filesystem::create_directories(std::filesystem::path(stage / name).parent_path());
        if (name == "VELDO" && content.empty())
            std::filesystem::copy_file(REZ_VELDO_NEW, stage / name);
        else
            WriteFile(stage / name, content);
        names += " " + Quote(name);
    }
    std::filesystem::create_directories(stage / "out");
    const std::string zip = stage / "out/update.zip";
    EXPECT_EQ(testsupport::Run("cd " + Quote(stage.path()) + " && zip -q -X " + options + " " +
                               Quote(zip) + names),
              0);
    return zip;
}

bool Chattr(const std::string& flag, const std::string& path)
{
    return testsupport::Run("chattr " + flag + " " + Quote(path) + " 2>/dev/null") == 0;
}

}  // namespace

// A fault met halfway through the update leaves exactly the old tree: the box of a failed update
// names the file, the archive stays, nothing is started.
TEST_F(AtomicUpdate, AFaultHalfwayLeavesExactlyTheOldTree)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> items;
        std::string failedItem;
        std::string limit;      // KiB a file may grow to
        std::string blocker;    // a folder in the way
        std::string immutable;  // a file that not even its owner may replace
    };
    const std::vector<std::pair<std::string, std::string>> mixed = {
        {"lib.dat", "new library"}, {"VELDO", ""}, {"blocked.txt", "new notes"}};
    const Case cases[] = {
        {"a folder in the way of the last item", mixed, "blocked.txt", "", "blocked.txt", ""},
        {"a file that cannot be replaced", mixed, "blocked.txt", "", "", "blocked.txt"},
        // The library fits; the executable does not.
        {"the disk fills while the executable is written", mixed, "VELDO", "64", "", ""},
        {"an item named like the moved executable",
         {{"lib.dat", "new library"}, {"VELDO_old.exe", "not the backup"}, {"VELDO", ""}},
         "VELDO_old.exe",
         "",
         "",
         ""},
        {"an item named like the journal",
         {{"lib.dat", "new library"}, {"x/majauto.journal", "phase committed"}, {"VELDO", ""}},
         "x/majauto.journal",
         "",
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir stage, app;
        const std::string zip = MakeZip(stage, c.items);
        LayOut(app.path(), {{"lib.dat", "old library"}, {"notes.txt", "kept"}}, zip, "");
        if (!c.blocker.empty()) {
            std::filesystem::create_directories(app / (c.blocker + "/inside"));
            WriteFile(app / (c.blocker + "/inside/file"), "mine");
        }
        if (!c.immutable.empty()) {
            WriteFile(app / c.immutable, "old notes");
            if (!Chattr("+i", app / c.immutable)) {
                std::printf("skipped: %s (chattr +i needs a file system and rights for it)\n",
                            c.name);
                continue;
            }
        }
        const Tree before = Snapshot(app.path());

        const Outcome outcome = Drive(app.path(), "", c.limit);

        if (!c.immutable.empty())
            Chattr("-i", app / c.immutable);
        SCOPED_TRACE(outcome.output);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_NE(outcome.output.find("boîte « Avertissement » : La mise à jour a échoué | " +
                                      c.failedItem + " : "),
                  std::string::npos);
        EXPECT_EQ(outcome.output.find("Terminée"), std::string::npos);
        EXPECT_EQ(outcome.output.find("lancement de"), std::string::npos);
        EXPECT_EQ(Snapshot(app.path()), before);
    }
}

// Archives that the updater refused when it tested every item before unpacking: a split set,
// whose parts can only be read forwards, and archives whose local headers differ from the
// central directory in ways that unzip and 7-Zip accept. Each installs.
TEST_F(AtomicUpdate, SplitSetsAndLenientHeadersInstall)
{
    TempDir splitStage;
    // The filler makes parts whatever the size of the build's VELDO.
    const std::string filler = testsupport::MixedText(400 << 10);
    const std::string split = MakeZip(
        splitStage, {{"lib.dat", "new library"}, {"filler.bin", filler}, {"VELDO", ""}}, "-s 64k");
    ASSERT_TRUE(Exists(splitStage / "out/update.z01"));
    struct Case {
        const char* name;
        std::string archive;
        std::string order;
        std::map<std::string, std::string> installed;
    };
    std::vector<Case> cases = {
        {"zip -s 64k",
         split,
         "",
         {{"lib.dat", "new library"}, {"filler.bin", filler}, {"VELDO", ReadFile(REZ_VELDO_NEW)}}},
    };
    if (Exists(CorpusPath("rc-zip/zip64.zip"))) {
        // Zip64, the local header asking for version 45 where the central one says 20. These
        // archives hold no VELDO: nothing new to start, so no start check.
        cases.push_back({"Zip64 with differing versions",
                         CorpusPath("rc-zip/zip64.zip"),
                         "verifystart=0\n",
                         {}});
        cases.push_back({"data descriptors",
                         CorpusPath("sharpcompress/Archives/Zip.none.datadescriptors.zip"),
                         "verifystart=0\n",
                         {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir app, expected;
        LayOut(app.path(), {{"lib.dat", "old library"}}, c.archive, c.order);
        std::map<std::string, std::string> installed = c.installed;
        if (installed.empty()) {
            // What unzip makes of it.
            ASSERT_EQ(testsupport::Run("unzip -q -o " + Quote(c.archive) + " -d " +
                                       Quote(expected.path())),
                      0);
            for (const auto& entry : std::filesystem::directory_iterator(expected.path()))
                installed[entry.path().filename().string()] = ReadFile(entry.path().string());
            ASSERT_FALSE(installed.empty());
        }

        const Outcome outcome = Drive(app.path(), "", "");

        SCOPED_TRACE(outcome.output);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_NE(outcome.output.find("Mise à jour Terminée"), std::string::npos);
        EXPECT_EQ(outcome.output.find("Avertissement"), std::string::npos);
        for (const auto& [name, content] : installed)
            EXPECT_EQ(ReadFile(app / name), content) << name;
        EXPECT_FALSE(Exists(app / "MAJveldo7.zip"));
        for (const char* own : {"majauto.neuf", "majauto.ancien", "majauto.journal"})
            EXPECT_FALSE(Exists(app / own)) << own;
    }
}

// After the start: a new VELDO that fails at once is replaced by the previous version, which is
// started; one that runs leaves no backup behind; verifystart=0 does as before the check existed.
TEST_F(AtomicUpdate, TheNewVersionMustStart)
{
    const std::string failing = "#!/bin/sh\nexit 127\n";
    struct Case {
        const char* name;
        std::string veldo;  // empty: the real new VELDO
        std::string order;
        std::string env;
        bool putBack;
    };
    const Case cases[] = {
        {"exits 127 at once", failing, "verifystart=5\n", "", true},
        {"keeps running past the check", "", "verifystart=1\n", "VELDO_DEMO_QUIT_AFTER_MS=2500",
         false},
        {"no check: the update stands", failing, "verifystart=0\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir stage, app;
        const std::string zip = MakeZip(stage, {{"lib.dat", "new library"}, {"VELDO", c.veldo}});
        LayOut(app.path(), {{"lib.dat", "old library"}}, zip, c.order);
        const Tree before = Snapshot(app.path());

        const Outcome outcome =
            Drive(app.path(), "VELDO_DEMO_REPORT=" + Quote(app / "started.txt") + " " + c.env);

        SCOPED_TRACE(outcome.output);
        EXPECT_EQ(outcome.status, 0);
        const std::string box = "boîte « Avertissement » : La nouvelle version de VELDO ne démarre "
                                "pas | La version précédente a été remise en place et va être "
                                "lancée | " +
                                app.path() + "/VELDO  -> OK";
        EXPECT_EQ(outcome.output.find(box) != std::string::npos, c.putBack);
        for (const char* own : {"majauto.neuf", "majauto.ancien", "majauto.journal"})
            EXPECT_FALSE(Exists(app / own)) << own;
        if (c.putBack) {
            EXPECT_EQ(Snapshot(app.path()), before);
            // The previous version runs again.
            for (int i = 0; i < 250 && !Exists(app / "started.txt"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(ReadFile(app / "started.txt"), "version=7.0\nargument=" + app.path() + "/\n");
        } else {
            // The line of the check says how it ended, when there was one.
            EXPECT_EQ(outcome.output.find("[LBchargement] La nouvelle version a démarré") !=
                          std::string::npos,
                      c.order != "verifystart=0\n");
            EXPECT_EQ(ReadFile(app / "lib.dat"), "new library");
            EXPECT_FALSE(Exists(app / "MAJveldo7.zip"));
            EXPECT_FALSE(Exists(app / "VELDO_old.exe"));
            EXPECT_EQ(ReadFile(app / "VELDO"), c.veldo.empty() ? ReadFile(REZ_VELDO_NEW) : c.veldo);
        }
    }
}

// The start that puts an interrupted update right is itself killed before each of its changes in
// turn, and started once more: the undoing resumes, and the folder ends exactly as it was. The
// update is stopped while it renames the staged files into place, the state with most to undo.
TEST_F(AtomicUpdate, ARecoveryKilledAtAnyChangeIsResumed)
{
    UpdateCase c;
    MakeCase(c);
    ASSERT_FALSE(HasFatalFailure());

    // The first kill point, past the middle, where the journal says that the renames are on.
    TempDir stopped;
    bool found = false;
    for (int k = 80; k <= 400 && !found; k += 5) {
        std::filesystem::remove_all(stopped.path());
        std::filesystem::create_directories(stopped.path());
        ASSERT_EQ(testsupport::Run("cp -a " + Quote(c.source.path() + "/.") + " " +
                                   Quote(stopped.path())),
                  0);
        const Outcome killed = Drive(stopped.path(), "REZ_KILL_BEFORE_CHANGE=" + std::to_string(k));
        ASSERT_EQ(killed.status, 128 + 9) << "the update ended before it renamed a file";
        const std::string journal = stopped / "majauto.journal";
        // Past the first replaced file (r1.dat may also stand between its two renames).
        const Tree tree = Snapshot(stopped.path());
        const auto r1 = tree.find("r1.dat");
        found = Exists(journal) &&
                ReadFile(journal).find("phase committing\n") != std::string::npos &&
                r1 != tree.end() && r1->second == c.after.at("r1.dat");
    }
    ASSERT_TRUE(found);

    int killPoints = 0;
    for (int j = 1; j <= 500; ++j) {
        SCOPED_TRACE("recovery killed before change " + std::to_string(j));
        TempDir run;
        ASSERT_EQ(
            testsupport::Run("cp -a " + Quote(stopped.path() + "/.") + " " + Quote(run.path())), 0);
        const Outcome killed = Drive(run.path(), "REZ_KILL_BEFORE_CHANGE=" + std::to_string(j));
        if (killed.status != 128 + 9) {
            EXPECT_EQ(killed.status, 0) << killed.output;
            EXPECT_EQ(Snapshot(run.path()), c.before);
            break;
        }
        ++killPoints;
        // Killed before the journal went: the next start finishes the undoing and says so.
        const bool journalLeft = Exists(run / "majauto.journal");
        const Outcome again = Drive(run.path());
        EXPECT_EQ(again.status, 0) << again.output;
        EXPECT_EQ(again.output.find("[LBchargement] Mise à jour interrompue : la version "
                                    "précédente a été remise en place") != std::string::npos,
                  journalLeft)
            << again.output;
        const Tree tree = Snapshot(run.path());
        EXPECT_EQ(tree, c.before) << Describe(tree);
    }
    EXPECT_GT(killPoints, 10);
    std::printf("recovery kill points: %d\n", killPoints);
}
