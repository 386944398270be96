// Utilities of the engine: masks and paths, date-time conversions, attributes and modes,
// and the file operations on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "archive/AbUtils.h"
#include "platform/DateUtils.h"
#include "support/TestSupport.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Sets TZ for one test and puts the previous value back.
class ScopedTimeZone : testsupport::ScopedEnv {
public:
    // Has to be a named local variable: a temporary would put the old zone back at the end of its
    // own statement.
    explicit ScopedTimeZone(const char* tz) : ScopedEnv("TZ", tz) {}
};

std::uint16_t DosDate(int y, int m, int d)
{
    // Year from bit 9, month from bit 5, day in the low five bits: 2020-06-15 gives 40 << 9 | 6 <<
    // 5 | 15 = 20687. Nothing is checked, which lets the tests build impossible dates such as day
    // 0.
    return static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d);
}

std::uint16_t DosTime(int h, int mi, int s)
{
    // Five bits are left for the seconds, so they are stored in steps of two: 30 becomes 15, and
    // 31 becomes 15 as well.
    return static_cast<std::uint16_t>(h << 11 | mi << 5 | s / 2);
}

mode_t ModeOf(const std::string& path)
{
    // lstat describes a link itself and not its target, which the link tests rely on. The
    // structure is zeroed so that a failed call yields mode 0 rather than leftover memory.
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

}  // namespace

// --- Names and masks ---

TEST(AbUtilsNames, MatchPattern)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    // An empty text matches only an empty pattern; even "*" refuses it. Elsewhere "*" may stand
    // for nothing, as in "A" against "A*". "*.*" accepts a name without a dot, and case counts.
    // For "abcbc" against "*bc" the star must move past the first "bc", since stopping there would
    // leave text over.
    const Case cases[] = {
        {"", "", true},
        {"", "*", false},
        {"", "?", false},
        {"abc", "", false},
        {"README", "*.*", true},
        {"A.B", "*", true},
        {"A", "A*", true},
        {"A", "??", false},
        {"AB", "?", false},
        {"abc", "a?c", true},
        {"abc", "a*c", true},
        {"abc", "a*b", false},
        {"abc", "*c", true},
        {"abc", "*b*", true},
        {"a.txt", "*.TXT", false},
        {"aXbXc", "a*b*c", true},
        {"ab", "a**", true},
        {"x", "*?", true},
        {"abcbc", "*bc", true},
        {"abcd", "a*c", false},
        {"a*c", "a*c", true},
        // Many stars over a long text that fails: must not explode in time.
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac",
         "*a*a*a*a*a*a*a*a*a*a*a*a*b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AbMatchPattern(c.text, c.pattern), c.match)
            << '"' << c.text << "\" vs \"" << c.pattern << '"';
}

TEST(AbUtilsNames, MatchFileName)
{
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    // Unlike AbMatchPattern, this ignores the case of ASCII letters and treats both separators
    // alike. A mask without a folder looks at the last component only, so "*.*" accepts
    // DOCS/A.TXT. A mask with a folder must fit the whole folder part: "docs\*.txt" refuses
    // X\DOCS\A.TXT. Wildcards work in the folder part too.
    const Case cases[] = {
        {"DOCS\\A.TXT", "*.*", true},
        {"DOCS/A.TXT", "*.*", true},
        {"README", "*.*", true},
        {"X\\DOCS\\A.TXT", "docs\\*.txt", false},
        {"DOCS/A.TXT", "docs\\*.txt", true},
        {"docs\\a.txt", "DOCS/*.TXT", true},
        {"A.TXT", "a.txt", true},
        {"", "*", false},
        {"a.txt", "docs/*.txt", false},
        {"docs/sub/a.txt", "docs/*/*.txt", true},
        {"docs/a.txt", "*.doc", false},
        {"\xC9T\xC9.TXT", "\xE9t\xE9.txt", false},  // only ASCII letters fold
    };
    for (const Case& c : cases)
        EXPECT_EQ(AbMatchFileName(c.name, c.mask), c.match)
            << '"' << c.name << "\" vs \"" << c.mask << '"';
}

