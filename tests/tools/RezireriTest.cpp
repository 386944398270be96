// Runs the rezireri program on archives made during the test (python3's zipfile for exact names
// and stamps, the zip command for encrypted items) and checks its output, files and exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../zip/ZipBuilder.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

const std::string kTool = REZIRERI_EXE;
const std::string kHere = std::string(REZ_SOURCE_DIR) + "/tests/tools";

struct Entry {
    std::string method;  // "stored" or "deflated"
    std::string name;    // as stored; a trailing "/" makes a folder item
    std::string data;
    // Traditional encryption: the password, and wrong ones that must pass ("+lucky") or fail
    // ("-wrong") the header's check byte.
    std::string password = "";
    std::string wrong = "";
};

struct Result {
    int status;
    std::string out;
    std::string err;
};

std::uint32_t Crc32(const std::string& data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string Hex8(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

class RezireriTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTool("python3"))
            GTEST_SKIP() << "python3 is needed to build the fixtures";
    }

    std::string MakeZip(const std::string& name, const std::vector<Entry>& entries)
    {
        const std::string zip = tmp / name;
        std::string manifest;
        for (size_t i = 0; i < entries.size(); ++i) {
            std::string src = "-";
            if (!entries[i].name.empty() && entries[i].name.back() != '/') {
                src = tmp / ("src-" + name + "-" + std::to_string(i));
                WriteFile(src, entries[i].data);
            }
            manifest += entries[i].method + "\t" + entries[i].name + "\t" + src;
            if (!entries[i].password.empty())
                manifest += "\t" + entries[i].password + "\t" + entries[i].wrong;
            manifest += "\n";
        }
        WriteFile(tmp / (name + ".manifest"), manifest);
        EXPECT_EQ(testsupport::Run("python3 " + Quote(kHere + "/mkzip.py") + " " + Quote(zip) +
                                   " " + Quote(tmp / (name + ".manifest"))),
                  0);
        return zip;
    }

    // Runs the tool in `cwd` without a controlling terminal, so that nobody can answer its
    // questions (setsid), with stdin closed to input.
    // `shell` runs first in the same shell (limits, signal dispositions).
    Result Tool(const std::string& args, const std::string& cwd = "", const std::string& env = "",
                const std::string& shell = "")
    {
        const std::string out = tmp / "stdout.txt", err = tmp / "stderr.txt";
        const std::string cmd = "cd " + Quote(cwd.empty() ? tmp.path() : cwd) + " && " +
                                (shell.empty() ? "" : shell + " && ") + "env " + env +
                                " setsid -w " + Quote(kTool) + " " + args + " </dev/null >" +
                                Quote(out) + " 2>" + Quote(err);
        Result r;
        r.status = testsupport::Run(cmd);
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }

    // Runs the tool on a pseudo-terminal and answers its prompts in order.
    Result OnTerminal(const std::vector<std::string>& promptsAndAnswers, const std::string& args,
                      const std::string& cwd)
    {
        std::string cmd = "cd " + Quote(cwd) + " && python3 " + Quote(kHere + "/pty_run.py");
        for (const auto& s : promptsAndAnswers)
            cmd += " " + Quote(s);
        cmd += " -- " + Quote(kTool) + " " + args;
        Result r;
        r.out = RunOutput(cmd, &r.status);
        return r;
    }

    TempDir tmp;
};

const std::string kAlpha = "alpha contents\n";
const std::string kBeta = PseudoText(50000, 7);

std::vector<Entry> Sample()
{
    return {
        {"stored", "a.txt", kAlpha},
        {"deflated", "docs/", ""},
        {"deflated", "docs/b.txt", kBeta},
        {"stored", "docs/sub/c.dat", "c"},
    };
}

