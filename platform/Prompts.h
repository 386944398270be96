// The message box through which the engine asks the user something ("Insert floppy" and the
// disk messages). The program installs a handler: the updater a dialog, a console program a
// prompt on the terminal. Without one the answer is Cancel, since nobody can answer.
#pragma once

#include <functional>
#include <string>

enum TMsgButtons { mbOK = 0, mbOKCancel = 1, mbYesNo = 4, mbYesNoCancel = 3, mbRetryCancel = 5 };

// Answers, with the Windows numbers.
constexpr int idOK = 1;
constexpr int idCancel = 2;
constexpr int idRetry = 4;
constexpr int idYes = 6;
constexpr int idNo = 7;

using TMessageBoxHook =
    std::function<int(const std::string& text, const std::string& caption, TMsgButtons buttons)>;

// Installs the handler (an empty function restores the default) and returns the previous one.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);
// Asks through the handler. Without one: idCancel, or idNo for mbYesNo and idOK for mbOK.
int AbMessageBox(const std::string& text, const std::string& caption, TMsgButtons buttons);
