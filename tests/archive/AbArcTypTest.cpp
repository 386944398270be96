// Items, the owning item list and the generic archive, driven through a small in-memory format.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbUtils.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// ---- A fake format: items live in memory, extraction writes their data ----

class TFakeItem : public TAbArchiveItem {
public:
    // The folder flag is passed in separately and not derived from the name, so a test can build
    // odd pairs such as a file item called "dir/" or a folder item called ".". The name goes in
    // through SetFileName, the same setter the rename tests use.
    explicit TFakeItem(const std::string& name, bool dir = false, std::string data = "")
        : Dir(dir), Data(std::move(data))
    {
        SetFileName(name);
    }
    bool IsDirectory() const override { return Dir; }

    bool Dir;
    std::string Data;
    // ExtractItemAt calls this before it writes anything, so an item that raises leaves no output
    // file behind, and whatever remains on disk was made by the extraction loop itself.
    std::function<void()> Fail;  // raises instead of extracting when set
};

// A recipe for one item, copied into a fresh TFakeItem on each load. The defaults let a test write
// {"a.txt"} and get a file item holding "data" that extracts without raising.
struct FakeEntry {
    FakeEntry(std::string n, bool d = false, std::string content = "data",
              std::function<void()> f = nullptr)
        : name(std::move(n)), dir(d), data(std::move(content)), fail(std::move(f))
    {}
    std::string name;
    bool dir;
    std::string data;
    std::function<void()> fail;
};

class TFakeArchive : public TAbArchive {
public:
    // Base classes are constructed before members, so what the base receives here is the address
    // of a stream that does not exist yet. It can be stored at this point but not read from.
    explicit TFakeArchive(std::vector<FakeEntry> entries)
        : TAbArchive(&FStream, "fake.arc"), FEntries(std::move(entries))
    {}

    std::vector<std::string> Written;        // output names the loop asked for, in order
    std::vector<std::uint8_t> ItemProgress;  // what OnProgress answered during extraction
    bool LoadFails = false;
    bool AbortItemProgress = false;

    TAbArchiveItem* CreateItem(const std::string& name) override { return new TFakeItem(name); }

    // The name is recorded before anything can go wrong, so Written lists attempts and not
    // successes: an item whose Fail raises still appears in it. An item refused by the loop itself
    // does not, because this method is then not reached.
    void ExtractItemAt(int Index, const std::string& NewName) override
    {
        auto* item = static_cast<TFakeItem*>(ItemList->Get(Index));
        Written.push_back(NewName);
        bool abort = false;
        // One fixed value per item is enough to show that the call reaches OnArchiveItemProgress
        // with the right CurrentItem; the progress test expects exactly "a:50", "b:50", "c:50".
        // The handler is called unchecked, which relies on the constructor having set it.
        OnProgress(50, abort);
        if (item->Fail)
            item->Fail();
        // create_directories accepts a folder that is already there, so a folder item may follow
        // an item that needed the same folder.
        if (item->Dir)
            fs::create_directories(NewName);
        else
            WriteFile(NewName, item->Data);
    }
    void ExtractItemToStreamAt(int Index, TStream* AStream) override
    {
        const auto* item = static_cast<TFakeItem*>(ItemList->Get(Index));
        AStream->WriteBuffer(item->Data.data(), static_cast<std::int64_t>(item->Data.size()));
    }
    // LoadFails raises before the first Add, which is why a failed load leaves Count at 0.
    // Otherwise items are added in the order of FEntries, so index i in the list is entry i of the
    // test's table.
    void LoadArchive() override
    {
        if (LoadFails)
            throw EAbZipInvalid();
        for (const FakeEntry& e : FEntries) {
            auto* item = new TFakeItem(e.name, e.dir, e.data);
            // CreateItem and the constructor know nothing of Fail, so it has to be carried over by
            // hand here; without this line the failure tests would extract normally.
            item->Fail = e.fail;
            ItemList->Add(item);
        }
    }
    void SaveArchive() override {}
    void TestItemAt(int) override {}

private:
    TMemoryStream FStream;
    std::vector<FakeEntry> FEntries;
};

// A scratch folder with a base folder inside it, so that anything written next to the base
// folder (outside it) shows up.
struct Scratch {
    // Must stay declared before base: members are initialised in declaration order and base is
    // built from dir. The constructor body then creates the folder, which SetBaseDirectory
    // requires to exist.
    TempDir dir;
    std::string base = dir / "base";
    Scratch() { fs::create_directories(base); }
    // Everything under the scratch folder that is not under the base folder.
    std::vector<std::string> Outside() const
    {
        // Looks only one level deep. That is enough, since a file written into a new folder beside
        // base shows up as that folder. Links and folders a test places beside base on purpose are
        // listed too.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename() != "base")
                out.push_back(e.path().string());
        return out;
    }
};

