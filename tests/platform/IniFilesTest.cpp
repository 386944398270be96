// INI values: names without regard to case, first match, trimming and quotes, comments, BOM, and
// the default for whatever is missing.
#include <gtest/gtest.h>

#include "platform/IniFiles.h"
#include "support/TestSupport.h"

using testsupport::TempDir;
using testsupport::WriteFile;

TEST(IniFiles, ValuesAndDefaults)
{
    TempDir dir;
    const std::string ini = dir / "majauto.ini";
    WriteFile(ini, "\xEF\xBB\xBF[1]\r\n"
                   "1 = VELDO.exe \r\n"
                   "; 2=commented\r\n"
                   "# 3=commented too\r\n"
                   "quoted=\"  spaced name.zip  \"\r\n"
                   "single='x'\r\n"
                   "mixed=\"x'\r\n"
                   "empty=\r\n"
                   "eq=a=b\r\n"
                   "1=second value ignored\r\n"
                   "[ Two ]\n"
                   "Key=v2\n"
                   "[1]\n"
                   "late=not seen\n"
                   "[2]\n"
                   "2=MAJveldo.zip");

    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"1", "1", "VELDO.exe"},  // BOM skipped, blanks trimmed, CR dropped
        {"1", "2", "DEF"},        // comment lines are not keys
        {"1", "3", "DEF"},          {"1", "quoted", "  spaced name.zip  "},
        {"1", "single", "x"},       {"1", "mixed", "\"x'"},  // quotes that do not pair stay
        {"1", "empty", ""},         {"1", "eq", "a=b"},
        {"two", "KEY", "v2"},        // names compare without regard to case
        {"1", "late", "DEF"},        // only the first section of a name counts
        {"2", "2", "MAJveldo.zip"},  // last line without an end of line
        {"3", "1", "DEF"},          {"1", "missing", "DEF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "DEF", ini), c.value)
            << "[" << c.section << "] " << c.key;

    EXPECT_EQ(GetPrivateProfileString("1", "1", "DEF", dir / "none.ini"), "DEF");
    EXPECT_EQ(GetPrivateProfileString("1", "1", "DEF", dir.path()), "DEF");  // a folder
}
