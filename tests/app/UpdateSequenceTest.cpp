// The update run by the button, driven without a screen: every exit, the texts of its boxes and
// status lines, and what it leaves in the application folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "AppFixture.h"
#include "platform/desktop/Shell.h"
#include "support/TestSupport.h"

using testsupport::Exists;
using testsupport::HaveTool;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::Run;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const std::string kOrder = "[1]\n1=VELDO\n[2]\n2=MAJveldo7.zip\n";

// Files of a folder with their contents; folders are listed with "/" after the name.
std::map<std::string, std::string> Listing(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory())
            files[name + "/"] = "";
        else
            files[name] = ReadFile(entry.path().string());
    }
    return files;
}

// A ZIP made by zip(1) from name/content pairs, stored in the order given.
void MakeZip(const std::string& zipPath,
             const std::vector<std::pair<std::string, std::string>>& items, bool compress = false)
{
    TempDir stage;
    std::string names;
    for (const auto& [name, content] : items) {
        std::filesystem::create_directories(std::filesystem::path(stage / name).parent_path());
        WriteFile(stage / name, content);
        names += " " + Quote(name);
    }
    ASSERT_EQ(Run("cd " + Quote(stage.path()) + " && zip -q -X " + (compress ? "" : "-0 ") +
                  Quote(zipPath) + names),
              0);
}

}  // namespace

class UpdateSequence : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        Shell.Folder = Dir.path();
        Folder = Dir.path() + "/";
    }

    TempDir Dir;
    std::string Folder;
};

// The exits before extraction: what the box says, whether the program ends, and the files left.
TEST_F(UpdateSequence, EarlyExits)
{
    struct Case {
        const char* name;
        std::optional<std::string> order;           // majauto.ini, when there is one
        std::map<std::string, std::string> before;  // other files in the folder
        TMsgDlgType type;
        std::string text;  // "<F>" stands for the folder
        bool terminated;
        bool windowOpen;
        std::map<std::string, std::string> after;
        std::vector<std::string> lines;
    };
    const std::string renamed = "<F>VELDO a été renommé en <F>VELDO_old.exe";
    const Case cases[] = {
        {"no order file: the folder itself cannot move into itself",
         std::nullopt,
         {{"MAJveldo7.zip", "zip"}},
         TMsgDlgType::mtWarning,
         "<F> n'a pas pu être renommé\rAbandon",
         true,
         true,
         {{"MAJveldo7.zip", "zip"}},
         {"Fermeture de VELDO", "", "", "", "", "", ""}},
        {"executable missing: an older moved copy is deleted all the same",
         kOrder,
         {{"VELDO_old.exe", "older"}, {"MAJveldo7.zip", "zip"}},
         TMsgDlgType::mtWarning,
         "<F>VELDO n'a pas pu être renommé\rAbandon",
         true,
         true,
         {{"MAJveldo7.zip", "zip"}},
         {"Fermeture de VELDO", "", "", "", "", "", ""}},
        {"an executable name that leaves the folder is not followed",
         "[1]\n1=../VELDO\n[2]\n2=MAJveldo7.zip\n",
         {{"MAJveldo7.zip", "zip"}},
         TMsgDlgType::mtWarning,
         "<F>../VELDO n'a pas pu être renommé\rAbandon",
         true,
         true,
         {{"MAJveldo7.zip", "zip"}},
         {"Fermeture de VELDO", "", "", "", "", "", ""}},
        // Every exit after the executable moved and before anything was installed puts it back.
        {"the configuration folder cannot be made: the window stays, VELDO is back",
         kOrder,
         {{"VELDO", "v1"}, {"VELDOconfig", "a file in the way"}, {"MAJveldo7.zip", "zip"}},
         TMsgDlgType::mtWarning,
         "impossible de créer le dossier VELDOconfig",
         false,
         true,
         {{"VELDO", "v1"}, {"VELDOconfig", "a file in the way"}, {"MAJveldo7.zip", "zip"}},
         {"Fermeture de VELDO", renamed, "", "", "", "", ""}},
        {"no archive: the executable is back at its name",
         "[1]\n1=VELDO\n[2]\n2=absent.zip\n",
         {{"VELDO", "v1"}, {"VELDOconfig/", ""}},
         TMsgDlgType::mtInformation,
         "Impossible de trouver le fichier ZIP de la nouvelle version",
         true,
         false,
         {{"VELDO", "v1"}, {"VELDOconfig/", ""}},
         {"Fermeture de VELDO", renamed, "", "", "", "", ""}},
        {"an archive name that leaves the folder is not followed",
         "[1]\n1=VELDO\n[2]\n2=../MAJveldo7.zip\n",
         {{"VELDO", "v1"}},
         TMsgDlgType::mtInformation,
         "Impossible de trouver le fichier ZIP de la nouvelle version",
         true,
         false,
         {{"VELDO", "v1"}, {"VELDOconfig/", ""}},
         {"Fermeture de VELDO", renamed, "", "", "", "", ""}},
    };
    const auto expand = [&](std::string text) {
        for (std::size_t at; (at = text.find("<F>")) != std::string::npos;)
            text.replace(at, 3, Folder);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Shell.Folder = dir.path();
        Folder = dir.path() + "/";
        // Something beside the folder, which names with ".." would reach.
        WriteFile(dir.path() + "/../MAJveldo7.zip", "outside");
        if (c.order)
            WriteFile(dir / "majauto.ini", *c.order);
        for (const auto& [name, content] : c.before) {
            if (name.back() == '/')
                std::filesystem::create_directory(dir / name);
            else
                WriteFile(dir / name, content);
        }
        Dialogs.Boxes.clear();
        Shell.Closed.clear();
        ResetApplication();
        Form->show();
        Form->FormShow(Form.get());

        Click();

        ASSERT_EQ(Dialogs.Boxes.size(), 1u);
        const TDialogRequest& box = Dialogs.Boxes[0];
        EXPECT_EQ(box.Type, c.type);
        EXPECT_EQ(box.Caption, c.type == TMsgDlgType::mtWarning ? "Avertissement" : "Information");
        EXPECT_EQ(box.Text, expand(c.text));
        EXPECT_EQ(box.ButtonTexts, std::vector<std::string>{"OK"});
        EXPECT_EQ(App->Terminated(), c.terminated);
        EXPECT_EQ(Form->isVisible(), c.windowOpen);
        EXPECT_EQ(Shell.Closed, std::vector<std::string>{"VELDOold"});
        EXPECT_TRUE(Shell.Started.empty());
        std::vector<std::string> lines;
        for (const std::string& line : c.lines)
            lines.push_back(expand(line));
        EXPECT_EQ(Lines(), lines);
        EXPECT_EQ(Listing(dir.path()), c.after);
        EXPECT_EQ(ReadFile(dir.path() + "/../MAJveldo7.zip"), "outside");
        std::filesystem::remove(dir.path() + "/../MAJveldo7.zip");
    }
}

