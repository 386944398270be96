// Tar, gzip and bzip2 files made by other tools (the corpus): every tar layout and type flag we
// read, listed as bsdtar lists them, and extracted to the bytes bsdtar extracts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/AbKinds.h"
#include "archive/AbUnzper.h"
#include "formats/AbTarTyp.h"
#include "support/TestSupport.h"

using testsupport::CorpusPath;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Splits a tool's output at each newline into a set, so order and repeated names are lost: two
// entries of one name compare equal to a single one. Both tests compare these sets with sets of
// item names.
std::set<std::string> Lines(const std::string& text)
{
    std::set<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline ends at the text's end. For "a\nb" the second pass finds
        // none, takes end as 3, adds "b" and moves start to 4, which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        // Empty lines are dropped, so empty output gives an empty set, not a set holding "".
        if (end > start)
            lines.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// One archive and what is expected of it. Both defaulted members are compared for equality, so
// leaving them out demands the same names as bsdtar and no failed item, and a listed failure that
// stops happening fails the test too.
struct CorpusTar {
    const char* file;
    // What it shows.
    const char* shows;
    // Items we list that bsdtar does not (or the other way round), as "+name" / "-name".
    std::set<std::string> listingDiffers = {};
    // Items whose extraction fails, with the engine's code.
    std::map<std::string, int> failures = {};
};

}  // namespace

// Each archive is checked twice against bsdtar: first the names, as sets, then the contents of
// regular files, after both sides have extracted into their own temporary folders.
TEST(FormatsCorpus, TarLayoutsListAndExtractAsBsdtarDoes)
{
    REZ_NEED_CORPUS();
    if (!testsupport::HaveTool("bsdtar"))
        GTEST_SKIP() << "needs bsdtar";
    // A case that expects only failures still needs the empty braces in third place, since the
    // members are filled in order.
    const std::vector<CorpusTar> cases = {
        {"commons-compress/COMPRESS-117.tar", "V7, no end blocks"},
        {"commons-compress/COMPRESS-612/test-times-v7.tar", "V7 with a zero type flag"},
        {"commons-compress/longpath/vmgump_ustar.tar", "ustar with the name prefix"},
        {"commons-compress/longpath/vmgump_oldgnu.tar", "old GNU with L headers"},
        {"commons-compress/longsymlink/gnu.tar", "old GNU with K and L headers"},
        {"commons-compress/longpath/vmgump_pax.tar", "PAX x headers"},
        {"commons-compress/COMPRESS-612/test-times-exustar-folder.tar", "a PAX g header"},
        {"dotnet-runtime-assets/System.Formats.Tar.TestData/tar/pax_gea/specialfiles.tar",
         "a g header and devices"},
        {"commons-compress/archives/SunOS_cEf.tar", "Solaris X headers"},
        {"commons-compress/COMPRESS-612/test-times-xstar.tar", "star's extended ustar"},
        {"commons-compress/COMPRESS-612/test-times-star-folder.tar", "star"},
        {"commons-compress/COMPRESS-355.tar", "binary numbers"},
        {"commons-compress/oldgnu_sparse.tar",
         "old GNU sparse",
         {},
         {{"sparsefile", AbErrTarBadOp}}},
        {"commons-compress/pax_gnu_sparse.tar",
         "PAX sparse, three versions",
         {},
         {{"sparsefile-0.0", AbErrTarBadOp},
          {"sparsefile-0.1", AbErrTarBadOp},
          {"sparsefile-1.0", AbErrTarBadOp}}},
        {"libarchive/test_compat_solaris_tar_acl.tar", "unknown type A (Solaris ACLs)"},
        // The volume label is an entry here; bsdtar leaves it out.
        {"libarchive/test_read_format_tar_empty_with_gnulabel.tar",
         "a GNU volume label",
         {"+label"}},
        {"dotnet-runtime-assets/System.Formats.Tar.TestData/tar/golang_tar/gnu-incremental.tar",
         "GNU dump folder and sparse",
         {},
         {{"test2/sparse", AbErrTarBadOp}}},
    };
    for (const CorpusTar& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.shows);
        const std::string path = CorpusPath(c.file);
        TAbTarArchive a(path, fmOpenRead | fmShareDenyNone);
        a.Load();
        std::set<std::string> ours;
        for (int i = 0; i < a.Count(); ++i)
            ours.insert(a.ItemList->Get(i)->FileName());
        const std::set<std::string> peer =
            Lines(testsupport::RunOutput("bsdtar -tf " + Quote(path) + " 2>/dev/null"));
        // The two-way difference, signed by side: an entry that only we list, such as the volume
        // label, becomes "+label", and a name that only bsdtar lists gets a "-".
        std::set<std::string> differs;
        for (const auto& n : ours)
            if (!peer.count(n))
                differs.insert("+" + n);
        for (const auto& n : peer)
            if (!ours.count(n))
                differs.insert("-" + n);
        EXPECT_EQ(differs, c.listingDiffers);

        TempDir out, ref;
        // Keyed by name, so of several failures under one name the last code stays. The handler
        // reads the item's name and therefore relies on each failure during extraction having an
        // item.
        std::map<std::string, int> failures;
        a.OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                     std::int32_t code) { failures[item->FileName()] = code; };
        a.SetBaseDirectory(out.path());
        // Both sides must lay out folders alike, because the files are looked up below by their
        // full stored name.
        a.ExtractOptions = TAbExtractOptions{eoCreateDirs, eoRestorePath};
        a.ExtractFiles("*");
        EXPECT_EQ(failures, c.failures);
        // bsdtar extracts into the current folder, hence the cd. The archive's path is resolved
        // after it, so a relative one would be looked for inside ref.
        testsupport::Run("cd " + Quote(ref.path()) + " && bsdtar -xf " + Quote(path) +
                         " 2>/dev/null");
        for (int i = 0; i < a.Count(); ++i) {
            auto& item = static_cast<TAbTarItem&>(*a.ItemList->Get(i));
            const std::string name = item.FileName();
            // Only regular files that extracted are compared. Type '0' and the zero byte of V7
            // archives both mean a regular file; links, devices and other special entries are
            // passed over, as are the failures already checked above.
            if (item.IsDirectory() || failures.count(name) || name.empty() || name.back() == '/' ||
                (item.TypeFlag() != '0' && item.TypeFlag() != '\0'))
                continue;
            // Compared as a bool, so a mismatch prints the name and not two whole files.
            EXPECT_TRUE(ReadFile(out / name) == ReadFile(ref / name)) << name;
        }
    }
}

