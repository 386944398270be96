// Bzip2 files: the item's name from the archive's, the signature check, bzipped tar files in both
// views, testing, cut and damaged data, and files of several streams.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "archive/AbExcept.h"
#include "archive/AbKinds.h"
#include "archive/AbUnzper.h"
#include "decompress/AbBzip2.h"
#include "formats/AbBzip2Typ.h"
#include "formats/CompressedFileChecks.h"
#include "formats/TarFixture.h"
#include "support/TestSupport.h"

using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string Bzip2(const std::string& data, int level = 9)
{
    TempDir t;
    WriteFile(t / "in", data);
    testsupport::Run("bzip2 -c -" + std::to_string(level) + " " + Quote(t / "in") + " > " +
                     Quote(t / "out.bz2"));
    return ReadFile(t / "out.bz2");
}

TAbArchiveKind Detect(const std::string& bytes)
{
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    m.SetPosition(7);
    const TAbArchiveKind kind = DetectBzip2Archive(m);
    EXPECT_EQ(m.Position(), 7);
    return kind;
}

std::unique_ptr<TAbBzip2Archive> Open(const std::string& path, bool tarAutoHandle = false,
                                      bool isTar = false)
{
    auto a = std::make_unique<TAbBzip2Archive>(path, fmOpenRead | fmShareDenyNone);
    a->SetTarAutoHandle(tarAutoHandle);
    a->SetIsBzippedTar(isTar);
    a->Load();
    return a;
}

std::string ExtractToString(TAbArchive& a, int index = 0)
{
    TMemoryStream m;
    a.ExtractItemToStreamAt(index, &m);
    return std::string(m.Data().begin(), m.Data().end());
}

class Bzip2Archive : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::HaveTool("bzip2"))
            GTEST_SKIP() << "needs bzip2";
    }
    TempDir t;
};

}  // namespace

TEST_F(Bzip2Archive, TheItemIsNamedAfterTheArchive)
{
    const struct {
        const char* archive;
        const char* item;
    } cases[] = {
        {"data.tbz2", "data.tar"}, {"data.TBZ", "data.tar"},       {"report.txt.bz2", "report.txt"},
        {"README.BZ2", "README"},  {"noextension", "noextension"},
    };
    const std::string bytes = Bzip2(testsupport::PseudoText(5000));
    for (const auto& c : cases) {
        WriteFile(t / c.archive, bytes);
        auto a = Open(t / c.archive);
        ASSERT_EQ(a->Count(), 1);
        EXPECT_EQ(a->ItemList->Get(0)->FileName(), c.item);
        EXPECT_EQ(a->ItemList->Get(0)->DiskFileName, c.item);
        EXPECT_EQ(a->ItemList->Get(0)->UncompressedSize(), 0);
    }
    EXPECT_EQ(AbBzip2ItemName("/some/dir/"), "unknown");
}