// After the exit that keeps the window, a second click runs the update again from the start;
// the order file is gone, so both names are empty.
TEST_F(UpdateSequence, ASecondClickAfterTheConfigurationFailureStartsAgain)
{
    WriteFile(Dir / "majauto.ini", kOrder);
    WriteFile(Dir / "VELDO", "v1");
    WriteFile(Dir / "VELDOconfig", "a file in the way");
    Click();
    ASSERT_EQ(Dialogs.Boxes.size(), 1u);
    EXPECT_FALSE(App->Terminated());

    Click();
    ASSERT_EQ(Dialogs.Boxes.size(), 2u);
    EXPECT_EQ(Dialogs.Boxes[1].Text, Folder + " n'a pas pu être renommé\rAbandon");
    EXPECT_TRUE(App->Terminated());
    EXPECT_EQ(ReadFile(Dir / "VELDO"), "v1");
    EXPECT_FALSE(Exists(Dir / "VELDO_old.exe"));
}

// An archive that cannot be loaded ends the handler: the executable is back at its name, the
// default exception box shows the engine's message, the window stays, nothing after the loading
// runs.
TEST_F(UpdateSequence, AnArchiveThatCannotBeLoadedShowsTheExceptionAndKeepsTheWindow)
{
    WriteFile(Dir / "majauto.ini", kOrder);
    WriteFile(Dir / "VELDO", "v1");
    WriteFile(Dir / "MAJveldo7.zip", "this is no archive at all");

    Click();

    ASSERT_EQ(Dialogs.Boxes.size(), 1u);
    EXPECT_EQ(Dialogs.Boxes[0].Type, TMsgDlgType::mtError);
    EXPECT_EQ(Dialogs.Boxes[0].Caption, App->Title());
    EXPECT_EQ(Dialogs.Boxes[0].Text, "Unhandled Archive Type");
    EXPECT_EQ(Dialogs.Boxes[0].ButtonTexts, std::vector<std::string>{"OK"});
    EXPECT_FALSE(App->Terminated());
    EXPECT_TRUE(Form->isVisible());
    EXPECT_TRUE(Shell.Started.empty());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Fermeture de VELDO",
                                                 Folder + "VELDO a été renommé en " + Folder +
                                                     "VELDO_old.exe",
                                                 "", "", "", "", ""}));
    EXPECT_EQ(Listing(Dir.path()),
              (std::map<std::string, std::string>{{"VELDO", "v1"},
                                                  {"VELDOconfig/", ""},
                                                  {"MAJveldo7.zip", "this is no archive at all"}}));
}

