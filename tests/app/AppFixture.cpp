#include "AppFixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace {

int gArgc = 1;
char gArg0[] = "test_app";
char* gArgv[] = {gArg0, nullptr};

}  // namespace

// Under LeakSanitizer: the system's font and message-bus libraries keep caches for the life of
// the process on purpose; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

void EnsureQtApplication()
{
    // Never freed: Qt allows one application object per program, and tests come and go.
    if (!QApplication::instance())
        new QApplication(gArgc, gArgv);
}

int TRecordingDialogs::Execute(const TDialogRequest& request)
{
    Boxes.push_back(request);
    if (OnBox)
        OnBox(request);
    for (int result : request.ButtonResults) {
        if (result == mrYes || result == mrNo)
            return Answer;
    }
    return request.ButtonResults.empty() ? mrNone : request.ButtonResults.front();
}

void TRecordingShell::CloseWindowByTitle(const std::string& title)
{
    Closed.push_back(title);
    if (OnClose)
        OnClose();
}

void UpdaterTest::SetUp()
{
    EnsureQtApplication();
    App = std::make_unique<TApplication>(gArgc, gArgv);
    SetDialogService(&Dialogs);
    SetHostShell(&Shell);
    Form = std::make_unique<TForm1>();
    Form1 = Form.get();
    Form->show();
}

void UpdaterTest::TearDown()
{
    Form.reset();
    SetHostShell(nullptr);
    SetDialogService(nullptr);
    App.reset();
}

void UpdaterTest::ResetApplication()
{
    App = std::make_unique<TApplication>(gArgc, gArgv);
}

void UpdaterTest::Click()
{
    Form->BTNlancer->click();
}

std::vector<std::string> UpdaterTest::Lines() const
{
    std::vector<std::string> lines;
    for (const QLabel* label :
         {Form->LBfermeture, Form->LBrenommer, Form->LBchargement, Form->LBextraction,
          Form->LBefface, Form->LBeffaceRenomme, Form->LBraccourci})
        lines.push_back(label->text().toStdString());
    return lines;
}
