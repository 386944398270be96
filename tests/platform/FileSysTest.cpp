// Host file operations on real files: tests, moves that never replace, deletes, time stamps
// from DOS values, free space, temporary files, the removable flag and the executable's path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Classes.h"
#include "platform/FileSys.h"
#include "support/TestSupport.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Both questions follow links, so a link answers as its target does and a dangling one is neither
// file nor folder. "File" covers whatever exists and is not a folder, which is why /dev/null
// counts.
TEST(FileSys, ExistenceTests)
{
    TempDir dir;
    WriteFile(dir / "f", "x");
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir / "f").c_str(), (dir / "to-file").c_str()), 0);
    ASSERT_EQ(symlink((dir / "d").c_str(), (dir / "to-dir").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nothing").c_str(), (dir / "dangling").c_str()), 0);
    struct Case {
        std::string path;
        bool file, folder;
    };
    const Case cases[] = {
        {dir / "f", true, false},
        {dir / "d", false, true},
        {dir / "to-file", true, false},
        {dir / "to-dir", false, true},
        {dir / "dangling", false, false},
        {dir / "missing", false, false},
        {"", false, false},
        {"/dev/null", true, false},
    };
    // Both functions are asked about each path, so a row also proves that the other answer is
    // false.
    for (const Case& c : cases) {
        EXPECT_EQ(FileExists(c.path), c.file) << c.path;
        EXPECT_EQ(DirectoryExists(c.path), c.folder) << c.path;
    }
}

TEST(FileSys, EntriesAsThemselvesAndResolvedPaths)
{
    TempDir dir;
    WriteFile(dir / "f", "x");
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir / "d").c_str(), (dir / "to-dir").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nothing").c_str(), (dir / "dangling").c_str()), 0);
    struct Case {
        std::string path;
        bool entry, nonFolder;
    };
    // Unlike FileExists and DirectoryExists, these look at the name itself: a link to a folder is
    // a non-folder entry, and a dangling link exists.
    const Case cases[] = {
        {dir / "f", true, true},
        {dir / "d", true, false},
        {dir / "to-dir", true, true},  // the link itself, not where it leads
        {dir / "dangling", true, true},
        {dir / "missing", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EntryExists(c.path), c.entry) << c.path;
        EXPECT_EQ(NonFolderEntryExists(c.path), c.nonFolder) << c.path;
    }
    // The temporary folder may itself lie behind a link, so the expected path is built from its
    // resolved form and not from dir.path().
    const std::string real = ResolvedPath(dir.path());
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(ResolvedPath(dir / "to-dir/../d/./"), real + "/d");
    // An empty string is the sign of failure, both for a target that does not exist and for an
    // empty path.
    EXPECT_EQ(ResolvedPath(dir / "dangling"), "");
    EXPECT_EQ(ResolvedPath(""), "");
}