// The whole road: extraction (the last of two items with the same name wins, stored folders
// are dropped), clean-up, the shortcut, the final box and the start of the new version.
TEST_F(UpdateSequence, SuccessInstallsTheNewVersionAndStartsIt)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    TempDir desktop;
    Shell.Desktop = desktop.path();
    WriteFile(Dir / "majauto.ini", kOrder);
    WriteFile(Dir / "VELDO", "v1");
    WriteFile(Dir / "MAJveldo2.zip", "leftover");
    WriteFile(Dir / "MAJveldo.exe", "leftover");
    WriteFile(Dir / "notes.txt", "kept");
    MakeZip(Dir / "MAJveldo7.zip",
            {{"VELDO", "v2"}, {"sub/a.txt", "from sub"}, {"a.txt", "from top"}});

    Click();

    ASSERT_EQ(Dialogs.Boxes.size(), 2u);
    EXPECT_EQ(Dialogs.Boxes[0].Type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(Dialogs.Boxes[0].Caption, "Confirmation");
    EXPECT_EQ(Dialogs.Boxes[0].Text, "Créer un raccourci sur le bureau");
    EXPECT_EQ(Dialogs.Boxes[0].ButtonTexts, (std::vector<std::string>{"&Oui", "&Non"}));
    EXPECT_EQ(Dialogs.Boxes[0].ButtonResults, (std::vector<int>{6, 7}));
    EXPECT_EQ(Dialogs.Boxes[1].Caption, "Information");
    EXPECT_EQ(Dialogs.Boxes[1].Text,
              "Mise à jour Terminée\rLa nouvelle version va être lancée\r" + Folder + "VELDO");
    EXPECT_EQ(Dialogs.Boxes[1].ButtonTexts, std::vector<std::string>{"OK"});

    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Fermeture de VELDO",
                           Folder + "VELDO a été renommé en " + Folder + "VELDO_old.exe",
                           "",
                           "Extraction terminée",
                           Folder + "MAJveldo7.zip a été effacé",
                           Folder + "VELDO_old.exe a été effacé",
                           "Le raccourci VELDO a été créé sur le bureau",
                       }));
    EXPECT_EQ(
        Listing(Dir.path()),
        (std::map<std::string, std::string>{
            {"VELDO", "v2"}, {"a.txt", "from top"}, {"notes.txt", "kept"}, {"VELDOconfig/", ""}}));
    EXPECT_EQ(Shell.Started,
              (std::vector<std::pair<std::string, std::string>>{{Folder + "VELDO", Folder}}));
    EXPECT_TRUE(App->Terminated());

    const std::string entry = ReadFile(desktop / "VELDO.desktop");
    EXPECT_EQ(entry, "[Desktop Entry]\nType=Application\nName=VELDO\nComment=\nExec=\"" + Folder +
                         "VELDO\"\n");
    struct stat st;
    ASSERT_EQ(stat((desktop / "VELDO.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // Kept for a person to look at: the window as the update leaves it.
    const std::string artefacts = std::string(REZ_BINARY_DIR) + "/artefacts";
    std::filesystem::create_directories(artefacts);
    EXPECT_TRUE(Form->grab().save(QString::fromStdString(artefacts + "/updater-success.png")));
}

// An application update holding a library and its link (zip -y): the link lands as a link to
// the new library beside it.
TEST_F(UpdateSequence, ALibraryLinkOfTheUpdateIsALink)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    WriteFile(Dir / "majauto.ini", kOrder);
    WriteFile(Dir / "VELDO", "v1");
    TempDir stage;
    WriteFile(stage / "VELDO", "v2");
    WriteFile(stage / "libfoo.so.1", "library 1");
    ASSERT_EQ(testsupport::Run("cd " + Quote(stage.path()) +
                               " && ln -s libfoo.so.1 libfoo.so && zip -q -X -y " +
                               Quote(Dir / "MAJveldo7.zip") + " VELDO libfoo.so.1 libfoo.so"),
              0);

    Click();

    std::error_code ec;
    EXPECT_TRUE(
        std::filesystem::is_symlink(std::filesystem::symlink_status(Dir / "libfoo.so", ec)));
    EXPECT_EQ(std::filesystem::read_symlink(Dir / "libfoo.so", ec).string(), "libfoo.so.1");
    EXPECT_EQ(ReadFile(Dir / "libfoo.so"), "library 1");
    EXPECT_EQ(ReadFile(Dir / "VELDO"), "v2");
    EXPECT_EQ(Shell.Started,
              (std::vector<std::pair<std::string, std::string>>{{Folder + "VELDO", Folder}}));
}

// An archive that fails its test ends the update before anything is written: the old version is
// back at its name by the time the box says so (nobody may ever answer it), the archive stays,
// the window says no more than before, and the program ends without starting anything.
TEST_F(UpdateSequence, ADamagedArchivePutsTheOldVersionBackAndSaysWhy)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    WriteFile(Dir / "majauto.ini", kOrder);
    WriteFile(Dir / "VELDO", "v1");
    MakeZip(Dir / "MAJveldo7.zip", {{"a.txt", "notes"}, {"VELDO", "version two"}});
    std::string zip = ReadFile(Dir / "MAJveldo7.zip");
    const std::size_t data = zip.find("version two");
    ASSERT_NE(data, std::string::npos);
    zip[data] = 'V';
    WriteFile(Dir / "MAJveldo7.zip", zip);
    std::map<std::string, std::string> atTheBox;
    Dialogs.OnBox = [&](const TDialogRequest&) { atTheBox = Listing(Dir.path()); };

    Click();

    ASSERT_EQ(Dialogs.Boxes.size(), 1u);
    EXPECT_EQ(Dialogs.Boxes[0].Type, TMsgDlgType::mtWarning);
    EXPECT_EQ(Dialogs.Boxes[0].Caption, "Avertissement");
    EXPECT_EQ(Dialogs.Boxes[0].Text, "La mise à jour a échoué\rVELDO : Failed CRC Check\rAbandon");
    EXPECT_EQ(Dialogs.Boxes[0].ButtonTexts, std::vector<std::string>{"OK"});
    const std::map<std::string, std::string> expected{
        {"VELDO", "v1"}, {"VELDOconfig/", ""}, {"MAJveldo7.zip", zip}};
    EXPECT_EQ(atTheBox, expected);
    EXPECT_EQ(Listing(Dir.path()), expected);
    EXPECT_TRUE(App->Terminated());
    EXPECT_TRUE(Shell.Started.empty());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Fermeture de VELDO",
                                                 Folder + "VELDO a été renommé en " + Folder +
                                                     "VELDO_old.exe",
                                                 "", "", "", "", ""}));
}

