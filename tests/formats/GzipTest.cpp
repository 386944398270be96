// Gzip files: the member header's optional parts, names, several members, gzipped tar files in
// both views, the trailer checks of testing and extraction, and tar.gz files whose tar items are
// read forwards as they are decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "archive/AbExcept.h"
#include "archive/AbKinds.h"
#include "archive/AbUnzper.h"
#include "decompress/AbDfDec.h"
#include "formats/AbDecStrm.h"
#include "formats/AbGzTyp.h"
#include "formats/CompressedFileChecks.h"
#include "formats/TarFixture.h"
#include "support/TestSupport.h"

using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// gzip's own member for Data, without a name or time.
std::string Gzip(const std::string& data)
{
    TempDir t;
    WriteFile(t / "in", data);
    testsupport::Run("gzip -n -c " + Quote(t / "in") + " > " + Quote(t / "out.gz"));
    return ReadFile(t / "out.gz");
}

// The member of Data with a header of our own making: the flags given, the mtime, and the
// optional parts in their order (extra, name, comment, header CRC).
std::string Member(const std::string& data, std::uint8_t flags, std::uint32_t mtime,
                   const std::string& extra, const std::string& name, const std::string& comment)
{
    const std::string plain = Gzip(data);
    std::string h = "\x1f\x8b\x08";
    h += static_cast<char>(flags);
    for (int i = 0; i < 4; ++i)
        h += static_cast<char>(mtime >> (8 * i));
    h += std::string("\x00\x03", 2);
    if (flags & AbGzFlagExtra) {
        h += static_cast<char>(extra.size() & 0xFF);
        h += static_cast<char>(extra.size() >> 8);
        h += extra;
    }
    if (flags & AbGzFlagName)
        h += name + std::string(1, '\0');
    if (flags & AbGzFlagComment)
        h += comment + std::string(1, '\0');
    if (flags & AbGzFlagHeaderCrc)
        h += "\xAB\xCD";  // not checked
    return h + plain.substr(10);
}

std::unique_ptr<TAbGzipArchive> Open(const std::string& path, bool tarAutoHandle = false,
                                     bool isTar = false)
{
    auto a = std::make_unique<TAbGzipArchive>(path, fmOpenRead | fmShareDenyNone);
    a->SetTarAutoHandle(tarAutoHandle);
    a->SetIsGzippedTar(isTar);
    a->Load();
    return a;
}

TAbGzipItem& Item(TAbArchive& a)
{
    return static_cast<TAbGzipItem&>(*a.ItemList->Get(0));
}

std::string ExtractToString(TAbArchive& a, int index = 0)
{
    TMemoryStream m;
    a.ExtractItemToStreamAt(index, &m);
    return std::string(m.Data().begin(), m.Data().end());
}

TAbArchiveKind Detect(const std::string& bytes)
{
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    m.SetPosition(3);
    const TAbArchiveKind kind = DetectGzipArchive(m);
    EXPECT_EQ(m.Position(), 3);
    return kind;
}

}  // namespace