TEST_F(RezireriTest, ListShowsSizesMethodCrcStampAndName)
{
    const std::string zip = MakeZip("s.zip", Sample());
    Result r = Tool("l " + Quote(zip));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The archive first, then one row per item: length, packed size, method (as wide as its
    // longest name, two spaces clear of the CRC-32), CRC-32, date, time, name.
    EXPECT_EQ(r.out.rfind("Archive:  " + zip + "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Method   CRC-32    Date"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("        15         15  Stored   " + Hex8(Crc32(kAlpha)) +
                         "  2021-03-04 05:06  a.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("     50000 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Deflate  " + Hex8(Crc32(kBeta)) + "  2021-03-04 05:06  docs/b.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  docs/sub/c.dat\n"), std::string::npos);
    EXPECT_NE(r.out.find("4 items"), std::string::npos);
    // Every heading starts where its column does.
    const auto expectAligned = [](const std::string& out, const std::string& row,
                                  const std::vector<std::pair<std::string, std::string>>& columns) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_GE(lines.size(), 2u) << out;
        const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(row) != std::string::npos;
        });
        ASSERT_NE(at, lines.end()) << out;
        for (const auto& [heading, value] : columns)
            EXPECT_EQ(lines[1].find(heading), at->find(value)) << heading << "\n" << out;
    };
    expectAligned(r.out, "a.txt",
                  {{"Method", "Stored"},
                   {"CRC-32", Hex8(Crc32(kAlpha))},
                   {"Date", "2021-03-04"},
                   {"Time", "05:06"},
                   {"Name", "a.txt"}});

    // Masks narrow the listing; -v adds the attributes and the encryption flag.
    r = Tool("l -v " + Quote(zip) + " 'docs/*' -x '*.dat'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("-rw-r--r--  no   docs/b.txt"), std::string::npos) << r.out;
    expectAligned(r.out, "docs/b.txt",
                  {{"CRC-32", Hex8(Crc32(kBeta))},
                   {"Date", "2021-03-04"},
                   {"Attrs", "81a4"},
                   {"Mode", "-rw-r--r--"},
                   {"Enc", "no   docs"},
                   {"Name", "docs/b.txt"}});
    EXPECT_EQ(r.out.find("a.txt"), std::string::npos);
    EXPECT_EQ(r.out.find("c.dat"), std::string::npos);
}

TEST_F(RezireriTest, ControlCharactersInNamesAreEscapedOnOutput)
{
    // A crafted name must not reach the terminal as an escape sequence (here: clear screen).
    const std::string zip = MakeZip("esc.zip", {{"stored", "a\x1b[2Jb.txt", "x"},
                                                {"stored",
                                                 "c\xc2\x9b"
                                                 "2Jd.txt",
                                                 "y"},
                                                {"stored", "e\xe2\x80\xaetxt.exe", "z"}});
    for (const char* cmd : {"l ", "t ", "x -o "}) {
        Result r = Tool(cmd + Quote(zip));
        EXPECT_EQ(r.status, 0) << cmd << r.err;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << cmd;
        EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << cmd;
        EXPECT_NE(r.out.find("a\\x1b[2Jb.txt"), std::string::npos) << cmd << r.out;
        EXPECT_NE(r.out.find("c\\u009b2Jd.txt"), std::string::npos) << cmd << r.out;
        // A right-to-left override would show "exe.txt" backwards as a harmless text file.
        EXPECT_EQ(r.out.find("\xe2\x80\xae"), std::string::npos) << cmd;
        EXPECT_NE(r.out.find("e\\u202etxt.exe"), std::string::npos) << cmd << r.out;
    }
}

TEST_F(RezireriTest, TestReportsEachFailingItemAndASummary)
{
    const std::string good = MakeZip("good.zip", Sample());
    Result r = Tool("t " + Quote(good));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("No errors detected"), std::string::npos) << r.out;

    // Flip one byte inside the stored data of the second file item: its CRC-32 no longer
    // matches, and the items around it stay sound.
    const std::string payload(4000, 'p');
    const std::string bad = MakeZip("bad.zip", {{"stored", "first.txt", kAlpha},
                                                {"stored", "broken.bin", payload},
                                                {"deflated", "last.txt", kBeta}});
    std::string bytes = ReadFile(bad);
    const size_t at = bytes.find(payload);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] = 'q';
    WriteFile(bad, bytes);

    // The user's message gives both CRC-32 values; the engine's wording only comes with -v.
    std::string damaged = payload;
    damaged[100] = 'q';
    const std::string crcLine = "rezireri: broken.bin: CRC-32 mismatch: computed " +
                                Hex8(Crc32(damaged)) + ", stored " + Hex8(Crc32(payload));
    r = Tool("t " + Quote(bad));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(crcLine + " (the data is damaged)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ecRezireri"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("first.txt"), std::string::npos);
    EXPECT_EQ(r.err.find("last.txt"), std::string::npos);
    EXPECT_NE(r.err.find("1 of 3 items failed"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("last.txt  OK"), std::string::npos) << r.out;
    r = Tool("t -v " + Quote(bad));
    EXPECT_NE(
        r.err.find(crcLine + " (the data is damaged) [Failed CRC Check (ecRezireri, code 19)]"),
        std::string::npos)
        << r.err;

    // Extraction goes on past the damaged item and says which one it was.
    const std::string dest = tmp / "out";
    r = Tool("x -q -d " + Quote(dest) + " " + Quote(bad));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(crcLine), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dest + "/first.txt"), kAlpha);
    EXPECT_EQ(ReadFile(dest + "/last.txt"), kBeta);
}

