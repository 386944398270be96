// Split and spanned archives: sets made by zip -s here and by other tools in the corpus, image
// names, the application's image requests, a stand-in floppy drive for the disk layout, the seeks
// the span stream refuses, and broken sets (missing, foreign, reordered and truncated images).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbExcept.h"
#include "archive/AbUnzper.h"
#include "decompress/AbUnzPrc.h"
#include "platform/FileSys.h"
#include "platform/Prompts.h"
#include "support/TestSupport.h"
#include "zip/AbSpanSt.h"
#include "zip/AbZipTyp.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t OpenMode = fmOpenRead | fmShareDenyNone;

std::string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// What went wrong with each item, by name; CRC mismatches come without an exception in flight.
using Failures = std::map<std::string, std::string>;

Failures ExtractAll(const std::string& archive, const std::string& out,
                    const std::function<void(TAbUnZipper&)>& setup = {}, bool restorePaths = true)
{
    fs::create_directories(out);
    TAbUnZipper u;
    Failures failed;
    u.OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                 std::int32_t code) {
        std::string message = AbMessageOf(code);
        if (std::current_exception()) {
            try {
                throw;
            } catch (const std::exception& e) {
                message = e.what();
            }
        }
        failed[item->FileName()] = message;
    };
    if (setup)
        setup(u);
    u.SetFileName(archive);
    TAbExtractOptions eo{eoCreateDirs};
    if (restorePaths)
        eo.Include(eoRestorePath);
    u.SetExtractOptions(eo);
    u.SetBaseDirectory(out);
    u.ExtractFiles("*.*");
    return failed;
}

// Every file under src that was extracted under out without a reported failure has the same
// bytes; answers how many were compared.
int CheckNothingWrongPassesAsGood(const std::string& src, const std::string& out,
                                  const Failures& failed)
{
    int compared = 0;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file())
            continue;
        const std::string rel = fs::relative(e.path(), fs::path(src).parent_path()).string();
        const std::string got = out + "/" + rel;
        if (failed.count(rel) || !Exists(got))
            continue;
        EXPECT_EQ(ReadFile(got), ReadFile(e.path().string())) << rel;
        ++compared;
    }
    return compared;
}

// One split set made by zip -s for the whole suite: a 300 KiB incompressible file whose data
// crosses several 64 KiB images, and 900 small files with long names, so that the central
// directory is larger than an image and runs from an earlier image into the last.
class ZipSpan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!HaveTool("zip") || !HaveTool("python3"))
            return;
        dir_ = new TempDir;
        WriteFile(*dir_ / "make.py", R"(import os, random
r = random.Random(7)
os.makedirs("src/names")
open("src/big.bin", "wb").write(bytes(r.getrandbits(8) for _ in range(300 * 1024)))
for i in range(900):
    name = "src/names/a-rather-long-file-name-so-that-the-directory-grows-%04d.txt" % i
    open(name, "w").write("line %d\n" % i * (1 + i % 7))
)");
        ok_ =
            testsupport::Run("cd " + Quote(dir_->path()) +
                             " && python3 make.py && zip -q -r -s 64k set.zip src >/dev/null") == 0;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (!ok_)
            GTEST_SKIP() << "zip or python3 missing";
    }

    static std::string Src() { return *dir_ / "src"; }
    // The images of the set in order, the last one being set.zip.
    static std::vector<std::string> Images()
    {
        std::vector<std::string> out;
        for (int n = 1; Exists(AbSpanImageName(*dir_ / "set.zip", n)); ++n)
            out.push_back(AbSpanImageName(*dir_ / "set.zip", n));
        out.push_back(*dir_ / "set.zip");
        return out;
    }
    // A copy of the set in Folder, so that a test may damage it.
    static std::string CopySet(const std::string& folder)
    {
        for (const std::string& image : Images())
            fs::copy_file(image, folder + "/" + fs::path(image).filename().string());
        return folder + "/set.zip";
    }

    static inline TempDir* dir_ = nullptr;
    static inline bool ok_ = false;
};

}  // namespace