// The shortcut question and what becomes of the line: declined, no desktop, an entry that
// cannot be written (the line never claims a shortcut that is not there).
TEST_F(UpdateSequence, ShortcutOutcomes)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    struct Case {
        const char* name;
        int answer;
        bool haveDesktop;
        bool blocked;  // a folder stands at the entry's name
        std::string line;
        bool written;
    } cases[] = {
        {"declined", mrNo, true, false, "pas de raccourci", false},
        {"no desktop folder", mrYes, false, false, "", false},
        {"entry cannot be written", mrYes, true, true, "", false},
        {"existing entry replaced", mrYes, true, false,
         "Le raccourci VELDO a été créé sur le bureau", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, desktop;
        Shell.Folder = dir.path();
        Shell.Desktop = c.haveDesktop ? desktop.path() : "";
        Shell.Started.clear();
        Dialogs.Boxes.clear();
        Dialogs.Answer = c.answer;
        if (c.blocked)
            std::filesystem::create_directories(desktop / "VELDO.desktop/inside");
        else if (c.written)
            WriteFile(desktop / "VELDO.desktop", "old entry");
        WriteFile(dir / "majauto.ini", kOrder);
        WriteFile(dir / "VELDO", "v1");
        MakeZip(dir / "MAJveldo7.zip", {{"VELDO", "v2"}});
        ResetApplication();
        Form->FormShow(Form.get());

        Click();

        EXPECT_EQ(Lines().back(), c.line);
        EXPECT_EQ(Dialogs.Boxes.size(), 2u);
        EXPECT_EQ(Shell.Started.size(), 1u);
        if (c.written) {
            EXPECT_NE(ReadFile(desktop / "VELDO.desktop").find("Exec="), std::string::npos);
        } else if (!c.blocked) {
            EXPECT_FALSE(Exists(desktop / "VELDO.desktop"));
        }
    }
}

