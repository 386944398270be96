// What the updater's tests share: one Qt application for the whole program, and a dialog
// service and a host shell that record what the update asks of them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/desktop/Dialogs.h"
#include "platform/desktop/Forms.h"
#include "platform/desktop/Shell.h"

// Records every box; answers the Yes/No question with `Answer`, any other box with its first
// button. `OnBox` runs when a box is shown, before the answer.
class TRecordingDialogs : public TDialogService {
public:
    int Execute(const TDialogRequest& request) override;

    std::vector<TDialogRequest> Boxes;
    int Answer = mrYes;
    std::function<void(const TDialogRequest&)> OnBox;
};

// The real host operations, except that the program seems to lie in `Folder`, windows are only
// recorded as closed, and programs are only recorded as started.
class TRecordingShell : public THostShell {
public:
    std::string ExeName() override { return Folder + "/DAVuzuvo7"; }
    void CloseWindowByTitle(const std::string& title) override;
    std::string DesktopFolder() override { return Desktop; }
    pid_t ShellExecute(const std::string& program, const std::string& parameters) override
    {
        Started.push_back({program, parameters});
        return 0;
    }

    std::string Folder;
    std::string Desktop;
    std::vector<std::string> Closed;
    std::vector<std::pair<std::string, std::string>> Started;
    std::function<void()> OnClose;
};

// A fresh application object, window and fakes for each test.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Clicks the button as a user would: an exception that leaves the handler goes to the
    // default exception box.
    void Click();
    // A new application object, as at a new start of the program (not terminated).
    void ResetApplication();
    // The seven status lines, top to bottom.
    std::vector<std::string> Lines() const;

    std::unique_ptr<TApplication> App;
    std::unique_ptr<TForm1> Form;
    TRecordingDialogs Dialogs;
    TRecordingShell Shell;
};

// Shared argc/argv for the one QApplication of the test program.
void EnsureQtApplication();
