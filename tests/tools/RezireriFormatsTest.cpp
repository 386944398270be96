// rezireri on tar, gzip and compressed tar files made by GNU tar and gzip (and a few built by
// hand): listing, testing and extracting, with the tar items of a compressed tar shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "formats/TarFixture.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

const std::string kTool = REZIRERI_EXE;

struct Result {
    int status;
    std::string out;
    std::string err;
};

class RezireriFormats : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTool("tar") || !HaveTool("gzip"))
            GTEST_SKIP() << "needs GNU tar and gzip";
        std::filesystem::create_directories(tmp / "src/docs");
        WriteFile(tmp / "src/docs/readme.txt", "read me\n");
        WriteFile(tmp / "src/data.bin", PseudoText(70000, 3));
    }

    // Runs the tool on args; with input, standard input is that file through a pipe.
    Result Tool(const std::string& args, const std::string& input = "")
    {
        const std::string out = tmp / "stdout.txt", err = tmp / "stderr.txt";
        Result r;
        r.status =
            testsupport::Run("cd " + Quote(tmp.path()) + " && " +
                             (input.empty() ? "" : "cat " + Quote(input) + " | ") + "setsid -w " +
                             Quote(kTool) + " " + args + (input.empty() ? " </dev/null" : "") +
                             " >" + Quote(out) + " 2>" + Quote(err));
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }

    TempDir tmp;
};

}  // namespace

TEST_F(RezireriFormats, TarAndCompressedTarsShowAndExtractTheirTarItems)
{
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp / "src") +
                               " && tar -cf ../a.tar docs data.bin && tar -czf "
                               "../a.tar.gz docs data.bin && cp ../a.tar.gz ../a.tgz && tar -cjf "
                               "../a.tar.bz2 docs data.bin && cp ../a.tar.bz2 ../a.tbz2"),
              0);
    for (const char* name : {"a.tar", "a.tar.gz", "a.tgz", "a.tar.bz2", "a.tbz2"}) {
        SCOPED_TRACE(name);
        const Result l = Tool(std::string("l ") + name);
        EXPECT_EQ(l.status, 0) << l.err;
        EXPECT_NE(l.out.find("docs/readme.txt"), std::string::npos) << l.out;
        // A tar entry has no CRC-32, and its packed size is the archive's, not its own.
        EXPECT_NE(l.out.find("     70000          -  Tar     -         "), std::string::npos)
            << l.out;
        EXPECT_NE(l.out.find("3 items"), std::string::npos) << l.out;

        const Result t = Tool(std::string("t ") + name);
        EXPECT_EQ(t.status, 0) << t.err;
        EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;

        const std::string out = std::string("out-") + name;
        const Result x = Tool("x -d " + out + " " + name);
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(ReadFile(tmp / (out + "/docs/readme.txt")), "read me\n");
        EXPECT_TRUE(ReadFile(tmp / (out + "/data.bin")) == ReadFile(tmp / "src/data.bin"));
    }
}

// "tar -C dir ." (how release tarballs are made) and bsdtar's ZIP of the same start with the
// folder "./": it names the destination, which is no failure.
TEST_F(RezireriFormats, TheDotFolderOfATreeNamesTheDestination)
{
    ASSERT_EQ(testsupport::Run("tar -czf " + Quote(tmp / "dot.tar.gz") + " -C " +
                               Quote(tmp / "src") + " ."),
              0);
    std::vector<std::string> archives = {"dot.tar.gz"};
    if (HaveTool("bsdtar")) {
        ASSERT_EQ(testsupport::Run("bsdtar -a -cf " + Quote(tmp / "dot.zip") + " -C " +
                                   Quote(tmp / "src") + " ."),
                  0);
        archives.push_back("dot.zip");
    }
    for (const std::string& name : archives) {
        SCOPED_TRACE(name);
        EXPECT_NE(Tool("l " + name).out.find(" ./\n"), std::string::npos);
        const Result x = Tool("x -d out-" + name + " " + name);
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(x.err, "");
        EXPECT_EQ(ReadFile(tmp / ("out-" + name + "/docs/readme.txt")), "read me\n");
        EXPECT_TRUE(ReadFile(tmp / ("out-" + name + "/data.bin")) ==
                    ReadFile(tmp / "src/data.bin"));
    }
}

