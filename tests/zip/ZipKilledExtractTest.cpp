// An extraction killed at any point leaves only files that were complete: the files decoded on
// worker threads have no name until their item is done, so SIGKILL leaves none of them behind,
// whole or in part, and nothing else of the workers either.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/SysUtils.h"
#include "support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(REZ_BINARY_DIR) + "/tools/rezireri";

TEST(ZipKilledExtract, LeavesOnlyWholeFiles)
{
    if (!Exists(kTool) || !HaveTool("python3"))
        GTEST_SKIP() << "rezireri not built, or python3 missing";
    // On one CPU every item is written under its name as it is decoded.
    if (UsableCpuCount() < 2)
        GTEST_SKIP() << "one usable CPU: no workers";
    TempDir dir;
    // Plain files that workers decode, deflated and stored, in two folders, of a few writes each.
    WriteFile(
        dir.path() + "/make.py",
        "import random, zipfile\n"
        "with zipfile.ZipFile('k.zip', 'w') as z:\n"
        "    for i in range(40):\n"
        "        r = random.Random(i)\n"
        "        data = bytes(r.choice(b'abcdefgh \\n') for _ in range(20000 + 7000 * (i % 9)))\n"
        "        z.writestr('%s/%d.txt' % ('ab'[i % 2], i), data,\n"
        "                   zipfile.ZIP_DEFLATED if i % 3 else zipfile.ZIP_STORED)\n");
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir.path()) + " && python3 make.py"), 0);
    const std::string archive = dir.path() + "/k.zip";
    // What each file holds, from a run that is not killed.
    const std::string whole = dir.path() + "/whole";
    fs::create_directories(whole);
    ASSERT_EQ(testsupport::Run(Quote(kTool) + " x -q -d " + Quote(whole) + " " + Quote(archive)),
              0);
    std::map<std::string, std::string> items;
    for (const auto& e : fs::recursive_directory_iterator(whole))
        if (e.is_regular_file())
            items[fs::relative(e.path(), whole).string()] = ReadFile(e.path().string());
    ASSERT_EQ(items.size(), 40u);

    std::size_t found = 0;
    // Every third change of the file system up to past the end of the run (some 250 changes):
    // writes of data, namings, stamps. On one thread this sweep finds partial files.
    for (int k = 1; k <= 280; k += 3) {
        SCOPED_TRACE("killed before change " + std::to_string(k));
        const std::string out = dir.path() + "/out" + std::to_string(k);
        fs::create_directories(out);
        testsupport::Run("REZ_EXTRACT_WORKERS=2 REZ_KILL_BEFORE_CHANGE=" + std::to_string(k) + " " +
                         Quote(kTool) + " x -q -d " + Quote(out) + " " + Quote(archive) +
                         " >/dev/null 2>&1");
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            const std::string name = fs::relative(e.path(), out).string();
            if (e.is_directory()) {
                EXPECT_TRUE(name == "a" || name == "b") << name;
                continue;
            }
            ASSERT_TRUE(items.contains(name)) << "stray entry " << name;
            EXPECT_EQ(ReadFile(e.path().string()), items[name]) << name;
            ++found;
        }
    }
    // The kills fell among the items, not all before the first file was named.
    EXPECT_GT(found, 0u);
}

}  // namespace
