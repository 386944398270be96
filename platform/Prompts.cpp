#include "platform/Prompts.h"

#include <utility>

namespace {

TMessageBoxHook& Hook()
{
    static TMessageBoxHook hook;
    return hook;
}

}  // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook)
{
    return std::exchange(Hook(), std::move(hook));
}

int AbMessageBox(const std::string& text, const std::string& caption, TMsgButtons buttons)
{
    if (const TMessageBoxHook& hook = Hook())
        return hook(text, caption, buttons);
    // Nobody can answer: the safe answer, which never lets an operation go on on a guess.
    switch (buttons) {
    case mbOK: return idOK;
    case mbYesNo: return idNo;
    default: return idCancel;
    }
}