TEST_F(RezireriFormats, PlainGzipShowsOneItemAndADamagedTrailerFails)
{
    ASSERT_EQ(
        testsupport::Run("cd " + Quote(tmp / "src") + " && gzip -c data.bin > ../data.bin.gz"), 0);
    const Result l = Tool("l data.bin.gz");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("     70000"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("Gzip"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("  data.bin\n"), std::string::npos) << l.out;

    EXPECT_EQ(Tool("x -d out data.bin.gz").status, 0);
    EXPECT_TRUE(ReadFile(tmp / "out/data.bin") == ReadFile(tmp / "src/data.bin"));

    std::string bytes = ReadFile(tmp / "data.bin.gz");
    bytes[bytes.size() - 1] ^= 1;
    WriteFile(tmp / "bad.gz", bytes);
    const Result t = Tool("t bad.gz");
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("data.bin: the size stored in the gzip trailer does not match"),
              std::string::npos)
        << t.err;
    const Result x = Tool("x -d bad bad.gz");
    EXPECT_EQ(x.status, 1);
    EXPECT_FALSE(Exists(tmp / "bad/data.bin"));
}

// Two members give both, as gzip -dc does; a member cut before its trailer and bytes after the
// last member are said to be what they are.
TEST_F(RezireriFormats, GzipMembersFollowOneAnother)
{
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp.path()) +
                               " && printf 'one\\n' | gzip -n > two.gz && printf 'two\\n' | "
                               "gzip -n >> two.gz"),
              0);
    const Result x = Tool("x -d out two.gz");
    EXPECT_EQ(x.status, 0) << x.err;
    // No name stored (gzip -n from a pipe): the item is "unknown".
    EXPECT_EQ(ReadFile(tmp / "out/unknown"), "one\ntwo\n");
    EXPECT_EQ(Tool("t two.gz").status, 0);

    const std::string two = ReadFile(tmp / "two.gz");
    WriteFile(tmp / "cut.gz", two.substr(0, two.size() - 8));
    WriteFile(tmp / "tail.gz", two + "tail");
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"cut.gz",
         "unknown: damaged gzip data: the member is truncated: its size and CRC trailer is "
         "missing"},
        {"tail.gz",
         "unknown: damaged gzip data: 4 bytes after the last member are not a gzip member"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"t ", "x -d bad "}) {
            const Result r = Tool(command + std::string(c.file));
            EXPECT_EQ(r.status, 1) << c.file;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

TEST_F(RezireriFormats, PlainBzip2ShowsOneItemNamedAfterTheFile)
{
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp / "src") + " && bzip2 -c data.bin > ../DATA.BZ2"),
              0);
    const Result l = Tool("l DATA.BZ2");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("BZip2"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("  DATA\n"), std::string::npos) << l.out;
    EXPECT_EQ(Tool("t DATA.BZ2").status, 0);
    EXPECT_EQ(Tool("x -d out DATA.BZ2").status, 0);
    EXPECT_TRUE(ReadFile(tmp / "out/DATA") == ReadFile(tmp / "src/data.bin"));

    // Cut in its last block: the first blocks still make it a bzip2 file.
    WriteFile(tmp / "big", PseudoText(1 << 20, 8));
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp.path()) + " && bzip2 -1 -c big > big.bz2"), 0);
    const std::string bytes = ReadFile(tmp / "big.bz2");
    WriteFile(tmp / "cut.bz2", bytes.substr(0, bytes.size() - 1000));
    const Result t = Tool("t cut.bz2");
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("cut: the archive ends inside this item's data"), std::string::npos)
        << t.err;
}

TEST_F(RezireriFormats, EntriesThatAreNotExtractedAreNamed)
{
    using tarfixture::Member;
    WriteFile(tmp / "odd.tar", Member({.name = "kept.txt", .data = "kept"}) +
                                   Member({.name = "odd", .type = 'A'}) +
                                   Member({.name = "sparse", .data = "map", .type = 'S'}) +
                                   Member({.name = "../escape", .data = "no"}) + tarfixture::End());
    const Result l = Tool("l odd.tar");
    EXPECT_EQ(l.status, 0);
    EXPECT_NE(l.err.find("odd: skipped: an entry of type 'A' that rezireri does not read"),
              std::string::npos)
        << l.err;

    const Result x = Tool("x -d out odd.tar");
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(ReadFile(tmp / "out/kept.txt"), "kept");
    EXPECT_NE(x.err.find("sparse: a GNU sparse file, which rezireri does not extract"),
              std::string::npos)
        << x.err;
    EXPECT_NE(x.err.find("../escape: skipped: the name leads outside the destination folder"),
              std::string::npos)
        << x.err;
    EXPECT_FALSE(Exists(tmp / "escape"));
    EXPECT_FALSE(Exists(tmp / "out/sparse"));
}