TEST(ZipSpanNames, ImageNamesKeepTwoCharactersOfTheExtension)
{
    const struct {
        std::string archive;
        int n;
        std::string name;
    } rows[] = {
        {"update.zip", 1, "update.z01"},
        {"update.zip", 9, "update.z09"},
        {"update.zip", 10, "update.z10"},
        {"update.zip", 12, "update.z12"},
        {"update.zip", 99, "update.z99"},
        {"update.zip", 100, "update.z100"},
        {"/d/set.zipx", 3, "/d/set.z03"},
        {"update", 1, "update.01"},
        {"update.", 2, "update.02"},
        {"dir.v2/update", 5, "dir.v2/update.05"},
        {"dir.v2/update.zip", 5, "dir.v2/update.z05"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(AbSpanImageName(r.archive, r.n), r.name) << r.archive << " " << r.n;
}

TEST(ZipSpanCorpus, SetsOfOtherToolsExtractCompletely)
{
    REZ_NEED_CORPUS();
    // Each set against its unsplit twin (same contents), extracted by the same engine.
    const struct {
        const char* set;
        const char* twin;  // empty: the expected files are compared instead
    } rows[] = {
        {"commons-compress/COMPRESS-477/split_zip_created_by_zip/split_zip_created_by_zip.zip",
         "commons-compress/COMPRESS-477/split_zip_created_by_zip/"
         "zip_to_compare_created_by_zip.zip"},
        {"commons-compress/COMPRESS-477/split_zip_created_by_zip/"
         "split_zip_created_by_zip_zip64.zip",
         "commons-compress/COMPRESS-477/split_zip_created_by_zip/"
         "zip_to_compare_created_by_zip_zip64.zip"},
        {"commons-compress/COMPRESS-477/split_zip_created_by_winrar/"
         "split_zip_created_by_winrar.zip",
         "commons-compress/COMPRESS-477/split_zip_created_by_winrar/"
         "zip_to_compare_created_by_winrar.zip"},
        {"sharpcompress/Archives/Infozip.nocomp.multi.zip", ""},
        {"sharpcompress/Archives/WinZip26.nocomp.multi.zip", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.set);
        TempDir t;
        const Failures failed = ExtractAll(CorpusPath(r.set), t / "out");
        EXPECT_TRUE(failed.empty()) << failed.begin()->first << ": " << failed.begin()->second;
        if (*r.twin) {
            ASSERT_TRUE(ExtractAll(CorpusPath(r.twin), t / "twin").empty());
            EXPECT_EQ(testsupport::Run("diff -r " + Quote(t / "out") + " " + Quote(t / "twin")), 0);
        }
    }
    // Info-ZIP's set stores both of its files as "../name": with paths they are refused, and
    // said so; with paths junked they come out whole.
    {
        const std::string set = CorpusPath("local-tools-generated/split_infozip.zip");
        TempDir t;
        const Failures refused = ExtractAll(set, t / "out");
        ASSERT_EQ(refused.size(), 2u);
        for (const auto& [name, message] : refused)
            EXPECT_EQ(message, AbMessageOf(AbErrNameLeavesBase)) << name;
        EXPECT_TRUE(ExtractAll(set, t / "flat", {}, false).empty());
        EXPECT_EQ(fs::file_size(t / "flat/hamlet.txt"), 204908u);
        EXPECT_EQ(ReadFile(t / "flat/tiny.txt").size(), 4u);
    }
    // Files named by the sets' own tests (the text file there has other line ends).
    TempDir t;
    ExtractAll(CorpusPath("sharpcompress/Archives/WinZip26.nocomp.multi.zip"), t.path());
    for (const char* f : {"exe/test.exe", "jpg/test.jpg"})
        EXPECT_EQ(ReadFile(t / f),
                  ReadFile(CorpusPath(std::string("sharpcompress/_expected/Original/") + f)));
}

TEST_F(ZipSpan, SetMadeByZipLoadsAndExtractsAcrossImages)
{
    ASSERT_GE(Images().size(), 6u);
    TAbZipArchive a(*dir_ / "set.zip", OpenMode);
    a.Load();
    EXPECT_TRUE(a.IsSpanned);
    ASSERT_EQ(a.Count(), 903);  // two folders and the files
    // The directory starts in an earlier image and ends in the last.
    EXPECT_LT(a.DirectoryFooter.DirectoryStartDisk, a.DirectoryFooter.ThisDiskNumber);
    auto* span = dynamic_cast<TAbSpanReadStream*>(a.Stream);
    ASSERT_NE(span, nullptr);
    EXPECT_TRUE(span->IsSplitLayout());
    EXPECT_EQ(span->LastImageIndex(), a.DirectoryFooter.ThisDiskNumber);

    // big.bin starts in one image and ends three or more images further.
    TAbZipItem* big = nullptr;
    for (int i = 0; i < a.Count(); ++i)
        if (a.Items(i)->FileName() == "src/big.bin")
            big = a.Items(i);
    ASSERT_NE(big, nullptr);
    TMemoryStream data;
    ExtractZipItemToStream(&a, big, &data);
    EXPECT_GE(span->ImagesSinceSeek().size(), 4u);
    EXPECT_EQ(data.Size(), 300 * 1024);

    TempDir t;
    EXPECT_TRUE(ExtractAll(*dir_ / "set.zip", t.path()).empty());
    EXPECT_EQ(testsupport::Run("diff -r " + Quote(Src()) + " " + Quote(t / "src")), 0);
}

TEST_F(ZipSpan, AnImageTheApplicationNamesElsewhereIsFollowed)
{
    TempDir t;
    fs::create_directories(t / "set");
    fs::create_directories(t / "elsewhere");
    const std::string set = CopySet(t / "set");
    fs::rename(t / "set/set.z02", t / "elsewhere/second.part");
    std::vector<int> asked;
    const Failures failed = ExtractAll(set, t / "out", [&](TAbUnZipper& u) {
        u.SetOnRequestImage([&](TObject*, std::int32_t n, std::string& name, bool&) {
            asked.push_back(n);
            if (n == 2)
                name = t / "elsewhere/second.part";
        });
    });
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(testsupport::Run("diff -r " + Quote(Src()) + " " + Quote(t / "out/src")), 0);
    // Image 1 once when the request is installed, then each image as the reading reaches it.
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[0], 1);
    EXPECT_NE(std::find(asked.begin(), asked.end(), 2), asked.end());
}

TEST_F(ZipSpan, AnAbortedImageRequestIsAUserAbort)
{
    // Refused at once: the load asks for image 1 when it installs the request.
    TAbZipArchive first(*dir_ / "set.zip", OpenMode);
    first.OnRequestImage = [](TObject*, std::int32_t, std::string&, bool& abort) { abort = true; };
    EXPECT_EQ(MessageOf([&] { first.Load(); }), "Process aborted by user");

    // Refused later: an item needs an image that the directory does not.
    TAbZipArchive probe(*dir_ / "set.zip", OpenMode);
    probe.Load();
    int target = -1;
    for (int i = 0; i < probe.Count() && target < 0; ++i)
        if (!probe.Items(i)->IsDirectory() && probe.Items(i)->DiskNumberStart >= 1 &&
            probe.Items(i)->DiskNumberStart < probe.DirectoryFooter.DirectoryStartDisk)
            target = i;
    ASSERT_GE(target, 0);
    const auto refused = static_cast<std::int32_t>(probe.Items(target)->DiskNumberStart + 1);
    TAbZipArchive later(*dir_ / "set.zip", OpenMode);
    later.OnRequestImage = [&](TObject*, std::int32_t n, std::string&, bool& abort) {
        abort = n == refused;
    };
    later.Load();
    TMemoryStream sink;
    EXPECT_THROW(ExtractZipItemToStream(&later, later.Items(target), &sink), EAbUserAbort);
    // No image is open after a failed change: reads give nothing until the archive is loaded
    // again.
    auto* span = dynamic_cast<TAbSpanReadStream*>(later.Stream);
    ASSERT_NE(span, nullptr);
    EXPECT_FALSE(span->HasOpenImage());
    char c;
    EXPECT_EQ(span->Read(&c, 1), 0);
    EXPECT_EQ(span->Position(), 0);
}

TEST_F(ZipSpan, TheSpanStreamRefusesWritesAndSeeks)
{
    TAbZipArchive a(*dir_ / "set.zip", OpenMode);
    a.Load();
    auto* span = dynamic_cast<TAbSpanReadStream*>(a.Stream);
    ASSERT_NE(span, nullptr);
    span->SeekImage(1, 1000);
    EXPECT_EQ(span->Position(), 1000);  // inside the image
    char buf[10] = {};
    EXPECT_EQ(span->Read(buf, 10), 10);
    EXPECT_EQ(span->Position(), 1010);
    EXPECT_EQ(MessageOf([&] { span->Write(buf, 1); }), "TAbSpanReadStream.Write unsupported");
    EXPECT_EQ(MessageOf([&] { span->SetPosition(0); }), "TAbSpanReadStream.Seek unsupported");
    EXPECT_EQ(MessageOf([&] { span->Seek(-1, soCurrent); }), "TAbSpanReadStream.Seek unsupported");
    EXPECT_EQ(MessageOf([&] { span->Size(); }), "TAbSpanReadStream.Seek unsupported");

    // Testing an item seeks the archive stream: that is refused on a split set.
    EXPECT_EQ(MessageOf([&] { TestZipItem(&a, a.Items(1)); }),
              "TAbSpanReadStream.Seek unsupported");
}

TEST_F(ZipSpan, AWrongFirstPasswordRunsIntoTheRefusedSeek)
{
    TempDir t;
    ASSERT_EQ(testsupport::Run("cd " + Quote(dir_->path()) + " && zip -q -r -s 64k -P secret " +
                               Quote(t / "enc.zip") + " src/big.bin >/dev/null"),
              0);
    // A wrong password passes the one check byte once in 256 times; of five, most fail it.
    int refused = 0;
    for (const char* password : {"wrong", "bad", "nope", "guess", "other"}) {
        TAbZipArchive a(t / "enc.zip", OpenMode);
        a.Load();
        ASSERT_EQ(a.Count(), 1);
        TMemoryStream out;
        a.Password = password;
        const std::string message =
            MessageOf([&] { ExtractZipItemToStream(&a, a.Items(0), &out); });
        EXPECT_NE(message, "(nothing raised)");
        refused += message == "TAbSpanReadStream.Seek unsupported";
    }
    EXPECT_GE(refused, 4);

    TMemoryStream out;
    TAbZipArchive b(t / "enc.zip", OpenMode);
    b.Load();
    b.Password = "secret";
    ExtractZipItemToStream(&b, b.Items(0), &out);
    EXPECT_EQ(out.Size(), 300 * 1024);
}

// ---------------------------------------------------------------------------------------------
// Removable disks, played by a folder: the file drive/set.zip is the disk in the drive, and the
// free-space question answers only while a disk is in.

namespace {

class StandInDrive {
public:
    StandInDrive(const std::string& folder, std::vector<std::string> images)
        : folder_(folder), images_(std::move(images))
    {
        fs::create_directories(folder_);
        previous_ = SetDriveStandIn(
            TDriveStandIn{[this](const std::string& path) { return path.rfind(folder_, 0) == 0; },
                          [this](const std::string& f, std::int64_t& freeBytes) {
                              freeBytes = 0;
                              return f != folder_ || fs::exists(Archive());
                          }});
    }
    ~StandInDrive() { SetDriveStandIn(previous_); }

    std::string Archive() const { return folder_ + "/set.zip"; }
    int Disks() const { return static_cast<int>(images_.size()); }
    void Insert(int disk)
    {
        Eject();
        fs::copy_file(images_.at(static_cast<std::size_t>(disk - 1)), Archive());
    }
    void Eject() { fs::remove(Archive()); }

private:
    std::string folder_;
    std::vector<std::string> images_;
    TDriveStandIn previous_;
};

// Answers the engine's message box through a function while it lives.
class ScopedPrompt {
public:
    explicit ScopedPrompt(TMessageBoxHook hook) : previous_(SetMessageBoxHook(std::move(hook))) {}
    ~ScopedPrompt() { SetMessageBoxHook(previous_); }

private:
    TMessageBoxHook previous_;
};

}  // namespace

TEST_F(ZipSpan, DisksAreRequestedInOrderOnARemovableDrive)
{
    TempDir t;
    StandInDrive drive(t / "drive", Images());
    drive.Insert(1);  // the first disk is in the drive: the load asks for the last one
    TAbZipArchive a(drive.Archive(), OpenMode);
    int lastDiskRequests = 0;
    a.OnRequestLastDisk = [&](TObject*, bool&) {
        ++lastDiskRequests;
        drive.Insert(drive.Disks());
    };
    std::vector<int> asked;
    bool emptyOnce = true;
    a.OnRequestNthDisk = [&](TObject*, std::uint8_t disk, bool&) {
        asked.push_back(disk);
        // The first time the user answers OK with the drive still empty: asked again.
        if (emptyOnce && disk == 1) {
            emptyOnce = false;
            drive.Eject();
            return;
        }
        drive.Insert(disk);
    };
    a.Load();
    EXPECT_EQ(lastDiskRequests, 1);
    auto* span = dynamic_cast<TAbSpanReadStream*>(a.Stream);
    ASSERT_NE(span, nullptr);
    EXPECT_FALSE(span->IsSplitLayout());
    // The directory: from its first disk up to the last, each once.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), static_cast<int>(a.DirectoryFooter.DirectoryStartDisk) + 1);
    EXPECT_EQ(asked.back(), drive.Disks());
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));

    asked.clear();
    for (int i = 0; i < a.Count(); ++i) {
        if (a.Items(i)->IsDirectory())
            continue;
        TMemoryStream out;
        ExtractZipItemToStream(&a, a.Items(i), &out);
        const std::string want = ReadFile(*dir_ / a.Items(i)->FileName());
        ASSERT_EQ(out.Size(), static_cast<std::int64_t>(want.size())) << a.Items(i)->FileName();
    }
    // Disk 1 twice (the empty drive), then every disk that holds data once, in order.
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[0], 1);
    EXPECT_EQ(asked[1], 1);
    EXPECT_TRUE(std::adjacent_find(asked.begin() + 1, asked.end(), std::greater_equal<int>()) ==
                asked.end());
}