// Gives back an archive that is loaded and ready to extract. The base folder has to exist already,
// because SetBaseDirectory raises EAbNoSuchDirectory otherwise. Handlers are attached by the
// caller afterwards, so OnLoad cannot be observed through this helper.
std::unique_ptr<TFakeArchive> Open(std::vector<FakeEntry> entries, const std::string& base,
                                   TAbExtractOptions options)
{
    auto a = std::make_unique<TFakeArchive>(std::move(entries));
    a->Load();
    a->SetBaseDirectory(base);
    a->ExtractOptions = options;
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Items

TEST(AbArchiveItem, DefaultsAndBaseReaders)
{
    TAbArchiveItem item;
    EXPECT_EQ(item.Action, aaNone);
    EXPECT_FALSE(item.Tagged);
    EXPECT_FALSE(item.IsDirectory());
    EXPECT_EQ(item.NativeFileAttributes(), 0u);
    TFakeItem dir("d/", true);
    // The fake overrides only IsDirectory, so the 16 shows that the base reader works out the
    // attributes through that virtual call; the plain item above gets 0 the same way.
    EXPECT_EQ(dir.NativeFileAttributes(), 16u);
}

TEST(AbArchiveItem, DateTimeGoesThroughTheVirtualReadersAndWriters)
{
    // A subclass that keeps date and time elsewhere: the conversions must use its slots.
    class TOwnHeader : public TAbArchiveItem {
    public:
        // Both start at 0, which is what makes the first conversion below raise: a DOS date of 0
        // has month 0 and day 0.
        std::uint16_t date = 0, time = 0;
        std::uint16_t LastModFileDate() const override { return date; }
        std::uint16_t LastModFileTime() const override { return time; }
        void SetLastModFileDate(std::uint16_t v) override { date = v; }
        void SetLastModFileTime(std::uint16_t v) override { time = v; }
    } item;

    EXPECT_THROW(item.LastModTimeAsDateTime(), EConvertError);  // date 0 is impossible

    // 2021-03-04 05:06:08: date (41 << 9) | (3 << 5) | 4, time (5 << 11) | (6 << 5) | 4.
    item.SetLastModTimeAsDateTime(
        AbDosDateTimeToDateTime((41 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 4));
    // The date is 20992 + 96 + 4 = 21092, where 41 counts years from 1980. In the time, 10240 +
    // 192 + 4 = 10436, the low five bits hold the seconds halved, so the 4 stands for 8 seconds.
    EXPECT_EQ(item.date, (41 << 9) | (3 << 5) | 4);
    EXPECT_EQ(item.time, (5 << 11) | (6 << 5) | 4);
    EXPECT_EQ(item.LastModTimeAsDateTime(),
              AbDosDateTimeToDateTime((41 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 4));
}

TEST(AbArchiveItem, MatchesMaskAndMaskList)
{
    // The folder flag is a column of its own because the same trailing separator means different
    // things: it is ignored when a folder item is matched, but leaves a file item with an empty
    // last part.
    struct Row {
        const char* name;
        bool dir;
        const char* masks;
        bool match;
    };
    // A mask without a folder is compared with the last part of the name, so "*.*" takes
    // "docs/a.txt". A mask with a folder has to match the path from its start, so "docs\*.txt"
    // misses "x/docs/a.txt". Case and the kind of slash make no difference, and "*.*" also takes a
    // name without a dot, such as README.
    const Row rows[] = {
        {"Dir/Sub/", true, "dir\\sub", true},
        {"Dir/Sub/", true, "dir/sub", true},
        {"Dir/Sub/", true, "*.*", true},
        {"docs/a.txt", false, "*.*", true},
        {"README", false, "*.*", true},
        {"x/docs/a.txt", false, "docs\\*.txt", false},
        {"docs\\a.txt", false, "docs/*.TXT", true},
        {"a.doc", false, "*.txt; *.doc", true},  // the blank after ";" is trimmed
        {"a.doc", false, "*.txt;\t*.doc ", true},
        {"a.bin", false, "*.txt; *.doc", false},
        {"a.txt", false, "", false},          // an empty list matches nothing
        {"a.txt", false, "C:\\*.txt", true},  // the drive of a mask is dropped
        {"d/", false, ";", true},             // an empty piece matches an empty last part
        {"d/e", false, ";", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " ~ " + r.masks);
        TFakeItem item(r.name, r.dir);
        EXPECT_EQ(item.MatchesMaskList(r.masks), r.match);
    }
}

// ---------------------------------------------------------------------------------------------
// The item list

namespace {

// Every item of an owning list sits in exactly the chain of its name, and the chains hold
// nothing else.
void ExpectChainsConsistent(const TAbArchiveList& list)
{
    // Multisets of pointers, so an item linked into two chains, or twice into one, shows up as a
    // difference that a plain set would hide. Two items with equal names still count as two.
    std::multiset<const TAbArchiveItem*> chained;
    // Walks each bucket until HashNext is null. Since it reads every linked item, it also touches
    // items the list has already freed if a chain still points to them, which a memory checker
    // would then report.
    for (int b = 0; b < TAbArchiveList::HashSize; ++b)
        for (TAbArchiveItem* p = list.Bucket(b); p; p = p->HashNext) {
            // Uses the item's present name. An item renamed without UpdateName therefore fails
            // here, even though it is still linked somewhere.
            EXPECT_EQ(TAbArchiveList::Hash(p->FileName()), b);
            chained.insert(p);
        }
    std::multiset<const TAbArchiveItem*> listed(list.Items.begin(), list.Items.end());
    EXPECT_EQ(chained, listed);
}

}  // namespace

TEST(AbArchiveList, HashIsTheElfHashOfTheUpperCasedName)
{
    // ELF hash of "AB": (0x41 << 4) + 0x42 = 0x452 = 1106; 1106 mod 1021 = 85.
    EXPECT_EQ(TAbArchiveList::Hash("ab"), 85);
    EXPECT_EQ(TAbArchiveList::Hash("AB"), 85);
    EXPECT_EQ(TAbArchiveList::Hash(""), 0);
    // Long names exercise the fold of the top nibble; every answer stays in range.
    for (const std::string& s : {std::string(200, 'z'), std::string("\xC3\xA9t\xC3\xA9.txt")}) {
        const int h = TAbArchiveList::Hash(s);
        // The second name holds bytes above 0x7F, which are negative where char is signed. Since
        // the result is used as a bucket number, both ends of the range matter and not just the
        // upper one.
        EXPECT_GE(h, 0);
        EXPECT_LT(h, 1021);
    }
}

TEST(AbArchiveList, IndexOfFoldsAsciiCaseOnly)
{
    TAbArchiveList list(true);
    list.Add(new TFakeItem("Docs/Read Me.TXT"));
    list.Add(new TFakeItem("\xC3\xA9t\xC3\xA9.txt"));  // "été.txt"
    EXPECT_EQ(list.IndexOf("docs/read me.txt"), 0);
    // The plain letters fold, t to T, while the two bytes of each accented letter are compared as
    // they stand. The next line changes C3 A9 to C3 89, and the name is no longer found.
    EXPECT_EQ(list.IndexOf("\xC3\xA9T\xC3\xA9.TXT"), 1);
    EXPECT_EQ(list.IndexOf("\xC3\x89t\xC3\x89.txt"), -1);  // "ÉtÉ.txt": accented case differs
    EXPECT_EQ(list.IndexOf("missing"), -1);
    // Two items make 0 and 1 the valid indexes, so 2 is the first one past the end. Get raises for
    // both directions, unlike IndexOf, which answers -1.
    EXPECT_THROW(list.Get(2), EListError);
    EXPECT_THROW(list.Get(-1), EListError);
}

TEST(AbArchiveList, DuplicateNamesOwningAndNonOwning)
{
    for (const bool owns : {true, false}) {
        SCOPED_TRACE(owns ? "owning" : "non-owning");
        TAbArchiveList list(owns);
        std::vector<std::unique_ptr<TFakeItem>> keep;  // a non-owning list frees nothing
        // In the non-owning round the test must free the items itself, so each one is also handed
        // to keep. In the owning round the list does that, and a second owner would free them
        // twice.
        auto make = [&](const char* name) {
            auto* p = new TFakeItem(name);
            if (!owns)
                keep.emplace_back(p);
            return p;
        };
        list.Add(make("x.txt"));
        list.Add(make("X.TXT"));
        list.Add(make("other"));
        // An owning list answers the item added last, a non-owning one the first.
        EXPECT_EQ(list.IndexOf("x.txt"), owns ? 1 : 0);
        // Either duplicate may go. In both cases the survivor ends at index 0 and "other" moves
        // from 2 to 1, so the expectations below hold for both rounds. A new list is built each
        // time because Delete changes it.
        for (const int gone : {0, 1}) {
            TAbArchiveList copy(owns);
            std::vector<std::unique_ptr<TFakeItem>> keep2;
            for (const char* n : {"x.txt", "X.TXT", "other"}) {
                auto* p = new TFakeItem(n);
                if (!owns)
                    keep2.emplace_back(p);
                copy.Add(p);
            }
            copy.Delete(gone);
            EXPECT_EQ(copy.Count(), 2);
            EXPECT_EQ(copy.IndexOf("x.txt"), 0);
            EXPECT_EQ(copy.IndexOf("other"), 1);
            // Only an owning list keeps hash chains, so there is nothing to compare for the other
            // kind.
            if (owns)
                ExpectChainsConsistent(copy);
        }
    }
}

TEST(AbArchiveList, ActiveDuplicateSkipsItemsToDelete)
{
    // An owning list answers the item added last, so b is met before a. Marking b first is what
    // forces the search to look past a match; marking a first would prove nothing about that.
    TAbArchiveList list(true);
    auto* a = new TFakeItem("a.txt");
    auto* b = new TFakeItem("A.txt");
    list.Add(a);
    list.Add(b);
    EXPECT_TRUE(list.IsActiveDuplicate("a.TXT"));
    b->Action = aaDelete;
    EXPECT_TRUE(list.IsActiveDuplicate("a.txt"));  // the walk goes on past b
    a->Action = aaDelete;
    EXPECT_FALSE(list.IsActiveDuplicate("a.txt"));
    // No item has this name at all, which gives the same answer as having only items marked for
    // deletion.
    EXPECT_FALSE(list.IsActiveDuplicate("b.txt"));
}

TEST(AbArchiveList, UpdateNameAndClearKeepTheChains)
{
    TAbArchiveList list(true);
    for (int i = 0; i < 50; ++i)
        list.Add(new TFakeItem("file" + std::to_string(i)));
    TAbArchiveItem* item = list.Get(7);
    item->SetFileName("renamed.bin");
    // The order matters: the item gets its new name first, then the list is told the old one. The
    // item itself no longer carries the old name, and the list needs it to find the chain the item
    // is still linked in.
    list.UpdateName(item, "file7");
    EXPECT_EQ(list.IndexOf("renamed.bin"), 7);
    EXPECT_EQ(list.IndexOf("file7"), -1);
    ExpectChainsConsistent(list);

    // Deleting index 7 moves "file8" from 8 to 7. The chains link items and not positions, so the
    // later items need no relinking, but IndexOf has to answer the shifted index.
    list.Delete(7);
    EXPECT_EQ(list.IndexOf("renamed.bin"), -1);
    EXPECT_EQ(list.IndexOf("file8"), 7);
    ExpectChainsConsistent(list);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // An owning list frees its items in Clear, so a bucket that was not reset would point to freed
    // memory, and the next Add or IndexOf for that bucket would follow it.
    for (int b = 0; b < TAbArchiveList::HashSize; ++b)
        EXPECT_EQ(list.Bucket(b), nullptr);
}

TEST(AbArchiveList, DeleteOfAnItemRenamedBehindTheListsBackLeavesNoDanglingLink)
{
    TAbArchiveList list(true);
    list.Add(new TFakeItem("one"));
    list.Add(new TFakeItem("two"));
    // The item now answers "changed" but is still linked in the chain for "one". Delete therefore
    // cannot rely on the hash of the present name alone to unlink it.
    list.Get(0)->SetFileName("changed");  // no UpdateName
    list.Delete(0);
    // Walks all buckets after the item is gone, so a link left in the old chain would be followed
    // here and also make the two multisets differ.
    ExpectChainsConsistent(list);
    EXPECT_EQ(list.IndexOf("one"), -1);
    EXPECT_EQ(list.IndexOf("two"), 0);
}

// ---------------------------------------------------------------------------------------------
// The archive: construction, settings, load frame

TEST(AbArchive, ConstructionDefaults)
{
    TFakeArchive a({});
    EXPECT_EQ(a.Status, stIdle);
    EXPECT_TRUE(a.ExtractOptions.Empty());
    EXPECT_EQ(a.StoreOptions, 0);
    EXPECT_FALSE(a.IsDirty);
    // The stream was handed in by the caller, and here it is a member of the fake. An archive that
    // took ownership would try to delete part of itself. Opening by file name gives the opposite
    // answer in the next test.
    EXPECT_FALSE(a.OwnsStream);
    EXPECT_EQ(a.ArchiveName, "fake.arc");
    // The base folder starts as the program's own folder.
    EXPECT_EQ(a.BaseDirectory(), fs::read_symlink("/proc/self/exe").parent_path().string());
    // Extraction code calls OnProgress without testing it, as the fake does, so it has to be set
    // from construction on, even when the user attaches no progress handler.
    EXPECT_TRUE(a.OnProgress);
}

TEST(AbArchive, OpeningAMissingFileRaisesTheOpenError)
{
    // The smallest concrete archive that is built from a file name and an open mode. The overrides
    // are empty because the test looks only at what the constructor does: opening the file,
    // keeping the mode and owning the stream.
    struct TOnFile : public TAbArchive {
        TOnFile(const std::string& n) : TAbArchive(n, fmOpenRead | fmShareDenyNone) {}
        TAbArchiveItem* CreateItem(const std::string&) override { return nullptr; }
        void ExtractItemAt(int, const std::string&) override {}
        void ExtractItemToStreamAt(int, TStream*) override {}
        void LoadArchive() override {}
        void SaveArchive() override {}
        void TestItemAt(int) override {}
    };
    TempDir t;
    // The error comes out of the constructor, so there is no half-built archive to handle
    // afterwards and no need to call Load to learn that the file is missing.
    EXPECT_THROW(TOnFile(t / "missing.zip"), EFOpenError);
    WriteFile(t / "present.zip", "abc");
    TOnFile f(t / "present.zip");
    EXPECT_TRUE(f.OwnsStream);
    EXPECT_EQ(f.Stream->Size(), 3);
    EXPECT_EQ(f.Mode, fmOpenRead | fmShareDenyNone);
}

TEST(AbArchive, SetBaseDirectory)
{
    TempDir t;
    fs::create_directories(t / "Data");
    TFakeArchive a({});
    struct Row {
        std::string value;
        std::string stored;
    };
    // A trailing separator is cut off so that names can be joined with exactly one. For "/" that
    // would leave an empty string, hence the exception. The empty value is accepted without a
    // check for an existing folder.
    const Row rows[] = {
        {t / "Data/", t / "Data"},
        {t / "Data", t / "Data"},
        {"/", "/"},  // the root keeps its separator
        {"", ""},
    };
    for (const Row& r : rows) {
        a.SetBaseDirectory(r.value);
        EXPECT_EQ(a.BaseDirectory(), r.stored) << r.value;
    }
    // Sets a known value first, so that the check after the failing call can tell "left unchanged"
    // from "cleared" or "overwritten with the bad path".
    a.SetBaseDirectory(t / "Data");
    try {
        a.SetBaseDirectory(t / "Missing/");
        FAIL() << "no exception";
    } catch (const EAbNoSuchDirectory& e) {
        EXPECT_EQ(e.ErrorCode, 15);
        EXPECT_EQ(e.Message, "Directory does not exist");
    }
    EXPECT_EQ(a.BaseDirectory(), t / "Data");
    // Existing is not enough: a path that names a plain file is refused with the same error as a
    // missing one.
    WriteFile(t / "file", "x");
    EXPECT_THROW(a.SetBaseDirectory(t / "file"), EAbNoSuchDirectory);
}

TEST(AbArchive, LoadFiresOnLoadAlsoWhenTheLoaderFails)
{
    for (const bool fails : {false, true}) {
        TFakeArchive a({{"a.txt"}});
        a.LoadFails = fails;
        int loads = 0;
        // The counter shows that the event comes exactly once per Load, on success and on failure.
        // On failure it does not replace the exception, which still reaches the caller.
        a.OnLoad = [&](TObject* s) {
            EXPECT_EQ(s, &a);
            ++loads;
        };
        if (fails)
            EXPECT_THROW(a.Load(), EAbZipInvalid);
        else
            a.Load();
        EXPECT_EQ(loads, 1);
        EXPECT_EQ(a.Count(), fails ? 0 : 1);
    }
}

TEST(AbArchive, InvalidArchiveRefusesExtraction)
{
    TFakeArchive a({{"a.txt"}});
    a.Load();
    // Set by hand after a good load, so the list does hold a matching item. The refusal can thus
    // come only from the status and not from having nothing to extract.
    a.Status = stInvalid;
    try {
        a.ExtractFiles("*.*");
        FAIL() << "no exception";
    } catch (const EAbNoArchive& e) {
        EXPECT_EQ(e.Message, "Archive does not exist - Filename is blank");
    }
}

TEST(AbArchive, HooksAndSpanningRequest)
{
    TFakeArchive a({});
    TFakeItem item("x");
    // Normally the extraction loop sets this. No loop runs here, so the test supplies the item
    // that the hooks pass on to the handler.
    a.CurrentItem = &item;
    std::vector<std::uint8_t> seen;
    a.OnArchiveItemProgress = [&](TObject* s, TAbArchiveItem* it, std::uint8_t p, bool& abort) {
        EXPECT_EQ(s, &a);
        EXPECT_EQ(it, &item);
        seen.push_back(p);
        // With this limit the first call, 10, leaves abort false and returns normally, while the
        // second, 60, sets it and makes the hook raise. Both values land in seen because the
        // handler runs before the exception.
        abort = p >= 60;
    };
    a.DoPercentHook(10);
    EXPECT_THROW(a.DoPercentHook2(60), EAbAbortProgress);
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{10, 60}));
    bool abort = false;
    EXPECT_THROW(a.DoSpanningMediaRequest(abort), EAbSpanningNotSupported);
}

// ---------------------------------------------------------------------------------------------
// The extraction loop

TEST(AbArchiveExtract, LastComponentOnlyWithCreateDirsAlone)
{
    Scratch s;
    // The third name uses a backslash, which counts as a separator as well: "docs\c.txt" is cut to
    // "c.txt" just like "a/b/c.txt", and that is how the two collide.
    auto a = Open({{"a/b/c.txt", false, "first"},
                   {"a/b/", true},
                   {"docs\\c.txt", false, "second"},
                   {"top.txt", false, "top"}},
                  s.base, {eoCreateDirs});
    int overwriteQuestions = 0;
    a->OnConfirmOverwrite = [&](std::string&, bool&) { ++overwriteQuestions; };
    a->ExtractFiles("*.*");
    // The folder item is skipped; the two c.txt land on the same name and the later one wins.
    EXPECT_EQ(a->Written, (std::vector<std::string>{s.base + "/c.txt", s.base + "/c.txt",
                                                    s.base + "/top.txt"}));
    EXPECT_EQ(ReadFile(s.base + "/c.txt"), "second");
    EXPECT_FALSE(Exists(s.base + "/a"));
    EXPECT_EQ(overwriteQuestions, 1);  // only the second c.txt found a file in its way
}

TEST(AbArchiveExtract, FullTreeWithRestorePath)
{
    Scratch s;
    auto a = Open({{"a/", true}, {"a/b/c.txt", false, "deep"}, {"e/", true}, {"top.txt"}}, s.base,
                  {eoCreateDirs, eoRestorePath});
    // "a/b" has no item of its own and is created on the way to c.txt, while "a" and "e" come from
    // folder items. Both ways of making folders are needed for a full tree.
    a->ExtractFiles("*.*");
    EXPECT_EQ(ReadFile(s.base + "/a/b/c.txt"), "deep");
    EXPECT_TRUE(fs::is_directory(s.base + "/e"));  // an empty folder is created
    EXPECT_TRUE(Exists(s.base + "/top.txt"));
    EXPECT_EQ(a->Written.front(), s.base + "/a");  // a folder's name has no trailing separator
}

TEST(AbArchiveExtract, FolderItemsNeedBothOptions)
{
    Scratch s;
    // Without eoCreateDirs folder items are not even offered; with eoCreateDirs alone they are
    // offered and refused by the output name.
    for (const TAbExtractOptions opts :
         {TAbExtractOptions{}, TAbExtractOptions{eoRestorePath}, TAbExtractOptions{eoCreateDirs}}) {
        auto a = Open({{"d/", true}}, s.base, opts);
        // Counting the confirmations separates two cases that look alike on disk: an item left out
        // before the question is asked, and one that is asked about and then refused.
        int confirms = 0;
        a->OnConfirmProcessItem = [&](TObject*, TAbArchiveItem*, TAbProcessType, bool&) {
            ++confirms;
        };
        a->ExtractFiles("*.*");
        EXPECT_TRUE(a->Written.empty());
        EXPECT_EQ(confirms, opts.Contains(eoCreateDirs) ? 1 : 0);
    }
}

TEST(AbArchiveExtract, MissingFolderWithoutCreateDirsEndsTheLoop)
{
    Scratch s;
    auto a = Open({{"sub/a.txt"}, {"b.txt"}}, s.base, {eoRestorePath});
    int failures = 0;
    a->OnProcessItemFailure = [&](auto&&...) { ++failures; };
    // A missing folder without eoCreateDirs is not treated as the failure of one item. The
    // exception leaves the loop, so b.txt is not tried although it needs no folder, and
    // OnProcessItemFailure stays silent.
    EXPECT_THROW(a->ExtractFiles("*.*"), EAbNoSuchDirectory);
    EXPECT_TRUE(a->Written.empty());
    EXPECT_EQ(failures, 0);
}

// Every folder under the base folder, as paths relative to it.
std::set<std::string> FoldersUnder(const std::string& base)
{
    // A sorted set of relative paths makes the comparison independent of the order in which the
    // file system lists entries, and of where the scratch folder lies.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(base))
        if (e.is_directory())
            out.insert(fs::relative(e.path(), base).string());
    return out;
}

TEST(AbArchiveExtract, AFolderThatCannotBeCreatedFailsThatItemAlone)
{
    // 2,100 components of one letter: past what the system takes in one path, though some
    // 2,000 folders of it could be made.
    std::string deep;
    // Each round adds two characters, so the result is 4,200 long, above the 4,096 that Linux
    // takes for one path, before the base folder is even put in front.
    for (int i = 0; i < 2100; ++i)
        deep += "d/";
    // A component longer than any file system takes, below two folders that can be made.
    const std::string wide = "a/b/" + std::string(300, 'w') + "/x.txt";
    struct Row {
        const char* what;
        std::string blocked;  // the item whose folder cannot be made
        int error;
    };
    const Row rows[] = {
        {"a file stands where a folder must go", "clash/inner.txt", ENOTDIR},
        {"below that file, deeper", "clash/sub/inner.txt", ENOTDIR},
        {"a path too long", "keep/" + deep + "x.txt", ENAMETOOLONG},
        {"a folder name too long", "keep/" + wide, ENAMETOOLONG},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Scratch s;
        // The order of the entries counts. "clash" must be written as a file before the blocked
        // item asks for a folder of that name, "keep/first.txt" makes a folder that has to
        // survive, and "after.txt" shows that the loop goes on.
        auto a = Open({{"clash", false, "a file"},
                       {"keep/first.txt", false, "1"},
                       {r.blocked, false, "never"},
                       {"after.txt", false, "2"}},
                      s.base, {eoCreateDirs, eoRestorePath});
        std::vector<std::tuple<std::string, TAbErrorClass, int>> failed;
        std::string message;
        a->OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType,
                                      TAbErrorClass ec, std::int32_t code) {
            failed.emplace_back(item->FileName(), ec, code);
            try {
                // The handler is called while the exception is still being handled, so a bare
                // throw raises it again and gives access to its text, which the class and code
                // arguments do not carry. Outside such a moment a bare throw would end the
                // program.
                throw;
            } catch (const EInOutError& e) {
                message = e.Message;
            } catch (...) {}
        };
        a->ExtractFiles("*.*");
        EXPECT_EQ(failed, (std::vector<std::tuple<std::string, TAbErrorClass, int>>{
                              {r.blocked, ecInOutError, r.error}}));
        // The system's text and the folder at fault, not a bare number.
        EXPECT_NE(message.find(SysErrorMessage(r.error)), std::string::npos) << message;
        EXPECT_NE(message.find(s.base + "/"), std::string::npos) << message;
        EXPECT_EQ(ReadFile(s.base + "/after.txt"), "2");
        EXPECT_EQ(ReadFile(s.base + "/clash"), "a file");
        // The folders made on the way to the one that failed are gone again; those of other
        // items stay.
        EXPECT_EQ(FoldersUnder(s.base), std::set<std::string>{"keep"});
    }
}