TEST_F(RezireriTest, CorruptDeflateDataFailsTheItemAndLeavesNoPartialFile)
{
    const std::string zip =
        MakeZip("z.zip", {{"deflated", "big.txt", kBeta}, {"stored", "ok.txt", kAlpha}});
    // Overwrite the middle of the deflate stream with bytes that are not a valid continuation.
    std::string bytes = ReadFile(zip);
    const size_t start = bytes.find("big.txt") + 7;
    for (size_t i = start + 200; i < start + 600; ++i)
        bytes[i] = static_cast<char>(0xFF);
    WriteFile(zip, bytes);

    const std::string dest = tmp / "out";
    Result r = Tool("x -d " + Quote(dest) + " " + Quote(zip));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rezireri: big.txt: the compressed data is damaged\n");
    EXPECT_FALSE(Exists(dest + "/big.txt"));
    EXPECT_EQ(ReadFile(dest + "/ok.txt"), kAlpha);
}

// A legacy item whose data break the method's rules says so like any other damaged item.
TEST_F(RezireriTest, DamagedReducedDataIsSaidToBeDamaged)
{
    ziptest::Archive z;
    // Reduce, factor 1: the first follower set claims 63 followers, more than any set holds.
    ziptest::Entry e = ziptest::E("r.txt", "\x3f" + std::string(40, '\0'));
    e.method = 2;
    e.decoded = "anything";
    z.entries.push_back(e);
    const std::string zip = tmp / "reduced.zip";
    WriteFile(zip, z.Build());
    Result r = Tool("t " + Quote(zip));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("rezireri: r.txt: the compressed data is damaged\n"), std::string::npos)
        << r.err;
}

// A ZIP item that decodes to another size than it declares shares its error code with a gzip
// member's bad trailer; the message must name the item's sizes, not a gzip trailer.
TEST_F(RezireriTest, AZipItemOfTheWrongSizeSaysWhichSizes)
{
    ziptest::Archive z;
    // Deflate: one final stored block of 3 bytes, where the record declares 6.
    ziptest::Entry e = ziptest::E("s.txt", std::string("\x01\x03\x00\xfc\xff", 5) + "abc");
    e.method = 8;
    e.decoded = "abcdef";
    z.entries.push_back(e);
    const std::string zip = tmp / "size.zip";
    WriteFile(zip, z.Build());
    for (const char* command : {"t ", "x -d out "}) {
        SCOPED_TRACE(command);
        const Result r = Tool(command + Quote(zip));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("rezireri: s.txt: the item's data does not match its size (6 bytes "
                             "declared, 3 decoded)\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(Exists(tmp / "out/s.txt"));
}

TEST_F(RezireriTest, ExtractRestoresPathsOrJunksThem)
{
    const std::string zip = MakeZip("s.zip", Sample());

    const std::string keep = tmp / "keep";
    Result r = Tool("x -d " + Quote(keep) + " " + Quote(zip));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(keep + "/a.txt"), kAlpha);
    EXPECT_EQ(ReadFile(keep + "/docs/b.txt"), kBeta);
    EXPECT_EQ(ReadFile(keep + "/docs/sub/c.dat"), "c");
    EXPECT_NE(r.out.find(" extracting: docs/b.txt"), std::string::npos) << r.out;

    const std::string flat = tmp / "flat";
    r = Tool("x -j -d " + Quote(flat) + " " + Quote(zip));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(flat + "/a.txt"), kAlpha);
    EXPECT_EQ(ReadFile(flat + "/b.txt"), kBeta);
    EXPECT_EQ(ReadFile(flat + "/c.dat"), "c");
    EXPECT_FALSE(Exists(flat + "/docs"));

    // Without -d the current folder is the destination.
    r = Tool("x -q " + Quote(zip), tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(tmp / "docs/sub/c.dat"), "c");
}