TEST_F(Bzip2Archive, SignatureAndShortContent)
{
    const std::string good = Bzip2(testsupport::PseudoText(5000));
    std::string zeroDigit = good, letter = good;
    zeroDigit[3] = '0';
    letter[3] = 'x';
    const struct {
        std::string bytes;
        TAbArchiveKind kind;
    } cases[] = {
        {good, akBzip2},
        {zeroDigit, akUnknown},
        {letter, akUnknown},
        // Recognised by the header and the first block's magic, however short the content.
        {Bzip2(std::string(1023, 'a')), akBzip2},
        {Bzip2("hello world\n"), akBzip2},
        {Bzip2(std::string(1024, 'a')), akBzip2},
        {Bzip2(""), akUnknown},  // no block at all
        {good.substr(0, 9), akUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Detect(c.bytes), c.kind) << c.bytes.size();
}

TEST_F(Bzip2Archive, BzippedTarIsDetectedAndShownInEitherView)
{
    using tarfixture::Member;
    // A PAX header first: the tar check must look past it.
    const std::string tar =
        Member({.name = "PaxHeaders/x",
                .data = tarfixture::PaxRecord("path", "dir/" + std::string(1200, 'n')),
                .type = 'x'}) +
        Member({.name = "short", .data = "first"}) +
        Member({.name = "two.txt", .data = std::string(3000, '2')}) + tarfixture::End();
    const std::string bz = Bzip2(tar);
    EXPECT_EQ(Detect(bz), akBzippedTar);
    WriteFile(t / "a.tbz2", bz);

    auto plain = Open(t / "a.tbz2", false, true);
    ASSERT_EQ(plain->Count(), 1);
    EXPECT_EQ(plain->ItemList->Get(0)->FileName(), "a.tar");
    EXPECT_EQ(ExtractToString(*plain), tar);
    // Again: every extraction decodes from the start.
    EXPECT_EQ(ExtractToString(*plain, 3), tar);

    auto a = Open(t / "a.tbz2", true, true);
    ASSERT_EQ(a->Count(), 2);
    EXPECT_EQ(a->ItemList->Get(0)->FileName(), "dir/" + std::string(1200, 'n'));
    EXPECT_EQ(ExtractToString(*a, 1), std::string(3000, '2'));
    EXPECT_TRUE(a->SupportsEmptyFolders());

    TAbUnZipper u;
    u.SetTarAutoHandle(true);
    u.SetFileName(t / "a.tbz2");
    EXPECT_EQ(u.ArchiveKind(), akBzippedTar);
    EXPECT_EQ(u.Count(), 2);
}

TEST_F(Bzip2Archive, ExtractionWritesTheWholeFileWithTheTimeOfExtraction)
{
    const std::string data = testsupport::PseudoText(200000, 4);
    // Two streams one after the other decode as one file, as bzip2 -d does.
    WriteFile(t / "report.txt.bz2", Bzip2(data) + Bzip2("and a second stream\n"));
    TAbUnZipper u;
    u.SetFileName(t / "report.txt.bz2");
    EXPECT_EQ(u.ArchiveKind(), akBzip2);
    TempDir out;
    u.SetBaseDirectory(out.path());
    const std::time_t before = std::time(nullptr);
    u.ExtractFiles("*");
    EXPECT_TRUE(ReadFile(out / "report.txt") == data + "and a second stream\n");
    struct stat st {};
    ASSERT_EQ(::stat((out / "report.txt").c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, before - 1);
    EXPECT_NO_THROW(u.Archive()->TestItemAt(0));
}

// Short streams, one after the other, are read as bzip2 reads them: the file of "hello world",
// and a tar cut into streams of a few hundred bytes, detected across them as a bzipped tar.
TEST_F(Bzip2Archive, ShortStreamsAreReadAndATarInManyStreamsIsFound)
{
    WriteFile(t / "hello.bz2", Bzip2("hello world\n"));
    auto hello = Open(t / "hello.bz2");
    EXPECT_EQ(ExtractToString(*hello), "hello world\n");
    EXPECT_NO_THROW(hello->TestItemAt(0));

    using tarfixture::Member;
    const std::string tar = Member({.name = "a.txt", .data = std::string(600, 'a')}) +
                            Member({.name = "b.txt", .data = "b"}) + tarfixture::End();
    std::string many;
    for (std::size_t at = 0; at < tar.size(); at += 300)
        many += Bzip2(tar.substr(at, 300));
    EXPECT_EQ(Detect(many), akBzippedTar);
    WriteFile(t / "many.tar.bz2", many);
    auto a = Open(t / "many.tar.bz2", true, true);
    ASSERT_EQ(a->Count(), 2);
    EXPECT_EQ(ExtractToString(*a, 0), std::string(600, 'a'));
}

// Bytes after the last stream that start no stream are reported as the library's answer to a
// step after a stream's end ("error -1"), by the test and by extraction; never passed over.
TEST_F(Bzip2Archive, BytesAfterTheLastStreamAreReported)
{
    const std::string good = Bzip2("hello world\n");
    for (const std::string& tail :
         {std::string("garbage"), std::string(100, '\0'), std::string("BZh9 not a stream")}) {
        WriteFile(t / "x.bz2", good + tail);
        auto a = Open(t / "x.bz2");
        try {
            a->TestItemAt(0);
            ADD_FAILURE() << "no error";
        } catch (const EBZCompressionError& e) {
            EXPECT_STREQ(e.what(), "error -1");
        }
        TempDir out;
        EXPECT_EQ(formatstest::ExtractAllFailures(*a, out.path()).size(), 1u);
        EXPECT_FALSE(testsupport::Exists(out / "x"));
    }
}

TEST_F(Bzip2Archive, CutAndDamagedDataFailTestAndExtraction)
{
    const std::string good = Bzip2(testsupport::PseudoText(300000, 5));
    std::string damaged = good;
    damaged[damaged.size() / 2] ^= 0x55;
    const std::string cut = good.substr(0, good.size() - 100);
    for (const std::string& bytes : {damaged, cut}) {
        WriteFile(t / "x.bz2", bytes);
        auto a = Open(t / "x.bz2");
        ASSERT_EQ(a->Count(), 1);
        EXPECT_THROW(a->TestItemAt(0), Exception);
        TempDir out;
        EXPECT_EQ(formatstest::ExtractAllFailures(*a, out.path()).size(), 1u);
        EXPECT_FALSE(testsupport::Exists(out / "x"));
    }
    // A cut file is the stream read error, not a short file reported as whole.
    WriteFile(t / "x.bz2", cut);
    EXPECT_THROW(ExtractToString(*Open(t / "x.bz2")), EReadError);
    // Not bzip2 any more: the test says so.
    TMemoryStream m;
    m.WriteBuffer("BZh9 not really", 15);
    TAbBzip2Archive foreign(&m, "y.bz2");
    foreign.Load();
    EXPECT_THROW(foreign.TestItemAt(0), EAbGzipInvalid);
}

namespace {

// What the one-stream decoder writes of a (damaged) bzip2 stream, and how it ends.
std::pair<std::string, std::string> OneStream(const std::string& bz)
{
    TMemoryStream in;
    in.WriteBuffer(bz.data(), static_cast<std::int64_t>(bz.size()));
    in.SetPosition(0);
    TBZDecompressionStream d(&in);
    d.StopAtEnd = true;
    std::string out;
    std::vector<char> piece(61440);
    try {
        while (!d.EndOfStream()) {
            const std::int64_t n = d.Read(piece.data(), 61440);
            if (n <= 0)
                break;
            out.append(piece.data(), static_cast<std::size_t>(n));
        }
        if (!d.EndOfStream())
            throw EReadError();
    } catch (const Exception& e) {
        return {out, std::string(typeid(e).name()) + " " + e.Message};
    }
    return {out, ""};
}

}  // namespace

// Files of several streams of several blocks each: the archive decodes the blocks on both cores
// and writes what bzip2 -dc writes; a damaged block in the middle or a cut file ends as the
// one-stream decoder ends, after the same bytes.
TEST_F(Bzip2Archive, ManyBlocksAndStreamsDecodeAsBzip2Does)
{
    const std::string first = testsupport::PseudoText(650000, 8);
    const std::string second = testsupport::PseudoText(250000, 9);
    const std::string bz = Bzip2(first, 1) + Bzip2(second, 1);
    WriteFile(t / "many.bz2", bz);
    testsupport::Run("bzip2 -dc " + Quote(t / "many.bz2") + " > " + Quote(t / "many.out"));
    EXPECT_TRUE(ExtractToString(*Open(t / "many.bz2")) == ReadFile(t / "many.out"));

    using tarfixture::Member;
    const std::string tar = Member({.name = "a.txt", .data = first}) +
                            Member({.name = "b.txt", .data = second}) + tarfixture::End();
    WriteFile(t / "many.tbz2", Bzip2(tar, 1));
    auto view = Open(t / "many.tbz2", true, true);
    ASSERT_EQ(view->Count(), 2);
    EXPECT_TRUE(ExtractToString(*view, 0) == first);
    EXPECT_TRUE(ExtractToString(*view, 1) == second);

    const std::string one = Bzip2(first, 1);
    std::string damaged = one;
    damaged[damaged.size() / 2] ^= 0x10;
    for (const std::string& bytes : {damaged, one.substr(0, one.size() * 2 / 3)}) {
        const auto [expected, error] = OneStream(bytes);
        ASSERT_FALSE(error.empty());
        WriteFile(t / "bad.bz2", bytes);
        auto a = Open(t / "bad.bz2");
        TMemoryStream m;
        try {
            a->ExtractItemToStreamAt(0, &m);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(typeid(e).name()) + " " + e.Message, error);
        }
        EXPECT_TRUE(std::string(m.Data().begin(), m.Data().end()) == expected);
    }
}

// An abort from the progress event stops the decoding in either view: the compressed item's
// extraction leaves no file, and the tar view does not load.
TEST_F(Bzip2Archive, AbortFromTheProgressEventInEitherView)
{
    using tarfixture::Member;
    const std::string tar =
        Member({.name = "a.txt", .data = testsupport::PseudoText(900000, 10)}) + tarfixture::End();
    WriteFile(t / "x.tbz2", Bzip2(tar, 1));
    auto plain = Open(t / "x.tbz2", false, true);
    TempDir out;
    plain->SetBaseDirectory(out.path());
    auto view = std::make_unique<TAbBzip2Archive>(t / "x.tbz2", fmOpenRead | fmShareDenyNone);
    view->SetTarAutoHandle(true);
    view->SetIsBzippedTar(true);
    formatstest::ExpectAnAbortStopsBothViews(*plain, out / "x.tar", *view);
}
