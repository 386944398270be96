// Extraction of ZIP items through the unzipper component, with archives made by zip, 7z and
// python's zipfile during the run: stored and deflated data, time stamps and modes, the two
// path options, CRC and truncation failures, passwords, and hostile names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "../zip/ZipBuilder.h"
#include "archive/AbExcept.h"
#include "archive/AbUnzper.h"
#include "decompress/AbUnzPrc.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

struct Failure {
    std::string name;
    TAbErrorClass errorClass;
    int code;
};

// By default there is no eoRestorePath, so items land directly in the base folder under their last
// name component; WithPaths() adds it to rebuild the folders.
struct Extraction {
    std::string password;
    std::uint8_t retries = 3;
    TAbNeedPasswordEvent onNeedPassword;
    TAbExtractOptions options{eoCreateDirs};
};

Extraction WithPaths()
{
    Extraction how;
    how.options = {eoCreateDirs, eoRestorePath};
    return how;
}

// Runs the unzipper over the whole archive and returns the failures in the order they were
// reported. An empty result means that no item failed, which is how the tests below check for
// success.
std::vector<Failure> ExtractAll(const std::string& archive, const std::string& base,
                                const Extraction& how = {})
{
    std::vector<Failure> failures;
    TAbUnZipper unzipper;
    // With this handler set, a failing item is recorded and the loop moves on to the next one. The
    // item's name is copied, as the list outlives the unzipper and its items.
    unzipper.OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType,
                                        TAbErrorClass errorClass, std::int32_t code) {
        failures.push_back({item->FileName(), errorClass, code});
    };
    unzipper.OnNeedPassword = how.onNeedPassword;
    unzipper.SetPassword(how.password);
    unzipper.SetPasswordRetries(how.retries);
    unzipper.SetExtractOptions(how.options);
    unzipper.SetFileName(archive);
    unzipper.SetBaseDirectory(base);
    unzipper.ExtractFiles("*.*");
    return failures;
}

// The folder is quoted but the command is passed as shell text, so it may hold pipes and
// redirections. If the cd fails, the && keeps the command from running in the wrong folder.
int Sh(const std::string& folder, const std::string& command)
{
    return testsupport::Run("cd " + Quote(folder) + " && " + command);
}

// Every regular file under a folder, by relative path, with its content.
std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // is_regular_file() follows links, so a link to a file would count as a file without the
        // second test. Folders are left out, which is why the tests look for the empty d3
        // separately.
        if (e.is_regular_file() && !e.is_symlink())
            files[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
    }
    return files;
}

std::time_t MTime(const std::string& path)
{
    // lstat gives the time of a link itself, not of its target. If it fails, the expectation is
    // recorded and the zeroed struct makes the result 0.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

unsigned Mode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // The mask drops the file type but keeps setuid, setgid and sticky, so a setuid bit that
    // survived extraction would show.
    return st.st_mode & 07777;
}

// The source tree every tool archives: a name shared by two folders, a deeper file, an empty
// folder, all stamped 2021-03-12 12:34:56 local time.
void MakeSource(const TempDir& dir)
{
    fs::create_directories(dir / "src/d1/deep");
    fs::create_directories(dir / "src/d2");
    fs::create_directories(dir / "src/d3");
    WriteFile(dir / "src/top.txt", "top\n");
    WriteFile(dir / "src/d1/same.txt", "first\n");
    WriteFile(dir / "src/d2/same.txt", "second\n");
    // 70000 bytes are more than the 32 KB window of deflate, so the decoder has to go past one
    // window.
    WriteFile(dir / "src/d1/deep/x.bin", PseudoText(70000, 7));
    // The seconds are even because DOS times count in steps of two; an odd value could not come
    // back exactly. Mode 750 differs from the usual 644 of a new file, so it shows that the mode
    // was restored. A failed ASSERT leaves only this function, not the calling test.
    ASSERT_EQ(Sh(dir / "src", "chmod 750 top.txt && touch -d '2021-03-12 12:34:56' top.txt "
                              "d1/same.txt d2/same.txt d1/deep/x.bin"),
              0);
}