TEST(Gzip, HeaderPartsAreReadInOrderAndTheDataFollowsThem)
{
    TempDir t;
    const std::string data = testsupport::PseudoText(5000);
    const std::string extra = std::string("AP\x04\x00", 4) + "abcd";
    WriteFile(t / "a.gz", Member(data,
                                 AbGzFlagExtra | AbGzFlagName | AbGzFlagComment |
                                     AbGzFlagHeaderCrc | AbGzFlagText,
                                 1600000000, extra, "dir/été.txt", "a comment"));
    auto a = Open(t / "a.gz");
    ASSERT_EQ(a->Count(), 1);
    TAbGzipItem& item = Item(*a);
    EXPECT_EQ(item.FileName(), "dir/été.txt");
    EXPECT_EQ(item.StoredName, "dir/été.txt");
    EXPECT_EQ(item.DiskFileName, "dir/été.txt");
    EXPECT_EQ(item.Comment, "a comment");
    EXPECT_EQ(item.ExtraField.Buffer(), extra);
    EXPECT_TRUE(item.ExtraField.HasSubfield(0x5041));
    EXPECT_EQ(item.MTime, 1600000000u);
    EXPECT_EQ(item.OS, 3);
    EXPECT_FALSE(item.IsEncrypted());
    EXPECT_EQ(item.UncompressedSize(), 5000);
    EXPECT_EQ(ExtractToString(*a), data);
    EXPECT_NO_THROW(a->TestItemAt(0));

    TempDir out;
    a->SetBaseDirectory(out.path());
    a->ExtractFiles("*");
    EXPECT_EQ(ReadFile(out / "été.txt"), data);
    struct stat st {};
    ASSERT_EQ(::stat((out / "été.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
}

TEST(Gzip, AMemberWithoutANameIsUnknown)
{
    TempDir t;
    WriteFile(t / "a.gz", Member("x", AbGzFlagEncrypted, 0, "", "", ""));
    auto a = Open(t / "a.gz");
    EXPECT_EQ(Item(*a).FileName(), "unknown");
    EXPECT_EQ(Item(*a).DiskFileName, "unknown");
    EXPECT_TRUE(Item(*a).IsEncrypted());
    // An MTIME of 0 is the start of 1970.
    TempDir out;
    a->SetBaseDirectory(out.path());
    a->ExtractFiles("*");
    struct stat st {};
    ASSERT_EQ(::stat((out / "unknown").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 0);
}

// Members follow one another, as gzip reads them: every one is decoded and checked against its
// own trailer. The listed size stays the last trailer's, as gzip -l shows it.
TEST(Gzip, EveryMemberIsDecodedAndChecked)
{
    TempDir t;
    WriteFile(t / "two.gz", Gzip("first member\n") + Gzip("second, longer member\n"));
    auto a = Open(t / "two.gz");
    ASSERT_EQ(a->Count(), 1);
    EXPECT_EQ(Item(*a).UncompressedSize(), 22);
    EXPECT_EQ(ExtractToString(*a), "first member\nsecond, longer member\n");
    // Any index means the one item.
    EXPECT_EQ(ExtractToString(*a, 5), "first member\nsecond, longer member\n");
    EXPECT_NO_THROW(a->TestItemAt(0));

    // A damaged second member fails the whole item.
    std::string bad = Gzip("first member\n") + Gzip("second, longer member\n");
    bad[bad.size() - 8] ^= 1;
    WriteFile(t / "bad.gz", bad);
    EXPECT_THROW(Open(t / "bad.gz")->TestItemAt(0), EAbGzipBadCRC);
}

// A member cut before its trailer, and bytes after the last member that are no member, are
// said to be so: never a stream read error, never passed over.
TEST(Gzip, CutMembersAndTrailingBytesAreReported)
{
    TempDir t;
    const std::string member = Gzip(testsupport::PseudoText(3000));
    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"trailer missing", member.substr(0, member.size() - 8),
         "Invalid Gzip - the member is truncated: its size and CRC trailer is missing"},
        {"trailer cut", member.substr(0, member.size() - 3),
         "Invalid Gzip - the member is truncated: its size and CRC trailer is missing"},
        {"garbage after the member", member + "garbage",
         "Invalid Gzip - 7 bytes after the last member are not a gzip member"},
        {"zeros after the member", member + std::string(512, '\0'),
         "Invalid Gzip - 512 bytes after the last member are not a gzip member"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(t / "a.gz", c.bytes);
        auto a = Open(t / "a.gz");
        try {
            a->TestItemAt(0);
            ADD_FAILURE() << "no failure";
        } catch (const EAbGzipException& e) {
            EXPECT_EQ(e.ErrorCode, AbErrGzipInvalid);
            EXPECT_EQ(e.what(), c.message);
        }
        TempDir out;
        EXPECT_EQ(formatstest::ExtractAllFailures(*a, out.path()),
                  std::vector<std::int32_t>{AbErrGzipInvalid});
    }
}

// A .tar.gz of several members, as parallel compressors write them, the first one shorter than
// a tar header: detected as a gzipped tar, and every tar item read across the members.
TEST(Gzip, ATarGzOfSeveralMembersIsOneTar)
{
    TempDir t;
    using tarfixture::Member;
    const std::string tar = Member({.name = "a.txt", .data = std::string(700, 'a')}) +
                            Member({.name = "b.txt", .data = "b"}) + tarfixture::End();
    const std::string gz =
        Gzip(tar.substr(0, 100)) + Gzip(tar.substr(100, 1000)) + Gzip(tar.substr(1100));
    EXPECT_EQ(Detect(gz), akGzippedTar);
    WriteFile(t / "a.tar.gz", gz);
    auto a = Open(t / "a.tar.gz", true, true);
    ASSERT_EQ(a->Count(), 2);
    EXPECT_EQ(ExtractToString(*a, 0), std::string(700, 'a'));
    EXPECT_EQ(ExtractToString(*a, 1), "b");
}

// The trailer is checked by testing and by extraction alike: a damaged member never extracts as
// if it were whole.
TEST(Gzip, TrailerMismatchesFailTestAndExtraction)
{
    TempDir t;
    const std::string good = Gzip(testsupport::PseudoText(3000));
    std::string badCrc = good, badSize = good;
    badCrc[badCrc.size() - 8] ^= 1;
    badSize[badSize.size() - 1] ^= 1;
    const struct {
        std::string bytes;
        std::int32_t code;
        const char* message;
    } cases[] = {
        {badCrc, AbErrGzipBadCRC, "Bad CRC"},
        {badSize, AbErrGzipBadFileSize, "Bad File Size"},
    };
    for (const auto& c : cases) {
        WriteFile(t / "a.gz", c.bytes);
        auto a = Open(t / "a.gz");
        try {
            a->TestItemAt(0);
            ADD_FAILURE() << c.message;
        } catch (const EAbGzipException& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
            EXPECT_STREQ(e.what(), c.message);
        }
        TempDir out;
        EXPECT_EQ(formatstest::ExtractAllFailures(*a, out.path()),
                  std::vector<std::int32_t>{c.code});
        EXPECT_FALSE(testsupport::Exists(out / "a")) << c.message;
    }
}

TEST(Gzip, DamagedDataAndForeignBytes)
{
    TempDir t;
    std::string damaged = Gzip(testsupport::PseudoText(3000));
    damaged[10] = static_cast<char>(0xFF);  // block type 3
    EXPECT_THROW(Detect(damaged), EAbInflateError);
    WriteFile(t / "d.gz", damaged);
    auto a = Open(t / "d.gz");
    EXPECT_THROW(a->TestItemAt(0), EAbInflateError);

    // Not gzip: an archive without items, and a test that says so.
    WriteFile(t / "n.gz", "just text, not gzip");
    auto n = Open(t / "n.gz");
    EXPECT_EQ(n->Count(), 0);
    EXPECT_EQ(Detect("just text"), akUnknown);
    EXPECT_EQ(Detect(std::string("\x1f\x8b\x07", 3) + std::string(20, '\0')), akUnknown);
    // An extra field longer than the file.
    WriteFile(t / "x.gz", std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03\xff\x00"
                                      "ab",
                                      14));
    TAbGzipArchive x(t / "x.gz", fmOpenRead);
    EXPECT_THROW(x.Load(), EReadError);
}

TEST(Gzip, GzippedTarIsDetectedAndShownInEitherView)
{
    TempDir t;
    using tarfixture::Member;
    const std::string tar =
        Member({.name = "d/", .type = '5'}) + Member({.name = "d/one.txt", .data = "one"}) +
        Member({.name = "two.txt", .data = std::string(3000, '2')}) + tarfixture::End();
    const std::string gz = Gzip(tar);
    EXPECT_EQ(Detect(gz), akGzippedTar);
    EXPECT_EQ(Detect(Gzip("short")), akGzip);
    // The first file's own header comes after a PAX header and its records.
    const std::string paxTar =
        Member({.name = "PaxHeaders/x",
                .data = tarfixture::PaxRecord("path", std::string(1500, 'p')),
                .type = 'x'}) +
        Member({.name = "x", .data = "x"}) + tarfixture::End();
    EXPECT_EQ(Detect(Gzip(paxTar)), akGzippedTar);
    EXPECT_EQ(Detect(Gzip(std::string(100000, 'a'))), akGzip);
    WriteFile(t / "a.tgz", gz);

    // Off: one item, the tar file itself.
    auto plain = Open(t / "a.tgz", false, true);
    ASSERT_EQ(plain->Count(), 1);
    EXPECT_EQ(ExtractToString(*plain), tar);
    EXPECT_FALSE(plain->SupportsEmptyFolders());

    // On: the tar items, extracted from the decoded stream.
    auto a = Open(t / "a.tgz", true, true);
    EXPECT_TRUE(a->InTarView());
    EXPECT_TRUE(a->SupportsEmptyFolders());
    ASSERT_EQ(a->Count(), 3);
    EXPECT_EQ(a->ItemList->Get(1)->FileName(), "d/one.txt");
    EXPECT_EQ(ExtractToString(*a, 2), std::string(3000, '2'));
    EXPECT_NO_THROW(a->TestItemAt(1));
    TempDir out;
    a->SetBaseDirectory(out.path());
    a->ExtractOptions = TAbExtractOptions{eoCreateDirs, eoRestorePath};
    a->ExtractFiles("*");
    EXPECT_EQ(ReadFile(out / "d/one.txt"), "one");
    // Switching the view off shows the gzip item again.
    a->SetTarAutoHandle(false);
    EXPECT_EQ(a->Count(), 1);
    EXPECT_EQ(ExtractToString(*a), tar);
}

TEST(Gzip, TheUnzipperOpensGzipKindsByExtensionAndContent)
{
    TempDir t;
    const std::string tar =
        tarfixture::Member({.name = "in.txt", .data = "in"}) + tarfixture::End();
    WriteFile(t / "a.tar.gz", Gzip(tar));
    WriteFile(t / "b.tgz", Gzip("not a tar"));
    WriteFile(t / "c.data", Gzip(tar));
    const struct {
        const char* name;
        TAbArchiveKind kind;
        bool tar;
    } cases[] = {
        {"a.tar.gz", akGzippedTar, true}, {"b.tgz", akGzip, false}, {"c.data", akGzippedTar, true}};
    for (const auto& c : cases) {
        for (const bool autoHandle : {false, true}) {
            TAbUnZipper u;
            u.SetTarAutoHandle(autoHandle);
            u.SetFileName(t / c.name);
            EXPECT_EQ(u.ArchiveKind(), c.kind) << c.name;
            auto* gz = dynamic_cast<TAbGzipArchive*>(u.Archive());
            ASSERT_NE(gz, nullptr);
            EXPECT_EQ(gz->IsGzippedTar(), c.tar);
            EXPECT_EQ(u.Count(), 1);
            EXPECT_EQ(u.GetItem(0)->FileName(), c.tar && autoHandle ? "in.txt" : "unknown");
        }
    }
}

// A tar.gz is read forwards and nothing decoded lands on the disk: the load and the test of
// every item decode the file once, extraction in archive order once more, and an item asked for
// again, behind the window kept at hand, decodes from the start again to the same bytes.
TEST(Gzip, TarGzIsReadForwardsWithoutDisk)
{
    TempDir t, temp;
    using tarfixture::Member;
    std::string tar;
    std::vector<std::string> parts;
    for (int i = 0; i < 3; ++i) {
        parts.push_back(testsupport::PseudoText(3 << 20, static_cast<std::uint32_t>(i + 1)));
        tar += Member({.name = "part" + std::to_string(i), .data = parts.back()});
    }
    WriteFile(t / "big.tar.gz", Gzip(tar + tarfixture::End()));
    TAbUnZipper u;
    u.SetTarAutoHandle(true);
    u.SetTempDirectory(temp.path());
    u.SetFileName(t / "big.tar.gz");
    ASSERT_EQ(u.Count(), 3);
    auto* gz = dynamic_cast<TAbGzipArchive*>(u.Archive());
    ASSERT_NE(gz, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(gz->TestItemAt(i));
    EXPECT_EQ(gz->TarStream()->Passes(), 1);

    TempDir out;
    u.SetBaseDirectory(out.path());
    u.ExtractFiles("*");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ReadFile(out / ("part" + std::to_string(i))) == parts[i]) << i;
    EXPECT_EQ(gz->TarStream()->Passes(), 2);
    EXPECT_TRUE(ExtractToString(*gz, 0) == parts[0]);
    EXPECT_EQ(gz->TarStream()->Passes(), 3);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// Items extracted as the load lists them: the file is decoded once, the folder gets its stored
// time once its files are written, damage inside an item's data costs that item alone and is
// reported once, and a caller that takes no items is told so.
TEST(Gzip, ItemsExtractedAsTheLoadListsThemAreDecodedOnce)
{
    TempDir t;
    using tarfixture::Member;
    const std::string a = testsupport::PseudoText(3 << 20, 1);
    const std::string b = testsupport::PseudoText(5 << 20, 2);
    const std::string tar = Member({.name = "d/", .type = '5', .mtime = 1500000000}) +
                            Member({.name = "d/a", .data = a}) + Member({.name = "d/b", .data = b});
    std::string broken = Gzip(std::string(5000, 'x'));
    broken[10] = static_cast<char>(0xFF);
    // Cut inside b's data, its header and 1 MiB of it decoded.
    const std::size_t inB = 512 + 512 + tarfixture::Padded(a).size() + 512 + (1 << 20);
    const struct {
        const char* what;
        std::string bytes;
        bool bFails;
    } cases[] = {
        {"whole", Gzip(tar + tarfixture::End()), false},
        {"damage inside b's data", Gzip(tar.substr(0, inB)) + broken, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        WriteFile(t / "a.tar.gz", c.bytes);
        TAbUnZipper u;
        u.SetTarAutoHandle(true);
        u.SetBaseDirectory(out.path());
        std::vector<std::string> events;
        u.OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                     std::int32_t) {
            events.push_back("failed " + (item ? item->FileName() : std::string("-")));
        };
        u.OnItemLoaded = [&](TObject* sender, int index) {
            EXPECT_EQ(sender, &u);
            TAbArchive& archive = *u.Archive();
            events.push_back("listed " + archive.ItemList->Get(index)->FileName());
            archive.ExtractOptions = {eoCreateDirs, eoRestorePath};
            archive.ExtractAt(index, "");
        };
        u.SetFileName(t / "a.tar.gz");
        auto* gz = dynamic_cast<TAbGzipArchive*>(u.Archive());
        ASSERT_NE(gz, nullptr);
        EXPECT_TRUE(gz->HandedItemsWhileLoading());
        EXPECT_EQ(gz->TarStream()->Passes(), 1);
        std::vector<std::string> expected = {"listed d/", "listed d/a", "listed d/b"};
        if (c.bFails)
            expected.push_back("failed d/b");
        EXPECT_EQ(events, expected);
        EXPECT_TRUE(ReadFile(out / "d/a") == a);
        EXPECT_EQ(std::filesystem::exists(out / "d/b"), !c.bFails);
        if (!c.bFails) {
            EXPECT_TRUE(ReadFile(out / "d/b") == b);
        }
        struct stat st {};
        ASSERT_EQ(::stat((out / "d").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1500000000);
    }

    // Without a handler the items wait for the caller, as with any other format.
    TAbUnZipper u;
    u.SetTarAutoHandle(true);
    u.SetFileName(t / "a.tar.gz");
    EXPECT_FALSE(u.Archive()->HandedItemsWhileLoading());
}

// What cannot be decoded costs the item whose data it holds, or, between items and after the
// tar, is reported as a failure of no item; the items before it are listed, pass their tests
// and extract.
TEST(Gzip, DamageInATarGzCostsOnlyWhatItReaches)
{
    TempDir t;
    using tarfixture::Member;
    const std::string tar = Member({.name = "a.txt", .data = std::string(1000, 'a')}) +
                            Member({.name = "b.txt", .data = std::string(3000, 'b')}) +
                            tarfixture::End();
    // A member whose first block is of the reserved type 3.
    std::string broken = Gzip(std::string(5000, 'x'));
    broken[10] = static_cast<char>(0xFF);
    // a.txt takes the blocks up to 1536, b.txt's header the next 512 bytes.
    std::string badCrc = Gzip(tar.substr(1536));
    badCrc[badCrc.size() - 8] ^= 1;
    const struct {
        const char* what;
        std::string bytes;
        bool bFails;         // b.txt's test and extraction fail
        std::int32_t loose;  // the code of the failure of no item, -1 for none
    } cases[] = {
        {"garbage after the tar", Gzip(tar) + "garbage", false, AbErrGzipInvalid},
        {"a bad CRC after the tar", Gzip(tar.substr(0, 1536)) + badCrc, false, AbErrGzipBadCRC},
        {"damage inside b's data", Gzip(tar.substr(0, 2560)) + broken, true, -1},
        // Inflate's own error has no code of the engine's.
        {"damage at b's header", Gzip(tar.substr(0, 1536)) + broken, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(t / "a.tar.gz", c.bytes);
        auto a = std::make_unique<TAbGzipArchive>(t / "a.tar.gz", fmOpenRead);
        a->SetTarAutoHandle(true);
        a->SetIsGzippedTar(true);
        std::vector<std::pair<TAbArchiveItem*, std::int32_t>> failures;
        a->OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                      std::int32_t code) { failures.emplace_back(item, code); };
        ASSERT_NO_THROW(a->Load());
        if (c.loose >= 0) {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].first, nullptr);
            EXPECT_EQ(failures[0].second, c.loose);
        } else {
            EXPECT_TRUE(failures.empty());
        }
        const bool bListed = c.loose != 0;
        ASSERT_EQ(a->Count(), bListed ? 2 : 1);
        EXPECT_NO_THROW(a->TestItemAt(0));
        EXPECT_EQ(ExtractToString(*a, 0), std::string(1000, 'a'));
        if (!bListed)
            continue;
        if (c.bFails) {
            EXPECT_THROW(a->TestItemAt(1), EAbInflateError);
            EXPECT_THROW(ExtractToString(*a, 1), EAbInflateError);
        } else {
            EXPECT_NO_THROW(a->TestItemAt(1));
            EXPECT_EQ(ExtractToString(*a, 1), std::string(3000, 'b'));
        }
    }
}

// A member of several megabytes decodes a few buffers ahead of the writes: damage in its middle
// ends as with Inflate alone, after the same bytes, and damage or trailers that do not match
// still fail the extraction with no file left.
TEST(Gzip, LargeMembersFailAsSmallOnes)
{
    TempDir t;
    const std::string plain = testsupport::MixedText(5 << 20, 7);
    const std::string good = Gzip(plain);
    std::string damaged = good, badCrc = good, badSize = good;
    damaged[good.size() / 2] ^= 0x5A;
    badCrc[badCrc.size() - 8] ^= 1;
    badSize[badSize.size() - 1] ^= 1;

    // Damage in the middle: what Inflate alone writes, and how it ends (its own error, or the
    // trailer's CRC when the damaged data still decodes).
    for (const std::size_t at : {good.size() / 2, good.size() / 2 + 3, std::size_t{200000}}) {
        SCOPED_TRACE(at);
        std::string bad = good;
        bad[at] ^= 0x5A;
        TMemoryStream in, expected;
        in.WriteBuffer(bad.data() + 10, static_cast<std::int64_t>(bad.size() - 10));
        in.SetPosition(0);
        std::string error = "EAbGzipBadCRC";
        try {
            Inflate(&in, &expected, nullptr);
        } catch (const EAbInflateError& e) {
            error = "EAbInflateError " + e.Message;
        }
        WriteFile(t / "d.gz", bad);
        auto d = Open(t / "d.gz");
        TMemoryStream m;
        try {
            d->ExtractItemToStreamAt(0, &m);
            ADD_FAILURE() << "no error";
        } catch (const EAbInflateError& e) {
            EXPECT_EQ("EAbInflateError " + e.Message, error);
        } catch (const EAbGzipBadCRC&) {
            EXPECT_EQ("EAbGzipBadCRC", error);
        }
        EXPECT_TRUE(m.Data() == expected.Data());
    }

    const struct {
        std::string bytes;
        std::int32_t code;
    } cases[] = {{damaged, -1}, {badCrc, AbErrGzipBadCRC}, {badSize, AbErrGzipBadFileSize}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        WriteFile(t / "a.gz", c.bytes);
        auto a = Open(t / "a.gz");
        TempDir out;
        const std::vector<std::int32_t> failures = formatstest::ExtractAllFailures(*a, out.path());
        ASSERT_EQ(failures.size(), 1u);
        if (c.code >= 0) {
            EXPECT_EQ(failures[0], c.code);
        }
        EXPECT_FALSE(testsupport::Exists(out / "a"));
    }
}

// An abort from the progress event stops the decoding in either view: the compressed item's
// extraction leaves no file, and the tar view does not load.
TEST(Gzip, AbortFromTheProgressEventInEitherView)
{
    TempDir t;
    using tarfixture::Member;
    const std::string tar =
        Member({.name = "a.txt", .data = testsupport::MixedText(4 << 20, 8)}) + tarfixture::End();
    WriteFile(t / "x.tgz", Gzip(tar));
    auto plain = Open(t / "x.tgz", false, true);
    TempDir out;
    plain->SetBaseDirectory(out.path());
    auto view = std::make_unique<TAbGzipArchive>(t / "x.tgz", fmOpenRead | fmShareDenyNone);
    view->SetTarAutoHandle(true);
    view->SetIsGzippedTar(true);
    formatstest::ExpectAnAbortStopsBothViews(*plain, out / "x.tar", *view);
}