TEST_F(RezireriTest, MasksAndExclusionsSelectItems)
{
    const std::string zip = MakeZip("s.zip", Sample());
    struct Case {
        std::string selection;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"'*.txt'", {"a.txt", "docs/b.txt"}, {"docs/sub/c.dat"}},
        {"'*.txt' -x 'docs/*'", {"a.txt"}, {"docs/b.txt", "docs/sub/c.dat"}},
        {"-x '*.TXT'", {"a.txt", "docs/b.txt", "docs/sub/c.dat"}, {}},
        {"-C -x '*.TXT'", {"docs/sub/c.dat"}, {"a.txt", "docs/b.txt"}},
        {"a.txt 'docs/sub/*'", {"a.txt", "docs/sub/c.dat"}, {"docs/b.txt"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string dest = tmp / ("m" + std::to_string(n++));
        Result r = Tool("x -q -d " + Quote(dest) + " " + Quote(zip) + " " + c.selection);
        EXPECT_EQ(r.status, 0) << c.selection << ": " << r.err;
        for (const auto& f : c.present)
            EXPECT_TRUE(Exists(dest + "/" + f)) << c.selection << " should extract " << f;
        for (const auto& f : c.absent)
            EXPECT_FALSE(Exists(dest + "/" + f)) << c.selection << " should leave " << f;
    }
}

TEST_F(RezireriTest, OverwriteChoices)
{
    const std::string zip =
        MakeZip("s.zip", {{"stored", "docs/a.txt", kAlpha}, {"stored", "new.txt", "n"}});
    struct Case {
        std::string flag;
        bool replaced;
    } cases[] = {{"-o", true}, {"-n", false}, {"", false /* nobody to ask: keep the file */}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string dest = tmp / ("o" + std::to_string(n++));
        WriteFile(dest + "/docs/a.txt", "old");
        Result r = Tool("x " + c.flag + " -d " + Quote(dest) + " " + Quote(zip));
        EXPECT_EQ(r.status, 0) << c.flag << ": " << r.err;
        EXPECT_EQ(ReadFile(dest + "/docs/a.txt"), c.replaced ? kAlpha : "old") << c.flag;
        // One line per item, under the item's stored name.
        EXPECT_EQ(r.out, (c.replaced ? " extracting: docs/a.txt\n"
                                     : "   skipping: docs/a.txt (exists)\n") +
                             std::string(" extracting: new.txt\n"))
            << c.flag;
    }
}

TEST_F(RezireriTest, OverwriteQuestionOnATerminal)
{
    if (!HaveTool("python3"))
        GTEST_SKIP();
    const std::string zip = MakeZip(
        "s.zip",
        {{"stored", "a.txt", kAlpha}, {"stored", "b.txt", kAlpha}, {"stored", "c.txt", kAlpha}});
    const std::string dest = tmp / "out";
    WriteFile(dest + "/a.txt", "old a");
    WriteFile(dest + "/b.txt", "old b");
    WriteFile(dest + "/c.txt", "old c");
    Result r = OnTerminal({"replace", "n", "replace", "r", "new name:", "b2.txt", "replace", "y"},
                          "x " + Quote(zip), dest);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dest + "/a.txt"), "old a");
    EXPECT_EQ(ReadFile(dest + "/b.txt"), "old b");
    EXPECT_EQ(ReadFile(dest + "/b2.txt"), kAlpha);
    EXPECT_EQ(ReadFile(dest + "/c.txt"), kAlpha);
}