// The order matters: d2/same.txt follows d1/same.txt, so when both land in one folder the second
// must overwrite the first.
const char* const SourceFiles = "top.txt d1/same.txt d2/same.txt d1/deep/x.bin";

}  // namespace

TEST(ZipExtract, ToolArchivesExtractIdenticallyWithStampsInBothModes)
{
    if (!HaveTool("zip") || !HaveTool("python3"))
        GTEST_SKIP() << "zip or python3 missing";
    TempDir dir;
    MakeSource(dir);
    const std::string src = dir / "src";
    // Without -r, zip stores d3 as a folder item of its own, which the checks for an empty folder
    // depend on.
    ASSERT_EQ(Sh(src, std::string("zip -q -0 ../zip-stored.zip ") + SourceFiles + " d3"), 0);
    ASSERT_EQ(Sh(src, std::string("zip -q -9 ../zip-deflated.zip ") + SourceFiles + " d3"), 0);
    WriteFile(dir / "make.py", R"(import zipfile, sys
method = zipfile.ZIP_STORED if sys.argv[1] == 'stored' else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(sys.argv[2], 'w', method) as z:
    for name in ['top.txt', 'd1/same.txt', 'd2/same.txt', 'd1/deep/x.bin', 'd3']:
        z.write(name)
)");
    ASSERT_EQ(Sh(src, "python3 ../make.py stored ../py-stored.zip"), 0);
    ASSERT_EQ(Sh(src, "python3 ../make.py deflated ../py-deflated.zip"), 0);
    std::vector<std::string> archives = {"zip-stored.zip", "zip-deflated.zip", "py-stored.zip",
                                         "py-deflated.zip"};
    if (const std::string sevenZip = SevenZip(); !sevenZip.empty()) {
        ASSERT_EQ(Sh(src, sevenZip + " a -bd -tzip -mx0 ../7z-stored.zip " + SourceFiles +
                              " d3 >/dev/null"),
                  0);
        archives.push_back("7z-stored.zip");
    }
    // The expected time is read from the disk instead of being written as a constant, so the test
    // holds in any time zone.
    const std::time_t stamp = MTime(dir / "src/top.txt");
    const auto sourceTree = Tree(src);

    for (const std::string& name : archives) {
        SCOPED_TRACE(name);
        const bool sevenZip = name.rfind("7z", 0) == 0;

        // Last name component only: everything lands in the base folder.
        const std::string flat = dir / ("flat-" + name);
        fs::create_directories(flat);
        EXPECT_TRUE(ExtractAll(dir / name, flat).empty());
        auto got = Tree(flat);
        // Four files go in but three remain, because the two same.txt collide. The ASSERT comes
        // before the lookups by operator[], which would add missing names to the map.
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got["top.txt"], "top\n");
        EXPECT_EQ(got["x.bin"], sourceTree.at("d1/deep/x.bin"));
        if (!sevenZip) {  // 7z may reorder; zip and zipfile keep the order given
            EXPECT_EQ(got["same.txt"], "second\n");
        }
        // Without eoRestorePath a folder item creates nothing.
        EXPECT_FALSE(fs::exists(flat + "/d3"));
        EXPECT_EQ(MTime(flat + "/x.bin"), stamp);

        // The whole tree, with folders.
        const std::string tree = dir / ("tree-" + name);
        fs::create_directories(tree);
        EXPECT_TRUE(ExtractAll(dir / name, tree, WithPaths()).empty());
        // Comparing the maps checks names and contents at once, and also that no additional file
        // was written.
        EXPECT_EQ(Tree(tree), sourceTree);
        EXPECT_TRUE(fs::is_directory(tree + "/d3"));
        EXPECT_EQ(MTime(tree + "/d1/same.txt"), stamp);
        if (!sevenZip) {  // zip and zipfile record the Unix mode
            EXPECT_EQ(Mode(tree + "/top.txt"), 0750u);
        }
    }
}

