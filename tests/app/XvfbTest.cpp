// The update on a real X server: a private Xvfb, the stand-in VELDO showing "VELDOold", a real
// desktop entry in a scratch home, and the new version really started.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <QPixmap>
#include <QPushButton>

#include "AppFixture.h"
#include "platform/desktop/Shell.h"
#include "platform/desktop/XWindows.h"
#include "support/TestSupport.h"

// Last: Xlib's macros clash with Qt's headers.
#include <X11/Xlib.h>

extern char** environ;

using testsupport::Exists;
using testsupport::HaveTool;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

bool Exited(pid_t pid, int* status = nullptr)
{
    int ignored = 0;
    return waitpid(pid, status ? status : &ignored, WNOHANG) == pid;
}

// How a program ended, as a shell shows it: its exit code, or 128 + the signal.
int ShellStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Stop(pid_t pid)
{
    if (pid > 0 && kill(pid, SIGTERM) == 0)
        waitpid(pid, nullptr, 0);
}

}  // namespace

// A private X server on a display number that Xvfb picks itself (-displayfd), for the life of
// the fixture. The programs started meanwhile draw on it through xcb.
class OnXvfb : public UpdaterTest {
protected:
    void SetUp() override
    {
        if (!HaveTool("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed";
        // The test's own windows stay off-screen; the children draw on the X server.
        UpdaterTest::SetUp();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string fd = std::to_string(fds[1]);
        std::string xvfb = "/usr/bin/Xvfb";
        if (!Exists(xvfb))
            xvfb = testsupport::RunOutput("command -v Xvfb | tr -d '\\n'");
        std::string screen = "640x480x24";
        // -noreset: by default the server resets when its last client leaves, and refuses
        // connections meanwhile; each window lookup is such a client.
        char arg0[] = "Xvfb", a1[] = "-displayfd", a3[] = "-nolisten", a4[] = "tcp",
             a5[] = "-screen", a6[] = "0", a8[] = "-noreset";
        char* argv[] = {arg0, a1, fd.data(), a3, a4, a5, a6, screen.data(), a8, nullptr};
        const int rc = posix_spawn(&FXvfb, xvfb.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        ASSERT_EQ(rc, 0);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        FDisplay.emplace("DISPLAY", ":" + number);
        FPlatform.emplace("QT_QPA_PLATFORM", "xcb");
        // The number can come before the server takes connections.
        ASSERT_TRUE(WaitUntil(
            [] {
                Display* display = XOpenDisplay(nullptr);
                if (display)
                    XCloseDisplay(display);
                return display != nullptr;
            },
            10000))
            << "no connection to Xvfb";
    }

    void TearDown() override
    {
        Stop(FOldVeldo);
        Stop(FNewVeldo);
        FPlatform.reset();
        FDisplay.reset();
        Stop(FXvfb);
        if (Form)
            UpdaterTest::TearDown();
    }

    // Starts the stand-in VELDO 7.0 and waits for its window.
    void StartOldVeldo()
    {
        FOldVeldo = Spawn({REZ_VELDO_OLD});
        ASSERT_GT(FOldVeldo, 0);
        ASSERT_TRUE(WaitUntil([] { return FindWindowByTitle("VELDOold"); }, 10000))
            << "the window VELDOold did not appear";
    }

    pid_t FXvfb = -1;
    pid_t FOldVeldo = -1;
    pid_t FNewVeldo = -1;
    std::optional<ScopedEnv> FDisplay, FPlatform;
};

TEST_F(OnXvfb, CloseWindowByTitleClosesTheRunningVeldo)
{
    StartOldVeldo();
    EXPECT_FALSE(FindWindowByTitle("VELDO"));  // the title must match whole
    EXPECT_FALSE(CloseWindowByTitle("VELDOol"));
    EXPECT_FALSE(Exited(FOldVeldo));

    EXPECT_TRUE(CloseWindowByTitle("VELDOold"));
    // The call returns once the window has gone.
    EXPECT_FALSE(FindWindowByTitle("VELDOold"));
    int status = -1;
    EXPECT_TRUE(WaitUntil([&] { return Exited(FOldVeldo, &status); }, 5000));
    FOldVeldo = -1;
    // Closed on request, the old version ends normally.
    EXPECT_EQ(ShellStatus(status), 0);
}

// Everything real but the program's own location: the window closed by the update, the desktop
// entry in the home's configured desktop, the new version started with the folder as its one
// argument.
class RealShell : public THostShell {
public:
    std::string ExeName() override { return Folder + "/DAVuzuvo7"; }
    // The test waits for the started program itself, so the update does not watch it.
    pid_t ShellExecute(const std::string& program, const std::string& parameters) override
    {
        Started = StartProgram(program, parameters);
        return 0;
    }
    std::string Folder;
    pid_t Started = -1;
};

TEST_F(OnXvfb, UpdateClosesVeldoWritesTheShortcutAndStartsTheNewVersion)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    TempDir app, home, stage;
    RealShell shell;
    shell.Folder = app.path();
    SetHostShell(&shell);
    ScopedEnv homeEnv("HOME", home.path());
    ScopedEnv configEnv("XDG_CONFIG_HOME", home / ".config");
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / "Bureau");
    WriteFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    ScopedEnv report("VELDO_DEMO_REPORT", app / "started.txt");
    ScopedEnv quit("VELDO_DEMO_QUIT_AFTER_MS", "200");

    // The new version is archived without execute bits: the start must add them.
    std::filesystem::copy_file(REZ_VELDO_NEW, stage / "VELDO");
    ASSERT_EQ(chmod((stage / "VELDO").c_str(), 0644), 0);
    ASSERT_EQ(testsupport::Run("cd " + Quote(stage.path()) + " && zip -q " +
                               Quote(app / "MAJveldo7.zip") + " VELDO"),
              0);
    std::filesystem::copy_file(REZ_VELDO_OLD, app / "VELDO");
    WriteFile(app / "majauto.ini", "[1]\n1=VELDO\n[2]\n2=MAJveldo7.zip\n");
    StartOldVeldo();

    Click();

    ASSERT_EQ(Dialogs.Boxes.size(), 2u) << (Dialogs.Boxes.empty() ? "" : Dialogs.Boxes[0].Text);
    EXPECT_FALSE(FindWindowByTitle("VELDOold"));
    int status = -1;
    EXPECT_TRUE(WaitUntil([&] { return Exited(FOldVeldo, &status); }, 5000));
    FOldVeldo = -1;
    // Closed on request, the old version ends normally.
    EXPECT_EQ(ShellStatus(status), 0);

    // The new version reports what it received.
    ASSERT_GT(shell.Started, 0);
    FNewVeldo = shell.Started;
    EXPECT_EQ(getsid(FNewVeldo), FNewVeldo);
    // It quits by itself shortly after writing its report.
    ASSERT_TRUE(WaitUntil([&] { return Exited(FNewVeldo); }, 10000));
    FNewVeldo = -1;
    ASSERT_TRUE(Exists(app / "started.txt"));
    EXPECT_EQ(ReadFile(app / "started.txt"), "version=7.1\nargument=" + app.path() + "/\n");

    struct stat st;
    ASSERT_EQ(stat((app / "VELDO").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0100, 0100u);
    EXPECT_FALSE(Exists(app / "MAJveldo7.zip"));
    EXPECT_FALSE(Exists(app / "VELDO_old.exe"));

    const std::string entry = home / "Bureau/VELDO.desktop";
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(ReadFile(entry), "[Desktop Entry]\nType=Application\nName=VELDO\nComment=\nExec=\"" +
                                   app.path() + "/VELDO\"\n");
    EXPECT_EQ(Lines().back(), "Le raccourci VELDO a été créé sur le bureau");

    const std::string artefacts = std::string(REZ_BINARY_DIR) + "/artefacts";
    std::filesystem::create_directories(artefacts);
    EXPECT_TRUE(Form->grab().save(QString::fromStdString(artefacts + "/updater-xvfb-success.png")));
}

// Titles read the way X clients set them: _NET_WM_NAME in UTF-8 first, else WM_NAME (here in
// Latin-1). A window that does not take the delete protocol is asked through the window manager;
// with none running it stays, and the call gives up after its time.
TEST_F(OnXvfb, TitlesAndWindowsWithoutTheDeleteProtocol)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto makeWindow = [&] {
        const Window w =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 50, 0, 0, 0);
        XMapWindow(display, w);
        return w;
    };
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const auto setNetName = [&](Window w, const std::string& title) {
        XChangeProperty(display, w, netName, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
    };

    const Window latin1 = makeWindow();
    XStoreName(display, latin1, "Mise \xe0 jour");  // Latin-1, as XStoreName sends it
    const Window both = makeWindow();
    XStoreName(display, both, "VELDOold");
    setNetName(both, "VELDO nouveau");
    const Window plain = makeWindow();
    setNetName(plain, "Sans protocole");
    XSync(display, False);

    EXPECT_TRUE(FindWindowByTitle("Mise à jour"));
    EXPECT_TRUE(FindWindowByTitle("VELDO nouveau"));
    EXPECT_FALSE(FindWindowByTitle("VELDOold"));  // hidden behind its _NET_WM_NAME

    EXPECT_TRUE(CloseWindowByTitle("Sans protocole", 200));
    XWindowAttributes attributes;
    EXPECT_NE(XGetWindowAttributes(display, plain, &attributes), 0);
    EXPECT_TRUE(FindWindowByTitle("Sans protocole"));

    XDestroyWindow(display, latin1);
    XDestroyWindow(display, both);
    XDestroyWindow(display, plain);
    XCloseDisplay(display);
}

namespace {

// A client whose "VELDOold" window is not mapped (a program hidden in the tray, say). It takes
// the delete protocol and, asked to close, destroys its window, as a program that quits does.
// Its own connection is served on its own thread: the close request is waited for by the test's
// thread.
class HiddenVeldo {
public:
    HiddenVeldo() : FDisplay(XOpenDisplay(nullptr))
    {
        if (!FDisplay)
            return;
        FWindow =
            XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 100, 50, 0, 0, 0);
        XStoreName(FDisplay, FWindow, "VELDOold");
        FDelete = XInternAtom(FDisplay, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(FDisplay, FWindow, &FDelete, 1);
        XSync(FDisplay, False);
        FThread = std::thread([this] { Serve(); });
    }
    ~HiddenVeldo()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        if (FDisplay) {
            if (!FAsked)
                XDestroyWindow(FDisplay, FWindow);
            XCloseDisplay(FDisplay);
        }
    }
    HiddenVeldo(const HiddenVeldo&) = delete;
    HiddenVeldo& operator=(const HiddenVeldo&) = delete;