TEST_F(RezireriTest, ExitStatusWhenTheArchiveCannotBeOpened)
{
    WriteFile(tmp / "text.zip", "this is not an archive\n");
    WriteFile(tmp / "empty.zip", "");
    MakeZip("s.zip", Sample());
    struct Case {
        std::string args, message;
    } cases[] = {
        {"l missing.zip", "rezireri: missing.zip: no such file\n"},
        {"x text.zip", "text.zip: not an archive of a kind that rezireri reads\n"},
        {"t empty.zip", "empty.zip: empty or unreadable file, not an archive\n"},
        {"l .", "rezireri: .: is a folder, not an archive\n"},
        {"l -v missing.zip", "missing.zip: no such file [File not found (ecRezireri, code 21)]"},
        {"x", "no archive given\nUsage: "},
        {"q text.zip", "unknown command"},
        {"x -o -n text.zip", "exclude each other"},
        {"x s.zip -x", "-x needs at least one mask"},
        // The destination cannot be made: nothing can be extracted.
        {"x -d text.zip/sub s.zip", "text.zip/sub: "},
    };
    for (const auto& c : cases) {
        Result r = Tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
}

TEST_F(RezireriTest, ABareCommandPrintsTheUsageAndPointsAtHelp)
{
    for (const char* args : {"", "q text.zip"}) {
        Result r = Tool(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_NE(r.err.find("Usage: rezireri l"), std::string::npos) << args << r.err;
        EXPECT_NE(r.err.find("Try 'rezireri --help' for more.\n"), std::string::npos) << args;
        // The synopsis, not the whole help.
        EXPECT_EQ(r.err.find("Options:"), std::string::npos) << args << r.err;
    }
    EXPECT_EQ(Tool("").err.find("rezireri: "), std::string::npos);
}

TEST_F(RezireriTest, AMaskThatMatchesNothingIsReported)
{
    const std::string zip = MakeZip("s.zip", Sample());
    Result r = Tool("x -q -d out " + Quote(zip) + " a.txt nosuch.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nosuch.txt: not found in"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(tmp / "out/a.txt"), kAlpha);
}

TEST_F(RezireriTest, HelpAndVersion)
{
    Result r = Tool("--help");
    EXPECT_EQ(r.status, 0);
    // The help warns that -P shows the password to other users and names the safer way.
    EXPECT_NE(r.out.find("process"), std::string::npos);
    EXPECT_NE(r.out.find("REZIRERI_PASSWORD"), std::string::npos);
    r = Tool("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("rezireri ", 0), 0u) << r.out;
}

class RezireriPasswordTest : public RezireriTest {
protected:
    void SetUp() override
    {
        RezireriTest::SetUp();
        if (IsSkipped())
            return;
        // The same archive every run: "wrong" and "nope" fail the check byte, "lucky" passes
        // it and then decodes to garbage.
        zip = MakeZip("enc.zip", {{"deflated", "secret.txt", kBeta, "hunter2", kWrong},
                                  {"stored", "plain.txt", kAlpha}});
    }
    static constexpr const char* kWrong = "-wrong,-nope,+lucky";
    std::string zip;
};

TEST_F(RezireriPasswordTest, PasswordFromOptionOrEnvironment)
{
    const std::string a = tmp / "a", b = tmp / "b";
    Result r = Tool("x -P hunter2 -d " + Quote(a) + " " + Quote(zip));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(a + "/secret.txt"), kBeta);

    r = Tool("x -d " + Quote(b) + " " + Quote(zip), "", "REZIRERI_PASSWORD=hunter2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(b + "/secret.txt"), kBeta);

    r = Tool("t " + Quote(zip), "", "REZIRERI_PASSWORD=hunter2");
    EXPECT_EQ(r.status, 0) << r.err;

    r = Tool("l -v " + Quote(zip));
    EXPECT_NE(r.out.find("yes  secret.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no   plain.txt"), std::string::npos) << r.out;
}

TEST_F(RezireriPasswordTest, WrongOrMissingPasswordFailsOnlyThatItem)
{
    struct Case {
        std::string how;
        std::string env;
        std::string message;
    } cases[] = {
        {"-P wrong", "", "rezireri: secret.txt: wrong password\n"},
        // Nobody gave one and nobody can be asked: that is what the user needs to hear.
        {"", "",
         "rezireri: secret.txt: encrypted, and no password was given (use -P or "
         "REZIRERI_PASSWORD; there is no terminal to ask on)\n"},
        {"", "REZIRERI_PASSWORD=wrong", "rezireri: secret.txt: wrong password\n"},
        {"-v -P wrong", "",
         "secret.txt: wrong password [Cannot extract file - invalid password (ecRezireri, code "
         "4)]"},
        // Past the check byte nothing tells a wrong password from damaged data.
        {"-P lucky", "", "rezireri: secret.txt: wrong password, or damaged data\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string dest = tmp / ("w" + std::to_string(n++));
        Result r = Tool("x " + c.how + " -d " + Quote(dest) + " " + Quote(zip), "", c.env);
        EXPECT_EQ(r.status, 1) << c.how << c.env;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.how << c.env << ": " << r.err;
        EXPECT_FALSE(Exists(dest + "/secret.txt"));
        EXPECT_EQ(ReadFile(dest + "/plain.txt"), kAlpha);
    }
    Result r = Tool("t -P wrong " + Quote(zip));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("secret.txt: wrong password"), std::string::npos) << r.err;
}

// A stored item fails its CRC-32 where a deflated one fails to decode: the same words.
TEST_F(RezireriPasswordTest, APasswordThatPassesTheCheckByteIsWrongOrDamaged)
{
    const std::string stored =
        MakeZip("stored.zip", {{"stored", "secret.txt", kBeta, "hunter2", kWrong}});
    for (const std::string& mode : {std::string("t"), "x -d " + Quote(tmp / "s")}) {
        Result r = Tool(mode + " -P lucky " + Quote(stored));
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_NE(r.err.find("secret.txt: wrong password, or damaged data"), std::string::npos)
            << mode << ": " << r.err;
    }
    Result r = Tool("t -P hunter2 " + Quote(stored));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RezireriPasswordTest, AsksForThePasswordOnTheTerminalWithoutEcho)
{
    const std::string dest = tmp / "out";
    Result r = OnTerminal({"secret.txt password:", "hunter2"},
                          "x -d " + Quote(dest) + " " + Quote(zip), tmp.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dest + "/secret.txt"), kBeta);
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << "the password was echoed: " << r.out;
    // stderr is the terminal here, so the progress bar was drawn.
    EXPECT_NE(r.out.find("100% [####################]"), std::string::npos) << r.out;
}

TEST_F(RezireriPasswordTest, AWrongPasswordAtThePromptIsSaidSoAndAskedAgain)
{
    const std::string dest = tmp / "out";
    Result r = OnTerminal({"secret.txt password:", "nope", "secret.txt password:", "hunter2"},
                          "x -d " + Quote(dest) + " " + Quote(zip), tmp.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dest + "/secret.txt"), kBeta);
    const size_t wrong = r.out.find("secret.txt: wrong password");
    ASSERT_NE(wrong, std::string::npos) << r.out;
    // pty_run shows each prompt it answered as <answered>: the second one came after.
    EXPECT_NE(r.out.find("<answered>", wrong), std::string::npos) << r.out;
}

TEST_F(RezireriTest, NamesThatLeaveTheDestinationAreRefused)
{
    const std::string zip = MakeZip("evil.zip", {{"stored", "../evil.txt", "x"},
                                                 {"stored", "sub/../../evil2.txt", "x"},
                                                 {"stored", "fine.txt", "y"}});
    const std::string dest = tmp / "deep/out";
    Result r = Tool("x -d " + Quote(dest) + " " + Quote(zip));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("../evil.txt: skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sub/../../evil2.txt: skipped"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(tmp / "deep/evil.txt"));
    EXPECT_FALSE(Exists(tmp / "evil2.txt"));
    EXPECT_EQ(ReadFile(dest + "/fine.txt"), "y");

    // Junking paths keeps only the last component, which is harmless.
    r = Tool("x -j -d " + Quote(dest) + " " + Quote(zip) + " '*evil*'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dest + "/evil.txt"), "x");
}

}  // namespace

TEST_F(RezireriTest, TheExtendedTimestampIsListedAndRestoredInAnyTimeZone)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip writes the extended timestamp";
    // Made at UTC+8: the DOS stamp says 11:04, the extended timestamp 03:04 UTC.
    WriteFile(tmp / "src/t.txt", "hi\n");
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp / "src") +
                               " && touch -d '2020-01-02 03:04:05 UTC' t.txt && TZ=Asia/Shanghai "
                               "zip -q ../tz.zip t.txt"),
              0);
    Result r = Tool("l tz.zip", "", "TZ=UTC");
    EXPECT_NE(r.out.find("2020-01-02 03:04  t.txt"), std::string::npos) << r.out;
    r = Tool("l tz.zip", "", "TZ=America/New_York");
    EXPECT_NE(r.out.find("2020-01-01 22:04  t.txt"), std::string::npos) << r.out;
    r = Tool("x -q -d out tz.zip", "", "TZ=America/New_York");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::last_write_time(tmp / "out/t.txt"),
              std::filesystem::last_write_time(tmp / "src/t.txt"));
}

