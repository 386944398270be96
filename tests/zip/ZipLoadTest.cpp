// Loading ZIP archives: empty files, executable stubs, Zip64, many entries, spanned sets and
// failures, with archives made by zip and python's zipfile and a few from the corpus.
#include <gtest/gtest.h>

#include "ZipBuilder.h"
#include "archive/AbArcTyp.h"
#include "archive/AbExcept.h"
#include "decompress/AbUnzPrc.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

using namespace testsupport;

namespace {

constexpr std::uint16_t OpenMode = fmOpenRead | fmShareDenyNone;

void Python(const TempDir& dir, const std::string& code)
{
    WriteFile(dir / "make.py", code);
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir.path()) + " && python3 make.py"), 0);
}

}  // namespace

TEST(ZipLoad, EmptyFileHasNoItems)
{
    TempDir dir;
    WriteFile(dir / "empty.zip", "");
    TAbZipArchive a(dir / "empty.zip", OpenMode);
    a.Load();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Status, stIdle);
}

TEST(ZipLoad, NotAZipIsInvalidAndMarksTheArchive)
{
    ziptest::Mem m(std::string(3000, 'n'));
    TAbZipArchive a(&m, "junk.zip");
    EXPECT_THROW(a.Load(), EAbZipInvalid);
    EXPECT_EQ(a.Status, stInvalid);
}

TEST(ZipLoad, StubInFrontWithOffsetsThatCountIt)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip missing";
    TempDir dir;
    WriteFile(dir / "a.txt", "alpha\n");
    WriteFile(dir / "b.txt", PseudoText(3000));
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir.path()) + " && zip -q -0 plain.zip a.txt b.txt"),
              0);
    const std::string stub = "MZ" + std::string(4094, '\x90');
    WriteFile(dir / "sfx.exe", stub + ReadFile(dir / "plain.zip"));
    // zip -A moves every offset by the stub's size, as a self-extractor builder does.
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir.path()) + " && zip -q -A sfx.exe"), 0);

    TAbZipArchive a(dir / "sfx.exe", OpenMode);
    a.Load();
    EXPECT_TRUE(a.HasExecutableStub);
    EXPECT_EQ(a.ExecutableStubSize, stub.size());
    ASSERT_EQ(a.Count(), 2);
    EXPECT_EQ(a.Items(0)->FileName(), "a.txt");

    TAbZipArchive plain(dir / "plain.zip", OpenMode);
    plain.Load();
    EXPECT_FALSE(plain.HasExecutableStub);
    EXPECT_EQ(plain.ExecutableStubSize, 0xFFFFFFFFu);
}

TEST(ZipLoad, CorpusElfSelfExtractors)
{
    REZ_NEED_CORPUS();
    // sfx_adjusted.bin: an ELF stub of 84848 bytes, offsets counting it.
    TAbZipArchive adjusted(CorpusPath("local-tools-generated/sfx_adjusted.bin"), OpenMode);
    adjusted.Load();
    EXPECT_TRUE(adjusted.HasExecutableStub);
    EXPECT_EQ(adjusted.ExecutableStubSize, 84848u);
    ASSERT_EQ(adjusted.Count(), 2);
    EXPECT_EQ(adjusted.Items(0)->FileName(), "hamlet.txt");
    EXPECT_EQ(adjusted.Items(0)->UncompressedSize(), 204908);

    // The same stub in front of offsets that do not count it: nothing is corrected, so the
    // directory is not where the record says and the load refuses the file.
    TAbZipArchive unadjusted(CorpusPath("local-tools-generated/sfx_unadjusted.bin"), OpenMode);
    EXPECT_THROW(unadjusted.Load(), EAbZipInvalid);
}

