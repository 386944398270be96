// Tar archives: header layouts and names, the walk over data blocks, the item kinds, PAX records,
// extraction and its safety, testing; hand-built files for the faults, GNU tar and bsdtar for the
// formats they write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "archive/AbExcept.h"
#include "archive/AbKinds.h"
#include "archive/AbUnzper.h"
#include "formats/AbTarTyp.h"
#include "formats/TarFixture.h"
#include "support/TestSupport.h"

using namespace tarfixture;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::vector<std::string> Names(TAbArchive& a)
{
    std::vector<std::string> names;
    for (int i = 0; i < a.Count(); ++i)
        names.push_back(a.ItemList->Get(i)->FileName());
    return names;
}

std::unique_ptr<TAbTarArchive> Open(const std::string& path)
{
    auto a = std::make_unique<TAbTarArchive>(path, fmOpenRead | fmShareDenyNone);
    a->Load();
    return a;
}

TAbTarItem& Item(TAbArchive& a, int i)
{
    return static_cast<TAbTarItem&>(*a.ItemList->Get(i));
}

// Extracts every item with its path under Dest; answers the failures as (name, code).
std::map<std::string, int> ExtractAll(TAbArchive& a, const std::string& dest)
{
    std::map<std::string, int> failures;
    a.OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                 std::int32_t code) { failures[item->FileName()] = code; };
    a.SetBaseDirectory(dest);
    a.ExtractOptions = TAbExtractOptions{eoCreateDirs, eoRestorePath};
    try {
        a.ExtractFiles("*");
    } catch (const std::exception& e) {
        failures["(raised) " + std::string(e.what())] = -1;
    }
    return failures;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TEST(Tar, NamesComeFromPrefixLongNameHeaderAndNameField)
{
    TempDir t;
    const std::string longName(150, 'n');
    const struct {
        std::string bytes;
        std::string name;
        std::uint8_t format;
    } cases[] = {
        {Member({.name = "file.txt", .data = "x", .prefix = "dir/sub"}), "dir/sub/file.txt",
         TarFormatUstar},
        {Member({.name = "././@LongLink",
                 .data = longName + std::string(1, '\0'),
                 .type = 'L',
                 .magic = std::string("ustar  \0", 8)}) +
             Member({.name = longName.substr(0, 100),
                     .data = "x",
                     .magic = std::string("ustar  \0", 8)}),
         longName, TarFormatOldGnu},
        // An L header whose data is a whole block: the name is the block without its last byte.
        {Member({.name = "././@LongLink", .data = std::string(511, 'q') + '\0', .type = 'L'}) +
             Member({.name = "short", .data = "x"}),
         std::string(511, 'q'), TarFormatOldGnu},
        {Member({.name = "v7.txt", .data = "x", .magic = ""}), "v7.txt", TarFormatV7},
        // The prefix counts only in the ustar layout.
        {Member({.name = "gnu.txt",
                 .data = "x",
                 .magic = std::string("ustar  \0", 8),
                 .prefix = "ignored"}),
         "gnu.txt", TarFormatOldGnu},
    };
    for (const auto& c : cases) {
        WriteFile(t / "a.tar", c.bytes + End());
        auto a = Open(t / "a.tar");
        ASSERT_EQ(a->Count(), 1) << c.name;
        EXPECT_EQ(a->ItemList->Get(0)->FileName(), c.name);
        EXPECT_EQ(a->Format(), c.format) << c.name;
        EXPECT_FALSE(a->ReadOnly());
    }
}