TEST_F(ZipSpan, WithoutDiskEventsTheDefaultPromptAsksAndCancelAborts)
{
    TempDir t;
    StandInDrive drive(t / "drive", Images());
    drive.Insert(drive.Disks());
    std::vector<std::string> texts;
    bool cancel = false;
    ScopedPrompt prompt([&](const std::string& text, const std::string& caption, TMsgButtons b) {
        texts.push_back(caption + "|" + text);
        EXPECT_EQ(b, mbOKCancel);
        if (cancel)
            return idCancel;
        int disk = 0;
        if (std::sscanf(text.c_str(), "Insert disk number %d", &disk) == 1)
            drive.Insert(disk);
        return idOK;
    });
    TAbZipArchive a(drive.Archive(), OpenMode);
    a.Load();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Insert floppy|Insert disk number " + std::to_string(drive.Disks()) +
                                " of the spanned disk set");
    int first = 0;
    while (a.Items(first)->IsDirectory())
        ++first;
    TMemoryStream out;
    ExtractZipItemToStream(&a, a.Items(first), &out);  // from disk 1
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Insert floppy|Insert disk number 1 of the spanned disk set"),
              texts.end());
    EXPECT_EQ(out.Size(), a.Items(first)->UncompressedSize());

    cancel = true;
    EXPECT_EQ(MessageOf([&] { ExtractZipItemToStream(&a, a.Items(a.Count() - 1), &out); }),
              "Process aborted by user");

    // The last-disk request shows its own text, and Cancel ends the load.
    texts.clear();
    drive.Insert(1);
    TAbZipArchive b(drive.Archive(), OpenMode);
    EXPECT_EQ(MessageOf([&] { b.Load(); }), "Process aborted by user");
    EXPECT_EQ(b.Status, stInvalid);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Insert floppy|Insert the last disk in the spanned disk set");
}

