// The held output folder: walks that never follow a link, files created in place of links and
// never through them, and a held folder that is looked up again once its name leads elsewhere.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/Classes.h"
#include "platform/FileSys.h"
#include "platform/OutputFolder.h"
#include "support/TestSupport.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

void Put(TOutputFolder& folder, const std::string& path, const std::string& data)
{
    std::unique_ptr<TFileStream> file = folder.CreateFile(path);
    file->WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
}

}  // namespace

TEST(OutputFolder, WalkStopsAtLinksFilesAndMissingFolders)
{
    TempDir dir;
    const std::string base = dir / "base";
    fs::create_directories(base + "/a/b");
    fs::create_directories(dir / "elsewhere/b");
    fs::create_directory_symlink(dir / "elsewhere", base + "/out");
    fs::create_directory_symlink(base + "/a", base + "/in");
    fs::create_directory_symlink(dir / "elsewhere", base + "/a/up");
    fs::create_symlink(dir / "nothing", base + "/dangling");
    WriteFile(base + "/file", "x");
    struct Case {
        const char* below;
        TOutputFolder::TWalk walk;
    };
    // A row that follows one that held a folder above it goes on from there.
    constexpr auto opened = TOutputFolder::wkOpened;
    constexpr auto missing = TOutputFolder::wkMissing;
    constexpr auto other = TOutputFolder::wkOther;
    const Case cases[] = {
        {"a", opened},          {"a/up", other},
        {"a", opened},          {"a/up/b", other},
        {"a", opened},          {"a/b", opened},
        {"a/missing", missing}, {"a/missing/deeper", missing},
        {"out", other},         {"out/b", other},
        {"in", other},  // even a link that stays inside
        {"dangling/x", other},  {"file/x", other},
        {"a/../a", other},
    };
    TOutputFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.below);
        EXPECT_EQ(folder.OpenBelow(base, c.below), c.walk);
        // Asked again (now from what is held) the answer is the same.
        folder.Expire();
        EXPECT_EQ(folder.OpenBelow(base, c.below), c.walk);
    }
    // What a walk reached is where the files go.
    ASSERT_EQ(folder.OpenBelow(base + "/", "a/b"), TOutputFolder::wkOpened);
    Put(folder, base + "/a/b/f.txt", "walked");
    EXPECT_EQ(ReadFile(base + "/a/b/f.txt"), "walked");
}

TEST(OutputFolder, CreatesInPlaceOfLinksAndNeverThroughThem)
{
    TempDir dir;
    const std::string out = dir / "out";
    fs::create_directories(out + "/sub");
    WriteFile(dir / "target", "keep me");
    fs::create_symlink(dir / "target", out + "/to-file");
    fs::create_symlink(dir / "nothing", out + "/dangling");
    fs::create_directory_symlink(dir.path(), out + "/to-dir");
    WriteFile(out + "/old", "old content that is longer");
    ASSERT_EQ(chmod((out + "/old").c_str(), 0444), 0);

    TOutputFolder folder;
    EXPECT_TRUE(folder.NonFolderEntryExists(out + "/to-file"));
    EXPECT_TRUE(folder.NonFolderEntryExists(out + "/dangling"));
    EXPECT_TRUE(folder.NonFolderEntryExists(out + "/to-dir"));  // a link, not a folder
    EXPECT_FALSE(folder.NonFolderEntryExists(out + "/sub"));
    EXPECT_FALSE(folder.NonFolderEntryExists(out + "/new"));
    EXPECT_FALSE(folder.NonFolderEntryExists(out + "/missing/new"));

    for (const char* name : {"to-file", "dangling", "to-dir", "old", "new"}) {
        SCOPED_TRACE(name);
        Put(folder, out + "/" + name, name);
        EXPECT_FALSE(fs::is_symlink(out + "/" + name));
        EXPECT_EQ(ReadFile(out + "/" + name), name);
    }
    EXPECT_EQ(ReadFile(dir / "target"), "keep me");
    EXPECT_FALSE(fs::exists(dir / "nothing"));

    // A folder at the name stays, and so does an absent folder: both fail as a create does.
    EXPECT_THROW(folder.CreateFile(out + "/sub"), EFCreateError);
    EXPECT_TRUE(fs::is_directory(out + "/sub"));
    EXPECT_THROW(folder.CreateFile(out + "/missing/x"), EFCreateError);

    EXPECT_TRUE(folder.DeleteFile(out + "/new"));
    EXPECT_FALSE(fs::exists(out + "/new"));
    EXPECT_FALSE(folder.DeleteFile(out + "/sub"));
}

TEST(OutputFolder, AFolderReplacedUnderItsNameIsLookedUpAgain)
{
    TempDir dir;
    const std::string out = dir / "out";
    fs::create_directories(out);
    TOutputFolder folder;
    ASSERT_TRUE(folder.HoldFolderOf(out + "/a"));
    Put(folder, out + "/a", "first");

    // The held folder moves away and another takes its name; once the check expires the files
    // go to the folder the name leads to now.
    fs::rename(out, dir / "moved");
    fs::create_directories(out);
    folder.Expire();
    ASSERT_TRUE(folder.HoldFolderOf(out + "/b"));
    Put(folder, out + "/b", "second");
    EXPECT_EQ(ReadFile(out + "/b"), "second");
    EXPECT_EQ(ReadFile(dir / "moved/a"), "first");
    EXPECT_FALSE(fs::exists(dir / "moved/b"));

    // The same for a folder reached by a walk.
    ASSERT_EQ(folder.OpenBelow(dir.path(), "out"), TOutputFolder::wkOpened);
    fs::rename(out, dir / "moved2");
    fs::create_directories(out);
    folder.Expire();
    ASSERT_EQ(folder.OpenBelow(dir.path(), "out"), TOutputFolder::wkOpened);
    Put(folder, out + "/c", "third");
    EXPECT_EQ(ReadFile(out + "/c"), "third");

    // Gone without a successor: no folder to hold.
    fs::remove_all(out);
    folder.Expire();
    EXPECT_FALSE(folder.HoldFolderOf(out + "/d"));
    EXPECT_EQ(folder.OpenBelow(dir.path(), "out"), TOutputFolder::wkMissing);
}

TEST(OutputFolder, NamesWithoutAFolderPartUseTheCurrentFolder)
{
    TempDir dir;
    const std::string here = fs::current_path().string();
    fs::current_path(dir.path());
    TOutputFolder folder;
    Put(folder, "plain.txt", "here");
    EXPECT_EQ(folder.OpenBelow("", "sub"), TOutputFolder::wkMissing);
    fs::current_path(here);
    EXPECT_EQ(ReadFile(dir / "plain.txt"), "here");
}