TEST(ZipExtract, UnixModeLosesSetuidAReadOnlyFolderStaysWritableALinkIsALink)
{
    ziptest::Archive z;
    ziptest::Entry dirEntry = ziptest::E("locked/", "");
    // The high byte 3 says that the item was made on Unix, so the upper 16 bits of the external
    // attributes hold a Unix mode. Below, 040555 is a folder without write permission, and 0x10 is
    // the DOS folder bit.
    dirEntry.madeBy = 0x031E;
    dirEntry.external = (040555u << 16) | 0x10;
    z.entries.push_back(dirEntry);
    ziptest::Entry tool = ziptest::E("locked/tool", "#!/bin/sh\n");
    tool.madeBy = 0x031E;
    // 0106755 is a regular file (0100000) with setuid and setgid (06000) and permissions 0755;
    // only the last part may reach the disk.
    tool.external = 0106755u << 16;  // setuid, setgid
    z.entries.push_back(tool);
    ziptest::Entry link = ziptest::E("locked/link", "tool");
    link.madeBy = 0x031E;
    // 0120000 marks a symbolic link, and the item's data, "tool", are its target.
    link.external = 0120777u << 16;
    z.entries.push_back(link);
    TempDir dir;
    WriteFile(dir / "modes.zip", z.Build());
    fs::create_directories(dir / "out");
    EXPECT_TRUE(ExtractAll(dir / "modes.zip", dir / "out", WithPaths()).empty());
    EXPECT_EQ(Mode(dir / "out/locked/tool"), 0755u);
    // The stored mode 0555 would bar the owner from adding files, yet two more items go into this
    // folder after it. The owner must therefore have all three bits, whatever the archive says.
    EXPECT_EQ(Mode(dir / "out/locked") & 0700u, 0700u);
    EXPECT_EQ(fs::read_symlink(dir / "out/locked/link"), "tool");
}

TEST(ZipExtract, AFolderItemLeavesALinkOfItsNameAndTheLinkTargetAlone)
{
    // The destination already holds a link named like a folder item; the folder it points to
    // lies outside the base folder and must keep its mode and time.
    ziptest::Archive z;
    ziptest::Entry dirEntry = ziptest::E("shared/", "");
    dirEntry.madeBy = 0x031E;
    // Mode 0777 differs from the 750 given to the outside folder, so applying it through the link
    // would be seen.
    dirEntry.external = (040777u << 16) | 0x10;
    z.entries.push_back(dirEntry);
    z.entries.push_back(ziptest::E("shared/inside.txt", "in"));
    TempDir dir;
    WriteFile(dir / "link.zip", z.Build());
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "out");
    ASSERT_EQ(Sh(dir.path(), "chmod 750 outside && touch -d '2020-02-02 02:02:02' outside && "
                             "ln -s ../outside out/shared"),
              0);
    // Taken before the extraction, since a file created in the outside folder would also change
    // its time.
    const std::time_t before = MTime(dir / "outside");

    // The file below the link would land outside: refused, with that reason.
    const auto failures = ExtractAll(dir / "link.zip", dir / "out", WithPaths());
    // Just one failure: the folder item that meets the link is passed over without a report, and
    // only the file below it is refused.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, "shared/inside.txt");
    EXPECT_EQ(failures[0].errorClass, ecRezireri);
    EXPECT_EQ(failures[0].code, AbErrNameThroughLink);
    EXPECT_FALSE(fs::exists(dir / "outside/inside.txt"));
    EXPECT_EQ(Mode(dir / "outside"), 0750u);
    EXPECT_EQ(MTime(dir / "outside"), before);
    EXPECT_TRUE(fs::is_symlink(dir / "out/shared"));
}