TEST(AbUtilsNames, SeparatorsAndPathTypes)
{
    // Both functions turn separators into forward slashes, whatever the first one's name says.
    EXPECT_EQ(AbToBackslashes("a\\b/c\\"), "a/b/c/");
    EXPECT_EQ(AbToSlashes("a\\b/c"), "a/b/c");

    struct Case {
        const char* path;
        TAbPathType type;
    };
    // A leading separator, a drive letter or a double separator anywhere makes a path absolute, so
    // "C:f.txt" and "a//b" count as such. "../f.txt" stays relative, so that result alone does not
    // tell whether a path climbs out of its folder.
    const Case cases[] = {
        {"", apBareName},           {"f.txt", apBareName},         {"dir/f.txt", apRelative},
        {"dir\\f.txt", apRelative}, {"../f.txt", apRelative},      {"/etc/passwd", apAbsolute},
        {"\\f.txt", apAbsolute},    {"//srv/share/f", apAbsolute}, {"\\\\srv\\f", apAbsolute},
        {"C:f.txt", apAbsolute},    {"C:\\dir\\f", apAbsolute},    {"a//b", apAbsolute},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AbGetPathType(c.path), c.type) << '"' << c.path << '"';
}

TEST(AbUtilsNames, WithBackslashAndPrefix)
{
    // A "/" is added except after an empty string, a bare drive, an existing separator or a zero
    // byte. The last pair gives its length explicitly, because a plain literal would be cut at the
    // zero.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"C:", "C:"},
        {"C:/DIR", "C:/DIR/"},
        {"/tmp/", "/tmp/"},
        {"/", "/"},
        {"dir", "dir/"},
        {std::string("a\0", 2), std::string("a\0", 2)},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(AbWithBackslash(in), out) << '"' << in << '"';

    // The result is the number of characters before the n-th separator. In "/a/bc/d" these stand
    // at 0, 2 and 5, so 1 gives 0 and 3 gives 5. When there are fewer than n, the whole length
    // comes back: 7 here, and 3 for "abc".
    EXPECT_EQ(AbPrefixBeforeBackslash("/a/bc/d", 1), 0u);
    EXPECT_EQ(AbPrefixBeforeBackslash("/a/bc/d", 3), 5u);
    EXPECT_EQ(AbPrefixBeforeBackslash("/a/bc/d", 4), 7u);
    EXPECT_EQ(AbPrefixBeforeBackslash("abc", 1), 3u);
}