TEST_F(RezireriTest, TheBarWeighsItemsByTheirSizeAndRunsFrom0To100)
{
    if (!HaveTool("python3"))
        GTEST_SKIP();
    // The big item in the middle holds nearly all the bytes: after the small first one the bar
    // must still be near 0 %, and it reaches 100 % only at the end.
    const std::string zip = MakeZip("w.zip", {{"stored", "first.txt", "x"},
                                              {"deflated", "big.txt", PseudoText(3000000, 3)},
                                              {"stored", "last.txt", "y"}});
    Result r = OnTerminal({}, "t " + Quote(zip), tmp.path());
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::pair<int, std::string>> seen;  // percentage, item
    for (size_t at = r.out.find("% ["); at != std::string::npos; at = r.out.find("% [", at + 1)) {
        const size_t start = r.out.rfind('\r', at);
        ASSERT_NE(start, std::string::npos);
        const size_t close = r.out.find("] ", at);
        const size_t end = r.out.find('\033', close);
        seen.emplace_back(std::stoi(r.out.substr(start + 1, at - start - 1)),
                          r.out.substr(close + 2, end - close - 2));
    }
    ASSERT_GE(seen.size(), 3u) << r.out;
    EXPECT_EQ(seen.front().first, 0);
    EXPECT_EQ(seen.back().first, 100);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].first, seen[i - 1].first) << r.out;
    // Loading the archive draws nothing: the first bar names the first item.
    EXPECT_NE(seen.front().second.find("first.txt"), std::string::npos) << r.out;
    const auto big = std::find_if(seen.begin(), seen.end(), [](const auto& s) {
        return s.second.find("big.txt") != std::string::npos;
    });
    ASSERT_NE(big, seen.end()) << r.out;
    EXPECT_EQ(big->first, 0) << r.out;
}