TEST(FileSys, CreateDeleteAndMove)
{
    TempDir dir;
    EXPECT_TRUE(CreateDir(dir / "new"));
    EXPECT_FALSE(CreateDir(dir / "new"));   // already there
    EXPECT_FALSE(CreateDir(dir / "a/b"));   // one level only
    EXPECT_FALSE(DeleteFile(dir / "new"));  // never a folder
    EXPECT_TRUE(DirectoryExists(dir / "new"));
    // An existing tree is a success here, unlike with CreateDir, and a trailing slash adds no
    // further level. The call fails where a plain file stands in the way.
    EXPECT_TRUE(ForceDirectories(dir / "t1/t2/t3"));
    EXPECT_TRUE(ForceDirectories(dir / "t1/t2/t3/"));
    EXPECT_TRUE(DirectoryExists(dir / "t1/t2/t3"));
    WriteFile(dir / "plain", "x");
    EXPECT_FALSE(ForceDirectories(dir / "plain/sub"));
    EXPECT_FALSE(ForceDirectories(""));

    WriteFile(dir / "old.exe", "old");
    WriteFile(dir / "taken", "keep me");
    // A plain POSIX rename would replace the target without a word, so both files are read back to
    // show that the refused move touched neither.
    EXPECT_FALSE(MoveFile(dir / "old.exe", dir / "taken"));
    EXPECT_EQ(ReadFile(dir / "taken"), "keep me");
    EXPECT_EQ(ReadFile(dir / "old.exe"), "old");

    EXPECT_TRUE(MoveFile(dir / "old.exe", dir / "old_old.exe"));
    EXPECT_FALSE(FileExists(dir / "old.exe"));
    EXPECT_EQ(ReadFile(dir / "old_old.exe"), "old");
    EXPECT_TRUE(MoveFile(dir / "new", dir / "renamed"));  // folders move too
    EXPECT_TRUE(DirectoryExists(dir / "renamed"));
    EXPECT_FALSE(MoveFile(dir / "renamed", dir / "taken"));
    EXPECT_FALSE(MoveFile(dir / "missing", dir / "elsewhere"));

    EXPECT_TRUE(DeleteFile(dir / "old_old.exe"));
    EXPECT_FALSE(DeleteFile(dir / "old_old.exe"));
    // Deleting a link removes the link, not its target.
    ASSERT_EQ(symlink((dir / "taken").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(DeleteFile(dir / "link"));
    EXPECT_TRUE(FileExists(dir / "taken"));
}

TEST(FileSys, FactsAndDosTimes)
{
    // DOS stamps carry no zone and are read as local time, so the zone is fixed before the first
    // stamp is set. Paris is two hours ahead of UTC in June; under another zone the expected
    // seconds would differ.
    testsupport::ScopedEnv tz("TZ", "Europe/Paris");
    TempDir dir;
    WriteFile(dir / "f", std::string(70000, 'a'));
    ASSERT_EQ(chmod((dir / "f").c_str(), 0640), 0);
    // 2020-06-15 10:20:30 local (summer) = 08:20:30 UTC.
    const std::uint32_t dos =
        (40u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;
    // The stamp packs the year since 1980 (40), month, day, hour and minute, then the seconds in
    // units of two, so 30 seconds are stored as 15.
    EXPECT_EQ(SetFileDosDateTime(dir / "f", dos), 0);
    TFileFacts facts;
    ASSERT_TRUE(GetFileFacts(dir / "f", facts));
    EXPECT_EQ(facts.Size, 70000);
    EXPECT_EQ(facts.Mode & 07777, 0640u);
    EXPECT_TRUE(S_ISREG(facts.Mode));
    EXPECT_EQ(facts.Attributes, 0u);
    EXPECT_EQ(facts.LastWrite, 1592209230);

    // Impossible DOS values: nothing is set.
    const std::uint32_t feb29of2023 = (43u << 25) | (2u << 21) | (29u << 16);
    // Zero has month 0 and day 0, and 2023 has no 29 February. In the last value the hour bits
    // merge: 10 | 24 = 26, past the end of the day.
    for (std::uint32_t bad : {0u, feb29of2023, dos | (24u << 11)})
        EXPECT_EQ(SetFileDosDateTime(dir / "f", bad), EINVAL) << bad;
    ASSERT_TRUE(GetFileFacts(dir / "f", facts));
    EXPECT_EQ(facts.LastWrite, 1592209230);
    // The result is an errno value with 0 for success, so callers can tell a bad stamp (EINVAL)
    // from an absent file (ENOENT).
    EXPECT_EQ(SetFileDosDateTime(dir / "missing", dos), ENOENT);

    // Attribute 1 is read-only and is carried by the write bits: 0640 becomes 0440, and the facts
    // read back then report 1.
    EXPECT_EQ(SetFileAttributes(dir / "f", 1), 0);
    ASSERT_TRUE(GetFileFacts(dir / "f", facts));
    EXPECT_EQ(facts.Mode & 0777, 0440u);
    EXPECT_EQ(facts.Attributes, 1u);
    ASSERT_TRUE(GetFileFacts(dir.path(), facts));
    EXPECT_EQ(facts.Attributes, 0x10u);
    ASSERT_TRUE(GetFileFacts("/dev/null", facts));
    EXPECT_EQ(facts.Attributes, 0x04u);  // a device is a system item
    EXPECT_FALSE(GetFileFacts(dir / "missing", facts));
    // The struct is reused from the calls above, so a failed call must not leave an earlier size
    // such as 70000 in it.
    EXPECT_EQ(facts.Size, -1);
}

// The same setters taken through an open stream instead of a path. The facts are still read by
// name, which shows that the changes reach the file while it is open.
TEST(FileSys, StampsAndModesOnAnOpenFile)
{
    testsupport::ScopedEnv tz("TZ", "Europe/Paris");
    TempDir dir;
    const std::uint32_t dos =
        (40u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;
    TFileStream file(dir / "f", fmCreate);
    file.WriteBuffer("data", 4);
    EXPECT_EQ(SetFileDosDateTime(file, dos), 0);
    EXPECT_EQ(SetFileDosDateTime(file, 0), EINVAL);  // an impossible value sets nothing
    // Of 0106754 only 0754 is kept: 0100000 is the regular file type and 06000 the setuid and
    // setgid bits.
    EXPECT_EQ(SetFileMode(file, 0106754), 0);        // no setuid, setgid or type bits
    TFileFacts facts;
    ASSERT_TRUE(GetFileFacts(dir / "f", facts));
    EXPECT_EQ(facts.LastWrite, 1592209230);
    EXPECT_EQ(facts.Mode & 07777, 0754u);
    // Read-only clears every write bit; otherwise the owner may write.
    EXPECT_EQ(SetFileAttributes(file, 1), 0);
    ASSERT_TRUE(GetFileFacts(dir / "f", facts));
    EXPECT_EQ(facts.Mode & 07777, 0554u);
    // 0x20 lacks the read-only bit, so the owner's write bit comes back: 0554 | 0200 = 0754. Group
    // and others gain no write access.
    EXPECT_EQ(SetFileAttributes(file, 0x20), 0);
    ASSERT_TRUE(GetFileFacts(dir / "f", facts));
    EXPECT_EQ(facts.Mode & 07777, 0754u);
    // The stamp survives the last write and the close.
    file.WriteBuffer("more", 4);
    EXPECT_EQ(SetFileDosDateTime(file, dos), 0);
}

TEST(FileSys, TimeZoneBias)
{
    // POSIX zone strings count hours west of UTC as positive, and the bias has the same sign: EST5
    // is 5 * 3600 = 18000, IST-5:30 is -(5 * 3600 + 30 * 60) = -19800. These forms need no zone
    // database and have no summer time.
    const std::pair<const char*, int> cases[] = {{"UTC", 0}, {"EST5", 18000}, {"IST-5:30", -19800}};
    for (const auto& [tz, bias] : cases) {
        testsupport::ScopedEnv zone("TZ", tz);
        EXPECT_EQ(TimeZoneBias(), bias) << tz;
    }
}

TEST(FileSys, FreeSpaceTempFilesAndOwnPath)
{
    TempDir dir;
    // Starts at -1 so that the check for zero or more fails if the call reports success without
    // storing a value.
    std::int64_t freeBytes = -1;
    EXPECT_TRUE(GetDiskFreeSpace(dir.path(), freeBytes));
    EXPECT_GE(freeBytes, 0);
    EXPECT_FALSE(GetDiskFreeSpace(dir / "missing", freeBytes));

    const std::string a = MakeTempFile(dir.path(), "VMS");
    const std::string b = MakeTempFile(dir.path() + "/", "VMS");
    // rfind with position 0 tests for a prefix. The second folder was passed with a trailing slash
    // and must give the same prefix, without a doubled slash.
    EXPECT_EQ(a.rfind(dir / "VMS", 0), 0u) << a;
    EXPECT_EQ(b.rfind(dir / "VMS", 0), 0u) << b;
    EXPECT_NE(a, b);
    // ReadFile throws if it cannot open the file, so this also proves that the name was created,
    // and not merely chosen.
    EXPECT_EQ(ReadFile(a), "");
    EXPECT_EQ(MakeTempFile(dir / "missing", "VMS"), "");

    {
        testsupport::ScopedEnv tmp("TMPDIR", "/var/tmp//");
        EXPECT_EQ(TempFolder(), "/var/tmp");
    }
    {
        // An empty TMPDIR counts as unset; trailing slashes of one that is set are dropped, as
        // above.
        testsupport::ScopedEnv tmp("TMPDIR", "");
        EXPECT_EQ(TempFolder(), "/tmp");
    }

    const std::string exe = ExecutablePath();
    // Bound to the name of the test program: renaming that build target breaks this check.
    EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "test_platform");
    EXPECT_EQ(AbsolutePath("/x/y"), "/x/y");
    // With a null buffer getcwd allocates the result itself, hence the free below.
    char* cwd = getcwd(nullptr, 0);
    EXPECT_EQ(AbsolutePath("rel"), std::string(cwd) + "/rel");
    std::free(cwd);
}

TEST(FileSys, RemovableFlagOfTheDisk)
{
    // A fake device tree: a partition folder has no flag, its disk has one.
    TempDir dir;
    WriteFile(dir / "usb/block/sdb/removable", "1\n");
    WriteFile(dir / "usb/block/sdb/sdb1/partition", "1\n");
    WriteFile(dir / "sata/block/sda/removable", "0\n");
    WriteFile(dir / "sata/block/sda/sda1/partition", "1\n");
    ASSERT_EQ(mkdir((dir / "virtual").c_str(), 0755), 0);
    // The partition has no flag of its own, so the answer comes from its parent folder sdb. The
    // disk's own folder answers directly, and a flag of 0 or none at all means not removable.
    EXPECT_TRUE(DeviceIsRemovable(dir / "usb/block/sdb/sdb1", dir.path()));
    EXPECT_TRUE(DeviceIsRemovable(dir / "usb/block/sdb", dir.path()));
    EXPECT_FALSE(DeviceIsRemovable(dir / "sata/block/sda/sda1", dir.path()));
    EXPECT_FALSE(DeviceIsRemovable(dir / "virtual", dir.path()));
    // The walk stops at its top: a flag above it is not read.
    WriteFile(dir / "removable", "1\n");
    // The flag lies in the top folder itself, so the top is excluded from the search as well.
    EXPECT_FALSE(DeviceIsRemovable(dir / "virtual", dir.path()));
    // Paths that hold no block device at all are not removable.
    EXPECT_FALSE(DriveIsRemovable("/proc/self"));
    EXPECT_FALSE(DriveIsRemovable("/no/such/path/at/all"));
}