TEST(AbArchiveExtract, FoldersMadeForAnItemThatFailsAreRemovedWhenEmpty)
{
    Scratch s;
    fs::create_directories(s.base + "/old");
    const auto fails = [] { throw EAbZipBadCRC(); };
    // For the first item "new" and "deeper" are created and removed again, and the clean-up stops
    // at "old". For the third only "sub" goes. The failing items sit on both sides of the good
    // one, so its file must also outlive a later clean-up.
    auto a = Open({{"old/new/deeper/bad.bin", false, "x", fails},
                   {"shared/good.txt", false, "kept"},
                   {"shared/sub/bad.bin", false, "x", fails}},
                  s.base, {eoCreateDirs, eoRestorePath});
    int failures = 0;
    a->OnProcessItemFailure = [&](auto&&...) { ++failures; };
    a->ExtractFiles("*.*");
    EXPECT_EQ(failures, 2);
    // "old" was there before, "shared" holds another item's file.
    EXPECT_EQ(FoldersUnder(s.base), (std::set<std::string>{"old", "shared"}));
    EXPECT_EQ(ReadFile(s.base + "/shared/good.txt"), "kept");
}

TEST(AbArchiveExtract, ConfirmationMasksAndExclusions)
{
    Scratch s;
    // Only names that pass the masks and the exclusions are asked about: d.bin matches no mask,
    // and xa.txt matches "*.txt" but is excluded by "x*". Neither appears in asked.
    auto a = Open({{"a.txt"}, {"b.txt"}, {"c.doc"}, {"d.bin"}, {"xa.txt"}, {"sub/e.TXT"}}, s.base,
                  {eoCreateDirs});
    std::vector<std::string> asked;
    a->OnConfirmProcessItem = [&](TObject* sender, TAbArchiveItem* item, TAbProcessType pt,
                                  bool& confirm) {
        EXPECT_EQ(sender, a.get());
        EXPECT_EQ(pt, ptExtract);
        EXPECT_TRUE(confirm);  // preset
        asked.push_back(item->FileName());
        // b.txt is asked about but not written, which shows that the answer given through the
        // reference is read back. For the others the handler just repeats the preset true.
        confirm = item->FileName() != "b.txt";
    };
    a->ExtractFilesEx("*.txt; *.doc", "x*");
    EXPECT_EQ(asked, (std::vector<std::string>{"a.txt", "b.txt", "c.doc", "sub/e.TXT"}));
    EXPECT_EQ(a->Written,
              (std::vector<std::string>{s.base + "/a.txt", s.base + "/c.doc", s.base + "/e.TXT"}));
}