// A damaged header gets one verdict in every mode: listed and said to be damaged by l, failed
// by t and by x, with what is wrong; the entries before it are whole, and those after it are
// found when its size can be trusted.
TEST_F(RezireriFormats, ADamagedTarHeaderIsSaidToBeDamagedInEveryMode)
{
    using tarfixture::Member;
    const std::string first = Member({.name = "first", .data = "1"});
    const std::string after = Member({.name = "after", .data = "3"}) + tarfixture::End();
    WriteFile(tmp / "pax.tar", first +
                                   Member({.name = "PaxHeaders/a", .data = "4 x=", .type = 'x'}) +
                                   Member({.name = "a", .data = "2"}) + after);
    WriteFile(tmp / "sum.tar",
              first + Member({.name = "a", .data = "2", .badChecksum = true}) + after);
    WriteFile(tmp / "noname.tar", first + Member({.name = "", .data = "2"}) + after);
    WriteFile(tmp / "cut.tar",
              first +
                  Member({.name = "././@LongLink", .data = std::string("a\0", 2), .type = 'L'}));
    const struct {
        const char* file;
        const char* message;
        bool afterFound;
    } cases[] = {
        {"pax.tar", "a: damaged tar header: its extended header is malformed", false},
        {"sum.tar", "a: damaged tar header: its checksum does not match", false},
        {"noname.tar", "noname.tar: an entry without a name: damaged tar header: its name is empty",
         true},
        {"cut.tar", "a: damaged tar header: the archive ends inside its headers", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = std::string("out-") + c.file;
        for (const std::string& command : {std::string("l"), std::string("t"), "x -d " + out}) {
            const Result r = Tool(command + " " + c.file);
            EXPECT_EQ(r.status, 1) << command << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << command << r.err;
            EXPECT_EQ(r.out.find("No errors detected"), std::string::npos) << r.out;
        }
        EXPECT_EQ(ReadFile(tmp / (out + "/first")), "1");
        EXPECT_EQ(Exists(tmp / (out + "/after")), c.afterFound);
        EXPECT_FALSE(Exists(tmp / (out + "/a")));
    }
}

// A header of a size near the largest number ends the walk, said to be damaged, at once: the sum
// of the header's place and its size never wraps back to an earlier header (which looped for
// ever, growing).
TEST_F(RezireriFormats, AHugeTarSizeEndsTheWalk)
{
    std::string huge = tarfixture::Header({.name = "huge"});
    huge.replace(124, 12, std::string("\x80\0\0\0\x7f\xff\xff\xff\xff\xff\xfe\0", 12));
    std::memset(&huge[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char ch : huge)
        sum += ch;
    tarfixture::PutOctal(huge, 148, 7, sum);
    WriteFile(tmp / "huge.tar",
              tarfixture::Member({.name = "first", .data = "1"}) + huge + tarfixture::End());
    for (const char* command : {"l", "t"}) {
        // A hang is cut short and fails the test (timeout's status is 124).
        const int status =
            testsupport::Run("cd " + Quote(tmp.path()) + " && timeout 20 " + Quote(kTool) + " " +
                             command + " huge.tar >/dev/null 2>err.txt");
        EXPECT_EQ(status, 1) << command;
        EXPECT_NE(ReadFile(tmp / "err.txt")
                      .find("huge: damaged tar header: its size runs past the end of any archive"),
                  std::string::npos)
            << ReadFile(tmp / "err.txt");
    }
}

// A bzip2 file of a few bytes is bzip2 (it was "not an archive"); bytes after its last stream
// are said to be there.
TEST_F(RezireriFormats, ShortBzip2FilesAndBytesAfterTheLastStream)
{
    if (!HaveTool("bzip2"))
        GTEST_SKIP() << "needs bzip2";
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp.path()) +
                               " && printf 'hello world\\n' > hello && bzip2 -k hello && "
                               "cp hello.bz2 tail.bz2 && printf tail >> tail.bz2"),
              0);
    const Result x = Tool("x -d out hello.bz2");
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(ReadFile(tmp / "out/hello"), "hello world\n");
    for (const char* command : {"t ", "x -d bad "}) {
        const Result r = Tool(command + std::string("tail.bz2"));
        EXPECT_EQ(r.status, 1) << r.err;
        // The engine's own words ("error -1", the library's answer to a step after a stream's
        // end) come with -v.
        EXPECT_NE(r.err.find("tail: the compressed data is damaged"), std::string::npos) << r.err;
    }
}

namespace {

// A tar.gz of one entry of Size zero bytes, made in a moment: a member for the header, then
// copies of one member of 64 MiB of zeros, whose contents follow one another once decoded.
void MakeZerosTarGz(const std::string& dir, std::int64_t size)
{
    const std::int64_t chunk = 64 << 20;
    const std::int64_t copies = (512 + size + 1024 + chunk - 1) / chunk;
    WriteFile(dir + "/header", tarfixture::Header({.name = "zeros", .size = size}));
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir) + " && gzip -n header && head -c " +
                               std::to_string(chunk) +
                               " /dev/zero | gzip -1 > zeros.gz && cp header.gz big.tar.gz && "
                               "for i in $(seq " +
                               std::to_string(copies) +
                               "); do cat zeros.gz >> big.tar.gz; done && rm header.gz zeros.gz"),
              0);
}

}  // namespace