TEST_F(ZipSpan, ASpanStreamWithoutDiskEventAbortsWhenADiskIsNeeded)
{
    TempDir t;
    StandInDrive drive(t / "drive", Images());
    drive.Insert(drive.Disks());
    const auto last = static_cast<std::uint32_t>(drive.Disks() - 1);
    TAbSpanReadStream span(drive.Archive(), last,
                           std::make_unique<TFileStream>(drive.Archive(), OpenMode));
    EXPECT_FALSE(span.IsSplitLayout());
    EXPECT_THROW(span.SeekImage(0, 0), EAbUserAbort);
    EXPECT_FALSE(span.HasOpenImage());
    // Nothing open: the next seek tries its image again (a split set's next item may lie in
    // parts that are there), and here, still without a disk event, aborts again.
    EXPECT_THROW(span.SeekImage(0, 0), EAbUserAbort);
    EXPECT_EQ(span.Position(), 0);
}

// ---------------------------------------------------------------------------------------------
// Broken sets: each failure names the image, and no item is written as good from wrong bytes.

TEST_F(ZipSpan, BrokenSetsNameTheImageAndPassNothingWrongAsGood)
{
    // Another set made from other files, so that its images hold other bytes at other offsets.
    TempDir other;
    ASSERT_EQ(testsupport::Run(
                  "cd " + Quote(other.path()) +
                  " && head -c 400000 /dev/urandom > noise && zip -q -s 64k other.zip noise"),
              0);

    // The image that holds the last local header before the directory, cut in front of it.
    TAbZipArchive probe(*dir_ / "set.zip", OpenMode);
    probe.Load();
    std::string cut;
    std::uint64_t cutAt = 0;
    for (int i = 0; i < probe.Count(); ++i) {
        const TAbZipItem* item = probe.Items(i);
        if (item->DiskNumberStart < probe.DirectoryFooter.DirectoryStartDisk) {
            cut = fs::path(Images().at(item->DiskNumberStart)).filename().string();
            cutAt = item->RelativeOffset / 2;
        }
    }
    ASSERT_FALSE(cut.empty());

    const struct {
        const char* what;
        std::function<void(const std::string& folder)> damage;
        const char* named;  // the image that a failure message names
    } rows[] = {
        {"missing image", [](const std::string& f) { fs::remove(f + "/set.z03"); }, "set.z03"},
        {"image of another set",
         [&](const std::string& f) {
             fs::remove(f + "/set.z02");
             fs::copy_file(other / "other.z02", f + "/set.z02");
         },
         "set.z02"},
        {"images in the wrong order",
         [](const std::string& f) {
             fs::rename(f + "/set.z01", f + "/tmp");
             fs::rename(f + "/set.z02", f + "/set.z01");
             fs::rename(f + "/tmp", f + "/set.z02");
         },
         "set.z01"},
        {"truncated image", [&](const std::string& f) { fs::resize_file(f + "/" + cut, cutAt); },
         cut.c_str()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir t;
        fs::create_directories(t / "set");
        const std::string set = CopySet(t / "set");
        r.damage(t / "set");
        const Failures failed = ExtractAll(set, t / "out");
        ASSERT_FALSE(failed.empty());
        bool named = false;
        for (const auto& [item, message] : failed)
            named = named || message.find(r.named) != std::string::npos;
        EXPECT_TRUE(named) << failed.begin()->first << ": " << failed.begin()->second;
        const int good = CheckNothingWrongPassesAsGood(Src(), t / "out", failed);
        EXPECT_EQ(good + static_cast<int>(failed.size()), 900 + 1) << "every file accounted for";
    }
}