TEST(AbArchiveExtract, OverwriteQuestion)
{
    Scratch s;
    struct Row {
        const char* what;
        std::function<void(std::string&, bool&)> handler;
        std::string oldContent, newFile;
    };
    const Row rows[] = {
        {"no handler replaces", nullptr, "new", "old.txt"},
        {"refused", [](std::string&, bool& c) { c = false; }, "old", ""},
        {"renamed", [&](std::string& n, bool&) { n = s.base + "/renamed.txt"; }, "old",
         "renamed.txt"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts from an empty base folder holding only old.txt; otherwise renamed.txt or
        // a replaced old.txt from one row would affect the next.
        fs::remove_all(s.base);
        fs::create_directories(s.base);
        WriteFile(s.base + "/old.txt", "old");
        auto a = Open({{"old.txt", false, "new"}}, s.base, {eoCreateDirs});
        bool preset = false;
        // For the first row the event is left unset, since an empty handler is the case under
        // test. Wrapping it in a lambda would set the event and then call an empty function.
        if (r.handler)
            a->OnConfirmOverwrite = [&](std::string& n, bool& c) {
                // Recorded before the row's handler runs, because that handler changes both
                // arguments. It holds only if the answer was preset to true and the full output
                // path was passed.
                preset = c && n == s.base + "/old.txt";
                r.handler(n, c);
            };
        int failures = 0;
        a->OnProcessItemFailure = [&](auto&&...) { ++failures; };
        a->ExtractFiles("*.*");
        EXPECT_EQ(ReadFile(s.base + "/old.txt"), r.oldContent);
        if (!r.newFile.empty()) {
            EXPECT_EQ(ReadFile(s.base + "/" + r.newFile), "new");
        }
        if (r.handler) {
            EXPECT_TRUE(preset);
        }
        // A refused overwrite is the user's choice and not an error, so the failure event stays
        // silent in all three rows.
        EXPECT_EQ(failures, 0);
    }

    // A folder at the output name is no file to overwrite: no question, and the item fails.
    fs::remove_all(s.base);
    fs::create_directories(s.base + "/taken");
    auto a = Open({{"x/taken", false, "new"}}, s.base, {eoCreateDirs});
    int asked = 0;
    int failures = 0;
    a->OnConfirmOverwrite = [&](std::string&, bool&) { ++asked; };
    a->OnProcessItemFailure = [&](auto&&...) { ++failures; };
    a->ExtractFiles("*.*");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(fs::is_directory(s.base + "/taken"));
}

TEST(AbArchiveExtract, ItemFailuresAreReportedAndTheLoopGoesOn)
{
    struct Row {
        const char* what;
        std::function<void()> raise;
        TAbErrorClass cls;
        int code;
    };
    // The code comes through only for some classes: 19 for the CRC error and 28, the number given
    // to EInOutError. EFCreateError is built with 13 and still reports 0. The last row shows that
    // an exception from the standard library is caught and reported as ecOther too.
    const Row rows[] = {
        {"CRC", [] { throw EAbZipBadCRC(); }, ecRezireri, 19},
        {"short read", [] { throw EReadError(); }, ecFilerError, 0},
        {"I/O", [] { throw EInOutError(28); }, ecInOutError, 28},
        {"create", [] { throw EFCreateError("x", 13); }, ecFileCreateError, 0},
        {"inflate", [] { throw EAbInflateError("bad"); }, ecOther, 0},
        {"out of memory", [] { throw std::bad_alloc(); }, ecOther, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Scratch s;
        // The failing item stands first, so the good file can be there only if the loop went on
        // after the failure.
        auto a = Open({{"bad.bin", false, "x", r.raise}, {"good.bin", false, "fine"}}, s.base,
                      {eoCreateDirs});
        std::vector<std::tuple<TObject*, std::string, TAbProcessType, TAbErrorClass, int>> got;
        a->OnProcessItemFailure = [&](TObject* sender, TAbArchiveItem* item, TAbProcessType pt,
                                      TAbErrorClass ec, std::int32_t code) {
            got.emplace_back(sender, item->FileName(), pt, ec, code);
        };
        a->ExtractFiles("*.*");
        // Stops the test here if the count is wrong, since the next line reads got[0].
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], std::make_tuple(static_cast<TObject*>(a.get()), std::string("bad.bin"),
                                          ptExtract, r.cls, r.code));
        EXPECT_EQ(ReadFile(s.base + "/good.bin"), "fine");
        EXPECT_EQ(a->CurrentItem, a->ItemList->Get(1));  // the last extracted item stays
    }
}

