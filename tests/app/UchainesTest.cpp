// The updater's path helpers.
#include <gtest/gtest.h>

#include <string>

#include "app/Uchaines.h"
#include "support/TestSupport.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(Uchaines, AvecBackslashFinal)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"/opt/app", "/opt/app/"},
        {"/opt/app/", "/opt/app/"},
        {"/opt/app///", "/opt/app/"},
        {"app", "app/"},
        // Only separators: nothing would be left, so the text comes back as it was.
        {"/", "/"},
        {"///", "///"},
        // A backslash is an ordinary character in a name here.
        {"C:\\App\\", "C:\\App\\/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AvecBackslashFinal(c.in), c.out) << "input \"" << c.in << "\"";
}

TEST(Uchaines, SansExtension)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"VELDO.exe", "VELDO"},
        {"a.b.exe", "a.b"},
        {"VELDO", "VELDO"},
        {"", ""},
        {"name.", "name"},
        {".hidden", ""},
        // The dot of a folder is not an extension of the name.
        {"dir.d/VELDO", "dir.d/VELDO"},
        {"dir.d/VELDO.exe", "dir.d/VELDO"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SansExtension(c.in), c.out) << "input \"" << c.in << "\"";
}

TEST(Uchaines, RenommeFichierMovesOnlyOntoAFreeName)
{
    TempDir dir;
    WriteFile(dir / "VELDO", "old");
    ASSERT_TRUE(RenommeFichier(dir / "VELDO", dir / "VELDO_old.exe"));
    EXPECT_FALSE(Exists(dir / "VELDO"));
    EXPECT_EQ(ReadFile(dir / "VELDO_old.exe"), "old");

    // Target taken: both stay as they are.
    WriteFile(dir / "VELDO", "new");
    EXPECT_FALSE(RenommeFichier(dir / "VELDO", dir / "VELDO_old.exe"));
    EXPECT_EQ(ReadFile(dir / "VELDO"), "new");
    EXPECT_EQ(ReadFile(dir / "VELDO_old.exe"), "old");

    EXPECT_FALSE(RenommeFichier(dir / "missing", dir / "other"));
    // A folder cannot move into itself.
    EXPECT_FALSE(RenommeFichier(dir.path() + "/", dir / "_old.exe"));
}

TEST(Uchaines, RenommeFichierRefusesPathsLongerThanItsBuffer)
{
    TempDir dir;
    // Paths of exactly 255 and 256 characters, in a folder of the right depth.
    const std::string base = dir.path() + "/";
    ASSERT_LT(base.size() + 20, 255u);
    const auto pathOfLength = [&](std::size_t length, char fill) {
        return base + std::string(length - base.size(), fill);
    };
    const std::string fits = pathOfLength(255, 'a');
    const std::string tooLong = pathOfLength(256, 'b');
    const std::string target = base + "target";
    WriteFile(fits, "255");
    WriteFile(tooLong, "256");

    EXPECT_TRUE(RenommeFichier(fits, target));
    EXPECT_EQ(ReadFile(target), "255");

    // Refused whole, never cut down to a shorter name (which would be another file).
    EXPECT_FALSE(RenommeFichier(tooLong, base + "x"));
    EXPECT_EQ(ReadFile(tooLong), "256");
    EXPECT_FALSE(Exists(base + "x"));
    EXPECT_FALSE(RenommeFichier(target, pathOfLength(256, 'c')));
    EXPECT_TRUE(Exists(target));
    // The 255-character prefix of the refused target was not taken instead.
    EXPECT_FALSE(Exists(pathOfLength(255, 'c')));

    // A zero character would end the buffer early: refused as well.
    EXPECT_FALSE(RenommeFichier(target, std::string(base + "y") + '\0' + "z"));
    EXPECT_FALSE(Exists(base + "y"));
}