// Nothing decoded is kept on the disk: a compressed tar far larger than memory is listed,
// tested and extracted with a temporary folder that cannot be written (a folder that is not
// there, /proc, a plain file), where the paged stream of old needed a swap file.
TEST_F(RezireriFormats, ACompressedTarNeedsNoTemporaryFolder)
{
    MakeZerosTarGz(tmp.path(), 20 << 20);
    WriteFile(tmp / "plain-file", "x");
    for (const std::string& temp :
         {std::string(tmp / "not-there"), std::string("/proc"), std::string(tmp / "plain-file")}) {
        SCOPED_TRACE(temp);
        for (const char* command : {"l", "t", "x -o -d out"}) {
            const int status =
                testsupport::Run("cd " + Quote(tmp.path()) + " && TMPDIR=" + Quote(temp) + " " +
                                 Quote(kTool) + " " + command + " big.tar.gz >/dev/null 2>err.txt");
            EXPECT_EQ(status, 0) << command << ": " << ReadFile(tmp / "err.txt");
        }
        EXPECT_EQ(std::filesystem::file_size(tmp / "out/zeros"), 20u << 20);
    }
}

// A tar, gzip or bzip2 file on standard input is read as it comes, once, with no temporary file:
// l, t and x work with no temporary folder at all, also on data far beyond what is kept in
// memory. A ZIP there is copied to a temporary file first (its directory is at its end).
TEST_F(RezireriFormats, StandardInputIsReadOnceWithoutDisk)
{
    const std::string src = tmp / "pipe";
    std::filesystem::create_directories(src + "/d");
    const std::string big = testsupport::PseudoText(12 << 20, 5);
    WriteFile(src + "/d/big.txt", big);
    WriteFile(src + "/small", "small");
    ASSERT_EQ(testsupport::Run("cd " + Quote(src) +
                               " && tar -cf ../q.tar d small && gzip -c ../q.tar > ../q.tgz && "
                               "bzip2 -c ../q.tar > ../q.tbz && gzip -c d/big.txt > ../big.gz"),
              0);
    // The tool run with its standard input fed through a pipe and no temporary folder to use.
    const auto noTemp = [&](const std::string& args, const std::string& input) {
        Result r;
        r.status = testsupport::Run("cd " + Quote(tmp.path()) + " && cat " + Quote(input) +
                                    " | TMPDIR=" + Quote(tmp / "not-there") + " " + Quote(kTool) +
                                    " " + args + " >out.txt 2>err.txt");
        r.out = ReadFile(tmp / "out.txt");
        r.err = ReadFile(tmp / "err.txt");
        return r;
    };
    for (const char* name : {"q.tar", "q.tgz", "q.tbz"}) {
        SCOPED_TRACE(name);
        const Result listed = noTemp("l -1 -", name);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, "d/\nd/big.txt\nsmall\n");
        const Result tested = noTemp("t -", name);
        EXPECT_EQ(tested.status, 0) << tested.err;
        const std::string out = std::string("out-") + name;
        const Result x = noTemp("x -d " + out + " -", name);
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_TRUE(ReadFile(tmp / (out + "/d/big.txt")) == big);
        EXPECT_EQ(ReadFile(tmp / (out + "/small")), "small");
        const Result p = noTemp("x -p - small", name);
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.out, "small");
    }
    // One compressed file: its data, and, when the trailer at its end was not read yet, no CRC
    // nor packed size shown.
    const Result gz = noTemp("x -p -", "big.gz");
    EXPECT_EQ(gz.status, 0) << gz.err;
    EXPECT_TRUE(gz.out == big);
    EXPECT_NE(noTemp("l -", "big.gz").out.find("  -  Gzip    -  "), std::string::npos);
    // Damage met on the way is the item's, as from a file.
    std::string cut = ReadFile(tmp / "q.tgz");
    WriteFile(tmp / "cut.tgz", cut.substr(0, cut.size() / 2));
    const Result damaged = noTemp("t -", "cut.tgz");
    EXPECT_EQ(damaged.status, 1) << damaged.err;
    EXPECT_NE(damaged.err.find("d/big.txt"), std::string::npos) << damaged.err;

    if (HaveTool("zip")) {
        ASSERT_EQ(testsupport::Run("cd " + Quote(src) + " && zip -qr ../q.zip d small"), 0);
        const Result zip = Tool("l -1 -", "q.zip");
        EXPECT_EQ(zip.status, 0) << zip.err;
        EXPECT_EQ(zip.out, "d/\nd/big.txt\nsmall\n");
        const Result noSpool = noTemp("l -", "q.zip");
        EXPECT_EQ(noSpool.status, 2);
        EXPECT_NE(noSpool.err.find("standard input: "), std::string::npos) << noSpool.err;
    }
    EXPECT_EQ(Tool("l -", "pipe/small").status, 2);
    WriteFile(tmp / "nothing", "");
    EXPECT_NE(Tool("l -", "nothing").err.find("empty"), std::string::npos);
}