// An update whose new executable carries one of the names cleaned up after earlier updates keeps
// it: it is what is about to be started.
TEST_F(UpdateSequence, TheNewExecutableIsNotCleanedUpAsALeftover)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    Dialogs.Answer = mrNo;
    WriteFile(Dir / "majauto.ini", "[1]\n1=MAJveldo.exe\n[2]\n2=MAJveldo.zip\n");
    WriteFile(Dir / "MAJveldo.exe", "v1");
    MakeZip(Dir / "MAJveldo.zip", {{"MAJveldo.exe", "v2"}});

    Click();

    EXPECT_EQ(ReadFile(Dir / "MAJveldo.exe"), "v2");
    EXPECT_FALSE(Exists(Dir / "MAJveldo.zip"));
    EXPECT_FALSE(Exists(Dir / "MAJveldo_old.exe"));
    ASSERT_EQ(Shell.Started.size(), 1u);
    EXPECT_EQ(Shell.Started[0].first, Folder + "MAJveldo.exe");
}

// A click queued while the update runs is delivered by its pumps and dropped: the update runs
// once.
TEST_F(UpdateSequence, AClickDuringTheUpdateIsIgnored)
{
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    Dialogs.Answer = mrNo;
    WriteFile(Dir / "majauto.ini", kOrder);
    WriteFile(Dir / "VELDO", "v1");
    MakeZip(Dir / "MAJveldo7.zip", {{"VELDO", "v2"}});
    int queued = 0;
    Shell.OnClose = [&] {
        ++queued;
        QMetaObject::invokeMethod(Form->BTNlancer, "click", Qt::QueuedConnection);
    };

    Click();
    QCoreApplication::processEvents();

    EXPECT_EQ(queued, 1);
    EXPECT_EQ(Shell.Closed.size(), 1u);
    EXPECT_EQ(Dialogs.Boxes.size(), 2u);
    EXPECT_EQ(Shell.Started.size(), 1u);
    EXPECT_EQ(ReadFile(Dir / "VELDO"), "v2");
}

// The window as it is laid out, before any click.
TEST_F(UpdateSequence, WindowLayout)
{
    EXPECT_EQ(Form->windowTitle().toStdString(), "Mise à jour automatique de VELDO7");
    EXPECT_EQ(Form->size(), QSize(858, 379));
    EXPECT_EQ(Form->minimumSize(), Form->maximumSize());
    EXPECT_EQ(Form->palette().color(QPalette::Window), QColor(255, 255, 128));
    EXPECT_EQ(Form->font().pixelSize(), 15);
    EXPECT_EQ(Form->BTNlancer->text().toStdString(), "Lancer la mise à jour");
    EXPECT_EQ(Form->BTNlancer->geometry(), QRect(24, 16, 201, 25));
    EXPECT_EQ(Form->BTNlancer->cursor().shape(), Qt::PointingHandCursor);
    const std::pair<QLabel*, int> tops[] = {{Form->LBfermeture, 64},   {Form->LBrenommer, 96},
                                            {Form->LBchargement, 128}, {Form->LBextraction, 160},
                                            {Form->LBefface, 192},     {Form->LBeffaceRenomme, 224},
                                            {Form->LBraccourci, 256}};
    for (const auto& [label, top] : tops) {
        EXPECT_EQ(label->pos(), QPoint(24, top)) << label->objectName().toStdString();
        // Cleared when the window was shown.
        EXPECT_TRUE(label->text().isEmpty()) << label->objectName().toStdString();
        // Names from the order file are shown, never interpreted as markup.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
}

// Inside the message loop: an exit that ends the program leaves the loop once the handler has
// returned, and not before.
TEST_F(UpdateSequence, TerminateLeavesTheMessageLoopAfterTheHandler)
{
    bool handlerDone = false;
    bool watchdogFired = false;
    QObject guard;
    QTimer::singleShot(0, &guard, [&] {
        Click();
        handlerDone = true;
    });
    QTimer::singleShot(5000, &guard, [&] {
        watchdogFired = true;
        QCoreApplication::quit();
    });

    App->Run();

    EXPECT_TRUE(handlerDone);
    EXPECT_FALSE(watchdogFired);
    EXPECT_TRUE(App->Terminated());
    ASSERT_EQ(Dialogs.Boxes.size(), 1u);
    EXPECT_EQ(Dialogs.Boxes[0].Text, Folder + " n'a pas pu être renommé\rAbandon");
}