// Items that cannot be written where their names say each fail alone, named, with the reason;
// the items after them are extracted, nothing is left behind for them, and the status is 1.
TEST_F(RezireriTest, ItemsThatCannotBeWrittenFailAloneWithTheirReason)
{
    std::string deep;
    for (int i = 0; i < 2100; ++i)
        deep += "d/";
    ziptest::Archive z;
    for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
             {"clash", "a file"},
             {"clash/inner.txt", "never"},
             {"keep/" + deep + "x.txt", "never"},
             {"link", "../elsewhere"},  // a link out of the destination is refused
             {"link/file", "a file"},
             {std::string("nul\0.txt", 8), "never"},
             {"//../x", "never"},
             {"a/..", "never"},
             {"in\x1b[7m" + std::string(300, 'w') + ".txt", "never"},
             {"after.txt", "done"}}) {
        ziptest::Entry e = ziptest::E(name, data);
        if (name == "link") {
            e.madeBy = 0x031E;
            e.external = 0120777u << 16;
        }
        z.entries.push_back(e);
    }
    const std::string zip = tmp / "hostile.zip";
    WriteFile(zip, z.Build());
    const std::string dest = tmp / "out";
    Result r = Tool("x -d " + Quote(dest) + " " + Quote(zip));
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string notDir = dest + "/clash: Not a directory";
    for (const std::string& line : std::vector<std::string>{
             "rezireri: clash/inner.txt: " + notDir,
             "rezireri: keep/" + deep.substr(0, 40),
             "rezireri: link: refused: a symbolic link to ../elsewhere, which leads outside "
             "the destination folder",
             "rezireri: nul\\x00.txt: skipped: the name holds a zero byte",
             "rezireri: //../x: skipped: the name leads outside the destination folder",
             "rezireri: a/..: skipped: the name names no file",
             "rezireri: in\\x1b[7mwww",
         })
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(": File name too long"), std::string::npos) << r.err;
    // The crafted name reaches the terminal escaped, in the tool's words and in the engine's.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("clash/inner.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" extracting: after.txt"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dest + "/after.txt"), "done");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dest))
        left.push_back(std::filesystem::relative(e.path(), dest).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"after.txt", "clash", "link", "link/file"}));
    EXPECT_EQ(ReadFile(dest + "/link/file"), "a file");

    // With paths junked only the names without a last component are refused.
    r = Tool("x -j -o -d " + Quote(dest) + " " + Quote(zip) + " '*..' '*/x'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("rezireri: a/..: skipped: the name names no file"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(dest + "/x"), "never");
}