// Covers detection, item tests and decoded content through the unzipper, with bsdtar as the peer
// for compressed tars and gzip or bzip2 for single files.
TEST(FormatsCorpus, GzipAndBzip2FilesOpenThroughTheUnzipper)
{
    REZ_NEED_CORPUS();
    if (!testsupport::HaveTool("bsdtar") || !testsupport::HaveTool("python3"))
        GTEST_SKIP() << "needs bsdtar and python3";
    const struct {
        const char* file;
        TAbArchiveKind kind;
        const char* name;  // the one item's name; empty for a compressed tar
    } cases[] = {
        {"commons-compress/lorem-ipsum.txt.gz", akGzip, "lorem-ipsum.txt"},
        {"defacto2/archive-lib/GZIP113.GZ", akGzip, "TESTDAT3.TXT"},
        {"commons-compress/multiple.gz", akGzip, "a"},
        {"commons-compress/bla.tgz", akGzippedTar, ""},
        {"commons-compress/COMPRESS-245.tar.gz", akGzippedTar, ""},
        // PAX headers first: the gzip check must look past them for the first file's header.
        {"defacto2/archive-lib/BSDTAR37.TAR.gz", akGzippedTar, ""},
        {"commons-compress/org/apache/commons/compress/COMPRESS-705/grafana-9.2.9.tgz",
         akGzippedTar, ""},
        {"commons-compress/lorem-ipsum.txt.bz2", akBzip2, "lorem-ipsum.txt"},
        {"commons-compress/bla.tar.bz2", akBzippedTar, ""},
        {"defacto2/archive-lib/bzip2.tar.bz2", akBzippedTar, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = CorpusPath(c.file);
        TAbUnZipper u;
        // Set before the file is opened, so that a compressed tar shows its tar items, which are
        // what bsdtar lists, and not one tar file.
        u.SetTarAutoHandle(true);
        u.SetFileName(path);
        EXPECT_EQ(u.ArchiveKind(), c.kind);
        TAbArchive& a = *u.Archive();
        for (int i = 0; i < a.Count(); ++i)
            EXPECT_NO_THROW(a.TestItemAt(i)) << i;
        // A compressed tar is compared by its names only; its contents have just gone through the
        // item tests, and the single-item checks below do not apply.
        if (c.kind == akGzippedTar || c.kind == akBzippedTar) {
            std::set<std::string> ours;
            for (int i = 0; i < a.Count(); ++i)
                ours.insert(a.ItemList->Get(i)->FileName());
            EXPECT_EQ(ours, Lines(testsupport::RunOutput("bsdtar -tf " + Quote(path))));
            continue;
        }
        // The lines below need item 0, so a wrong count ends the whole test here, later cases
        // included.
        ASSERT_EQ(a.Count(), 1);
        EXPECT_EQ(a.ItemList->Get(0)->FileName(), c.name);
        TMemoryStream m;
        a.ExtractItemToStreamAt(0, &m);
        // Every member, as the peers decode them (multiple.gz holds two).
        const std::string expected =
            testsupport::RunOutput((c.kind == akBzip2 ? "bzip2 -dc " : "gzip -dc ") + Quote(path));
        EXPECT_TRUE(std::string(m.Data().begin(), m.Data().end()) == expected);
    }
}