TEST(AbArchiveExtract, ArchiveAndItemProgress)
{
    Scratch s;
    {
        auto a = Open({}, s.base, {eoCreateDirs});
        int calls = 0;
        a->OnArchiveProgress = [&](TObject*, std::uint8_t, bool&) { ++calls; };
        a->ExtractFiles("*.*");
        EXPECT_EQ(calls, 0);  // nothing at all for an empty archive
    }
    auto a = Open({{"a"}, {"b"}, {"c"}}, s.base, {eoCreateDirs});
    std::vector<int> progress;
    a->OnArchiveProgress = [&](TObject* sender, std::uint8_t p, bool& abort) {
        EXPECT_EQ(sender, a.get());
        EXPECT_FALSE(abort);
        progress.push_back(p);
    };
    std::vector<std::string> itemProgress;
    a->OnArchiveItemProgress = [&](TObject*, TAbArchiveItem* item, std::uint8_t p, bool&) {
        itemProgress.push_back(item->FileName() + ":" + std::to_string(p));
    };
    a->ExtractFiles("*.*");
    // With three items the whole-number shares are 100/3 = 33, 200/3 = 66 and 300/3 = 100. One
    // more 100 closes the run, so a handler has to accept the final value twice.
    EXPECT_EQ(progress, (std::vector<int>{33, 66, 100, 100}));
    EXPECT_EQ(itemProgress, (std::vector<std::string>{"a:50", "b:50", "c:50"}));
}