TEST_F(RezireriTest, AnItemBehindALinkOutOfTheDestinationIsRefusedAndNamed)
{
    const std::string zip =
        MakeZip("l.zip", {{"stored", "sub/f.txt", "x"}, {"stored", "g.txt", "y"}});
    const std::string dest = tmp / "out";
    std::filesystem::create_directories(dest);
    std::filesystem::create_directories(tmp / "elsewhere");
    std::filesystem::create_directory_symlink(tmp / "elsewhere", dest + "/sub");
    Result r = Tool("x -d " + Quote(dest) + " " + Quote(zip));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("rezireri: sub/f.txt: skipped: a symbolic link on its path leads "
                         "outside the destination folder"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "elsewhere"));
    EXPECT_EQ(ReadFile(dest + "/g.txt"), "y");
}

// A write that the system refuses (here a file size limit, as a full disk would) names the
// system's reason; the partial file goes, the next item is extracted.
TEST_F(RezireriTest, AFailedWriteGivesTheSystemsReason)
{
    const std::string zip = MakeZip(
        "big.zip", {{"stored", "big.bin", PseudoText(400000, 3)}, {"stored", "s.txt", "s"}});
    const std::string dest = tmp / "out";
    // 100 blocks are 50 or 100 KiB, as the shell counts them; SIGXFSZ ignored turns the limit
    // into a failed write.
    Result r =
        Tool("x -d " + Quote(dest) + " " + Quote(zip), "", "", "ulimit -f 100 && trap '' XFSZ");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("rezireri: big.bin: cannot write the file: File too large"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(Exists(dest + "/big.bin"));
    EXPECT_EQ(ReadFile(dest + "/s.txt"), "s");
}

// SIGINT, SIGTERM and SIGHUP stop a run the same way, each with its own status (128 plus the
// signal's number), here while a question waits on the terminal.
TEST_F(RezireriTest, ASignalStopsTheRunWithItsOwnStatus)
{
    const std::string zip =
        MakeZip("s.zip", {{"stored", "a.txt", kAlpha}, {"stored", "b.txt", kAlpha}});
    for (const auto& [signal, status] : std::vector<std::pair<std::string, int>>{
             {"SIGINT", 130}, {"SIGTERM", 143}, {"SIGHUP", 129}}) {
        SCOPED_TRACE(signal);
        const std::string dest = tmp / ("out-" + signal);
        WriteFile(dest + "/a.txt", "old a");
        Result r = OnTerminal({"replace", "!" + signal}, "x " + Quote(zip), dest);
        EXPECT_EQ(r.status, status) << r.out;
        EXPECT_NE(r.out.find("rezireri: interrupted"), std::string::npos) << r.out;
        EXPECT_EQ(ReadFile(dest + "/a.txt"), "old a");
        EXPECT_FALSE(Exists(dest + "/b.txt"));
    }
}

// Names stored without the UTF-8 mark are read in the charset that -O names, whatever the
// locale guesses: a CP932 (Japanese) and a CP866 (Russian) name. A charset that iconv does not
// know is refused.
TEST_F(RezireriTest, OChoosesTheCharsetOfUnmarkedNames)
{
    const struct {
        const char* zip;
        std::string stored;
        const char* charset;
        const char* shown;
    } rows[] = {
        {"ja.zip", "\x93\xfa\x96\x7b\x8c\xea.txt", "CP932", "日本語.txt"},
        {"ru.zip", "\x8f\xe0\xa8\xa2\xa5\xe2.txt", "CP866", "Привет.txt"},
    };
    const std::string english = "LANG=en_US.UTF-8 LC_ALL= LC_CTYPE=";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.charset);
        ziptest::Archive z;
        z.entries.push_back(ziptest::E(row.stored, row.charset));
        WriteFile(tmp / row.zip, z.Build());
        EXPECT_NE(Tool(std::string("l -1 ") + row.zip, "", english).out,
                  std::string(row.shown) + "\n");
        const Result l = Tool(std::string("l -1 -O ") + row.charset + " " + row.zip, "", english);
        EXPECT_EQ(l.status, 0) << l.err;
        EXPECT_EQ(l.out, std::string(row.shown) + "\n");
        const std::string out = tmp / (std::string("out-") + row.charset);
        const Result x = Tool(
            "x -O " + std::string(row.charset) + " -d " + Quote(out) + " " + row.zip, "", english);
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(ReadFile(out + "/" + row.shown), row.charset);
    }
    const Result unknown = Tool("l -O NO-SUCH-CHARSET ja.zip");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("NO-SUCH-CHARSET: a charset that iconv does not know"),
              std::string::npos)
        << unknown.err;
}