// SIGTERM in the middle of l or x of a compressed tar leaves nothing in the temporary folder,
// and the run never holds a file there (each run of old left 0.5 to 3.5 GB of swap file).
TEST_F(RezireriFormats, NothingIsLeftInTheTemporaryFolder)
{
    // 4 GiB once decoded: seconds of work, stopped after a fraction of one.
    MakeZerosTarGz(tmp.path(), std::int64_t{4} << 30);
    std::filesystem::create_directory(tmp / "temp");
    for (const char* command : {"l", "x -o -d out"}) {
        SCOPED_TRACE(command);
        // "held" lists what the run holds open in the temporary folder while it runs.
        const std::string script =
            "cd " + Quote(tmp.path()) + "; TMPDIR=" + Quote(tmp / "temp") + " " + Quote(kTool) +
            " " + command +
            " big.tar.gz >/dev/null 2>&1 & pid=$!; : > held.txt; for i in "
            "$(seq 10); do ls -l /proc/$pid/fd 2>/dev/null | grep " +
            Quote(tmp / "temp") +
            " >> held.txt; sleep 0.05; done; kill -TERM $pid; wait $pid; echo $? > status.txt";
        testsupport::Run(script);
        // Stopped by the signal, not ended on its own before it came.
        EXPECT_EQ(ReadFile(tmp / "status.txt"), "143\n");
        EXPECT_EQ(ReadFile(tmp / "held.txt"), "");
        EXPECT_TRUE(std::filesystem::is_empty(tmp / "temp"));
    }
}

// Bytes after a compressed tar that are no part of it are said to be there, in every mode, and
// the items before them are listed, pass and are extracted.
TEST_F(RezireriFormats, BytesAfterACompressedTarAreReported)
{
    if (!HaveTool("bzip2"))
        GTEST_SKIP() << "needs bzip2";
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp / "src") +
                               " && tar -czf ../a.tar.gz docs data.bin && tar -cjf "
                               "../a.tar.bz2 docs data.bin && cd .. && printf garbage >> "
                               "a.tar.gz && printf garbage >> a.tar.bz2"),
              0);
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"a.tar.gz", "a.tar.gz: damaged gzip data: 7 bytes after the last member are not a gzip "
                     "member"},
        {"a.tar.bz2", "a.tar.bz2: the compressed data is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (const char* command : {"l ", "t ", "x -o -d out "}) {
            const Result r = Tool(command + std::string(c.file));
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << command << r.err;
        }
        EXPECT_NE(Tool(std::string("l ") + c.file).out.find("docs/readme.txt"), std::string::npos);
        EXPECT_NE(Tool(std::string("t ") + c.file).out.find("data.bin  OK"), std::string::npos);
        EXPECT_TRUE(ReadFile(tmp / "out/data.bin") == ReadFile(tmp / "src/data.bin"));
        std::filesystem::remove_all(tmp / "out");
    }
}

// A gzip or bzip2 stream on standard input, a compressed tar or not, is read from the pipe once
// and kept in memory: nothing goes to the temporary folder, here one that cannot be written. A
// ZIP still needs that folder (its directory is at its end).
TEST_F(RezireriFormats, CompressedInputFromAPipeNeedsNoTemporaryFolder)
{
    if (!HaveTool("bzip2"))
        GTEST_SKIP() << "needs bzip2";
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp / "src") +
                               " && tar -czf ../a.tar.gz docs data.bin && tar -cjf ../a.tar.bz2 "
                               "docs data.bin && gzip -c data.bin > ../d.gz && bzip2 -c data.bin "
                               "> ../d.bz2"),
              0);
    const std::string data = ReadFile(tmp / "src/data.bin");
    for (const char* name : {"a.tar.gz", "a.tar.bz2", "d.gz", "d.bz2"}) {
        SCOPED_TRACE(name);
        const std::string out = tmp / (std::string("out-") + name);
        for (const std::string& command :
             std::vector<std::string>{"l", "t", "x -d " + Quote(out)}) {
            const int status = testsupport::Run("cd " + Quote(tmp.path()) + " && cat " + name +
                                                " | TMPDIR=/proc " + Quote(kTool) + " " + command +
                                                " - >/dev/null 2>err.txt");
            EXPECT_EQ(status, 0) << command << ": " << ReadFile(tmp / "err.txt");
        }
        // A bzip2 file stores no name: its one item is named after what was read.
        std::vector<std::string> written;
        for (const auto& e : std::filesystem::recursive_directory_iterator(out))
            if (e.is_regular_file())
                written.push_back(ReadFile(e.path()));
        ASSERT_FALSE(written.empty());
        EXPECT_TRUE(std::find(written.begin(), written.end(), data) != written.end());
    }
    if (HaveTool("zip")) {
        ASSERT_EQ(testsupport::Run("cd " + Quote(tmp / "src") + " && zip -qr ../a.zip docs"), 0);
        const int status =
            testsupport::Run("cd " + Quote(tmp.path()) + " && cat a.zip | TMPDIR=" + "/proc " +
                             Quote(kTool) + " l - >/dev/null 2>err.txt");
        EXPECT_EQ(status, 2);
        EXPECT_NE(ReadFile(tmp / "err.txt").find("standard input: "), std::string::npos);
    }
}

