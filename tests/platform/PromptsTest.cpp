// The message-box hook: the answer without a handler, and a handler that sees the question.
#include <gtest/gtest.h>

#include "platform/Prompts.h"

TEST(Prompts, DefaultAnswersAndHook)
{
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(AbMessageBox("Insert floppy", "Disk", mbOKCancel), idCancel);
    EXPECT_EQ(AbMessageBox("Insert floppy", "Disk", mbRetryCancel), idCancel);
    EXPECT_EQ(AbMessageBox("Continue?", "Disk", mbYesNo), idNo);
    EXPECT_EQ(AbMessageBox("Done", "Disk", mbOK), idOK);

    std::string seen;
    TMsgButtons seenButtons = mbOK;
    SetMessageBoxHook([&](const std::string& text, const std::string& caption, TMsgButtons b) {
        seen = caption + ": " + text;
        seenButtons = b;
        return idRetry;
    });
    EXPECT_EQ(AbMessageBox("Insert disk 2", "Spanned", mbRetryCancel), idRetry);
    EXPECT_EQ(seen, "Spanned: Insert disk 2");
    EXPECT_EQ(seenButtons, mbRetryCancel);

    // Putting the default back returns the handler that was installed.
    const TMessageBoxHook previous = SetMessageBoxHook(nullptr);
    ASSERT_TRUE(previous);
    EXPECT_EQ(AbMessageBox("Insert disk 2", "Spanned", mbOKCancel), idCancel);
}