TEST(AbArchiveExtract, AbortStopsBeforeTheNextItem)
{
    Scratch s;
    auto a = Open({{"a"}, {"b"}, {"c"}}, s.base, {eoCreateDirs});
    // The handler asks to stop at its first call, which comes after item "a" has been extracted.
    // That is why Written holds one name and not zero.
    a->OnArchiveProgress = [](TObject*, std::uint8_t, bool& abort) { abort = true; };
    try {
        a->ExtractFiles("*.*");
        FAIL() << "no exception";
    } catch (const EAbUserAbort& e) {
        EXPECT_EQ(e.ErrorCode, 9);
    }
    EXPECT_EQ(a->Written.size(), 1u);
    EXPECT_FALSE(Exists(s.base + "/b"));
}

TEST(AbArchiveExtract, UseNameOverridesTheStoredName)
{
    Scratch s;
    auto a = Open({{"deep/stored.txt", false, "payload"}}, s.base, {eoCreateDirs});
    // The given name replaces the whole stored one, folder part included, and being relative it is
    // placed under the base folder.
    a->ExtractAt(0, "chosen.txt");
    EXPECT_EQ(ReadFile(s.base + "/chosen.txt"), "payload");
    a->ExtractAt(0, s.dir / "abs/given.txt");  // an absolute name is taken as it is
    // The folder "abs" was not there before, so eoCreateDirs applies to a given name as well. It
    // lies outside the base folder, which is allowed here because the name comes from the caller
    // and not from the archive.
    EXPECT_EQ(ReadFile(s.dir / "abs/given.txt"), "payload");
}

