// The desktop operations: desktop folder, desktop entries, starting programs, dialogs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "AppFixture.h"
#include "platform/Prompts.h"
#include "platform/desktop/Dialogs.h"
#include "platform/desktop/Shell.h"
#include "platform/desktop/XWindows.h"
#include "support/TestSupport.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

int WaitExit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Desktop, ExecValueKeepsAnyPathOneArgument)
{
    struct Case {
        std::string path, exec;
    } cases[] = {
        {"/opt/veldo/VELDO", R"("/opt/veldo/VELDO")"},
        {"/opt/my app/VELDO", R"("/opt/my app/VELDO")"},
        // Inside quotes " ` $ \ take a backslash; then the value's own escaping doubles every
        // backslash; a "%" would start a field code.
        {"/a\"b", R"("/a\\"b")"},
        {"/a$HOME`x`", R"("/a\\$HOME\\`x\\`")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/VELDO", R"("/100%%/VELDO")"},
        {"/a\nb", R"("/a\nb")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopExecValue(c.path), c.exec) << c.path;
}

TEST(Desktop, DesktopFolderFollowsUserDirs)
{
    struct Case {
        const char* name;
        std::optional<std::string> userDirs;  // the content of user-dirs.dirs
        std::vector<std::string> folders;     // made under HOME
        std::string expected;                 // relative to HOME; "" for none
    } cases[] = {
        {"no file: ~/Desktop", std::nullopt, {"Desktop"}, "Desktop"},
        {"no file, no ~/Desktop", std::nullopt, {}, ""},
        {"$HOME form",
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n",
         {"Bureau", "Desktop"},
         "Bureau"},
        {"escaped characters",
         "XDG_DESKTOP_DIR=\"$HOME/Mon \\\"Bureau\\\"\"\n",
         {"Mon \"Bureau\""},
         "Mon \"Bureau\""},
        {"configured folder missing", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", {"Desktop"}, ""},
        {"relative value ignored",
         "XDG_DESKTOP_DIR=\"Bureau\"\n",
         {"Bureau", "Desktop"},
         "Desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        ScopedEnv h("HOME", home.path());
        ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
        if (c.userDirs) {
            std::filesystem::create_directories(home / ".config");
            WriteFile(home / ".config/user-dirs.dirs", *c.userDirs);
        }
        for (const std::string& folder : c.folders)
            std::filesystem::create_directories(home / folder);
        EXPECT_EQ(DesktopFolder(), c.expected.empty() ? "" : home / c.expected);
    }

    // An absolute value, in the file that XDG_CONFIG_HOME points at.
    TempDir home, config, elsewhere;
    ScopedEnv h("HOME", home.path());
    ScopedEnv x("XDG_CONFIG_HOME", config.path());
    WriteFile(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + elsewhere.path() + "/\"\n");
    EXPECT_EQ(DesktopFolder(), elsewhere.path());
}

TEST(Desktop, WriteDesktopEntryReplacesALinkWithoutFollowingIt)
{
    TempDir desktop, elsewhere;
    WriteFile(elsewhere / "target", "not to be touched");
    ASSERT_EQ(symlink((elsewhere / "target").c_str(), (desktop / "VELDO.desktop").c_str()), 0);

    ASSERT_TRUE(WriteDesktopEntry(desktop / "VELDO.desktop", "VELDO", "/opt/VELDO"));

    EXPECT_EQ(ReadFile(elsewhere / "target"), "not to be touched");
    struct stat st;
    ASSERT_EQ(lstat((desktop / "VELDO.desktop").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(ReadFile(desktop / "VELDO.desktop"),
              "[Desktop Entry]\nType=Application\nName=VELDO\nComment=\nExec=\"/opt/VELDO\"\n");
    // Nothing else left behind in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(desktop.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(WriteDesktopEntry(desktop / "missing/VELDO.desktop", "VELDO", "/opt/VELDO"));
}

// The started program gets execute bits, exactly one argument (spaces and all), a session of
// its own; no shell reads the argument.
TEST(Desktop, StartProgramPassesOneArgumentInANewSession)
{
    TempDir dir;
    const std::string script = dir / "new version";
    // Writes "argument count|first argument|session id" beside itself.
    WriteFile(script, "#!/bin/sh\n"
                      "out=\"$(dirname \"$0\")/out\"\n"
                      "printf '%s|%s|' \"$#\" \"$1\" > \"$out\"\n"
                      "s=$(cat /proc/$$/stat); s=${s##*) }\n"
                      "set -- $s\n"
                      "echo \"$4\" >> \"$out\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0644), 0);
    const std::string argument = dir.path() + "/with space; $(touch pwned)/";

    const pid_t pid = StartProgram(script, argument);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 0);

    struct stat st;
    ASSERT_EQ(stat(script.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u | (0111u & ~mask));
    EXPECT_EQ(ReadFile(dir / "out"), "1|" + argument + "|" + std::to_string(pid) + "\n");
    EXPECT_FALSE(Exists(dir / "pwned"));

    EXPECT_EQ(StartProgram(dir / "absent", "x"), -1);
}

TEST(Desktop, NoDisplayMeansNoWindow)
{
    ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_FALSE(FindWindowByTitle("VELDOold"));
    EXPECT_FALSE(CloseWindowByTitle("VELDOold"));
}

// The Qt boxes carry the French caption, text lines and buttons, and answer with the number of
// the button pressed.
TEST(Desktop, QtMessageDialogShowsTheFrenchBox)
{
    EnsureQtApplication();
    TQtDialogService qt;
    TDialogService* previous = SetDialogService(&qt);
    QString caption, text;
    QStringList buttons;
    // Should the box never be found, it is closed after a while so that the test fails
    // instead of waiting for ever.
    QObject watchdog;
    QTimer::singleShot(5000, &watchdog, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget))
                box->done(0);
        }
    });
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == "&Non")
                button->click();
    });
    const int answer =
        MessageDlg("Créer un raccourci sur le bureau\rsur deux lignes", TMsgDlgType::mtConfirmation,
                   {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo});
    SetDialogService(previous);
    EXPECT_EQ(answer, mrNo);
    EXPECT_EQ(caption.toStdString(), "Confirmation");
    EXPECT_EQ(text.toStdString(), "Créer un raccourci sur le bureau\nsur deux lignes");
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"&Non", "&Oui"}));
}

// The engine's prompts reach the program's dialogs with their own caption, and come back with
// the engine's answer numbers; a box closed without an answer is Cancel.
TEST(Desktop, EnginePromptsGoThroughTheDialogs)
{
    TRecordingDialogs dialogs;
    TDialogService* previous = SetDialogService(&dialogs);
    InstallPromptDialogs();
    EXPECT_EQ(AbMessageBox("Insert floppy", "Disk", mbYesNo), idYes);
    dialogs.Answer = mrNo;
    EXPECT_EQ(AbMessageBox("Insert floppy", "Disk", mbYesNo), idNo);
    EXPECT_EQ(AbMessageBox("Insert the last disk", "Disk", mbOKCancel), idOK);
    SetMessageBoxHook({});
    SetDialogService(previous);
    ASSERT_EQ(dialogs.Boxes.size(), 3u);
    EXPECT_EQ(dialogs.Boxes[0].Caption, "Disk");
    EXPECT_EQ(dialogs.Boxes[0].Text, "Insert floppy");
    EXPECT_EQ(dialogs.Boxes[0].ButtonTexts, (std::vector<std::string>{"&Oui", "&Non"}));
    EXPECT_EQ(dialogs.Boxes[2].ButtonTexts, (std::vector<std::string>{"OK", "Annuler"}));
}
