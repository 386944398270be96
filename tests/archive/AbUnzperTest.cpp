// The unzipper component and archive type detection.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "../zip/ZipBuilder.h"
#include "archive/AbUnzper.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using ziptest::Put16;
using ziptest::Put32;

// Input for StoredZip, which turns each one into a ziptest::Entry. The two types share a name, so
// the library's one has to be written with its namespace here.
struct Entry {
    std::string name;
    std::string data;
};

// A ZIP file of stored items made from DOS (host 0) headers. Offsets count a stub put in front,
// as a self-extractor's do. Names ending in "/" get the folder attribute.
std::string StoredZip(const std::vector<Entry>& entries, const std::string& stub = "")
{
    ziptest::Archive zip;
    zip.stub = stub;
    for (const Entry& e : entries) {
        ziptest::Entry item = ziptest::E(e.name, e.data);
        item.versionNeeded = 10;
        // The date word holds years since 1980 from bit 9 up, the month from bit 5 and the day
        // below that, so 41 stands for 2021. The time word holds hours from bit 11 and minutes
        // from bit 5.
        item.dosDate = (41 << 9) | (3 << 5) | 4;  // 2021-03-04
        item.dosTime = (5 << 11) | (6 << 5);      // 05:06:00
        // The emptiness test has to come first, because back() on an empty string is undefined.
        // Every other name gets the DOS archive bit, 0x20.
        item.external = !e.name.empty() && e.name.back() == '/' ? 0x10 : 0x20;
        zip.entries.push_back(item);
    }
    return zip.Build();
}

// A cabinet header with one folder and one file entry; the fields under test can be spoiled.
std::string Cabinet(std::uint8_t minor = 3, std::uint8_t major = 1, std::uint32_t reserved1 = 0,
                    std::int64_t sizeDelta = 0)
{
    // The entries are built before the header because the header records the size of the whole
    // cabinet.
    std::string body;
    // CFFOLDER: first data block offset, block count, compression type.
    Put32(body, 0);
    Put16(body, 1);
    Put16(body, 0);
    // CFFILE: size, offset in folder, folder, date, time, attributes, name.
    Put32(body, 5);
    Put32(body, 0);
    Put16(body, 0);
    Put16(body, 0x21);
    Put16(body, 0);
    Put16(body, 0x20);
    // The explicit length of 6 takes in the terminating zero that ends a name in a cabinet;
    // building from the plain literal would drop it.
    body += std::string("a.txt", 6);

    // 36 is the length of the header built below: 4 bytes of signature, five 32-bit fields, two
    // version bytes and five 16-bit fields. The body adds 8 + 16 + 6 = 30 bytes, so the total is
    // 66.
    const std::uint32_t total = 36 + static_cast<std::uint32_t>(body.size());
    std::string h = "MSCF";
    Put32(h, reserved1);
    // Only the recorded size moves with sizeDelta; the bytes themselves stay the same. A delta of
    // 1 records 67 for 66 bytes, and -30 records 36.
    Put32(h, static_cast<std::uint32_t>(total + sizeDelta));
    Put32(h, 0);
    Put32(h, 36 + 8);  // first CFFILE after the folder entry
    Put32(h, 0);
    // The minor version byte comes before the major one, which is also the order of this
    // function's parameters.
    h += static_cast<char>(minor);
    h += static_cast<char>(major);
    Put16(h, 1);  // folders
    Put16(h, 1);  // files
    Put16(h, 0);  // flags
    Put16(h, 0x1234);
    Put16(h, 0);
    return h + body;
}

