// rezireri on split sets made by zip -s: opening a set by its last file or by any of its parts,
// listing, testing and extracting, asking for a missing part on the terminal, and what a missing
// part costs when nobody can be asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kTool = REZIRERI_EXE;
const std::string kHere = std::string(REZ_SOURCE_DIR) + "/tests/tools";

struct Result {
    int status;
    std::string out;
    std::string err;
};

// update.zip split into 64 KiB parts: a 200 KiB incompressible file (parts 1 to 4) and a text.
class RezireriSpanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTool("zip") || !HaveTool("python3"))
            GTEST_SKIP() << "zip and python3 make the split sets";
        ASSERT_EQ(testsupport::Run("cd " + Quote(tmp.path()) +
                                   " && mkdir src && head -c 204800 /dev/urandom > src/big.bin"
                                   " && seq 1 30000 > src/nums.txt"
                                   " && cd src && zip -q -s 64k ../update.zip big.bin nums.txt"),
                  0);
        ASSERT_TRUE(Exists(tmp / "update.z03"));
    }

    // Without a controlling terminal (setsid), stdin closed.
    Result Tool(const std::string& args)
    {
        const std::string out = tmp / "stdout.txt", err = tmp / "stderr.txt";
        Result r;
        r.status = testsupport::Run("cd " + Quote(tmp.path()) + " && setsid -w " + Quote(kTool) +
                                    " " + args + " </dev/null >" + Quote(out) + " 2>" + Quote(err));
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }

    Result OnTerminal(const std::vector<std::string>& promptsAndAnswers, const std::string& args)
    {
        std::string cmd = "cd " + Quote(tmp.path()) + " && python3 " + Quote(kHere + "/pty_run.py");
        for (const auto& s : promptsAndAnswers)
            cmd += " " + Quote(s);
        cmd += " -- " + Quote(kTool) + " " + args;
        Result r;
        r.out = RunOutput(cmd, &r.status);
        return r;
    }

    bool SameAsSource(const std::string& folder)
    {
        return ReadFile(tmp / (folder + "/big.bin")) == ReadFile(tmp / "src/big.bin") &&
               ReadFile(tmp / (folder + "/nums.txt")) == ReadFile(tmp / "src/nums.txt");
    }

    TempDir tmp;
};

}  // namespace

TEST_F(RezireriSpanTest, ASetOpensByItsLastFileOrByAnyPart)
{
    for (const char* name : {"update.zip", "update.z01", "update.z03"}) {
        SCOPED_TRACE(name);
        Result l = Tool(std::string("l ") + name);
        EXPECT_EQ(l.status, 0) << l.err;
        EXPECT_NE(l.out.find("big.bin"), std::string::npos);
        EXPECT_NE(l.out.find("2 items"), std::string::npos) << l.out;

        const std::string out = std::string("out-") + name;
        Result x = Tool("x -q -d " + out + " " + name);
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_TRUE(SameAsSource(out));
    }
    // Testing decodes every item across the parts.
    Result t = Tool("t update.z02");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
}

TEST_F(RezireriSpanTest, APartWithoutItsSetIsAClearError)
{
    fs::rename(tmp / "update.zip", tmp / "elsewhere.zip");
    Result r = Tool("l update.z01");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("update.zip) is missing"), std::string::npos) << r.err;
}

// With nobody to ask for a missing part, the items whose data lie in it fail, each naming the
// part, and the others are tested and extracted: exit 1, as for any item that fails.
TEST_F(RezireriSpanTest, AMissingPartWithoutATerminalCostsOnlyTheItemsInIt)
{
    struct Case {
        const char* part;
        const char* message;
    };
    for (const Case& c : {Case{"update.z03", "big.bin: update.z03: part 3 of the split archive is "
                                             "missing"},
                          Case{"update.z01", "big.bin: update.z01: part 1 of the split archive is "
                                             "missing"}}) {
        SCOPED_TRACE(c.part);
        fs::rename(tmp / c.part, tmp / "moved.part");
        fs::remove_all(tmp / "out");

        Result t = Tool("t update.zip");
        EXPECT_EQ(t.status, 1) << t.err;
        EXPECT_NE(t.err.find(c.message), std::string::npos) << t.err;
        EXPECT_NE(t.out.find("nums.txt  OK"), std::string::npos) << t.out;

        Result x = Tool("x -q -d out update.zip");
        EXPECT_EQ(x.status, 1) << x.err;
        EXPECT_NE(x.err.find(c.message), std::string::npos) << x.err;
        EXPECT_EQ(ReadFile(tmp / "out/nums.txt"), ReadFile(tmp / "src/nums.txt"));
        // Nothing of the item that needed the part is left behind.
        EXPECT_FALSE(Exists(tmp / "out/big.bin"));

        // The listing needs only the central directory.
        Result l = Tool("l update.zip");
        EXPECT_EQ(l.status, 0) << l.err;
        EXPECT_NE(l.out.find("2 items"), std::string::npos) << l.out;

        fs::rename(tmp / "moved.part", tmp / c.part);
    }
}

