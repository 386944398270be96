// Checks shared by the tests of compressed files (gzip, bzip2): what an abort from the progress
// event must do in both views, and the failures of extracting every item.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbExcept.h"
#include "support/TestSupport.h"

namespace formatstest {

// Plain shows the compressed file as one item, which is extracted to OutFile; View is the tar
// view, not loaded yet. Both abort once the progress reaches 50 %: the item leaves no file, and
// the view does not load, its progress never going backwards.
inline void ExpectAnAbortStopsBothViews(TAbArchive& Plain, const std::string& OutFile,
                                        TAbArchive& View)
{
    Plain.OnProgress = [](std::uint8_t percent, bool& abort) { abort = percent >= 50; };
    EXPECT_THROW(Plain.ExtractItemAt(0, OutFile), EAbUserAbort);
    EXPECT_FALSE(testsupport::Exists(OutFile));
    EXPECT_EQ(Plain.Status, stInvalid);

    std::vector<std::uint8_t> seen;
    View.OnProgress = [&](std::uint8_t percent, bool& abort) {
        seen.push_back(percent);
        abort = percent >= 50;
    };
    EXPECT_THROW(View.Load(), EAbUserAbort);
    ASSERT_FALSE(seen.empty());
    EXPECT_GE(seen.back(), 50);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// Extracts every item of Archive into Dir with ExtractFiles and returns the codes of the items
// that failed, in order.
inline std::vector<std::int32_t> ExtractAllFailures(TAbArchive& Archive, const std::string& Dir)
{
    std::vector<std::int32_t> failures;
    Archive.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                       std::int32_t code) { failures.push_back(code); };
    Archive.SetBaseDirectory(Dir);
    Archive.ExtractFiles("*");
    Archive.OnProcessItemFailure = nullptr;
    return failures;
}

}  // namespace formatstest