TEST(ZipExtract, CrcMismatchAndTruncationAreReportedAndTheLoopGoesOn)
{
    ziptest::Archive z;
    ziptest::Entry bad = ziptest::E("bad.txt", "some data");
    bad.badCrc = true;
    z.entries.push_back(bad);
    ziptest::Entry cut = ziptest::E("cut.txt", "0123456789");
    // The item still promises 10 bytes of content but has only 4 compressed ones, so reading runs
    // out of data.
    cut.compressedSize = 4;  // the data end before the promised size
    z.entries.push_back(cut);
    z.entries.push_back(ziptest::E("good.txt", "fine"));
    TempDir dir;
    WriteFile(dir / "faults.zip", z.Build());
    fs::create_directories(dir / "out");

    const auto failures = ExtractAll(dir / "faults.zip", dir / "out");
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].name, "bad.txt");
    EXPECT_EQ(failures[0].errorClass, ecRezireri);
    EXPECT_EQ(failures[0].code, 19);
    EXPECT_EQ(ReadFile(dir / "out/bad.txt"), "some data");  // the file stays
    EXPECT_EQ(failures[1].name, "cut.txt");
    EXPECT_EQ(failures[1].errorClass, ecFilerError);
    // Unlike the file with a bad CRC, which is complete and stays, a truncated one is removed.
    // good.txt, the item after it, shows that the loop went on.
    EXPECT_FALSE(fs::exists(dir / "out/cut.txt"));
    EXPECT_EQ(ReadFile(dir / "out/good.txt"), "fine");

    // Without a failure handler the CRC mismatch is an exception.
    ziptest::Mem m(z.Build());
    TAbZipArchive archive(&m, "faults.zip");
    archive.Load();
    TMemoryStream out;
    try {
        // Called directly, without the unzipper and its handler, so the error reaches the caller.
        // FAIL() ends the test if nothing is thrown.
        ExtractZipItemToStream(&archive, archive.Items(0), &out);
        FAIL();
    } catch (const EAbZipBadCRC& e) {
        EXPECT_EQ(e.Message, "Failed CRC Check");
    }
    try {
        ExtractZipItemToStream(&archive, archive.Items(1), &out);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message, "Erreur de lecture du flux");
    }
}

TEST(ZipExtract, MethodVersionAndEmptyItems)
{
    ziptest::Archive z;
    ziptest::Entry unknownEmpty = ziptest::E("empty.dat", "");
    // No method has to be known when there are no data: the empty item extracts to nothing, while
    // the item with data and method 13 is refused.
    unknownEmpty.method = 99;
    z.entries.push_back(unknownEmpty);
    ziptest::Entry unknown = ziptest::E("unknown.dat", "abc");
    unknown.method = 13;
    z.entries.push_back(unknown);
    ziptest::Entry newer = ziptest::E("newer.dat", "abc");
    // The data are plain stored bytes, so only the required version, 6.4, can cause the refusal.
    newer.versionNeeded = 64;
    z.entries.push_back(newer);
    ziptest::Entry highBit = ziptest::E("high.dat", "abc");
    // 128 & 0x7F is 0, the number of the stored method.
    highBit.method = 128;  // dispatch ignores the top bit: stored
    z.entries.push_back(highBit);
    ziptest::Mem m(z.Build());
    TAbZipArchive archive(&m, "methods.zip");
    archive.Load();

    TMemoryStream out;
    ExtractZipItemToStream(&archive, archive.Items(0), &out);
    EXPECT_EQ(out.Size(), 0);
    EXPECT_THROW(ExtractZipItemToStream(&archive, archive.Items(1), &out), EAbZipInvalidMethod);
    EXPECT_THROW(ExtractZipItemToStream(&archive, archive.Items(2), &out), EAbZipVersion);
    ExtractZipItemToStream(&archive, archive.Items(3), &out);
    // The same stream served all four calls, so a size of 3 also shows that the two refused items
    // wrote nothing.
    EXPECT_EQ(out.Size(), 3);
    EXPECT_THROW(ExtractZipItemToStream(&archive, archive.Items(3), nullptr), EAbBadStream);
    // The archive is passed as a TObject, so an object of another class is found only at run time,
    // by the cast.
    TObject notAnArchive;
    EXPECT_THROW(ExtractZipItemToStream(&notAnArchive, archive.Items(3), &out), EInvalidCast);
}