// The part where the central directory starts cannot be done without: the run stops, naming it.
TEST_F(RezireriSpanTest, AMissingPartOfTheDirectoryEndsWithExit2)
{
    // 1500 items with long names: the directory alone fills more than two 64 KiB parts.
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp.path()) +
                               " && mkdir many && cd many && python3 -c \"[open('%s%04d' % ('n' * "
                               "50, i), 'w').write(str(i)) for i in range(1500)]\" && zip -q -r -s "
                               "64k ../many.zip ."),
              0);
    // The end record (no comment: the last 22 bytes) gives the disk the directory starts on.
    const std::string last = ReadFile(tmp / "many.zip");
    ASSERT_GT(last.size(), 22u);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(last[i]); };
    const std::size_t end = last.size() - 22;
    const unsigned thisDisk = byte(end + 4) | byte(end + 5) << 8;
    const unsigned directoryDisk = byte(end + 6) | byte(end + 7) << 8;
    ASSERT_LT(directoryDisk, thisDisk) << "the directory lies wholly in the last part";
    const unsigned number = directoryDisk + 1;
    const std::string part =
        "many.z" + std::string(number < 10 ? "0" : "") + std::to_string(number);
    fs::remove(tmp / part);

    for (const char* command : {"l", "t", "x -q -d out"}) {
        SCOPED_TRACE(command);
        Result r = Tool(std::string(command) + " many.zip");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(part + ": part " + std::to_string(number) +
                             " of the split archive is missing"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(Exists(tmp / "out"));
}

TEST_F(RezireriSpanTest, AMissingPartIsAskedForOnTheTerminal)
{
    if (!HaveTool("python3"))
        GTEST_SKIP();
    fs::rename(tmp / "update.z02", tmp / "moved.part");
    Result r = OnTerminal({"(update.z02) not found", tmp / "moved.part"}, "x -d out update.zip");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(SameAsSource("out"));

    // Nothing answered: the run stops as the user asked.
    Result stop = OnTerminal({"(update.z02) not found", ""}, "x -d out2 update.zip");
    EXPECT_NE(stop.status, 0) << stop.out;
    EXPECT_NE(stop.out.find("rezireri: big.bin: stopped"), std::string::npos) << stop.out;
    EXPECT_EQ(stop.out.find("update.zip:"), std::string::npos) << stop.out;
    EXPECT_FALSE(Exists(tmp / "out2/big.bin"));
}

TEST_F(RezireriSpanTest, DamagedDataNamesThePartsItWasReadFrom)
{
    std::string part = ReadFile(tmp / "update.z02");
    part.replace(30000, 8, "XXXXXXXX");
    WriteFile(tmp / "update.z02", part);
    Result r = Tool("x -q -d out update.zip");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("big.bin: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[read from "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("update.z02"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(tmp / "out/nums.txt"), ReadFile(tmp / "src/nums.txt"));
}

TEST_F(RezireriSpanTest, AWinZipSetOfZipxAndZxPartsOpensByEitherName)
{
    REZ_NEED_CORPUS();
    // WinZip names the parts of set.zipx set.zx01, ..., not set.z01.
    const std::string from = CorpusPath("sharpcompress/Archives/WinZip26.nocomp.multi");
    fs::copy_file(from + ".zipx", tmp / "set.zipx");
    fs::copy_file(from + ".zx01", tmp / "set.zx01");
    for (const char* name : {"set.zipx", "set.zx01"}) {
        SCOPED_TRACE(name);
        const std::string out = std::string("out-") + name;
        Result r = Tool("x -q -d " + out + " " + name);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(tmp / (out + "/jpg/test.jpg")),
                  ReadFile(CorpusPath("sharpcompress/_expected/Original/jpg/test.jpg")));
    }
}

// A part that is a FIFO or a folder is refused without being opened (a FIFO blocked t for ever),
// named as the part at fault; the items that do not need it are whole.
TEST_F(RezireriSpanTest, APartThatIsNoFileIsNamedAndCostsOnlyItsItems)
{
    fs::rename(tmp / "update.z02", tmp / "z02.saved");
    for (const char* make : {"mkfifo update.z02", "mkdir update.z02"}) {
        SCOPED_TRACE(make);
        ASSERT_EQ(
            testsupport::Run("cd " + Quote(tmp.path()) + " && rm -rf update.z02 out && " + make),
            0);
        for (const char* command : {"t", "x -q -d out"}) {
            const std::string out = tmp / "stdout.txt", err = tmp / "stderr.txt";
            const int status = testsupport::Run(
                "cd " + Quote(tmp.path()) + " && timeout 20 " + Quote(kTool) + " " + command +
                " update.zip </dev/null >" + Quote(out) + " 2>" + Quote(err));
            EXPECT_EQ(status, 1) << command;
            EXPECT_NE(ReadFile(err).find("update.z02 is not a regular file"), std::string::npos)
                << ReadFile(err);
            EXPECT_NE(ReadFile(out).find(std::string(command) == "t" ? "nums.txt  OK" : ""),
                      std::string::npos);
        }
        EXPECT_EQ(ReadFile(tmp / "out/nums.txt"), ReadFile(tmp / "src/nums.txt"));
    }
}
