// Stored names that try to leave the base folder, and symbolic links waiting at output names:
// nothing is ever written outside the base folder or through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archive/AbUnzper.h"
#include "support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Every entry under root (links not followed), with the content of regular files and the
// target of links.
std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            all[rel] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            all[rel] = ReadFile(it->path().string());
        else
            all[rel] = "dir";
    }
    return all;
}

}  // namespace

TEST(ZipHostileNames, NothingLeavesTheBaseFolder)
{
    if (!HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    TempDir dir;
    WriteFile(dir / "make.py", R"(import zipfile
names = ['../x1', '..\\x2', '/abs3', 'C:\\x4', '//srv/share/x5', 'a/../../x6', 'dir/link7',
         'link8']
with zipfile.ZipFile('hostile.zip', 'w') as z:
    for n in names:
        z.writestr(zipfile.ZipInfo(n), 'payload ' + n)
)");
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir.path()) + " && python3 make.py"), 0);

    struct Mode {
        const char* what;
        TAbExtractOptions options;
    };
    const Mode modes[] = {
        {"last component", {eoCreateDirs}},
        {"whole path", {eoCreateDirs, eoRestorePath}},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        TempDir root;
        const std::string base = root / "base";
        const std::string outside = root / "outside";
        fs::create_directories(base + "/dir");
        fs::create_directories(outside);
        WriteFile(outside + "/target", "keep me");
        // Links waiting where the two link items will be written, in either mode.
        fs::create_symlink(outside + "/target", base + "/link7");
        fs::create_symlink(outside + "/target", base + "/dir/link7");
        fs::create_symlink(outside + "/target", base + "/link8");

        TAbUnZipper unzipper;
        unzipper.SetExtractOptions(m.options);
        unzipper.SetFileName(dir / "hostile.zip");
        unzipper.SetBaseDirectory(base);
        unzipper.ExtractFiles("*.*");

        // Outside the base folder nothing changed.
        const auto all = Snapshot(root.path());
        for (const auto& [name, content] : all) {
            EXPECT_TRUE(name == "base" || name.rfind("base/", 0) == 0 || name == "outside" ||
                        name == "outside/target")
                << name;
        }
        EXPECT_EQ(ReadFile(outside + "/target"), "keep me");
        // The links were replaced by the extracted files.
        EXPECT_EQ(all.at("base/link8"), "payload link8");
        const std::string link7 =
            m.options.Contains(eoRestorePath) ? "base/dir/link7" : "base/link7";
        EXPECT_EQ(all.at(link7), "payload dir/link7");
    }
}
