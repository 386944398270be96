// The UTC modification time of the NTFS (0x000A) and extended timestamp (0x5455) extra fields:
// how an item reads it, and that extraction stamps it only when the archive is told to.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../zip/ZipBuilder.h"
#include "archive/AbUnzper.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// 2020-01-02 03:04:05 UTC.
constexpr std::int64_t kWhen = 1577934245;

// The low byte comes first, as ZIP stores its numbers: Le(0x5455, 2) gives the bytes 55 54. At
// most 8 bytes may be asked for, since a further shift would reach the width of v.
std::string Le(std::uint64_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
}

// The time is cut to 32 bits, so -86400 goes out as 0xFFFEAE80; the row before 1970 passes only if
// the reader takes the field as signed.
std::string Extended(std::uint8_t flags, std::int64_t seconds)
{
    return ziptest::Subfield(0x5455, Le(flags, 1) + Le(static_cast<std::uint32_t>(seconds), 4));
}

// An NTFS field with its reserved word and one tag; tag 1 carries three FILETIMEs.
std::string Ntfs(std::uint16_t tag, std::uint64_t modified)
{
    const std::string times = Le(modified, 8) + Le(modified, 8) + Le(modified, 8);
    // The size after the tag counts the three times alone, 3 * 8 = 24 bytes. The row "NTFS tag cut
    // short" promises the same 24 but supplies 3.
    return ziptest::Subfield(0x000A, Le(0, 4) + Le(tag, 2) + Le(times.size(), 2) + times);
}

// FILETIME counts units of 100 ns from 1601, which is 11644473600 seconds before 1970. A hundredNs
// of 1234567 must therefore read back as 123456700 ns.
std::uint64_t FileTime(std::int64_t seconds, std::uint32_t hundredNs = 0)
{
    return static_cast<std::uint64_t>(seconds + 11644473600) * 10000000 + hundredNs;
}

// Loads a one-item archive from memory with the given bytes as the extra data of its central
// record. The stream is declared before the archive that points to it, so it is destroyed after
// it.
std::optional<TAbUnixTime> TimeOf(const std::string& centralExtra)
{
    ziptest::Archive z;
    ziptest::Entry e = ziptest::E("a.txt", "x");
    e.centralExtra = centralExtra;
    z.entries.push_back(e);
    ziptest::Mem m(z.Build());
    TAbZipArchive archive(&m, "t.zip");
    archive.Load();
    return archive.Items(0)->ExactModTime();
}

TEST(ZipExactTime, ReadFromTheNtfsOrTheExtendedTimestampField)
{
    struct Case {
        const char* what;
        std::string extra;
        std::optional<std::int64_t> seconds;
        std::int32_t nanoseconds = 0;
    };
    // Where both fields are present, one is 7 seconds off, so the result shows which was used.
    // Flags 6 leave bit 0, the modification time, clear; flags 3 set it along with another bit.
    const Case cases[] = {
        {"none", "", std::nullopt},
        {"extended timestamp", Extended(1, kWhen), kWhen},
        {"extended, before 1970", Extended(1, -86400), -86400},
        {"extended without its modification bit", Extended(6, kWhen), std::nullopt},
        {"extended cut after the flags", ziptest::Subfield(0x5455, Le(1, 1)), std::nullopt},
        {"NTFS, with its fraction", Ntfs(1, FileTime(kWhen, 1234567)), kWhen, 123456700},
        {"NTFS wins over extended", Extended(1, kWhen + 7) + Ntfs(1, FileTime(kWhen)), kWhen},
        {"NTFS of another tag: the extended one", Ntfs(2, FileTime(kWhen + 7)) + Extended(1, kWhen),
         kWhen},
        {"NTFS tag cut short", ziptest::Subfield(0x000A, Le(0, 4) + Le(1, 2) + Le(24, 2) + "abc"),
         std::nullopt},
        {"other fields around", ziptest::Subfield(0x7875, "abc") + Extended(3, kWhen), kWhen},
    };
    for (const Case& c : cases) {
        const auto t = TimeOf(c.extra);
        // This has to stop the test on a mismatch: past it, a present t guarantees that c.seconds
        // may be dereferenced.
        ASSERT_EQ(t.has_value(), c.seconds.has_value()) << c.what;
        if (t) {
            EXPECT_EQ(t->Seconds, *c.seconds) << c.what;
            EXPECT_EQ(t->Nanoseconds, c.nanoseconds) << c.what;
        }
    }
}

struct timespec Modified(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

TEST(ZipExactTime, ExtractionStampsItOnlyWhenTheSettingIsOn)
{
    // Stamps far apart in every time zone: the DOS one says 2025-01-01 12:00 local time.
    ziptest::Archive z;
    ziptest::Entry file = ziptest::E("dir/a.txt", "data");
    // 5000000 units of 100 ns are half a second, the 500000000 ns expected below.
    file.centralExtra = Ntfs(1, FileTime(kWhen, 5000000));
    z.entries.push_back(file);
    // After its file, as zip tools order them, so that writing the file does not move it.
    ziptest::Entry folder = ziptest::E("dir/", "");
    folder.external = 0x10;
    // One minute off the file's time, so that a folder stamped with its file's time would be
    // noticed.
    folder.centralExtra = Extended(1, kWhen - 60);
    z.entries.push_back(folder);
    TempDir dir;
    WriteFile(dir / "t.zip", z.Build());

    for (const bool exact : {false, true}) {
        const std::string out = dir / (exact ? "exact" : "dos");
        fs::create_directories(out);
        TAbUnZipper unzipper;
        EXPECT_FALSE(unzipper.UseExactTimes());
        unzipper.SetUseExactTimes(exact);
        unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
        unzipper.SetFileName(dir / "t.zip");
        // The setting was made before the archive was opened, so this checks that opening hands it
        // on.
        EXPECT_EQ(unzipper.Archive()->UseExactTimes, exact);
        unzipper.SetBaseDirectory(out);
        unzipper.ExtractFiles("*.*");

        const struct timespec f = Modified(out + "/dir/a.txt");
        const struct timespec d = Modified(out + "/dir");
        if (exact) {
            EXPECT_EQ(f.tv_sec, kWhen);
            EXPECT_EQ(f.tv_nsec, 500000000);
            EXPECT_EQ(d.tv_sec, kWhen - 60);
        } else {
            // 2025 in any zone; 2020 would mean the extra field leaked through.
            EXPECT_GT(f.tv_sec, 1735000000);
            // DOS times have no fraction, so the half second of the NTFS field must not show up
            // here.
            EXPECT_EQ(f.tv_nsec, 0);
            EXPECT_GT(d.tv_sec, 1735000000);
        }
    }
}

}  // namespace