namespace {

unsigned ModeOf(const std::string& path)
{
    return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 07777;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

std::string LinkTarget(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
        return "(no link)";
    return std::filesystem::read_symlink(path, ec).string();
}

bool Stands(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

// GNU tar stores each file's mode; extraction gives it back, set-id bits left out.
TEST_F(RezireriFormats, TarItemsKeepTheirStoredModes)
{
    const std::string src = tmp / "modes";
    std::filesystem::create_directories(src + "/private");
    WriteFile(src + "/run.sh", "#!/bin/sh\necho ran\n");
    WriteFile(src + "/secret", "key");
    WriteFile(src + "/setid", "x");
    ASSERT_EQ(testsupport::Run("cd " + Quote(src) +
                               " && chmod 0755 run.sh && chmod 0600 secret && chmod 4755 setid && "
                               "chmod 0750 private && tar -cf ../modes.tar run.sh secret setid "
                               "private && tar -czf ../modes.tgz run.sh secret setid private"),
              0);
    for (const char* name : {"modes.tar", "modes.tgz"}) {
        SCOPED_TRACE(name);
        const std::string out = tmp / (std::string("out-") + name);
        const Result x = Tool("x -d " + out + " " + name);
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(ModeOf(out + "/run.sh"), 0755u);
        EXPECT_EQ(ModeOf(out + "/secret"), 0600u);
        EXPECT_EQ(ModeOf(out + "/setid"), 0755u);
        EXPECT_EQ(ModeOf(out + "/private"), 0750u);
        EXPECT_EQ(testsupport::RunOutput(Quote(out + "/run.sh")), "ran\n");
    }
}

// A hard link becomes a second name of the earlier file; a symbolic link is written as one when
// its target, followed from the link's own folder, stays inside the destination, and is refused
// by name otherwise.
TEST_F(RezireriFormats, TarLinksAreRestoredAndOuterOnesRefused)
{
    const std::string src = tmp / "links";
    std::filesystem::create_directories(src + "/sub");
    WriteFile(src + "/data.txt", "the data");
    ASSERT_EQ(
        testsupport::Run("cd " + Quote(src) +
                         " && ln data.txt hard && ln -s data.txt inner && "
                         "ln -s ../data.txt sub/up && ln -s ../../outside outer && "
                         "ln -s sub/../../outside sneaky && ln -s /etc/passwd absolute && "
                         "tar -cf ../links.tar data.txt hard inner sub outer sneaky absolute"),
        0);
    WriteFile(tmp / "outside", "not to be reached");
    const std::string out = tmp / "out";
    const Result x = Tool("x -d out links.tar");
    EXPECT_EQ(x.status, 1);
    EXPECT_TRUE(SameFile(out + "/hard", out + "/data.txt"));
    EXPECT_EQ(ReadFile(out + "/hard"), "the data");
    EXPECT_EQ(LinkTarget(out + "/inner"), "data.txt");
    EXPECT_EQ(LinkTarget(out + "/sub/up"), "../data.txt");
    EXPECT_EQ(ReadFile(out + "/sub/up"), "the data");
    for (const auto& [name, target] :
         {std::pair<std::string, std::string>{"outer", "../../outside"},
          {"sneaky", "sub/../../outside"},
          {"absolute", "/etc/passwd"}}) {
        EXPECT_FALSE(Stands(out + "/" + name)) << name;
        EXPECT_NE(x.err.find(name + ": refused: a symbolic link to " + target +
                             ", which leads outside the destination folder"),
                  std::string::npos)
            << x.err;
    }
    EXPECT_EQ(ReadFile(tmp / "outside"), "not to be reached");

    // A hard link whose file was left out has nothing to be linked to.
    const Result alone = Tool("x -d alone links.tar hard");
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("hard: a hard link to data.txt, which was not extracted"),
              std::string::npos)
        << alone.err;
    EXPECT_FALSE(Stands(tmp / "alone/hard"));
}

// zip -y stores a link as an item of Unix type 0xA000 holding its target.
TEST_F(RezireriFormats, ZipSymbolicLinksAreRestored)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "needs zip";
    const std::string src = tmp / "app";
    std::filesystem::create_directories(src + "/lib");
    WriteFile(src + "/lib/libfoo.so.1", "library");
    ASSERT_EQ(testsupport::Run("cd " + Quote(src) +
                               " && ln -s libfoo.so.1 lib/libfoo.so && ln -s /etc/passwd lib/abs "
                               "&& zip -qry ../links.zip lib"),
              0);
    const Result x = Tool("x -d out links.zip");
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(LinkTarget(tmp / "out/lib/libfoo.so"), "libfoo.so.1");
    EXPECT_EQ(ReadFile(tmp / "out/lib/libfoo.so"), "library");
    EXPECT_FALSE(Stands(tmp / "out/lib/abs"));
    EXPECT_NE(x.err.find("lib/abs: refused: a symbolic link to /etc/passwd"), std::string::npos)
        << x.err;
}

// For pipes and scripts: x -p writes the data alone on standard output, "-" reads the archive
// from standard input (tar, gzip, bzip2 and ZIP alike), l -1 prints names and l --json an array
// that python's json module reads.
TEST_F(RezireriFormats, PipesAndListingsForScripts)
{
    if (!HaveTool("python3"))
        GTEST_SKIP() << "needs python3";
    const std::string src = tmp / "src";
    ASSERT_EQ(testsupport::Run("cd " + Quote(src) +
                               " && chmod 0640 docs/readme.txt && ln -s docs/readme.txt link && "
                               "tar -cf ../p.tar docs data.bin link && gzip -c ../p.tar > ../p.tgz "
                               "&& bzip2 -c ../p.tar > ../p.tbz && gzip -c data.bin > ../data.gz"),
              0);
    std::vector<std::string> archives = {"p.tar", "p.tgz", "p.tbz"};
    if (HaveTool("zip")) {
        ASSERT_EQ(testsupport::Run("cd " + Quote(src) + " && zip -qry ../p.zip docs data.bin link"),
                  0);
        archives.push_back("p.zip");
    }
    const std::string data = ReadFile(src + "/data.bin");
    for (const std::string& name : archives) {
        SCOPED_TRACE(name);
        const Result p = Tool("x -p " + name + " data.bin docs/readme.txt");
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_TRUE(p.out == "read me\n" + data || p.out == data + "read me\n");

        const Result piped = Tool("x -p - data.bin", name);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(piped.out == data);

        const Result fromStdin = Tool("x -d out-" + name + " -", name);
        EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
        EXPECT_EQ(ReadFile(tmp / ("out-" + name + "/docs/readme.txt")), "read me\n");

        const Result names = Tool("l -1 " + name);
        EXPECT_EQ(names.status, 0);
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = names.out.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(names.out.substr(at, nl - at));
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"data.bin", "docs/", "docs/readme.txt", "link"}));

        // python reads the array and prints what a script would pick out of it.
        WriteFile(tmp / "list.json", Tool("l --json " + name).out);
        const std::string picked = testsupport::RunOutput(
            "python3 -c 'import json,sys\n"
            "items = {i[\"name\"]: i for i in json.load(open(sys.argv[1]))}\n"
            "r, d, l = items[\"docs/readme.txt\"], items[\"data.bin\"], items[\"link\"]\n"
            "print(r[\"size\"], r[\"mode\"], r[\"encrypted\"], d[\"size\"], d[\"time\"][-1],\n"
            "      l[\"link\"], items[\"docs/\"][\"folder\"])' " +
            Quote(tmp / "list.json"));
        EXPECT_EQ(picked, "8 0640 False 70000 Z docs/readme.txt True\n");
    }
    // The CRC-32 where the format keeps one, null where it does not.
    WriteFile(tmp / "gz.json", Tool("l --json data.gz").out);
    WriteFile(tmp / "tar.json", Tool("l --json p.tar data.bin").out);
    EXPECT_EQ(
        testsupport::RunOutput("python3 -c 'import json,sys,zlib\n"
                               "gz, tar = (json.load(open(f))[0] for f in sys.argv[1:3])\n"
                               "want = \"%08x\" % zlib.crc32(open(sys.argv[3], \"rb\").read())\n"
                               "print(gz[\"crc32\"] == want, tar[\"crc32\"], tar[\"packed\"])' " +
                               Quote(tmp / "gz.json") + " " + Quote(tmp / "tar.json") + " " +
                               Quote(src + "/data.bin")),
        "True None None\n");
}

