// The platform's message dialogs: warning, error, information and Yes/No question, with their
// French captions and button texts.
//
// Every dialog goes through one dialog service. The program uses the Qt one; a test or a driver
// installs its own to see the boxes and answer them.
#pragma once

#include <string>
#include <vector>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

enum class TMsgDlgBtn { mbYes, mbNo, mbOK };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;

// Modal results, with the platform's numbers.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// One box as the user will see it.
struct TDialogRequest {
    TMsgDlgType Type = TMsgDlgType::mtInformation;
    std::string Caption;
    std::string Text;  // lines are separated by carriage returns
    std::vector<std::string> ButtonTexts;
    std::vector<int> ButtonResults;  // the result of each button, in the same order
};

class TDialogService {
public:
    virtual ~TDialogService() = default;
    // Shows the box, waits for an answer and returns the result of the chosen button
    // (mrNone when the box was dismissed without one).
    virtual int Execute(const TDialogRequest& request) = 0;
};

// Modal Qt message boxes.
class TQtDialogService : public TDialogService {
public:
    int Execute(const TDialogRequest& request) override;
};

// The service in use (the Qt one unless another was installed).
TDialogService& DialogService();
// Installs a service (nullptr restores the Qt one) and returns the previous one.
TDialogService* SetDialogService(TDialogService* service);

// The caption and button texts of a dialog type and button.
std::string DialogCaption(TMsgDlgType type);
std::string ButtonText(TMsgDlgBtn button);

// Shows a message dialog and returns the modal result of the chosen button.
int MessageDlg(const std::string& text, TMsgDlgType type, const TMsgDlgButtons& buttons);

// An error box with a caption of the caller's choice and one "OK" button.
void ErrorBox(const std::string& caption, const std::string& text);

// Routes the engine's prompts (a disk to insert, ...) through the dialog service.
void InstallPromptDialogs();