TEST(Tar, DetectionNeedsOneWholeHeaderWithAGoodChecksum)
{
    const std::string good = Member({.name = "a", .data = "x"});
    std::string spaces = good, zeros = good;
    std::memset(&spaces[148], ' ', 8);
    std::memset(&zeros[148], '0', 8);
    const struct {
        std::string bytes;
        TAbArchiveKind kind;
    } cases[] = {
        {good, akTar},
        {Member({.name = "a", .data = "x", .magic = ""}), akTar},  // V7
        {good.substr(0, 511), akUnknown},
        {spaces, akUnknown},
        {zeros, akUnknown},
        {Member({.name = "a", .data = "x", .badChecksum = true}), akUnknown},
        {std::string(1024, '\0'), akUnknown},
        // A first entry of a type that is not read: tar all the same, by its checksum.
        {Member({.name = "a", .type = 'A'}), akTar},
    };
    for (const auto& c : cases) {
        TMemoryStream m;
        m.WriteBuffer(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()));
        m.SetPosition(0);
        EXPECT_EQ(DetectTarArchive(m), c.kind) << c.bytes.size();
        EXPECT_EQ(m.Position(), 0);
    }
}

TEST(Tar, EmptyAndShortStreamsLoadWithoutItems)
{
    TempDir t;
    for (const std::string& bytes : {End(), std::string(300, 'x')}) {
        WriteFile(t / "a.tar", bytes);
        EXPECT_EQ(Open(t / "a.tar")->Count(), 0);
    }
}

// The walk moves over exactly the data blocks that belong to each entry: sizes on both sides of
// a block boundary, links and devices whose size field says something (their data is none), and
// a PAX size record that replaces the size field.
TEST(Tar, WalkSkipsExactlyTheDataOfEachEntry)
{
    TempDir t;
    const std::string d512(512, 'a'), d513(513, 'b');
    const std::string pax = PaxRecord("size", "700");
    WriteFile(t / "a.tar", Member({.name = "512", .data = d512}) +
                               Member({.name = "513", .data = d513}) +
                               Member({.name = "hard", .type = '1', .link = "512", .size = 600}) +
                               Member({.name = "dev", .type = '3', .size = 1000}) +
                               Member({.name = "PaxHeaders/big", .data = pax, .type = 'x'}) +
                               Member({.name = "big", .data = std::string(700, 'c'), .size = 0}) +
                               Member({.name = "last", .data = "z"}) + End());
    auto a = Open(t / "a.tar");
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"512", "513", "hard", "dev", "big", "last"}));
    EXPECT_EQ(a->ItemList->Get(4)->UncompressedSize(), 700);
    EXPECT_TRUE(a->ReadOnly());

    TempDir out;
    EXPECT_TRUE(ExtractAll(*a, out.path()).empty());
    EXPECT_EQ(ReadFile(out / "512"), d512);
    EXPECT_EQ(ReadFile(out / "513"), d513);
    // The hard link is a second name of "512".
    EXPECT_EQ(ReadFile(out / "hard"), d512);
    EXPECT_EQ(ReadFile(out / "dev"), "");
    EXPECT_EQ(ReadFile(out / "big"), std::string(700, 'c'));
    EXPECT_EQ(ReadFile(out / "last"), "z");

    TAbTarStreamHelper helper(a->Stream);
    EXPECT_EQ(helper.ItemCount(), 6);
}