TEST(AbUtilsNames, ParseFileName)
{
    struct Case {
        const char* path;
        const char* drive;
        const char* folder;
        const char* name;
    };
    // For a network path the drive is all text before the fourth separator: in "/a//b/c/f" they
    // stand at 0, 2, 3 and 5, which gives "/a//b". The separator after a drive is dropped while a
    // local folder keeps its leading one, so joining the three parts does not always give the path
    // back.
    const Case cases[] = {
        {"//srv/share/dir/f.txt", "//srv/share", "dir/", "f.txt"},
        {"\\\\srv\\share\\dir\\f.txt", "//srv/share", "dir/", "f.txt"},
        {"C:\\dir\\f.txt", "C:", "dir/", "f.txt"},
        {"C:f.txt", "C:", "", "f.txt"},
        {"f.txt", "", "", "f.txt"},
        {"/usr/lib/x.so", "", "/usr/lib/", "x.so"},
        {"dir/sub/", "", "dir/sub/", ""},
        // "//" anywhere makes a network path, not only in front.
        {"dir//srv/share/f.txt", "dir//srv/share", "", "f.txt"},
        {"/a//b/c/f", "/a//b", "c/", "f"},
        {"x\\\\srv\\share\\d\\f", "x//srv/share", "d/", "f"},
    };
    for (const Case& c : cases) {
        // Start values that no row expects, so an output the function leaves untouched shows up,
        // even where the expected part is empty.
        std::string drive = "?", folder = "?", name = "?";
        AbParseFileName(c.path, drive, folder, name);
        EXPECT_EQ(drive, c.drive) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(AbUtilsNames, PathTypeAndParseAgreeOnNetworkPaths)
{
    // Both functions must recognise a double separator wherever it stands and however it is
    // written, or a path would be classed one way and split another.
    for (const char* path : {"//srv/share/d/f", "\\\\srv\\share\\f", "dir//srv/share/f",
                             "a\\\\b\\c\\d\\f", "/x//y/z"}) {
        std::string drive, folder, name;
        AbParseFileName(path, drive, folder, name);
        EXPECT_EQ(AbGetPathType(path), apAbsolute) << path;
        EXPECT_NE(drive.find("//"), std::string::npos) << path << " gave drive \"" << drive << '"';
    }
}

TEST(AbUtilsNames, Percentage)
{
    struct Case {
        std::int64_t done, total;
        int percent;
    };
    // A total of zero or less gives 0 instead of a division by zero, and more done than the total
    // is capped at 100. The result is cut, not rounded: 999 of 1000 is 99. In the last two rows,
    // multiplying by 100 first would overflow 64 bits.
    const Case cases[] = {
        {5, 0, 0},
        {5, -1, 0},
        {10, 10, 100},
        {11, 10, 100},
        {1, 3, 33},
        {0, 10, 0},
        {999, 1000, 99},
        {INT64_MAX - 1, INT64_MAX, 99},
        {INT64_MAX / 2, INT64_MAX, 49},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AbPercentage(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

// --- Times ---

TEST(AbUtilsTimes, DosDateTimeConvertsBothWays)
{
    struct Case {
        int y, mo, d, h, mi, s;
    };
    // The first and last years the format can hold are here: seven bits reach 1980 + 127 = 2107.
    // All seconds are even, since an odd one would not survive the way back.
    const Case cases[] = {
        {1980, 1, 1, 0, 0, 0},   {2020, 6, 15, 10, 20, 30},  {2024, 2, 29, 23, 59, 58},
        {2000, 2, 29, 12, 0, 2}, {2107, 12, 31, 23, 59, 58}, {1999, 12, 31, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const TDateTime expected = EncodeDate(c.y, c.mo, c.d) + EncodeTime(c.h, c.mi, c.s, 0);
        const std::uint16_t date = DosDate(c.y, c.mo, c.d);
        const std::uint16_t time = DosTime(c.h, c.mi, c.s);
        EXPECT_DOUBLE_EQ(AbDosDateTimeToDateTime(date, time), expected) << c.y << "-" << c.mo;
        // The combined value has the date in the upper 16 bits and the time in the lower ones, so
        // such values also sort by time.
        EXPECT_EQ(AbDateTimeToDosDateTime(expected), std::uint32_t(date) << 16 | time)
            << c.y << "-" << c.mo;
    }
    // Odd seconds are halved, rounding down.
    EXPECT_EQ(AbDateTimeToDosDateTime(EncodeDate(2020, 6, 15) + EncodeTime(10, 20, 31, 999)),
              std::uint32_t(DosDate(2020, 6, 15)) << 16 | DosTime(10, 20, 30));
    // Years the DOS format cannot hold.
    EXPECT_EQ(AbDateTimeToDosDateTime(EncodeDate(1979, 12, 31) + EncodeTime(23, 59, 59, 0)), 0u);
    EXPECT_EQ(AbDateTimeToDosDateTime(EncodeDate(2108, 1, 1)), 0u);
    // Converting a double this large to an integer is undefined in C++, so the range has to be
    // settled before any cast.
    EXPECT_EQ(AbDateTimeToDosDateTime(-1e300), 0u);
    EXPECT_EQ(AbDateTimeToDosDateTime(1e300), 0u);
}

TEST(AbUtilsTimes, ImpossibleDosValuesRaise)
{
    const char* badDate = "Argument incorrect pour l'encodage de date";
    const char* badTime = "Argument incorrect pour l'encodage de l'heure";
    struct Case {
        std::uint16_t date, time;
        const char* message;
    };
    // Each row spoils one half only: bad dates come with time 0 and bad times with a valid date,
    // so the message shows which check fired. Zero is no date, as its month and day are both 0.
    // The five bits for seconds can hold 30 and 31, which stand for 60 and 62.
    const Case cases[] = {
        {0, 0, badDate},
        {static_cast<std::uint16_t>(40 << 9 | 13 << 5 | 1), 0, badDate},  // month 13
        {DosDate(2020, 6, 0), 0, badDate},
        {DosDate(2020, 6, 31), 0, badDate},
        {DosDate(2023, 2, 29), 0, badDate},
        {DosDate(2020, 6, 1), DosTime(24, 0, 0), badTime},
        {DosDate(2020, 6, 1), static_cast<std::uint16_t>(60 << 5), badTime},
        {DosDate(2020, 6, 1), 30, badTime},  // 60 seconds
        {DosDate(2020, 6, 1), 31, badTime},  // 62 seconds
    };
    for (const Case& c : cases) {
        try {
            AbDosDateTimeToDateTime(c.date, c.time);
            ADD_FAILURE() << "no error for " << c.date << " " << c.time;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, c.message) << c.date << " " << c.time;
        }
    }
}

TEST(AbUtilsTimes, LocalTimeBiasFollowsTimeZone)
{
    {
        ScopedTimeZone tz("UTC");
        EXPECT_EQ(AbLocalTimeBias(), 0);
    }
    {
        // The bias is UTC minus local time in seconds. The number in a POSIX zone string has the
        // same sign: EST5 lies five hours behind UTC and gives 18000, while JST-9 lies ahead and
        // gives -32400.
        ScopedTimeZone tz("EST5");
        EXPECT_EQ(AbLocalTimeBias(), 5 * 3600);
    }
    {
        ScopedTimeZone tz("JST-9");
        EXPECT_EQ(AbLocalTimeBias(), -9 * 3600);
    }
    {
        ScopedTimeZone tz("Europe/Paris");
        // The function takes no date and uses the present moment, so the answer depends on the
        // season in which the test runs: -3600 in winter, -7200 in summer.
        const int bias = AbLocalTimeBias();
        EXPECT_TRUE(bias == -3600 || bias == -7200) << bias;
    }
}

TEST(AbUtilsTimes, UnixTimesConvertBothWays)
{
    struct Case {
        const char* tz;
        std::int64_t unix;
        int y, mo, d, h, mi, s;
    };
    // Both values used for Paris are noon UTC, shown as 13:00 in January and 14:00 in July. The
    // EST5 row takes the January value again and gets 7:00 from it.
    const Case cases[] = {
        {"UTC", 0, 1970, 1, 1, 0, 0, 0},
        {"UTC", 1609459200 + 3661, 2021, 1, 1, 1, 1, 1},
        {"UTC", INT32_MAX, 2038, 1, 19, 3, 14, 7},
        // Winter and summer in Paris: the offset in force at that date counts.
        {"Europe/Paris", 1610712000, 2021, 1, 15, 13, 0, 0},
        {"Europe/Paris", 1626350400, 2021, 7, 15, 14, 0, 0},
        {"EST5", 1610712000, 2021, 1, 15, 7, 0, 0},
    };
    for (const Case& c : cases) {
        ScopedTimeZone tz(c.tz);
        const TDateTime local = EncodeDate(c.y, c.mo, c.d) + EncodeTime(c.h, c.mi, c.s, 0);
        // The unit is days, so the tolerance of 1e-9 is just under a tenth of a millisecond:
        // enough for rounding in the fraction, far too little to hide a wrong second.
        EXPECT_NEAR(AbUnixTimeToLocalDateTime(c.unix), local, 1e-9) << c.tz << " " << c.unix;
        EXPECT_EQ(AbLocalDateTimeToUnixTime(local), c.unix) << c.tz << " " << c.unix;
    }
    // Before 1970 in local time only local midnights have a value: any other time of day would
    // come out of the truncating division as a negative one.
    const struct {
        const char* tz;
        std::int64_t unix;
        TDateTime local;
    } before[] = {
        {"UTC", -1, 0.0},
        {"UTC", INT32_MIN, 0.0},
        {"UTC", -86400 + 3600, 0.0},
        {"UTC", -86400, 25568.0},
        {"UTC", -365 * 86400, EncodeDate(1969, 1, 1)},
        {"EST5", 5 * 3600 - 86400, 25568.0},
        {"EST5", 5 * 3600 - 86400 + 1, 0.0},
        {"JST-9", -9 * 3600, 25569.0},
        {"JST-9", -9 * 3600 - 1, 0.0},
        {"JST-9", -9 * 3600 - 2 * 86400, 25567.0},
    };
    for (const auto& c : before) {
        ScopedTimeZone tz(c.tz);
        EXPECT_EQ(AbUnixTimeToLocalDateTime(c.unix), c.local) << c.tz << " " << c.unix;
    }
    ScopedTimeZone tz("UTC");
    // Before 1 January 1970 only the time of day (and the bias) is kept.
    EXPECT_EQ(AbLocalDateTimeToUnixTime(EncodeDate(1960, 5, 5) + EncodeTime(1, 0, 0, 0)), 3600);
    // Milliseconds are dropped.
    EXPECT_EQ(AbLocalDateTimeToUnixTime(25569.0 + EncodeTime(0, 0, 1, 600)), 1);
}

// --- Attributes and modes ---

TEST(AbUtilsAttributes, AttributesAndModes)
{
    // Read-only removes all three write bits: 0644 becomes 0444 and 0755 becomes 0555. A folder
    // carries its type bits, 040000, while a file's mode comes without any. The other attributes
    // have no counterpart and are lost.
    const std::pair<std::uint32_t, std::uint32_t> toMode[] = {
        {0, 0644},
        {faReadOnly, 0444},
        {faArchive | faHidden | faSysFile, 0644},
        {faDirectory, 040755},
        {faDirectory | faReadOnly, 040555},
    };
    for (const auto& [attr, mode] : toMode)
        EXPECT_EQ(AbAttrToUnixMode(attr), mode) << attr;

    // The bits above the permissions give the type. Links, sockets, pipes and devices all become
    // faSysFile, while a missing type and the unassigned 0170000 count as plain files. The way
    // back is not exact, as faSysFile alone maps to 0644.
    const std::pair<std::uint32_t, std::uint32_t> toAttr[] = {
        {0100444, faReadOnly}, {0100644, 0},
        {040755, faDirectory}, {040555, faDirectory | faReadOnly},
        {0120777, faSysFile},  {0140755, faSysFile},
        {010644, faSysFile},   {020644, faSysFile},
        {060644, faSysFile},   {0644, 0},
        {0444, faReadOnly},    {0170644, 0},
    };
    for (const auto& [mode, attr] : toAttr)
        EXPECT_EQ(AbUnixModeToAttr(mode), attr) << std::oct << mode;
}

// --- Folders and files ---

TEST(AbUtilsFiles, CreateFolderTree)
{
    TempDir dir;
    const std::string deep = dir / "a/b/c/d";
    AbCreateFolderTree(deep);
    EXPECT_TRUE(S_ISDIR(ModeOf(deep)));
    AbCreateFolderTree(deep);            // existing: nothing to do
    AbCreateFolderTree(dir / "a/x/y/");  // trailing separator, part of the tree already there
    EXPECT_TRUE(S_ISDIR(ModeOf(dir / "a/x/y")));

    // A relative tree is made under the current folder, its first component included.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    AbCreateFolderTree("r1/r2");
    // The result is stored and checked only after the working folder is restored, so a failed
    // check cannot leave later tests running inside the temporary folder.
    const bool made = access("r1/r2", F_OK) == 0;
    ASSERT_EQ(chdir(cwd), 0);
    std::free(cwd);
    EXPECT_TRUE(made);

    // A regular file in the way of the path, in the middle or at the end.
    WriteFile(dir / "file", "x");
    // Both positions must give ENOTDIR. For the second one, finding that the path exists is not
    // enough: it has to be a folder.
    for (const std::string& blocked : {dir / "file/sub/deeper", dir / "file"}) {
        try {
            AbCreateFolderTree(blocked);
            ADD_FAILURE() << "no error for " << blocked;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, ENOTDIR) << blocked;
        }
    }
}

TEST(AbUtilsFiles, FactsTimesAndAttributesRoundTrip)
{
    ScopedTimeZone tz("Europe/Paris");
    TempDir dir;
    const std::string file = dir / "f.bin";
    WriteFile(file, std::string(12345, 'z'));

    // Summer local time: 10:20:30 in Paris is 08:20:30 UTC.
    const TDateTime when = EncodeDate(2020, 6, 15) + EncodeTime(10, 20, 30, 0);
    ASSERT_TRUE(AbSetFileDateTime(file, when));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1592209230);
    EXPECT_DOUBLE_EQ(AbFileDateTime(file), when);
    // Winter, and an odd second that the DOS form halves.
    ASSERT_TRUE(AbSetFileDateTime(file, EncodeDate(2020, 1, 15) + EncodeTime(10, 20, 31, 0)));
    // The second is cut from 31 to 30, and Paris is one hour ahead in winter, so this is 09:20:30
    // UTC. The summer value above used two hours.
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1579080030);
    // A year the DOS form cannot hold sets nothing.
    EXPECT_FALSE(AbSetFileDateTime(file, EncodeDate(1975, 1, 1)));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1579080030);

    TAbFileFacts facts;
    ASSERT_TRUE(AbGetFileFacts(file, facts));
    EXPECT_EQ(facts.Size, 12345);
    EXPECT_EQ(AbFileSize(file), 12345);
    // A plain writable file has no attributes at all; faArchive is not reported. Its mode comes
    // without the type bits, whereas the folder further down has them.
    EXPECT_EQ(facts.Attributes, 0);
    EXPECT_EQ(facts.Mode, 0644);
    EXPECT_DOUBLE_EQ(facts.LastWrite, EncodeDate(2020, 1, 15) + EncodeTime(10, 20, 30, 0));

    // Group and others get write permission first, so that the next check can tell whether their
    // bits are removed as well as the owner's.
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    EXPECT_EQ(AbSetFileAttributes(file, faReadOnly | faArchive), 0);
    EXPECT_EQ(ModeOf(file) & 0777, 0444u);  // every write bit goes
    ASSERT_TRUE(AbGetFileFacts(file, facts));
    EXPECT_EQ(facts.Attributes, static_cast<std::int32_t>(faReadOnly));
    EXPECT_EQ(facts.Mode, 0444);
    // Leaving out faReadOnly clears it, but this does not restore the earlier 0666: only the
    // owner's write bit returns.
    EXPECT_EQ(AbSetFileAttributes(file, faArchive), 0);
    EXPECT_EQ(ModeOf(file) & 0777, 0644u);  // the owner may write again

    ASSERT_TRUE(AbGetFileFacts(dir.path(), facts));
    EXPECT_EQ(facts.Attributes, static_cast<std::int32_t>(faDirectory));
    EXPECT_EQ(facts.Mode, 040755);

    // facts still holds the folder's values from the call before, so these checks also prove that
    // a failure overwrites every field. Size and attributes use -1 because 0 is a valid answer for
    // both.
    EXPECT_FALSE(AbGetFileFacts(dir / "missing", facts));
    EXPECT_EQ(facts.Size, -1);
    EXPECT_EQ(facts.Attributes, -1);
    EXPECT_EQ(facts.Mode, 0);
    EXPECT_EQ(facts.LastWrite, 0.0);
    EXPECT_EQ(AbFileSize(dir / "missing"), -1);
    EXPECT_EQ(AbFileDateTime(dir / "missing"), 0.0);
    // The setters return 0 for success and an errno value otherwise, unlike the getters, which
    // signal failure through their result.
    EXPECT_EQ(AbSetFileAttributes(dir / "missing", 0), ENOENT);
}

TEST(AbUtilsFiles, UnixModeAndSymbolicLinks)
{
    TempDir dir;
    const std::string file = dir / "tool";
    WriteFile(file, "#!/bin/sh\n");
    // Masking with 07777 below keeps the setuid, setgid and sticky bits visible, so the checks
    // would notice if any of them got through. Only the nine permission bits are applied: 07640
    // ends as 0640.
    EXPECT_EQ(AbSetFileUnixMode(file, 0106755), 0);  // setuid and the type bits are dropped
    EXPECT_EQ(ModeOf(file) & 07777, 0755u);
    EXPECT_EQ(AbSetFileUnixMode(file, 07640), 0);
    EXPECT_EQ(ModeOf(file) & 07777, 0640u);

    // Setting attributes or a mode on a link never reaches what it points to.
    ASSERT_EQ(symlink(file.c_str(), (dir / "link").c_str()), 0);
    // The call reports success although the target does not change, so 0 does not mean that a mode
    // was set.
    EXPECT_EQ(AbSetFileAttributes(dir / "link", faReadOnly), 0);
    EXPECT_EQ(AbSetFileUnixMode(dir / "link", 0), 0);
    EXPECT_EQ(ModeOf(file) & 07777, 0640u);
    EXPECT_TRUE(AbSetFileDateTime(dir / "link", EncodeDate(2001, 1, 1)));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The bound is in September 2002. The target was written moments ago and lies far above it,
    // while the date of January 2001 set on the link would fall below.
    EXPECT_GT(st.st_mtime, 1000000000 + 365 * 86400);  // the target keeps its recent time
}

TEST(AbUtilsFiles, TempFolderAndTempFiles)
{
    TempDir dir;
    const std::string name = AbMakeTempFile(dir.path());
    // rfind with position 0 can match only at the start, so this tests that the path begins with
    // the given folder and prefix.
    EXPECT_EQ(name.rfind(dir / "VMS", 0), 0u) << name;
    ASSERT_TRUE(S_ISREG(ModeOf(name)));
    // The file already exists, empty, when the name is returned. That reserves the name, and the
    // second call has to pick another one while the first file is there.
    EXPECT_EQ(AbFileSize(name), 0);
    EXPECT_NE(AbMakeTempFile(dir.path()), name);

    // A folder that does not exist: the temporary folder takes the file.
    {
        // Points the temporary folder at the test's own, so the fallback file can be recognised by
        // its path and does not land in the system's folder.
        testsupport::ScopedEnv tmp("TMPDIR", dir.path());
        EXPECT_EQ(AbTempFolder(), dir.path() + "/");
        const std::string fallback = AbMakeTempFile(dir / "missing");
        EXPECT_EQ(fallback.rfind(dir / "VMS", 0), 0u) << fallback;
    }
    // Without the variable the default is /tmp, again with the trailing separator, so a file name
    // can be appended directly.
    testsupport::ScopedEnv noTmp("TMPDIR", std::nullopt);
    EXPECT_EQ(AbTempFolder(), "/tmp/");
}
