// Runs the updater's window without a person in front of it: clicks the button, answers every
// box (Yes to the question, OK elsewhere) and prints each step as it happens. It must lie in the
// application folder, as the updater does.
//
//   DAVuzuvo7-auto [--no-shortcut] [--click-after MS] [--screenshot file.png]
//
// A status line that the start wrote (an interrupted update put right) is printed first.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "app/Unit1.h"
#include "platform/desktop/Dialogs.h"
#include "platform/desktop/Forms.h"
#include "platform/desktop/Shell.h"

// Under LeakSanitizer: the system's font and message-bus libraries keep caches for the life of
// the process on purpose; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

std::map<const QLabel*, QString> gShown;
bool gAnswerYes = true;

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Prints the status lines whose text changed since the last look, top to bottom.
void ReportLabels()
{
    if (!Form1)
        return;
    for (const QLabel* label :
         {Form1->LBfermeture, Form1->LBrenommer, Form1->LBchargement, Form1->LBextraction,
          Form1->LBefface, Form1->LBeffaceRenomme, Form1->LBraccourci}) {
        if (gShown[label] != label->text()) {
            gShown[label] = label->text();
            Say("  [" + label->objectName().toStdString() + "] " + label->text().toStdString());
        }
    }
}

std::string OneLine(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\r' ? std::string(" | ") : std::string(1, c);
    return out;
}

class TAnsweringDialogs : public TDialogService {
public:
    int Execute(const TDialogRequest& request) override
    {
        ReportLabels();
        int answer = request.ButtonResults.empty() ? mrNone : request.ButtonResults.front();
        std::string chosen = request.ButtonTexts.empty() ? "" : request.ButtonTexts.front();
        for (std::size_t i = 0; i < request.ButtonResults.size(); ++i) {
            const int result = request.ButtonResults[i];
            if ((gAnswerYes && result == mrYes) || (!gAnswerYes && result == mrNo)) {
                answer = result;
                chosen = request.ButtonTexts[i];
            }
        }
        Say("boîte « " + request.Caption + " » : " + OneLine(request.Text) + "  -> " + chosen);
        return answer;
    }
};

class TReportingShell : public THostShell {
public:
    void CloseWindowByTitle(const std::string& title) override
    {
        Say("fermeture de la fenêtre « " + title + " »");
        THostShell::CloseWindowByTitle(title);
    }
    std::string DesktopFolder() override
    {
        std::string folder = THostShell::DesktopFolder();
        Say("bureau : " + (folder.empty() ? std::string("(introuvable)") : folder));
        return folder;
    }
    bool CreateShortcut(const std::string& path, const std::string& name,
                        const std::string& program) override
    {
        const bool ok = THostShell::CreateShortcut(path, name, program);
        Say("raccourci " + path + (ok ? " écrit" : " non écrit"));
        return ok;
    }
    pid_t ShellExecute(const std::string& program, const std::string& parameters) override
    {
        ReportLabels();
        Say("lancement de " + program + " avec l'argument « " + parameters + " »");
        return THostShell::ShellExecute(program, parameters);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::string screenshot;
    int clickAfter = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-shortcut")
            gAnswerYes = false;
        else if (arg == "--screenshot" && i + 1 < argc)
            screenshot = argv[++i];
        else if (arg == "--click-after" && i + 1 < argc)
            clickAfter = std::atoi(argv[++i]);
    }

    TApplication application(argc, argv);
    TAnsweringDialogs dialogs;
    TReportingShell shell;
    SetDialogService(&dialogs);
    SetHostShell(&shell);
    InstallPromptDialogs();

    TForm1 form;
    Form1 = &form;
    form.RecoverAtStart();
    form.show();
    for (const QLabel* label : form.findChildren<QLabel*>())
        gShown[label] = QString();
    ReportLabels();

    QTimer::singleShot(clickAfter, &form, [&form] {
        Say("clic sur « " + form.BTNlancer->text().toStdString() + " »");
        form.BTNlancer->click();
        ReportLabels();
        // Some exits keep the window open for another try; nobody is there to close it.
        if (!Application->Terminated()) {
            Say("la fenêtre reste ouverte");
            QTimer::singleShot(500, &form, [] { QCoreApplication::quit(); });
        }
    });
    const int rc = application.Run();
    ReportLabels();
    if (!screenshot.empty() && form.grab().save(QString::fromStdString(screenshot)))
        Say("capture de la fenêtre : " + screenshot);
    Say(application.Terminated() ? "fin de la mise à jour" : "fenêtre fermée");
    SetHostShell(nullptr);
    SetDialogService(nullptr);
    Form1 = nullptr;
    return rc;
}
