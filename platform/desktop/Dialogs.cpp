/*
 * Shows message boxes for the program and for the engine's prompts. MessageDlg, ErrorBox and, once
 * InstallPromptDialogs has set it as the hook, PromptThroughDialogs turn their arguments into a
 * TDialogRequest and hand it to what DialogService returns: the service set last, or the built-in
 * Qt one. The Qt service builds a QMessageBox from the request and maps the clicked button back to
 * the result number stored beside its text.
 */
#include "platform/desktop/Dialogs.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "platform/Prompts.h"

namespace {

TQtDialogService gQtService;
// Null selects gQtService. The object set here is not owned, so it must stay alive until another
// one, or null, replaces it.
TDialogService* gService = nullptr;

int ResultOf(TMsgDlgBtn button)
{
    switch (button) {
    case TMsgDlgBtn::mbYes: return mrYes;
    case TMsgDlgBtn::mbNo: return mrNo;
    case TMsgDlgBtn::mbOK: return mrOk;
    }
    return mrNone;
}

QMessageBox::Icon IconOf(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// The system's texts break lines with carriage returns; Qt breaks them on line feeds.
QString DisplayText(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR LF pair gives one break and so does a lone CR, while a lone LF is copied:
        // "a\r\nb\rc" becomes "a\nb\nc".
        if (text[i] == '\r') {
            shown += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            shown += text[i];
        }
    }
    return QString::fromStdString(shown);
}

// Maps the engine's prompts onto the dialog service: same caption and text, the buttons that
// the prompt asks for, the answers with the same numbers.
int PromptThroughDialogs(const std::string& text, const std::string& caption, TMsgButtons buttons)
{
    TDialogRequest request;
    request.Caption = caption;
    request.Text = text;
    // Fills texts and results together, since the service pairs them by index.
    auto add = [&](const char* label, int result) {
        request.ButtonTexts.emplace_back(label);
        request.ButtonResults.push_back(result);
    };
    // The order matters: the Qt service makes the first button the default, so Enter answers OK,
    // Yes or Retry.
    switch (buttons) {
    case mbOK:
        request.Type = TMsgDlgType::mtInformation;
        add("OK", idOK);
        break;
    case mbOKCancel:
        request.Type = TMsgDlgType::mtInformation;
        add("OK", idOK);
        add("Annuler", idCancel);
        break;
    case mbYesNo:
        request.Type = TMsgDlgType::mtConfirmation;
        add("&Oui", idYes);
        add("&Non", idNo);
        break;
    case mbYesNoCancel:
        request.Type = TMsgDlgType::mtConfirmation;
        add("&Oui", idYes);
        add("&Non", idNo);
        add("Annuler", idCancel);
        break;
    case mbRetryCancel:
        request.Type = TMsgDlgType::mtWarning;
        add("&Réessayer", idRetry);
        add("Annuler", idCancel);
        break;
    }
    // The service is looked up at each prompt, so one set after InstallPromptDialogs is used too.
    // The request carried the id numbers as results, which is why a button's answer needs no
    // conversion.
    const int answer = DialogService().Execute(request);
    // A box closed without a button is a refusal.
    return answer == mrNone ? idCancel : answer;
}

}  // namespace

int TQtDialogService::Execute(const TDialogRequest& request)
{
    // As a Qt widget, the box needs an existing QApplication and has to be used on the GUI thread.
    QMessageBox box(IconOf(request.Type), QString::fromStdString(request.Caption),
                    DisplayText(request.Text), QMessageBox::NoButton);
    // Left to itself, Qt guesses the format, and a text that looks like HTML would be rendered
    // instead of shown as written.
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> buttons;
    for (std::size_t i = 0; i < request.ButtonTexts.size(); ++i) {
        const int result = request.ButtonResults[i];
        // Requests carry either mr or id results, hence a test from each set. Qt lets Escape press
        // a lone RejectRole button, so a Yes/No box from MessageDlg then answers mrNo.
        const QMessageBox::ButtonRole role = result == mrNo || result == idCancel
                                                 ? QMessageBox::RejectRole
                                                 : QMessageBox::AcceptRole;
        buttons.push_back(box.addButton(QString::fromStdString(request.ButtonTexts[i]), role));
    }
    if (!buttons.empty())
        box.setDefaultButton(buttons.front());
    box.exec();
    // The box owns its buttons, so the pointers serve only to find the index while it is alive.
    // When no button was clicked nothing matches, and the result is mrNone.
    QAbstractButton* chosen = box.clickedButton();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i] == chosen)
            return request.ButtonResults[i];
    }
    return mrNone;
}

TDialogService& DialogService()
{
    return gService ? *gService : gQtService;
}

TDialogService* SetDialogService(TDialogService* service)
{
    // Handed back so that a caller can restore it later; null means that the Qt service was in
    // use.
    TDialogService* previous = gService;
    gService = service;
    return previous;
}

std::string DialogCaption(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return "Avertissement";
    case TMsgDlgType::mtError: return "Erreur";
    case TMsgDlgType::mtInformation: return "Information";
    case TMsgDlgType::mtConfirmation: return "Confirmation";
    }
    return {};
}

std::string ButtonText(TMsgDlgBtn button)
{
    switch (button) {
    case TMsgDlgBtn::mbYes: return "&Oui";
    case TMsgDlgBtn::mbNo: return "&Non";
    case TMsgDlgBtn::mbOK: return "OK";
    }
    return {};
}

int MessageDlg(const std::string& text, TMsgDlgType type, const TMsgDlgButtons& buttons)
{
    TDialogRequest request;
    request.Type = type;
    request.Caption = DialogCaption(type);
    request.Text = text;
    // The first button listed becomes the default one in the Qt box.
    for (TMsgDlgBtn button : buttons) {
        request.ButtonTexts.push_back(ButtonText(button));
        request.ButtonResults.push_back(ResultOf(button));
    }
    return DialogService().Execute(request);
}

void ErrorBox(const std::string& caption, const std::string& text)
{
    TDialogRequest request;
    request.Type = TMsgDlgType::mtError;
    request.Caption = caption;
    request.Text = text;
    request.ButtonTexts.push_back(ButtonText(TMsgDlgBtn::mbOK));
    request.ButtonResults.push_back(mrOk);
    DialogService().Execute(request);
}

void InstallPromptDialogs()
{
    // Replaces a hook set earlier, which is not kept. With no hook at all, AbMessageBox answers by
    // itself and shows nothing.
    SetMessageBoxHook(PromptThroughDialogs);
}