// Stored names that try to leave the base folder. The expected name is relative to the base
// folder; empty means the item is not extracted.
TEST(AbArchiveExtract, HostileNamesNeverLeaveTheBaseFolder)
{
    struct Row {
        std::string stored;
        const char* restored;  // with eoRestorePath
        const char* flat;      // with eoCreateDirs alone
        int reason;            // the item failure's code where the item is refused
    };
    const int leaves = AbErrNameLeavesBase, nothing = AbErrNameNamesNothing,
              zero = AbErrNameHasZeroByte;
    // With the path restored, one ".." too many refuses the item, while the flat form looks only
    // at the last component and so writes "x". The drive of "C:x" is dropped when restoring but
    // stays in the flat name, which is cut at separators only. The names with a zero byte are
    // given an explicit length, as the literal would otherwise end at that byte: 4 and 10
    // characters.
    const Row rows[] = {
        {"../x", "", "x", leaves},
        {"..\\x", "", "x", leaves},
        {"a/../../x", "", "x", leaves},
        {"a\\..\\..\\x", "", "x", leaves},
        {"//../x", "", "x", leaves},  // ".." as a server's name
        {"/abs/y", "abs/y", "y", 0},
        {"\\abs\\y", "abs/y", "y", 0},
        {"///abs/y", "y", "y", 0},  // read as server "" and share "abs"
        {"C:\\x", "x", "x", 0},
        {"C:/x", "x", "x", 0},
        {"C:x", "x", "C:x", 0},
        {"//srv/share/x", "x", "x", 0},
        {"\\\\srv\\share\\x", "x", "x", 0},
        {"//srv/share", "", "share", nothing},
        {"a//b", "a/b", "b", 0},
        {"./c", "c", "c", 0},
        {"a/./c", "a/c", "c", 0},
        {"x/..", "", "", nothing},
        {"x/.", "", "", nothing},
        {"..", "", "", nothing},
        {".", "", "", nothing},
        {"a/b:c", "", "b:c", leaves},
        {"dir/", "", "", 0},  // a file item without a last component: no mask selects it
        {std::string("..\0x", 4), "", "", zero},
        {std::string("a\0/../../x", 10), "", "", zero},
    };
    for (const Row& r : rows) {
        for (const bool restore : {true, false}) {
            SCOPED_TRACE(r.stored + (restore ? " restored" : " flat"));
            Scratch s;
            // Makes the folder that names such as "a/../../x" pass through, so the path can really
            // be resolved on disk and the item is stopped by the name check and not by a missing
            // folder.
            fs::create_directories(s.base + "/a");
            const TAbExtractOptions opts = restore ? TAbExtractOptions{eoCreateDirs, eoRestorePath}
                                                   : TAbExtractOptions{eoCreateDirs};
            auto a = Open({{r.stored, false, "payload"}}, s.base, opts);
            std::vector<std::pair<TAbErrorClass, int>> failed;
            a->OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType,
                                          TAbErrorClass ec,
                                          std::int32_t code) { failed.emplace_back(ec, code); };
            a->ExtractFiles("*.*");
            // The reason column counts only where this is empty. For "../x" without restoring, "x"
            // is written and the reason is ignored; instead the test demands that no failure was
            // reported.
            const std::string expected = restore ? r.restored : r.flat;
            if (expected.empty()) {
                EXPECT_TRUE(a->Written.empty());
                // Refused, and said so with the reason: never a silent skip.
                if (r.reason != 0)
                    EXPECT_EQ(failed,
                              (std::vector<std::pair<TAbErrorClass, int>>{{ecRezireri, r.reason}}));
                else
                    EXPECT_TRUE(failed.empty());
            } else {
                EXPECT_TRUE(failed.empty());
                ASSERT_EQ(a->Written.size(), 1u);
                EXPECT_EQ(a->Written[0], s.base + "/" + expected);
                EXPECT_EQ(ReadFile(s.base + "/" + expected), "payload");
            }
            EXPECT_TRUE(s.Outside().empty());
            // Outside sees only the scratch folder. This covers the case where "/abs/y" is used as
            // an absolute path, which would land in the root of the file system.
            EXPECT_FALSE(Exists("/abs/y"));
        }
    }
}

// A folder item's name is read whole: "./" is the base folder, which is no failure.
TEST(AbArchiveExtract, FolderNamesWithDotsNameTheBaseFolderOrBelowIt)
{
    // "x/." as a folder item means the folder x, while the same name as a file item fails in the
    // test before. "z/../" would lead back to the base folder itself, yet it is refused: a ".."
    // that is balanced by an earlier component does not make the name acceptable.
    const struct {
        const char* stored;
        const char* made;  // relative to the base folder; empty for none
        int reason;
    } rows[] = {
        {"./", "", 0}, {".", "", 0}, {"x/./", "x", 0}, {"x/.", "x", 0}, {"./y/", "y", 0},
        {"../", "", AbErrNameLeavesBase}, {"z/../", "", AbErrNameLeavesBase},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stored);
        Scratch s;
        auto a = Open({{r.stored, true}}, s.base, {eoCreateDirs, eoRestorePath});
        std::vector<int> failed;
        a->OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                      std::int32_t code) { failed.push_back(code); };
        a->ExtractFiles("*.*");
        EXPECT_EQ(failed, r.reason ? std::vector<int>{r.reason} : std::vector<int>{});
        if (*r.made) {
            EXPECT_TRUE(fs::is_directory(s.base + "/" + r.made));
        }
        // A name that comes down to the base folder itself asks for no extraction call at all, so
        // "./" leaves Written empty, just as the refused names do.
        EXPECT_EQ(a->Written.size(), *r.made ? 1u : 0u);
        EXPECT_TRUE(s.Outside().empty());
    }
}

