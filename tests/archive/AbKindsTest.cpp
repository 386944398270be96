// The table of archive kinds: its shape, the extension lookup, and the component opening through
// it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../zip/ZipBuilder.h"
#include "archive/AbKinds.h"
#include "archive/AbUnzper.h"
#include "formats/AbBzip2Typ.h"
#include "formats/AbGzTyp.h"
#include "formats/AbTarTyp.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

using testsupport::TempDir;
using testsupport::WriteFile;

TEST(AbKinds, EveryKindHasExactlyOneRow)
{
    for (int k = akUnknown; k <= akBzippedTar; ++k) {
        SCOPED_TRACE(k);
        const auto kind = static_cast<TAbArchiveKind>(k);
        int rows = 0;
        for (const TAbKindRow& row : AbArchiveKinds())
            rows += row.Kind == kind;
        EXPECT_EQ(rows, kind == akUnknown ? 0 : 1);
        const TAbKindRow* found = AbFindKind(kind);
        if (kind == akUnknown) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->Kind, kind);
        }
    }
    EXPECT_EQ(AbArchiveKinds().size(), 9u);
    EXPECT_EQ(AbFindKind(static_cast<TAbArchiveKind>(10)), nullptr);
}

// The lookup upper-cases the name's extension, so a row written in lower case or without its dot
// would never match, and a second row with the same extension would never be reached.
TEST(AbKinds, ExtensionsAreUpperCaseDottedAndUnique)
{
    std::set<std::string> seen;
    for (const TAbKindRow& row : AbArchiveKinds()) {
        for (const std::string& ext : row.Extensions) {
            SCOPED_TRACE(ext);
            ASSERT_GE(ext.size(), 2u);
            EXPECT_EQ(ext[0], '.');
            for (char c : ext)
                EXPECT_FALSE(c >= 'a' && c <= 'z');
            EXPECT_TRUE(seen.insert(ext).second) << "extension in two rows";
            EXPECT_EQ(AbKindOfExtension("name" + ext), row.Kind);
        }
    }
}

TEST(AbKinds, KindOfExtension)
{
    struct Row {
        const char* name;
        TAbArchiveKind kind;
    };
    const Row rows[] = {
        {"update.zip", akZip}, {"UPDATE.ZIP", akZip},       {"Update.Zip", akZip},
        {"lib.jar", akZip},    {"lib.JaR", akZip},          {"setup.exe", akSelfExtractingZip},
        {"a.tar", akTar},      {"a.tar.gz", akGzip},  // only the last extension counts
        {"a.gz", akGzip},      {"a.TGZ", akGzippedTar},     {"a.cab", akCab},
        {"a.bz2", akBzip2},    {"a.tbz", akBzippedTar},     {"/some/dir/x.Bz2", akBzip2},
        {"noext", akUnknown},  {"trailing.", akUnknown},    {"a.zipx", akUnknown},
        {"a.zi", akUnknown},   {"dir.zip/file", akUnknown}, {"dir.zip\\file", akUnknown},
        {"", akUnknown},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(static_cast<int>(AbKindOfExtension(r.name)), static_cast<int>(r.kind));
    }
}

// Content detection runs the rows in table order; this is the order a file without a telling
// extension is tried in, and a self-extractor must be tried before a plain ZIP.
TEST(AbKinds, ContentChecksRunInTheFixedOrder)
{
    std::vector<TAbArchiveKind> order;
    for (const TAbKindRow& row : AbArchiveKinds())
        if (row.ByContent)
            order.push_back(row.Kind);
    const std::vector<TAbArchiveKind> expected = {
        akSelfExtractingZip, akZip, akTar, akGzip, akBzip2, akCab};
    EXPECT_EQ(order, expected);
}

// Forcing each kind onto a valid ZIP file: the ZIP kinds open and get the whole unzipper set-up
// (the ZIP hooks that extraction needs); kinds without a factory are refused as unhandled.
TEST(AbKinds, ComponentOpensThroughTheTable)
{
    TempDir t;
    ziptest::Archive z;
    z.entries.push_back(ziptest::E("a.txt", "hello"));
    WriteFile(t / "file.bin", z.Build());
    for (TAbArchiveKind kind : {akZip, akSpannedZip, akSelfExtractingZip}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TAbUnZipper u;
        u.SetForceKind(true);
        u.SetArchiveKind(kind);
        u.SetFileName(t / "file.bin");
        ASSERT_NE(u.Archive(), nullptr);
        EXPECT_EQ(u.ArchiveKind(), kind);
        u.SetBaseDirectory(t.path());
        u.ExtractFiles("*.*");
        EXPECT_EQ(testsupport::ReadFile(t / "a.txt"), "hello");
        std::filesystem::remove(t / "a.txt");
    }
    for (const TAbKindRow& row : AbArchiveKinds()) {
        if (row.Create)
            continue;
        SCOPED_TRACE(static_cast<int>(row.Kind));
        TAbUnZipper u;
        u.SetForceKind(true);
        u.SetArchiveKind(row.Kind);
        EXPECT_THROW(u.SetFileName(t / "file.bin"), EAbUnhandledType);
        EXPECT_EQ(u.Archive(), nullptr);
    }
}

// An item's method text comes from its own format's row: a ZIP item's method number through the
// method table, a tar entry's "Tar" even when a gzipped tar wraps it; an item of no format of its
// own takes the archive's row.
TEST(AbKinds, ItemMethodTextComesFromTheItemsFormat)
{
    TempDir t;
    ziptest::Archive z;
    for (std::uint16_t method : {0, 8, 14, 97, 99, 0x10C}) {
        ziptest::Entry e = ziptest::E("m" + std::to_string(method), "x");
        e.method = method;
        z.entries.push_back(e);
    }
    WriteFile(t / "m.zip", z.Build());
    TAbUnZipper u;
    u.SetFileName(t / "m.zip");
    ASSERT_NE(u.Archive(), nullptr);
    const std::vector<std::string> zipMethods = {"Stored",  "Deflate", "LZMA",
                                                 "WavPack", "Unk:99",  "BZip2"};
    ASSERT_EQ(u.Archive()->Count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(AbItemMethodText(*u.Archive()->ItemList->Get(i), akZip), zipMethods[i]);

    const TAbTarItem tar;
    const TAbGzipItem gz;
    const TAbBzip2Item bz;
    const TAbArchiveItem plain;
    struct Case {
        const TAbArchiveItem& item;
        TAbArchiveKind archive;
        const char* method;
        const char* format;
    };
    const Case cases[] = {
        {tar, akGzippedTar, "Tar", "tar"},  {tar, akBzippedTar, "Tar", "tar"},
        {gz, akGzippedTar, "Gzip", "gzip"}, {bz, akBzip2, "BZip2", "bzip2"},
        {plain, akGzip, "Gzip", ""},        {plain, akCab, "-", ""},
        {plain, akUnknown, "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(AbItemMethodText(c.item, c.archive), c.method);
        EXPECT_EQ(AbItemFormatName(c.item), c.format);
    }
}
