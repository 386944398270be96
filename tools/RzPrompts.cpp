// The questions a run asks on the terminal: passwords, overwriting, the parts of a set.

#include <filesystem>

#include <unistd.h>

#include "platform/FileSys.h"
#include "platform/Prompts.h"
#include "tools/RzMessages.h"
#include "tools/RzRun.h"
#include "tools/RzSources.h"

void TRzRun::InstallPrompts()
{
    // The engine's own message boxes ("Insert floppy", ...) become terminal questions.
    SetMessageBoxHook(
        [this](const std::string& text, const std::string& caption, TMsgButtons buttons) {
            progress_.Clear();
            std::string prompt = caption.empty() ? text : caption + ": " + text;
            switch (buttons) {
            case mbOK: prompt += " [Enter] "; break;
            case mbYesNo: prompt += " [y]es/[n]o "; break;
            case mbYesNoCancel: prompt += " [y]es/[n]o/[c]ancel "; break;
            case mbRetryCancel: prompt += " [Enter] retry/[c]ancel "; break;
            default: prompt += " [Enter] OK/[c]ancel "; break;
            }
            const auto answer = term_.Ask(prompt);
            if (!answer)
                return buttons == mbYesNo ? idNo : idCancel;
            const char c = answer->empty() ? '\0' : (*answer)[0];
            switch (buttons) {
            case mbOK: return idOK;
            case mbYesNo: return c == 'y' || c == 'Y' ? idYes : idNo;
            case mbYesNoCancel:
                return c == 'y' || c == 'Y' ? idYes : c == 'n' || c == 'N' ? idNo : idCancel;
            case mbRetryCancel: return c == 'c' || c == 'C' ? idCancel : idRetry;
            default: return c == 'c' || c == 'C' ? idCancel : idOK;
            }
        });
}

void TRzRun::OnNeedPassword(std::string& password)
{
    // The engine presets the answer with the password it has; leaving it unchanged lets it
    // run out of retries and report the item as failed. An empty answer would abort the
    // whole archive, so "skip this item" is told that way instead.
    if (current_ && skipPasswordFor_ == current_)
        return;
    if (!term_.Available())
        return;
    progress_.Clear();
    const std::string name = current_ ? RzShown(current_) : RzPrintable(opts_.Archive);
    // The engine asks with a password in hand only when that one did not open the item.
    if (!password.empty())
        Err(name + ": wrong password");
    const auto answer =
        term_.AskSecret("[" + RzPrintable(opts_.Archive) + "] " + name + " password: ");
    if (!answer || answer->empty()) {
        skipPasswordFor_ = current_;
        return;
    }
    passwordAnswered_ = true;
    password = *answer;
}

void TRzRun::OnConfirmOverwrite(std::string& name, bool& confirm)
{
    switch (opts_.Overwrite) {
    case TRzOverwrite::Always: confirm = true; return;
    case TRzOverwrite::Never:
        confirm = false;
        Skipped(name);
        return;
    case TRzOverwrite::Ask: break;
    }
    if (answerAll_ >= 0) {
        confirm = answerAll_ == 1;
        if (!confirm)
            Skipped(name);
        return;
    }
    progress_.Clear();
    for (;;) {
        const auto answer =
            term_.Ask("replace " + RzPrintable(name) + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ");
        if (!answer) {
            // Nobody to ask: keep what is there.
            confirm = false;
            Skipped(name);
            return;
        }
        const std::string a = *answer;
        if (a == "y" || a == "yes") {
            confirm = true;
            return;
        }
        if (a == "n" || a == "no") {
            confirm = false;
            Skipped(name);
            return;
        }
        if (a == "A") {
            answerAll_ = 1;
            confirm = true;
            return;
        }
        if (a == "N") {
            answerAll_ = 0;
            confirm = false;
            Skipped(name);
            return;
        }
        if (a == "r") {
            const auto other = term_.Ask("new name: ");
            if (!other || other->empty())
                continue;
            std::filesystem::path p(*other);
            if (p.is_relative())
                p = std::filesystem::path(name).parent_path() / p;
            name = p.string();
            confirm = true;
            return;
        }
    }
}

void TRzRun::Skipped(const std::string&)
{
    if (current_) {
        itemLinePrinted_ = true;
        Out("   skipping: " + RzShown(current_) + " (exists)");
    }
}

void TRzRun::OnRequestImage(std::int32_t number, std::string& name, bool& abort)
{
    if (access(name.c_str(), F_OK) == 0)
        return;
    // WinZip names the parts of update.zipx update.zx01, update.zx02, ...
    const std::filesystem::path last(setName_);
    if (RzLower(last.extension().string()) == ".zipx") {
        std::filesystem::path other = last;
        other.replace_extension(".zx" + std::string(number < 10 ? "0" : "") +
                                std::to_string(number));
        if (std::filesystem::exists(other)) {
            name = other.string();
            return;
        }
    }
    // On a removable drive the parts are disks under one name: the disk requests ask.
    if (DriveIsRemovable(setName_))
        return;
    progress_.Clear();
    const auto answer = term_.Ask("part " + std::to_string(number) + " (" + RzPrintable(name) +
                                  ") not found; its path, or nothing to stop: ");
    // With nobody to ask, the part stays missing: the engine fails the items that need it,
    // naming it, and the whole archive only when its directory lies there.
    if (!answer)
        return;
    if (answer->empty())
        abort = true;
    else
        name = *answer;
}

void TRzRun::AskForDisk(const std::string& what, bool& abort)
{
    progress_.Clear();
    const auto answer = term_.Ask(what + " and press Enter (q to stop): ");
    if (!answer)
        Unanswered(RzPrintable(opts_.Archive) + ": " + what);
    abort = !answer || *answer == "q";
}

void TRzRun::Unanswered(const std::string& what)
{
    if (unanswered_.empty())
        unanswered_ = what + ", and there is no terminal to ask for it";
}