TEST(Tar, PaxRecordsGiveNameLinkAndTime)
{
    TempDir t;
    const std::string longName = std::string(120, 'd') + "/é-" + std::string(80, 'f');
    const std::string records = PaxRecord("path", longName) + PaxRecord("mtime", "1234567890.25") +
                                PaxRecord("linkpath", "target/" + std::string(110, 't'));
    WriteFile(t / "a.tar", Member({.name = "PaxHeaders/x", .data = records, .type = 'x'}) +
                               Member({.name = "truncated-name", .data = "pax data"}) +
                               Member({.name = "plain", .data = "p"}) + End());
    auto a = Open(t / "a.tar");
    ASSERT_EQ(a->Count(), 2);
    TAbTarItem& item = Item(*a, 0);
    EXPECT_EQ(item.FileName(), longName);
    EXPECT_EQ(item.LinkName(), "target/" + std::string(110, 't'));
    EXPECT_EQ(item.MTime(), 1234567890);
    EXPECT_EQ(item.ItemKind(), TarItemLimited);
    EXPECT_EQ(Item(*a, 1).FileName(), "plain");
    EXPECT_EQ(a->Format(), TarFormatPax);
    EXPECT_TRUE(a->ReadOnly());

    TempDir out;
    EXPECT_TRUE(ExtractAll(*a, out.path()).empty());
    EXPECT_EQ(ReadFile(out / longName), "pax data");
    struct stat st {};
    ASSERT_EQ(::stat((out / longName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890);
}

TEST(Tar, SparseFilesAreListedAndRefused)
{
    TempDir t;
    WriteFile(t / "a.tar", Member({.name = "old-sparse", .data = "map and pieces", .type = 'S'}) +
                               Member({.name = "PaxHeaders/s",
                                       .data = PaxRecord("GNU.sparse.major", "1") +
                                               PaxRecord("GNU.sparse.name", "pax-sparse") +
                                               PaxRecord("GNU.sparse.realsize", "100000"),
                                       .type = 'x'}) +
                               Member({.name = "GNUSparseFile.0/pax-sparse", .data = "map"}) +
                               Member({.name = "after", .data = "ok"}) + End());
    auto a = Open(t / "a.tar");
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"old-sparse", "pax-sparse", "after"}));
    TempDir out;
    const auto failures = ExtractAll(*a, out.path());
    EXPECT_EQ(failures, (std::map<std::string, int>{{"old-sparse", AbErrTarBadOp},
                                                    {"pax-sparse", AbErrTarBadOp}}));
    EXPECT_FALSE(testsupport::Exists(out / "old-sparse"));
    EXPECT_FALSE(testsupport::Exists(out / "pax-sparse"));
    EXPECT_EQ(ReadFile(out / "after"), "ok");
}

TEST(Tar, UnknownTypesAreOfferedAsUnhandledAndNotListed)
{
    TempDir t;
    WriteFile(t / "a.tar", Member({.name = "a", .data = "1"}) +
                               Member({.name = "odd", .type = 'A'}) +
                               Member({.name = "b", .data = "2"}) + End());
    auto a = std::make_unique<TAbTarArchive>(t / "a.tar", fmOpenRead);
    std::vector<std::string> offered;
    a->OnConfirmProcessItem = [&](TObject*, TAbArchiveItem* item, TAbProcessType pt, bool&) {
        EXPECT_EQ(pt, ptFoundUnhandled);
        offered.push_back(item->FileName());
    };
    a->Load();
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(offered, (std::vector<std::string>{"odd"}));
}