TEST(ZipLoad, ForcedZip64RecordsAndSubfields)
{
    if (!HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    TempDir dir;
    // A tiny Zip64 limit makes zipfile escape every size and offset and write the Zip64 end
    // records, as it would for archives past 4 GiB.
    Python(dir, R"(import zipfile
zipfile.ZIP64_LIMIT = 1
with zipfile.ZipFile('z64.zip', 'w') as z:
    z.writestr('one.txt', 'first item\n')
    with z.open('two.bin', 'w', force_zip64=True) as f:
        f.write(b'x' * 5000)
)");
    TAbZipArchive a(dir / "z64.zip", OpenMode);
    a.Load();
    EXPECT_FALSE(a.DirectoryFooter.IsZip64());  // the escapes were replaced by the Zip64 values
    ASSERT_EQ(a.Count(), 2);
    TAbZipItem* two = a.Items(1);
    EXPECT_EQ(two->StoredUncompressedSize(), 0xFFFFFFFFu);
    EXPECT_EQ(two->UncompressedSize(), 5000);
    EXPECT_EQ(two->CompressedSize(), 5000);
    EXPECT_EQ(two->StoredRelativeOffset(), 0xFFFFFFFFu);
    EXPECT_GT(two->RelativeOffset, 0u);
    EXPECT_EQ(two->FileName(), "two.bin");
    // Test mode takes both sizes from the local header's Zip64 record.
    TestZipItem(&a, a.Items(0));
    TestZipItem(&a, two);

    // Padding between the locator and the end record: the locator is still found.
    const std::string bytes = ReadFile(dir / "z64.zip");
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    ziptest::Mem padded(bytes.substr(0, end) + std::string(100, '\0') + bytes.substr(end));
    TAbZipArchive b(&padded, "padded.zip");
    b.Load();
    EXPECT_EQ(b.Count(), 2);

    // A count of 65,535 looks like a Zip64 escape; without a locator the end record's own
    // values stand, and here they point at no central directory, so the file is refused.
    std::string escaped;
    ziptest::Put32(escaped, 0x06054B50);
    ziptest::Put32(escaped, 0);
    ziptest::Put32(escaped, 0xFFFFFFFF);
    escaped += std::string(10, '\0');
    ziptest::Mem noLocator(std::string(5000, '\0') + escaped);
    TAbZipArchive c(&noLocator, "nolocator.zip");
    EXPECT_THROW(c.Load(), EAbZipInvalid);
}

TEST(ZipLoad, MoreThan65535Entries)
{
    if (!HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    TempDir dir;
    Python(dir, R"(import zipfile
with zipfile.ZipFile('many.zip', 'w') as z:
    for i in range(70000):
        z.writestr('d/%05d.txt' % i, '')
)");
    TAbZipArchive a(dir / "many.zip", OpenMode);
    int reports = 0;
    std::uint8_t last = 0;
    a.OnArchiveProgress = [&](TObject*, std::uint8_t p, bool&) {
        ++reports;
        last = p;
    };
    a.Load();
    ASSERT_EQ(a.Count(), 70000);
    EXPECT_EQ(a.DirectoryFooter.TotalEntries, 70000u);
    EXPECT_EQ(a.Items(69999)->FileName(), "d/69999.txt");
    EXPECT_EQ(a.ItemList->IndexOf("D/12345.TXT"), 12345);
    EXPECT_EQ(last, 100);
    EXPECT_GT(reports, 70000);
}

TEST(ZipLoad, Exactly65535EntriesWithoutZip64Records)
{
    // The count field holds its escape value, yet this is a plain archive: it must load.
    ziptest::Archive z;
    z.entries.reserve(65535);
    for (int i = 0; i < 65535; ++i)
        z.entries.push_back(ziptest::E("f" + std::to_string(i), ""));
    z.entries.back().data = "last";
    ziptest::Mem m(z.Build());
    TAbZipArchive a(&m, "65535.zip");
    a.Load();
    ASSERT_EQ(a.Count(), 65535);
    EXPECT_EQ(a.Items(65534)->FileName(), "f65534");
    TestZipItem(&a, a.Items(65534));
}

TEST(ZipLoad, ProgressAbortStopsTheLoadAndKeepsWhatWasRead)
{
    ziptest::Archive z;
    for (int i = 0; i < 4; ++i)
        z.entries.push_back(ziptest::E("f" + std::to_string(i), "data"));
    ziptest::Mem m(z.Build());
    TAbZipArchive a(&m, "abort.zip");
    a.OnArchiveProgress = [](TObject*, std::uint8_t p, bool& abort) { abort = p >= 50; };
    EXPECT_THROW(a.Load(), EAbUserAbort);
    EXPECT_EQ(a.Status, stInvalid);
    EXPECT_EQ(a.Count(), 2);
}

TEST(ZipLoad, SplitSetHandedOverAsAStreamIsRefused)
{
    REZ_NEED_CORPUS();
    // The last part of a split set made by zip -s: its records say "disk 1", and the other
    // images can only be found from a file name the archive opened itself.
    const std::string split = CorpusPath("local-tools-generated/split_infozip.zip");
    TFileStream file(split, OpenMode);
    TAbZipArchive fromStream(&file, split);
    EXPECT_THROW(fromStream.Load(), EAbZipBadSpanStream);
}

TEST(ZipLoad, ItemFacts)
{
    ziptest::Archive z;
    z.entries.push_back(ziptest::E("folder/", ""));
    ziptest::Entry unixFile = ziptest::E("run.sh", "#!/bin/sh\n");
    unixFile.madeBy = 0x031E;
    unixFile.external = 0100555u << 16;
    z.entries.push_back(unixFile);
    ziptest::Entry dosFile = ziptest::E("DOS\\RO.TXT", "x");
    dosFile.external = 0x21;  // read-only, archive
    z.entries.push_back(dosFile);
    ziptest::Entry dosDir = ziptest::E("NOSLASH", "");
    dosDir.external = 0x10;
    z.entries.push_back(dosDir);
    ziptest::Mem m(z.Build());
    TAbZipArchive a(&m, "facts.zip");
    a.Load();
    ASSERT_EQ(a.Count(), 4);
    EXPECT_TRUE(a.Items(0)->IsDirectory());
    EXPECT_FALSE(a.Items(1)->IsDirectory());
    EXPECT_TRUE(a.Items(1)->HasUnixMode());
    EXPECT_EQ(a.Items(1)->NativeFileAttributes(), 1u);  // no owner write: read-only
    EXPECT_FALSE(a.Items(2)->HasUnixMode());
    EXPECT_EQ(a.Items(2)->NativeFileAttributes(), 0x21u);
    EXPECT_EQ(a.Items(2)->DiskFileName, "DOS/RO.TXT");
    EXPECT_TRUE(a.Items(3)->IsDirectory());
    EXPECT_EQ(a.Items(1)->CRC32(), ziptest::Crc("#!/bin/sh\n"));
}

TEST(ZipLoad, ExtractionWithoutHooksIsRefused)
{
    ziptest::Archive z;
    z.entries.push_back(ziptest::E("a", "b"));
    ziptest::Mem m(z.Build());
    TAbZipArchive a(&m, "hooks.zip");
    a.Load();
    TMemoryStream out;
    EXPECT_THROW(a.ExtractItemAt(0, "/nonexistent/a"), EAbZipNoExtraction);
    EXPECT_THROW(a.ExtractItemToStreamAt(0, &out), EAbZipNoExtraction);
    EXPECT_THROW(a.TestItemAt(0), EAbZipNoExtraction);
}