std::string MzStub()
{
    // 128 bytes in all. Callers pass the same stub to StoredZip, so that the offsets count it, and
    // also put it in front of the result, so the two must stay identical.
    return "MZ" + std::string(126, '\x90');
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Detection

TEST(AbDetect, ByExtensionAndContent)
{
    TempDir t;
    const std::string zip = StoredZip({{"a.txt", "hello"}});
    std::string spanned;
    // The mark that opens the first part of a split set. Nothing after it looks like an end
    // record, so the mark alone has to decide the kind, under a .zip name and under an unknown
    // one.
    Put32(spanned, 0x08074B50);
    spanned += "rest of a first disk without any end record";
    struct Row {
        const char* file;
        std::string content;  // "\x01" for a file that is not written at all
        TAbArchiveKind kind;
    };
    // Compared by value in the loop, so no row can use this single byte as real content. An empty
    // string is a different case: the file is written, with a length of zero.
    const std::string missing = "\x01";
    // The extension gives a first guess and the content then has to confirm it: ZIP data named
    // x.cab ends as akUnknown instead of falling back to akZip. Content decides alone where the
    // extension says nothing, as for update.dat. A .zip name keeps akZip even with a stub in
    // front, while .exe needs the stub.
    const Row rows[] = {
        {"update.zip", zip, akZip},
        {"UPDATE.JAR", zip, akZip},
        {"update.dat", zip, akZip},  // found by content
        {"noext", zip, akZip},
        {"x.zip", "just some text, not an archive", akUnknown},
        {"x.exe", zip, akUnknown},  // no stub: refused
        {"x.exe", MzStub() + StoredZip({{"a", "b"}}, MzStub()), akSelfExtractingZip},
        {"stub.bin", MzStub() + StoredZip({{"a", "b"}}, MzStub()), akSelfExtractingZip},
        {"x.zip",
         "\x7F"
         "ELF" +
             StoredZip({{"a", "b"}}, "\x7F"
                                     "ELF"),
         akZip},
        {"span.zip", spanned, akSpannedZip},
        {"span.dat", spanned, akSpannedZip},
        {"x.cab", Cabinet(), akCab},
        {"cab.bin", Cabinet(), akCab},
        {"x.cab", zip, akUnknown},  // the cabinet check does not confirm it
        {"x.zip", Cabinet(), akUnknown},
        {"text.txt", "hello", akUnknown},
        {"empty.zip", "", akZip},  // no content to check: the guess stays
        {"empty.tgz", "", akGzippedTar},
        {"gone.tbz", missing, akBzippedTar},
        {"gone.bz2", missing, akBzip2},
        {"gone.tar", missing, akTar},
        {"gone.gz", missing, akGzip},
        {"gone.dat", missing, akUnknown},
        {"dir.with.dot/gone", missing, akUnknown},  // the extension is the last component's
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = t / r.file;
        // Several rows share names such as x.zip and x.exe, so what an earlier row wrote is
        // cleared first. Removing a path that does not exist is no error, which also covers the
        // row whose folder was never made.
        fs::remove(path);
        if (r.content != missing)
            WriteFile(path, r.content);
        EXPECT_EQ(static_cast<int>(DetectArchiveKind(path)), static_cast<int>(r.kind));
    }
}

// Files made by other tools: an ELF self-extractor, an Info-ZIP split set, a 7-Zip volume.
TEST(AbDetect, RealArchives)
{
    REZ_NEED_CORPUS();
    using testsupport::CorpusPath;
    struct Row {
        const char* file;
        TAbArchiveKind kind;
    };
    const Row rows[] = {
        {"local-tools-generated/7zip26_Copy.zip", akZip},
        {"local-tools-generated/sfx_adjusted.bin", akSelfExtractingZip},
        {"local-tools-generated/split_infozip.zip", akSpannedZip},    // last part of a split set
        {"local-tools-generated/7zip26_volumes.zip.001", akUnknown},  // no end record at all
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        ASSERT_TRUE(Exists(CorpusPath(r.file)));
        EXPECT_EQ(static_cast<int>(DetectArchiveKind(CorpusPath(r.file))),
                  static_cast<int>(r.kind));
    }
    // The same self-extractor under the name a user would give it, and under a ZIP name.
    TempDir t;
    const std::string sfx = ReadFile(CorpusPath("local-tools-generated/sfx_adjusted.bin"));
    WriteFile(t / "setup.exe", sfx);
    WriteFile(t / "setup.zip", sfx);
    // Identical bytes give two kinds here, so the name matters even when the content is a genuine
    // self-extractor: .exe reports the stub, .zip does not.
    EXPECT_EQ(DetectArchiveKind(t / "setup.exe"), akSelfExtractingZip);
    EXPECT_EQ(DetectArchiveKind(t / "setup.zip"), akZip);
}

// The file is ZIP data under a .cab name. Left to the extension, detection tries the cabinet check
// and ends as akUnknown; a given kind replaces that guess. akZip agrees with the content, while
// akSpannedZip comes back although the file has no split mark, so the caller answers for that
// choice.
TEST(AbDetect, AnInitialKindSkipsTheExtension)
{
    TempDir t;
    WriteFile(t / "archive.cab", StoredZip({{"a", "b"}}));
    EXPECT_EQ(DetectArchiveKind(t / "archive.cab", akZip), akZip);
    EXPECT_EQ(DetectArchiveKind(t / "archive.cab", akSpannedZip), akSpannedZip);  // unchecked
    EXPECT_EQ(DetectArchiveKind(t / "archive.cab"), akUnknown);
}

TEST(AbDetect, CabinetHeaderChecks)
{
    struct Row {
        const char* what;
        std::string bytes;
        TAbArchiveKind kind;
    };
    // A valid image is 66 bytes long. A recorded size of 67 runs past the end of the stream, and
    // 36 leaves no room for anything after the 36-byte header. The last row shows that the
    // recorded size may be smaller than the stream: 66 against 166 bytes.
    const Row rows[] = {
        {"valid", Cabinet(), akCab},
        {"version 1.2", Cabinet(2, 1), akUnknown},
        {"version 2.3", Cabinet(3, 2), akUnknown},
        {"reserved field set", Cabinet(3, 1, 7), akUnknown},
        {"size past the end", Cabinet(3, 1, 0, 1), akUnknown},
        {"size below the header", Cabinet(3, 1, 0, -30), akUnknown},
        {"truncated header", Cabinet().substr(0, 30), akUnknown},
        {"no signature", "MSCZ" + Cabinet().substr(4), akUnknown},
        {"followed by more data", Cabinet() + std::string(100, 'x'), akCab},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TMemoryStream m;
        m.WriteBuffer(r.bytes.data(), static_cast<std::int64_t>(r.bytes.size()));
        // Writing leaves the position at the end, and the cabinet check reads from the current
        // position, so the stream has to be rewound first.
        m.SetPosition(0);
        EXPECT_EQ(DetectCabinet(m), r.kind);
        // The position is put back whether the check succeeds or fails, so a caller can try one
        // check after another on the same stream.
        EXPECT_EQ(m.Position(), 0);
        // From byte 5 the signature already lies behind the position, so even the valid cabinet is
        // not recognised.
        m.SetPosition(5);
        EXPECT_EQ(DetectKindByContent(m), akUnknown);  // the content checks start where asked
        EXPECT_EQ(m.Position(), 5);
    }
}

TEST(AbDetect, ContentCheckKeepsThePosition)
{
    const std::string zip = MzStub() + StoredZip({{"a", "b"}}, MzStub());
    TMemoryStream m;
    m.WriteBuffer(zip.data(), static_cast<std::int64_t>(zip.size()));
    // Byte 17 lies inside the 128-byte stub, behind its MZ mark. The kind is still found, so the
    // ZIP check, unlike the cabinet one, does not need the position to be at the start of the
    // data.
    m.SetPosition(17);
    EXPECT_EQ(DetectKindByContent(m), akSelfExtractingZip);
    EXPECT_EQ(m.Position(), 17);
}

// ---------------------------------------------------------------------------------------------
// The component

TEST(AbUnZipper, Defaults)
{
    TAbUnZipper u;
    EXPECT_EQ(u.Archive(), nullptr);
    EXPECT_EQ(u.ExtractOptions(), (TAbExtractOptions{eoCreateDirs}));
    // Pins the numeric value of the default set as well as its member, so reordering the option
    // enumeration would show up here.
    EXPECT_EQ(u.ExtractOptions().Bits(), 1);
    EXPECT_EQ(u.PasswordRetries(), 3);
    EXPECT_EQ(u.Version(), "5.0");
    // The setter accepts a value and ignores it; the version stays readable and fixed.
    u.SetVersion("9.9");
    EXPECT_EQ(u.Version(), "5.0");
    EXPECT_EQ(u.FileName(), "");
    EXPECT_EQ(u.BaseDirectory(), "");
    EXPECT_EQ(u.Password(), "");
    EXPECT_FALSE(u.Logging());
    EXPECT_EQ(u.ArchiveKind(), akUnknown);
}

TEST(AbUnZipper, FileNameErrors)
{
    TempDir t;
    WriteFile(t / "good.zip", StoredZip({{"a.txt", "hello"}}));
    WriteFile(t / "empty.zip", "");
    WriteFile(t / "x.zip", "This is a text file, whatever its name says.\n");
    WriteFile(t / "x.exe", StoredZip({{"a.txt", "hello"}}));
    WriteFile(t / "setup.cab", Cabinet());
    // A folder whose name looks like an archive has to be reported as a missing file, not opened.
    fs::create_directories(t / "folder.zip");
    struct Row {
        std::string file;
        int code;
        const char* message;
    };
    // DetectArchiveKind lets an empty .zip pass as akZip, yet opening it here fails with code 17.
    // A valid cabinet is recognised by detection and still refused with 28, because the component
    // does not open that kind.
    const Row rows[] = {
        {t / "missing.zip", 21, "File not found"},
        {t / "folder.zip", 21, "File not found"},
        {t / "empty.zip", 17, "Invalid Stream"},
        {t / "x.zip", 28, "Unhandled Archive Type"},
        {t / "x.exe", 28, "Unhandled Archive Type"},
        {t / "setup.cab", 28, "Unhandled Archive Type"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        TAbUnZipper u;
        // Each row starts with an archive already open, so the checks after the failure can tell
        // whether the failed call kept it or closed it.
        u.SetFileName(t / "good.zip");
        ASSERT_NE(u.Archive(), nullptr);
        try {
            u.SetFileName(r.file);
            ADD_FAILURE() << "no exception";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.ErrorCode, r.code);
            EXPECT_EQ(e.Message, r.message);
        }
        if (r.code != 28) {
            // Refused before anything changed.
            EXPECT_EQ(u.FileName(), t / "good.zip");
            EXPECT_NE(u.Archive(), nullptr);
        } else {
            // The name was taken and the old archive closed before detection refused the file.
            EXPECT_EQ(u.FileName(), r.file);
            EXPECT_EQ(u.Archive(), nullptr);
        }
    }
}

// The same exception has to come from a component that never had an archive and from one whose
// archive was closed again. GetItem is held to this too, instead of reporting a bad index.
TEST(AbUnZipper, ExtractFilesNeedsAnArchive)
{
    TAbUnZipper u;
    try {
        u.ExtractFiles("*.*");
        FAIL() << "no exception";
    } catch (const EAbNoArchive& e) {
        EXPECT_EQ(e.ErrorCode, 23);
        EXPECT_EQ(e.Message, "Archive does not exist - Filename is blank");
    }
    TempDir t;
    WriteFile(t / "a.zip", StoredZip({{"a.txt", "x"}}));
    u.SetFileName(t / "a.zip");
    u.SetFileName("");  // an empty name closes the archive
    EXPECT_EQ(u.Archive(), nullptr);
    EXPECT_THROW(u.ExtractFiles("*.*"), EAbNoArchive);
    EXPECT_THROW(u.GetItem(0), EAbNoArchive);
}

TEST(AbUnZipper, BaseDirectory)
{
    TempDir t;
    fs::create_directories(t / "App");
    WriteFile(t / "a.zip", StoredZip({{"a.txt", "x"}}));
    TAbUnZipper u;
    // Without an archive the value is kept as given, checked or not.
    u.SetBaseDirectory(t / "Nowhere/");
    EXPECT_EQ(u.BaseDirectory(), t / "Nowhere/");
    // The archive opened later checks it, and the loader never runs.
    EXPECT_THROW(u.SetFileName(t / "a.zip"), EAbNoSuchDirectory);

    TAbUnZipper v;
    v.SetBaseDirectory(t / "App/");
    v.SetFileName(t / "a.zip");
    // Once an archive is open, the component reports the folder in the archive's form, without the
    // trailing separator that was given. Setting it again on the open archive gives the same form.
    EXPECT_EQ(v.BaseDirectory(), t / "App");
    EXPECT_EQ(v.Archive()->BaseDirectory(), t / "App");
    v.SetBaseDirectory(t / "App/");
    EXPECT_EQ(v.BaseDirectory(), t / "App");
    // A refused folder leaves the previous value in force, so the component still extracts to a
    // folder that exists.
    EXPECT_THROW(v.SetBaseDirectory(t / "Missing"), EAbNoSuchDirectory);
    EXPECT_EQ(v.BaseDirectory(), t / "App");

    // An archive opened with an empty base folder keeps it empty (not the program's folder).
    TAbUnZipper w;
    w.SetFileName(t / "a.zip");
    EXPECT_EQ(w.Archive()->BaseDirectory(), "");
}

TEST(AbUnZipper, SettingsReachTheArchive)
{
    TempDir t;
    WriteFile(t / "a.zip", StoredZip({{"a.txt", "x"}}));
    TAbUnZipper u;
    u.SetPassword("before");
    u.SetPasswordRetries(5);
    u.SetTempDirectory(t.path());
    u.SetFileName(t / "a.zip");
    // The cast yields null for another archive class, hence the fatal check before the pointer is
    // used. The component owns the archive, so this pointer is good only until the component opens
    // or closes a file or is destroyed.
    auto* zip = dynamic_cast<TAbZipArchive*>(u.Archive());
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(u.ArchiveKind(), akZip);
    EXPECT_EQ(zip->Password, "before");
    EXPECT_EQ(zip->PasswordRetries, 5);
    EXPECT_EQ(zip->TempDirectory, t.path());
    EXPECT_EQ(zip->ExtractOptions, (TAbExtractOptions{eoCreateDirs}));
    // The archive does its extracting and testing through these three hooks, so each must be in
    // place once the file is open.
    EXPECT_TRUE(zip->ExtractHook && zip->ExtractToStreamHook && zip->TestHook);
    // Changes with the archive open go through at once.
    u.SetPassword("after");
    u.SetExtractOptions({eoCreateDirs, eoRestorePath});
    EXPECT_EQ(zip->Password, "after");
    EXPECT_TRUE(zip->ExtractOptions.Contains(eoRestorePath));
    EXPECT_EQ(u.GetItem(0)->FileName(), "a.txt");
    // The archive has a single item, so index 1 is the first one out of range.
    EXPECT_THROW(u.GetItem(1), EListError);

    // A log file name switches logging on; an empty one switches it off.
    u.SetLogFile(t / "unzip.log");
    EXPECT_TRUE(u.Logging());
    EXPECT_TRUE(zip->Logging());
    // The log is read while it is still open, so the opening entry must already have reached the
    // disk at this point.
    EXPECT_NE(ReadFile(t / "unzip.log").find(" logging "), std::string::npos);
    u.SetLogFile("");
    EXPECT_FALSE(zip->Logging());
    EXPECT_EQ(zip->LogStream, nullptr);
}

TEST(AbUnZipper, NoPasswordHandlerLeavesThePasswordAlone)
{
    TAbUnZipper u;
    u.SetPassword("p");
    std::string answer = "other";
    // With no handler set, the argument must not be stored: "other" would otherwise replace the
    // password "p".
    u.DoNeedPassword(&u, answer);
    EXPECT_EQ(u.Password(), "p");
    u.OnNeedPassword = [&](TObject* sender, std::string& pw) {
        EXPECT_EQ(sender, &u);
        pw = "typed";
    };
    // The handler's answer goes to two places: back through the caller's reference and into the
    // component's own password.
    u.DoNeedPassword(&u, answer);
    EXPECT_EQ(answer, "typed");
    EXPECT_EQ(u.Password(), "typed");
}

namespace {

// Keeps each reported value in order so that a test can look at the last one.
struct TMeter : IAbProgressMeter {
    std::vector<int> values;
    int resets = 0;
    void DoProgress(std::uint8_t p) override { values.push_back(p); }
    void Reset() override { ++resets; }
};

}  // namespace

TEST(AbUnZipper, ExtractsFlatAndForwardsTheEventsAsItself)
{
    TempDir t;
    fs::create_directories(t / "out");
    WriteFile(t / "update.zip", StoredZip({{"docs/", ""},
                                           {"docs/a.txt", "from docs"},
                                           {"a.txt", "from top"},
                                           {"bin/prog", "binary"}}));
    WriteFile(t / "out/prog", "old version");
    TAbUnZipper u;
    std::vector<std::string> events;
    u.OnChange = [&](TObject* s) {
        EXPECT_EQ(s, &u);
        events.push_back("change");
    };
    u.OnLoad = [&](TObject* s) {
        EXPECT_EQ(s, &u);
        events.push_back("load");
    };
    u.OnConfirmProcessItem = [&](TObject* s, TAbArchiveItem* item, TAbProcessType, bool& c) {
        EXPECT_EQ(s, &u);
        EXPECT_TRUE(c);
        events.push_back("confirm " + item->FileName());
    };
    u.OnArchiveProgress = [&](TObject* s, std::uint8_t p, bool&) {
        EXPECT_EQ(s, &u);
        events.push_back("progress " + std::to_string(p));
    };
    TMeter meter;
    // Set before the archive exists, so the component has to hand the meter on when the file is
    // opened.
    u.SetArchiveProgressMeter(&meter);
    u.SetFileName(t / "update.zip");
    u.SetBaseDirectory(t / "out");
    u.ExtractFiles("*.*");

    EXPECT_EQ(ReadFile(t / "out/a.txt"), "from top");  // the later of the two a.txt
    EXPECT_EQ(ReadFile(t / "out/prog"), "binary");     // replaced without a question
    EXPECT_FALSE(Exists(t / "out/docs"));
    EXPECT_FALSE(Exists(t / "out/bin"));
    // Four items make steps of 25 percent. The folder entry is confirmed and counted like the
    // others although nothing is created for it, and a second 100 closes the whole run after the
    // last item's own.
    const std::vector<std::string> expected = {
        "load",        "change",        "confirm docs/", "progress 25",      "confirm docs/a.txt",
        "progress 50", "confirm a.txt", "progress 75",   "confirm bin/prog", "progress 100",
        "progress 100"};
    // The ZIP loader reports its own progress while it reads the directory; skip those.
    std::vector<std::string> got;
    bool loaded = false;
    for (const std::string& e : events) {
        // The flag is updated before the test below it, so the "load" event itself is kept as the
        // first entry.
        loaded = loaded || e == "load";
        if (loaded)
            got.push_back(e);
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(meter.values.empty());
    EXPECT_EQ(meter.values.back(), 100);
}

// A stored-only archive from 7-Zip, as the updater drives the component: every file lands in the
// base folder and matches what Info-ZIP's unzip gives for it.
TEST(AbUnZipper, ExtractsARealArchiveLikeUnzipDoes)
{
    REZ_NEED_CORPUS();
    using testsupport::CorpusPath;
    using testsupport::HaveTool;
    using testsupport::Quote;
    using testsupport::RunOutput;
    if (!HaveTool("unzip"))
        GTEST_SKIP() << "unzip is missing";
    const std::string zip = CorpusPath("local-tools-generated/7zip26_Copy.zip");
    TempDir t;
    TAbUnZipper u;
    u.SetFileName(zip);
    u.SetBaseDirectory(t.path());
    int failures = 0;
    // The generic parameter pack accepts whatever arguments the event passes, since only the
    // number of calls matters here.
    u.OnProcessItemFailure = [&](auto&&...) { ++failures; };
    u.ExtractFiles("*.*");
    EXPECT_EQ(failures, 0);
    // The last name has bytes outside ASCII, so the decoding of names is compared along with the
    // data.
    for (const char* name : {"hamlet.txt", "tiny.txt", "caf\xc3\xa9-\xe2\x82\xac.txt"}) {
        SCOPED_TRACE(name);
        // Starts at -1 so that a run which never reports a status cannot pass for a success.
        int status = -1;
        const std::string expected =
            RunOutput("unzip -p " + Quote(zip) + " " + Quote(name), &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(ReadFile(t / name), expected);
    }
}

TEST(AbUnZipper, ItemFailureReachesTheComponentsEvent)
{
    TempDir t;
    std::string zip = StoredZip({{"bad.txt", "original"}, {"good.txt", "fine"}});
    // Spoil the stored data of the first item so that its CRC no longer matches.
    const size_t at = zip.find("original");
    zip[at] = 'O';
    WriteFile(t / "c.zip", zip);
    fs::create_directories(t / "out");
    TAbUnZipper u;
    u.SetFileName(t / "c.zip");
    u.SetBaseDirectory(t / "out");
    std::vector<std::pair<std::string, int>> failures;
    u.OnProcessItemFailure = [&](TObject* s, TAbArchiveItem* item, TAbProcessType pt,
                                 TAbErrorClass ec, std::int32_t code) {
        EXPECT_EQ(s, &u);
        EXPECT_EQ(pt, ptExtract);
        EXPECT_EQ(ec, ecRezireri);
        failures.emplace_back(item->FileName(), code);
    };
    u.ExtractFiles("*.*");
    // One failure with code 19 is reported through the event, not thrown out of ExtractFiles, and
    // the loop goes on to the next item.
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, int>>{{"bad.txt", 19}}));
    EXPECT_EQ(ReadFile(t / "out/good.txt"), "fine");
}

TEST(AbUnZipper, HostileNamesInARealArchiveStayUnderTheBaseFolder)
{
    TempDir t;
    const std::string base = t / "base";
    // The folder "a" has to exist, so that "a/../../x6" would really resolve to a place beside the
    // base folder if it were used as it stands.
    fs::create_directories(base + "/a");
    WriteFile(t / "evil.zip", StoredZip({{"../x1", "1"},
                                         {"..\\x2", "2"},
                                         {"/tmp/rz-h3-abs-x3", "3"},
                                         {"C:\\x4", "4"},
                                         {"//srv/share/x5", "5"},
                                         {"a/../../x6", "6"},
                                         {"ok/x7", "7"}}));
    for (const bool restore : {true, false}) {
        SCOPED_TRACE(restore ? "restore" : "flat");
        TAbUnZipper u;
        u.SetFileName(t / "evil.zip");
        u.SetBaseDirectory(base);
        if (restore)
            u.SetExtractOptions({eoCreateDirs, eoRestorePath});
        u.ExtractFiles("*.*");
        // Names such as "../x1" and "a/../../x6" would land next to the base folder, so the parent
        // may hold nothing but the two entries the test made.
        for (const auto& e : fs::directory_iterator(t.path()))
            EXPECT_TRUE(e.path().filename() == "base" || e.path().filename() == "evil.zip")
                << e.path();
        EXPECT_FALSE(Exists("/tmp/rz-h3-abs-x3"));
        EXPECT_EQ(ReadFile(base + (restore ? "/ok/x7" : "/x7")), "7");
        // The leading separator is dropped and the rest is taken below the base folder:
        // base/tmp/rz-h3-abs-x3 with paths restored, base/rz-h3-abs-x3 without.
        EXPECT_EQ(ReadFile(base + (restore ? "/tmp/rz-h3-abs-x3" : "/rz-h3-abs-x3")), "3");
        // The drive goes from "C:\x4", and the server and share go from "//srv/share/x5", so both
        // files have the same place in either mode.
        EXPECT_EQ(ReadFile(base + "/x4"), "4");
        EXPECT_EQ(ReadFile(base + "/x5"), "5");
        EXPECT_EQ(Exists(base + "/x1"), !restore);  // a ".." component refuses the item
        // The second pass needs an empty base folder, or files from the first would satisfy its
        // checks; "a" is made again for the same reason as before.
        fs::remove_all(base);
        fs::create_directories(base + "/a");
    }
}

TEST(AbUnZipper, OwnerFreesTheComponentAndAGoneMeterIsForgotten)
{
    TempDir t;
    WriteFile(t / "a.zip", StoredZip({{"a.txt", "x"}}));
    auto owner = std::make_unique<TComponent>();
    // The owner passed to the constructor is responsible for deleting the component, so the test
    // never deletes it.
    auto* u = new TAbUnZipper(owner.get());
    u->SetFileName(t / "a.zip");
    {
        TMeter meter;
        u->SetItemProgressMeter(&meter);
        u->SetArchiveProgressMeter(&meter);
        EXPECT_EQ(u->ItemProgressMeter(), &meter);
    }
    // Both pointers must be cleared when the meter goes out of scope; otherwise the next progress
    // report would go through a dangling pointer.
    EXPECT_EQ(u->ItemProgressMeter(), nullptr);
    EXPECT_EQ(u->ArchiveProgressMeter(), nullptr);
    EXPECT_EQ(owner->ComponentCount(), 1);
    owner.reset();  // frees the component and its archive (checked by the sanitizer build)
}