TEST(AbArchiveExtract, RestoredPathsDoNotFollowLinksOutOfTheBaseFolder)
{
    Scratch s;
    fs::create_directories(s.dir / "elsewhere");
    fs::create_directories(s.base + "/inner");
    // Two links that look alike by name: "out" leads outside the base folder, "in" leads to a
    // folder within it. Only the place they point to can decide, so the stored names alone do not
    // tell them apart.
    fs::create_directory_symlink(s.dir / "elsewhere", s.base + "/out");
    fs::create_directory_symlink(s.base + "/inner", s.base + "/in");
    auto a = Open({{"out/x.txt"}, {"out/deeper/y.txt"}, {"in/z.txt", false, "kept"}}, s.base,
                  {eoCreateDirs, eoRestorePath});
    std::vector<std::pair<std::string, int>> failed;
    a->OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                  std::int32_t code) {
        failed.emplace_back(item->FileName(), code);
    };
    a->ExtractFiles("*.*");
    // Empty means more than "no file written": for "out/deeper/y.txt" not even the folder "deeper"
    // may be made behind the link, so the check has to come before the folders are created.
    EXPECT_TRUE(fs::is_empty(s.dir / "elsewhere"));
    EXPECT_EQ(failed, (std::vector<std::pair<std::string, int>>{
                          {"out/x.txt", AbErrNameThroughLink},
                          {"out/deeper/y.txt", AbErrNameThroughLink}}));
    // A link that stays inside the base folder is fine.
    EXPECT_EQ(a->Written, (std::vector<std::string>{s.base + "/in/z.txt"}));
    EXPECT_EQ(ReadFile(s.base + "/inner/z.txt"), "kept");
}

TEST(AbArchiveExtract, LogFile)
{
    Scratch s;
    // Placed next to the base folder and not in it, so the log cannot be mistaken for an extracted
    // file.
    const std::string log = s.dir / "log.txt";
    WriteFile(log, "old content that must go\n");
    auto a = Open({{"a.txt"}, {"b.txt"}}, s.base, {eoCreateDirs});
    a->SetLogFile(log);
    a->SetLogging(true);
    a->OnConfirmProcessItem = [](TObject*, TAbArchiveItem* item, TAbProcessType, bool& c) {
        c = item->FileName() == "a.txt";  // a refused item is not logged
    };
    a->ExtractFiles("*.*");
    a->SetLogging(false);  // closes the log
    const std::string text = ReadFile(log);
    // The date and time vary, so only their shape is checked. Lines end in CR LF. regex_match has
    // to cover the whole text, so left-over old content or a line for b.txt would make it fail.
    const std::regex re("fake\\.arc logging \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\r\n"
                        "a\\.txt extracted \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\r\n");
    EXPECT_TRUE(std::regex_match(text, re)) << text;

    // SetLogFile accepts the path without complaint; the file is created only when logging is
    // switched on, so that is where the error appears.
    a->SetLogFile(s.dir / "no/such/folder/log.txt");
    try {
        a->SetLogging(true);
        FAIL() << "no exception";
    } catch (const EAbException& e) {
        EXPECT_EQ(e.Message, "Error creating Log File");
        EXPECT_EQ(e.ErrorCode, 0);
    }
    // After the failure no stream may be left behind, since a set LogStream would suggest an open
    // log.
    EXPECT_EQ(a->LogStream, nullptr);
}

TEST(AbArchiveStreamHelper, RefusesANullStream)
{
    // Stubs for the abstract methods, there only so that the class can be instantiated. The null
    // check sits in the inherited constructor, so none of them is called.
    struct THelper : TAbArchiveStreamHelper {
        using TAbArchiveStreamHelper::TAbArchiveStreamHelper;
        void CopyItemData(TStream*) override {}
        bool FirstItem() override { return false; }
        bool NextItem() override { return false; }
        void ReadArchiveHeader() override {}
        void ReadArchiveTail() override {}
        bool GoToItem(int) override { return false; }
        void WriteHeader() override {}
        void WriteItem(TStream*) override {}
        void WriteTail() override {}
        std::int32_t ItemCount() override { return 0; }
    };
    try {
        THelper h(nullptr);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "nil stream");
    }
    TMemoryStream m;
    EXPECT_NO_THROW(THelper h(&m));
}

// The one rule for names that leave the base folder: it must answer exactly for the names the
// extraction refuses for that reason.
TEST(AbArchiveExtract, StoredNamesThatLeaveTheBaseFolder)
{
    // Pairs that differ in one detail show where the rule lies. "C:x" loses its drive and is
    // harmless, but in "C:x:y" a colon remains and counts. "a..b/..." has dots within components,
    // none of which is exactly "..". The empty name leaves nothing.
    const std::pair<std::string, bool> rows[] = {
        {"../x", true},
        {"a\\..\\..\\x", true},
        {"x/..", true},
        {"C:..\\x", true},  // the drive goes first, the ".." stays
        {"\\\\srv\\share\\..\\x", true},
        {"a/b:c", true},
        {"C:x:y", true},
        {"C:\\x", false},
        {"C:x", false},
        {"//srv/share/x", false},
        {"//srv/..", true},  // a ".." in the network prefix counts too
        {"a..b/...", false},
        {"./a//b", false},
        {"", false},
    };
    for (const auto& [name, leaves] : rows) {
        EXPECT_EQ(AbStoredNameLeavesBase(name), leaves) << name;
        // The check works in one direction only. A name that does not leave the base folder may
        // still go unextracted for other reasons, as the empty one would, so nothing is claimed
        // about those rows.
        if (!leaves)
            continue;
        // Such a name is never extracted with its path restored.
        Scratch s;
        auto a = Open({{name, false, "x"}}, s.base, {eoCreateDirs, eoRestorePath});
        a->ExtractFiles("*.*");
        EXPECT_TRUE(a->Written.empty()) << name;
    }
}