TEST(ZipExtract, ImpossibleDateFailsAfterTheFileIsComplete)
{
    ziptest::Archive z;
    ziptest::Entry e = ziptest::E("undated.txt", "all of it");
    // A DOS date of 0 means month 0 and day 0 of 1980, which is no date. The conversion fails only
    // when the file is to be stamped, after its data were written, so the caller gets an exception
    // and a complete file.
    e.dosDate = 0;
    z.entries.push_back(e);
    ziptest::Mem m(z.Build());
    TAbZipArchive archive(&m, "undated.zip");
    archive.Load();
    TempDir dir;
    EXPECT_THROW(ExtractZipItemToFile(&archive, archive.Items(0), dir / "undated.txt"),
                 EConvertError);
    EXPECT_EQ(ReadFile(dir / "undated.txt"), "all of it");
}

TEST(ZipExtract, ProgressAbortDeletesThePartialFileAndInvalidatesTheArchive)
{
    ziptest::Archive z;
    z.entries.push_back(ziptest::E("big.bin", PseudoText(200000)));
    ziptest::Mem m(z.Build());
    TAbZipArchive archive(&m, "abort.zip");
    archive.Load();
    std::vector<int> reports;
    archive.OnProgress = [&](std::uint8_t p, bool& abort) {
        reports.push_back(p);
        // The first report of 50 percent or more asks for the abort, so part of the file has been
        // written by then.
        abort = p >= 50;
    };
    TempDir dir;
    EXPECT_THROW(ExtractZipItemToFile(&archive, archive.Items(0), dir / "big.bin"), EAbUserAbort);
    EXPECT_FALSE(fs::exists(dir / "big.bin"));
    EXPECT_EQ(archive.Status, stInvalid);
    // front() on an empty vector is undefined, so this check has to end the test first. The next
    // line then requires that the first report is already above 0.
    ASSERT_FALSE(reports.empty());
    EXPECT_GT(reports.front(), 0);
}

TEST(ZipExtract, TestModeComparesTheLocalHeader)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip missing";
    TempDir dir;
    WriteFile(dir / "a.txt", PseudoText(3000));
    // Streamed from stdin: bit 3, and a local header without CRC or compressed size.
    ASSERT_EQ(Sh(dir.path(), "zip -q plain.zip a.txt && zip -q - - < a.txt | cat > streamed.zip"),
              0);
    TAbZipArchive plain(dir / "plain.zip", fmOpenRead);
    plain.Load();
    // TestZipItem returns nothing and throws on a mismatch, so coming back from it is the passing
    // result.
    TestZipItem(&plain, plain.Items(0));

    // The zeros of a streamed item defer to the central record: the item tests good.
    const std::string streamedBytes = ReadFile(dir / "streamed.zip");
    // The CRC follows the signature (4 bytes) and five 2-byte fields: version, flags, method, time
    // and date, so it starts at 14.
    ASSERT_EQ(streamedBytes.substr(14, 4), std::string(4, '\0'));  // no CRC in the local header
    {
        TAbZipArchive streamed(dir / "streamed.zip", fmOpenRead);
        streamed.Load();
        TestZipItem(&streamed, streamed.Items(0));
        TMemoryStream out;
        ExtractZipItemToStream(&streamed, streamed.Items(0), &out);
        EXPECT_EQ(out.Size(), 3000);
    }

    // A value that is there must still agree, streamed or not: the local CRC (offset 14) and
    // uncompressed size (offset 22) of the plain archive, and the uncompressed size that zip
    // puts in the streamed item's local Zip64 record (offset 35, behind the name "-").
    const std::pair<const char*, std::size_t> rows[] = {
        {"plain.zip", 14}, {"plain.zip", 22}, {"streamed.zip", 35}};
    // Offset 35 is the 30-byte fixed header, 1 byte of name and the 4 bytes of ID and size that
    // open the Zip64 record. Offset 22 is the CRC at 14 plus 4 bytes each for the CRC and the
    // compressed size.
    for (const auto& [name, at] : rows) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(at));
        std::string bytes = ReadFile(dir / name);
        // XOR with a value other than zero changes the byte whatever it was, so the local header
        // is sure to disagree with the untouched central record.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        WriteFile(dir / "bad.zip", bytes);
        TAbZipArchive bad(dir / "bad.zip", fmOpenRead);
        bad.Load();
        EXPECT_THROW(TestZipItem(&bad, bad.Items(0)), EAbZipInvalidLFH);
    }
}