    bool Made() const { return FDisplay != nullptr; }
    bool Asked() const { return FAsked; }

private:
    void Serve()
    {
        while (!FStop && !FAsked) {
            while (!FAsked && XPending(FDisplay) > 0) {
                XEvent event;
                XNextEvent(FDisplay, &event);
                if (event.type == ClientMessage &&
                    static_cast<Atom>(event.xclient.data.l[0]) == FDelete) {
                    XDestroyWindow(FDisplay, FWindow);
                    XSync(FDisplay, False);
                    FAsked = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    Display* FDisplay;
    Window FWindow = 0;
    Atom FDelete = 0;
    std::thread FThread;
    std::atomic<bool> FStop{false}, FAsked{false};
};

bool ManagerRuns()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool listed =
        XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        type != None;
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return listed;
}

}  // namespace

// Step 4 of the update on a window that is not mapped, with no window manager and then under
// openbox: a manager lists only the windows it manages, so the search must look past its list.
// A mapped window of another program (the new version) is in that list meanwhile.
TEST_F(OnXvfb, StepFourClosesAnUnmappedWindowWithAndWithoutAWindowManager)
{
    TempDir app;
    RealShell shell;
    shell.Folder = app.path();
    SetHostShell(&shell);
    const std::string openbox = testsupport::RunOutput("command -v openbox | tr -d '\\n'");

    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        pid_t manager = -1;
        if (managed) {
            if (openbox.empty()) {
                ADD_FAILURE() << "openbox is not installed (scripts/install-deps)";
                return;
            }
            manager = Spawn({openbox, "--sm-disable"});
            ASSERT_GT(manager, 0);
            ASSERT_TRUE(WaitUntil(ManagerRuns, 10000)) << "openbox did not start";
        }
        FNewVeldo = Spawn({REZ_VELDO_NEW, app.path() + "/"});
        ASSERT_GT(FNewVeldo, 0);
        ASSERT_TRUE(WaitUntil([] { return FindWindowByTitle("VELDO 7.1"); }, 10000));
        HiddenVeldo hidden;
        ASSERT_TRUE(hidden.Made());
        EXPECT_EQ(ManagerRuns(), managed);

        Dialogs.Boxes.clear();
        ResetApplication();
        // Without an order file the update stops at the move that follows step 4.
        Click();

        EXPECT_TRUE(hidden.Asked());
        EXPECT_FALSE(FindWindowByTitle("VELDOold"));
        ASSERT_EQ(Dialogs.Boxes.size(), 1u);
        EXPECT_EQ(Dialogs.Boxes[0].Text, app.path() + "/ n'a pas pu être renommé\rAbandon");
        EXPECT_TRUE(FindWindowByTitle("VELDO 7.1"));
        Stop(FNewVeldo);
        FNewVeldo = -1;
        Stop(manager);
    }
}