// The tool's masks match the whole stored path, case counting, "*" crossing folders as unzip's
// does; -C drops the case. Each row: the masks (and -x masks) given to l -1, and the names
// listed.
TEST_F(RezireriFormats, MasksMatchTheWholePathWithCase)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "needs zip";
    const std::string src = tmp / "m";
    std::filesystem::create_directories(src + "/docs/deep");
    for (const char* name :
         {"README", "docs/README", "docs/deep/readme", "docs/a.txt", "docs/deep/b.txt", "c.TXT"})
        WriteFile(src + "/" + name, name);
    ASSERT_EQ(testsupport::Run("cd " + Quote(src) +
                               " && zip -qr ../m.zip README docs c.TXT && tar -cf ../m.tar README "
                               "docs c.TXT"),
              0);
    const struct {
        const char* args;
        const char* names;  // sorted, space-separated
        int status;
    } rows[] = {
        {"README", "README", 0},
        {"-C README", "README", 0},
        {"'*README'", "README docs/README", 0},
        {"-C '*readme'", "README docs/README docs/deep/readme", 0},
        {"'docs/*'", "docs/ docs/README docs/a.txt docs/deep/ docs/deep/b.txt docs/deep/readme", 0},
        {"'docs/*.txt'", "docs/a.txt docs/deep/b.txt", 0},
        {"'*.txt'", "docs/a.txt docs/deep/b.txt", 0},
        {"-C '*.txt'", "c.TXT docs/a.txt docs/deep/b.txt", 0},
        {"'docs/?.txt'", "docs/a.txt", 0},
        {"'docs/[ab].txt' 'docs/deep/[!a]*'", "docs/a.txt docs/deep/b.txt docs/deep/readme", 0},
        {"'docs/*' -x '*/deep/*'", "docs/ docs/README docs/a.txt", 0},
        {"readme", "", 1},
    };
    for (const char* archive : {"m.zip", "m.tar"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(archive) + ": " + row.args);
            const Result r = Tool(std::string("l -1 ") + archive + " " + row.args);
            EXPECT_EQ(r.status, row.status) << r.err;
            std::vector<std::string> lines;
            for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
                lines.push_back(r.out.substr(at, nl - at));
            std::sort(lines.begin(), lines.end());
            std::string got;
            for (const auto& line : lines)
                got += (got.empty() ? "" : " ") + line;
            EXPECT_EQ(got, row.names);
        }
    }
    // With -o a bare name overwrites that file alone.
    ASSERT_EQ(Tool("x -d out m.zip").status, 0);
    WriteFile(tmp / "out/docs/README", "mine");
    WriteFile(tmp / "out/README", "mine");
    EXPECT_EQ(Tool("x -o -d out m.zip README").status, 0);
    EXPECT_EQ(ReadFile(tmp / "out/README"), "README");
    EXPECT_EQ(ReadFile(tmp / "out/docs/README"), "mine");
}