TEST(Tar, FoldersAndFilesGetTheirTimesAndAttributes)
{
    TempDir t;
    WriteFile(t / "a.tar",
              Member({.name = "dir/ro", .data = "r", .mode = 0444, .mtime = 1100000000}) +
                  Member({.name = "dir/", .type = '5', .mode = 0555, .mtime = 1000000000}) + End());
    auto a = Open(t / "a.tar");
    ASSERT_EQ(a->Count(), 2);
    EXPECT_TRUE(a->ItemList->Get(1)->IsDirectory());
    TempDir out;
    EXPECT_TRUE(ExtractAll(*a, out.path()).empty());
    struct stat st {};
    ASSERT_EQ(::stat((out / "dir/ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1100000000);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(::stat((out / "dir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mtime, 1000000000);
    // The folder stays writable for its owner.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

// Names that lead out, links and devices: nothing is written outside the destination or through
// a link, whether the link comes from the archive or already stands in the destination.
TEST(Tar, NothingIsWrittenOutsideTheDestinationOrThroughALink)
{
    TempDir t, outside, out;
    std::filesystem::create_symlink(outside.path(), out / "planted");
    WriteFile(outside / "victim", "keep");
    std::filesystem::create_symlink(outside / "victim", out / "victim-link");
    WriteFile(t / "a.tar", Member({.name = "../up", .data = "x"}) +
                               Member({.name = "/abs/rooted", .data = "rooted"}) +
                               Member({.name = "link", .type = '2', .link = outside.path()}) +
                               Member({.name = "planted/through", .data = "x"}) +
                               Member({.name = "hard", .type = '1', .link = "/etc/passwd"}) +
                               Member({.name = "victim-link", .data = "new"}) +
                               Member({.name = "null", .type = '3'}) +
                               // "link" was refused: a folder of that name is made.
                               Member({.name = "link/through", .data = "x"}) +
                               Member({.name = "after", .data = "after"}) + End());
    auto a = Open(t / "a.tar");
    const auto failures = ExtractAll(*a, out.path());
    // Each refused item fails alone, named; the items after it are extracted.
    std::vector<std::string> failed;
    for (const auto& [name, code] : failures)
        failed.push_back(name);
    EXPECT_EQ(failed, (std::vector<std::string>{"../up", "hard", "link", "planted/through"}));
    EXPECT_EQ(ReadFile(out / "after"), "after");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(ReadFile(outside / "victim"), "keep");
    EXPECT_FALSE(testsupport::Exists(t / "up"));
    EXPECT_EQ(ReadFile(out / "abs/rooted"), "rooted");
    // The links out are refused; a device is a plain empty file.
    EXPECT_FALSE(testsupport::Exists(out / "hard"));
    EXPECT_EQ(ReadFile(out / "link/through"), "x");
    EXPECT_TRUE(IsRegularFile(out / "null"));
    EXPECT_EQ(ReadFile(out / "null"), "");
    EXPECT_TRUE(IsRegularFile(out / "victim-link"));
    EXPECT_EQ(ReadFile(out / "victim-link"), "new");
}

TEST(Tar, TruncatedDataFailsTheItemAndTheTest)
{
    TempDir t;
    const std::string whole = Member({.name = "a", .data = "1"}) +
                              Member({.name = "cut", .data = std::string(2000, 'c')});
    WriteFile(t / "a.tar", whole.substr(0, 512 * 4));
    auto a = Open(t / "a.tar");
    ASSERT_EQ(a->Count(), 2);
    EXPECT_NO_THROW(a->TestItemAt(0));
    EXPECT_THROW(a->TestItemAt(1), EReadError);
    TempDir out;
    const auto failures = ExtractAll(*a, out.path());
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures.count("cut"));
    EXPECT_FALSE(testsupport::Exists(out / "cut"));
    EXPECT_EQ(ReadFile(out / "a"), "1");
    EXPECT_THROW(a->ExtractItemToStreamAt(2, nullptr), EListError);
}

TEST(Tar, TestFindsAHeaderDamagedAfterLoading)
{
    TempDir t;
    std::string bytes = Member({.name = "a", .data = "1"}) + End();
    WriteFile(t / "a.tar", bytes);
    TMemoryStream m;
    m.LoadFromFile(t / "a.tar");
    TAbTarArchive a(&m, "a.tar");
    a.Load();
    EXPECT_NO_THROW(a.TestItemAt(0));
    m.Memory()[0] = 'b';
    EXPECT_THROW(a.TestItemAt(0), EAbTarInvalid);
}

TEST(Tar, AnAbortFailsTheLoad)
{
    TempDir t;
    WriteFile(t / "a.tar", Member({.name = "a", .data = "1"}) + End());
    TAbTarArchive a(t / "a.tar", fmOpenRead);
    a.OnArchiveProgress = [](TObject*, std::uint8_t, bool& abort) { abort = true; };
    EXPECT_THROW(a.Load(), EAbTarBadOp);
    EXPECT_EQ(a.Status, stInvalid);
}

namespace {

// A header whose size field holds Field (12 bytes), with its checksum.
std::string WithSizeField(const std::string& Name, const std::string& Field)
{
    std::string b = Header({.name = Name});
    b.replace(124, 12, Field);
    std::memset(&b[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : b)
        sum += c;
    PutOctal(b, 148, 7, sum);
    return b;
}

// A base-256 size field: 0x80, then the value big-endian.
std::string Base256(std::uint64_t value)
{
    std::string f(12, '\0');
    f[0] = '\x80';
    for (int i = 11; i >= 4; --i, value >>= 8)
        f[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    return f;
}

}  // namespace

// A header that cannot be read as written is listed, so that the damage shows, and fails its
// test and its extraction alike; the entries before it are whole. The walk goes on past it only
// when its size can be trusted (an empty name under a good checksum), else it stops there: no
// entry after it is guessed at, and a size near the largest number never wraps the walk back.
TEST(Tar, DamagedHeadersAreListedAndFailTestAndExtraction)
{
    const std::string first = Member({.name = "first", .data = "1"});
    const std::string after = Member({.name = "after", .data = "3"}) + End();
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;  // as listed
        std::string damaged;             // the damaged entry's name
    } cases[] = {
        {"base-256 size 2^63 - 512",
         first + WithSizeField("huge", Base256((1ULL << 63) - 512)) + after,
         {"first", "huge"},
         "huge"},
        {"base-256 size 2^63 - 1023",
         first + WithSizeField("huge", Base256((1ULL << 63) - 1023)) + after,
         {"first", "huge"},
         "huge"},
        // Found by tar_fuzz: a damage that lets the walk go on (the empty name) must not
        // hide one that ends it.
        {"empty name and base-256 size 2^63 - 1",
         first + WithSizeField("", Base256((1ULL << 63) - 1)) + after,
         {"first", ""},
         ""},
        {"negative binary size",
         first +
             WithSizeField("neg",
                           std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe", 12)) +
             after,
         {"first", "neg"},
         "neg"},
        {"binary size beyond 64 bits",
         first +
             WithSizeField("wide", std::string("\x80\xff\xff\xff\xff\xff\xff\xff\xff\0\0\0", 12)) +
             after,
         {"first", "wide"},
         "wide"},
        {"empty name",
         first + Member({.name = "", .data = "2"}) + after,
         {"first", "", "after"},
         ""},
        {"bad checksum",
         first + Member({.name = "bad", .data = "2", .badChecksum = true}) + after,
         {"first", "bad"},
         "bad"},
        {"cut after a long-name header",
         first +
             Member({.name = "././@LongLink", .data = std::string("long-name\0", 10), .type = 'L'}),
         {"first", "long-name"},
         "long-name"},
        {"extended header of 8 GiB",
         first + Header({.name = "x", .type = 'x', .size = 1LL << 33}) + std::string(4096, ' ') +
             End(),
         {"first", "x"},
         "x"},
        {"malformed extended record",
         first + Member({.name = "PaxHeaders/a", .data = "4 x=", .type = 'x'}) +
             Member({.name = "a", .data = "2"}) + after,
         {"first", "a"},
         "a"},
        {"partial block after the entries", first + std::string(100, 'z'), {"first", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        WriteFile(t / "a.tar", c.bytes);
        auto a = Open(t / "a.tar");
        ASSERT_EQ(Names(*a), c.names);
        for (int i = 0; i < a->Count(); ++i) {
            if (Item(*a, i).FileName() == c.damaged) {
                EXPECT_TRUE(Item(*a, i).Damaged());
                EXPECT_THROW(a->TestItemAt(i), EAbTarInvalid);
            } else {
                EXPECT_NO_THROW(a->TestItemAt(i));
            }
        }
        TempDir out;
        const auto failures = ExtractAll(*a, out.path());
        EXPECT_EQ(failures, (std::map<std::string, int>{{c.damaged, AbErrTarInvalid}}));
        EXPECT_EQ(ReadFile(out / "first"), "1");
        if (c.names.back() == "after") {
            EXPECT_EQ(ReadFile(out / "after"), "3");
        }
    }
}

// The headers before one entry's data are bounded as a whole, not only one by one: three long
// names of 900 KiB each, or an old GNU sparse map that goes on block after block, damage the
// entry and end the walk.
TEST(Tar, HeadersBeyondTwoMebibytesDamageTheirEntry)
{
    // An old GNU sparse header whose map goes on in the blocks after it (offset 482), each of
    // which says that another follows (offset 504).
    std::string sparse = Header({.name = "s", .type = 'S'});
    sparse[482] = 1;
    std::memset(&sparse[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : sparse)
        sum += c;
    PutOctal(sparse, 148, 7, sum);
    std::string map(512, '\0');
    map[504] = 1;
    std::string maps;
    for (int i = 0; i < 5000; ++i)
        maps += map;
    std::string longNames;
    for (const char c : {'n', 'm', 'o'})
        longNames +=
            Member({.name = "././@LongLink", .data = std::string(900 << 10, c), .type = 'L'});
    TempDir t;
    for (const std::string& heads : {longNames, sparse + maps}) {
        WriteFile(t / "a.tar", Member({.name = "first", .data = "1"}) + heads +
                                   Member({.name = "after", .data = "2"}) + End());
        auto a = Open(t / "a.tar");
        ASSERT_EQ(a->Count(), 2);
        EXPECT_EQ(Item(*a, 1).Damage(), "its headers take more than 2 MiB");
    }
}

// A malformed extended record leaves the entry's name, size and the place of every later entry
// in doubt: the entry is listed as damaged and the walk ends there.
TEST(Tar, MalformedExtendedRecordsDamageTheirEntry)
{
    const struct {
        const char* what;
        std::string records;  // of an x header before the entry "a"
    } cases[] = {
        {"record without its newline", "33 path=PAX1/PAX1/long-path-name"},
        {"record ending in a zero byte", std::string("33 path=PAX1/PAX1/long-path-name\0", 33)},
        {"empty value without its newline", "4 x="},
        {"record without an equals sign", "11 pathname\n"},
        {"length beyond the data", "99 path=a\n"},
        {"length that is not a number", "x path=a\n"},
        {"size that is not a number", PaxRecord("size", "12k")},
        {"negative size", PaxRecord("size", "-1")},
        {"time that is not a number", PaxRecord("mtime", "yesterday")},
        {"a good record, then a bad one", PaxRecord("size", "1") + "9 size=1"},
    };
    TempDir t;
    for (const auto& c : cases) {
        WriteFile(t / "a.tar",
                  Member({.name = "first", .data = "1"}) +
                      Member({.name = "PaxHeaders/a", .data = c.records, .type = 'x'}) +
                      Member({.name = "a", .data = "2"}) + End());
        auto a = Open(t / "a.tar");
        ASSERT_EQ(Names(*a), (std::vector<std::string>{"first", "a"})) << c.what;
        EXPECT_EQ(Item(*a, 1).Damage(), "its extended header is malformed") << c.what;
    }
    // Records of keys that are not read may hold any bytes, a zero byte in a key included.
    WriteFile(t / "ok.tar",
              Member({.name = "PaxHeaders/a",
                      .data = PaxRecord(std::string("SCHILY.xattr.null\0", 18), "fizz"),
                      .type = 'x'}) +
                  Member({.name = "a", .data = "2"}) + End());
    EXPECT_EQ(Names(*Open(t / "ok.tar")), (std::vector<std::string>{"a"}));
}

// A PAX record with an empty value takes the record back: the entry keeps its header's name
// (and size), as the other readers take it, instead of vanishing.
TEST(Tar, EmptyExtendedRecordsTakeTheHeaderFieldsBack)
{
    TempDir t;
    WriteFile(t / "a.tar", Member({.name = "PaxHeaders/a",
                                   .data = PaxRecord("path", "") + PaxRecord("size", ""),
                                   .type = 'x'}) +
                               Member({.name = "a", .data = "2"}) +
                               Member({.name = "b", .data = "3"}) + End());
    auto a = Open(t / "a.tar");
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a->ItemList->Get(0)->UncompressedSize(), 1);
    TempDir out;
    EXPECT_TRUE(ExtractAll(*a, out.path()).empty());
    EXPECT_EQ(ReadFile(out / "a"), "2");
}

// Of several extended headers in a row, the last one describes the entry; the walk and the
// listing agree on its size.
TEST(Tar, TheLastExtendedHeaderBeforeAnEntryCounts)
{
    TempDir t;
    WriteFile(
        t / "a.tar",
        Member({.name = "PaxHeaders/1",
                .data = PaxRecord("path", "PAX1") + PaxRecord("size", "900"),
                .type = 'x'}) +
            Member({.name = "PaxHeaders/2", .data = PaxRecord("path", "PAX2"), .type = 'x'}) +
            Member({.name = "PaxHeaders/3", .data = PaxRecord("linkpath", "PAX3"), .type = 'x'}) +
            Member({.name = "bar", .type = '2', .link = "foo"}) +
            Member({.name = "after", .data = "3"}) + End());
    auto a = Open(t / "a.tar");
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"bar", "after"}));
    EXPECT_EQ(Item(*a, 0).LinkName(), "PAX3");
    EXPECT_EQ(Item(*a, 0).UncompressedSize(), 0);
    TAbTarStreamHelper helper(a->Stream);
    EXPECT_EQ(helper.ItemCount(), 2);
}

TEST(Tar, OctalAndBinaryNumberFields)
{
    const struct {
        std::string field;
        std::int64_t value;
    } cases[] = {
        {"   0000017", 15},
        {std::string("00000000012\0", 12), 10},
        {"           ", 0},
        {"12 34", 10},
        {"9", 0},
        {std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12), 2LL << 32},
        {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe", 12), -2},
        // The bit after the marker is the sign.
        {std::string("\xff\xff\xff\xff\x80\0\0\0\0\0\0\0", 12), INT64_MIN},
        {std::string("\xbf\xff\xff\xff\xff\xff\xff\xff\0\0\0\0", 12), 0},  // beyond 64 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseOctal(reinterpret_cast<const std::uint8_t*>(c.field.data()), c.field.size()),
                  c.value)
            << c.field;
}

TEST(Tar, OpensThroughTheUnzipperByExtensionAndByContent)
{
    TempDir t;
    const std::string bytes = Member({.name = "dir/a.txt", .data = "A"}) + End();
    WriteFile(t / "x.tar", bytes);
    WriteFile(t / "x.bin", bytes);
    for (const char* name : {"x.tar", "x.bin"}) {
        TAbUnZipper u;
        u.SetFileName(t / name);
        EXPECT_EQ(u.ArchiveKind(), akTar) << name;
        ASSERT_EQ(u.Count(), 1);
        TempDir out;
        u.SetBaseDirectory(out.path());
        u.ExtractFiles("*.*");
        // The component leaves a tar archive's options empty: the file lands in the base folder.
        EXPECT_EQ(ReadFile(out / "a.txt"), "A") << name;
    }
}

// ---------------------------------------------------------------------------------------------
// Archives of GNU tar and bsdtar, in every format they write

namespace {

// A tree with what the formats differ on: a long path, a long link, non-ASCII names, a link of
// each kind, a folder, an empty file and sizes around a block.
void MakeTree(const std::string& root)
{
    const std::string deep = root + "/tree/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    std::filesystem::create_directories(deep);
    WriteFile(deep + "/long-name-" + std::string(40, 'f') + ".txt", "deep");
    WriteFile(root + "/tree/été.txt", "accents");
    WriteFile(root + "/tree/empty", "");
    WriteFile(root + "/tree/512", std::string(512, '5'));
    WriteFile(root + "/tree/513", testsupport::PseudoText(513));
    std::filesystem::create_symlink("513", root + "/tree/sym");
    std::filesystem::create_symlink(std::string(120, 'l'), root + "/tree/longsym");
    std::filesystem::create_hard_link(root + "/tree/512", root + "/tree/hard");
}

std::set<std::string> PeerNames(const std::string& archive)
{
    int status = 0;
    const std::string listing =
        testsupport::RunOutput("bsdtar -tf " + Quote(archive) + " 2>/dev/null", &status);
    std::set<std::string> names;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string name = listing.substr(start, end - start);
        if (!name.empty())
            names.insert(name);
        start = end + 1;
    }
    return names;
}

}  // namespace

TEST(Tar, ArchivesOfGnuTarAndBsdtarListAndExtractInEveryFormat)
{
    if (!testsupport::HaveTool("tar") || !testsupport::HaveTool("bsdtar"))
        GTEST_SKIP() << "needs GNU tar and bsdtar";
    TempDir src;
    MakeTree(src.path());
    const std::vector<std::string> makers = {
        "tar --format=v7",     "tar --format=oldgnu", "tar --format=gnu",
        "tar --format=ustar",  "tar --format=posix",  "bsdtar --format ustar",
        "bsdtar --format pax", "bsdtar --format v7",  "bsdtar --format gnutar",
    };
    int made = 0;
    for (const std::string& maker : makers) {
        SCOPED_TRACE(maker);
        TempDir t;
        // Formats that cannot hold a name leave it out and say so; what they did write counts.
        testsupport::Run("cd " + Quote(src.path()) + " && " + maker + " -cf " + Quote(t / "a.tar") +
                         " tree 2>/dev/null");
        if (!testsupport::Exists(t / "a.tar") || ReadFile(t / "a.tar").empty())
            continue;
        ++made;
        auto a = Open(t / "a.tar");
        std::set<std::string> ours;
        for (const std::string& name : Names(*a))
            ours.insert(name);
        EXPECT_EQ(ours, PeerNames(t / "a.tar"));

        TempDir out;
        EXPECT_TRUE(ExtractAll(*a, out.path()).empty());
        for (int i = 0; i < a->Count(); ++i) {
            TAbTarItem& item = Item(*a, i);
            // V7 has no folder type: a folder is a file entry whose name ends in "/".
            if ((item.TypeFlag() != '0' && item.TypeFlag() != '\0') ||
                item.FileName().back() == '/')
                continue;
            EXPECT_EQ(ReadFile(out / item.FileName()), ReadFile(src / item.FileName()))
                << item.FileName();
        }
        EXPECT_EQ(ReadFile(out / "tree/513"), ReadFile(src / "tree/513"));
    }
    EXPECT_GE(made, 7);
}

// A symbolic link is written when its target, followed from the link's own folder, stays inside
// the destination. A ".." may climb real folders only: after a link or a name not yet on the
// disk, where it leads is not known when the link is written.
TEST(Tar, SymbolicLinksAreWrittenOnlyWhenTheirTargetStaysInside)
{
    struct Case {
        std::string name, target;
        bool written;
    };
    const std::vector<Case> cases = {
        {"d/up", "..", true},
        {"d/e/up2", "../../d/e", true},
        {"d/e/sibling", "../f/file", true},
        {"d/dot", ".", true},
        {"d/back", "e/../../top.txt", true},
        {"top", "..", false},
        {"d/e/deep", "../../../x", false},
        {"d/abs", "/etc", false},
        {"d/through", "dot/../../..", false},
        {"d/ahead", "later/../..", false},
        {"d/empty", "", false},
    };
    std::string tar = Member({.name = "d/", .type = '5'}) + Member({.name = "d/e/", .type = '5'}) +
                      Member({.name = "d/f/", .type = '5'}) +
                      Member({.name = "top.txt", .data = "top"});
    for (const Case& c : cases)
        tar += Member({.name = c.name, .type = '2', .link = c.target});
    TempDir t, out;
    WriteFile(t / "links.tar", tar + End());
    auto a = Open(t / "links.tar");
    const auto failures = ExtractAll(*a, out.path());
    for (const Case& c : cases) {
        const std::string path = out / c.name;
        struct stat st {};
        const bool isLink = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        EXPECT_EQ(isLink, c.written) << c.name << " -> " << c.target;
        const auto it = failures.find(c.name);
        EXPECT_EQ(it == failures.end() ? 0 : it->second, c.written ? 0 : AbErrLinkLeavesBase)
            << c.name;
        if (c.written) {
            char buf[256] = {};
            EXPECT_EQ(std::string(buf, static_cast<size_t>(::readlink(path.c_str(), buf, 255))),
                      c.target);
        }
    }
    EXPECT_EQ(ReadFile(out / "d/back"), "top");
}