// A folder gets its stored time once its content is written, as tar and unzip do; a single .gz
// file gets the header's time.
TEST_F(RezireriFormats, FolderAndGzipTimesAreRestored)
{
    const std::string src = tmp / "t";
    std::filesystem::create_directories(src + "/dir/sub");
    WriteFile(src + "/dir/sub/f.txt", "f");
    WriteFile(src + "/g.txt", "g");
    ASSERT_EQ(testsupport::Run("cd " + Quote(src) +
                               " && touch -d '2020-02-03 04:05:06 UTC' dir/sub/f.txt dir/sub dir "
                               "g.txt && tar -cf ../t.tar dir && gzip -c g.txt > ../g.txt.gz"),
              0);
    std::vector<std::string> archives = {"t.tar"};
    if (HaveTool("zip")) {
        ASSERT_EQ(testsupport::Run("cd " + Quote(src) + " && zip -qr ../t.zip dir"), 0);
        archives.push_back("t.zip");
    }
    const auto mtime = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1LL;
    };
    const long long want = 1580702706;  // 2020-02-03 04:05:06 UTC
    for (const std::string& name : archives) {
        SCOPED_TRACE(name);
        const std::string out = tmp / ("out-" + name);
        ASSERT_EQ(Tool("x -d " + out + " " + name).status, 0);
        EXPECT_EQ(mtime(out + "/dir"), want);
        EXPECT_EQ(mtime(out + "/dir/sub"), want);
        EXPECT_EQ(mtime(out + "/dir/sub/f.txt"), want);
    }
    ASSERT_EQ(Tool("x -d gz g.txt.gz").status, 0);
    EXPECT_EQ(mtime(tmp / "gz/g.txt"), want);
}

// 7-Zip cuts an archive into plain parts (x.zip.001, x.zip.002, ...): any part opens the whole.
TEST_F(RezireriFormats, ASetCutBySevenZipIsOneArchive)
{
    if (SevenZip().empty())
        GTEST_SKIP() << "needs 7-Zip";
    ASSERT_EQ(testsupport::Run("cd " + Quote(tmp / "src") + " && " + SevenZip() +
                               " a -tzip -mx=0 -v20k ../cut.zip docs data.bin >/dev/null"),
              0);
    ASSERT_TRUE(Exists(tmp / "cut.zip.004"));
    EXPECT_EQ(Tool("t cut.zip.001").status, 0);
    const Result x = Tool("x -d out cut.zip.003");
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(ReadFile(tmp / "out/docs/readme.txt"), "read me\n");
    EXPECT_TRUE(ReadFile(tmp / "out/data.bin") == ReadFile(tmp / "src/data.bin"));
}
