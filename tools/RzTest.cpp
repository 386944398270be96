// rezireri t: each selected item decoded and checked, nothing written.

#include "archive/AbExcept.h"
#include "tools/RzMessages.h"
#include "tools/RzRun.h"

int TRzRun::Test()
{
    int tested = 0;
    const int n = archive_->Count();
    progress_.Start(SelectedBytes());
    RzCatchInterrupts();
    for (int i = 0; i < n && !RzInterrupted() && unanswered_.empty(); ++i) {
        TAbArchiveItem* item = archive_->ItemList->Get(i);
        if (!Selected(item))
            continue;
        ++tested;
        current_ = item;
        progress_.SetItem(RzShown(item), ItemBytes(item));
        try {
            // The engine's test reads each local header twice, moving back in the archive,
            // which a split or spanned set cannot do: decoding checks the CRC all the same.
            if (archive_->IsSpanned) {
                TNullStream sink;
                if (!item->IsDirectory())
                    archive_->ExtractItemToStreamAt(i, &sink);
            } else {
                archive_->TestItemAt(i);
            }
        } catch (const std::exception& e) {
            const TAbErrorInfo info = AbClassifyException(e);
            ReportFailure(item, info.ErrorClass, info.ErrorCode, std::current_exception());
        }
        if (!failed_.count(item))
            Out("    testing: " + RzShown(item) + "  OK");
    }
    current_ = nullptr;
    progress_.Finish();
    if (const std::optional<int> status = CutShort())
        return *status;
    const int bad = static_cast<int>(failed_.size()) + looseFailures_;
    if (bad == 0) {
        Out("No errors detected in " + RzPrintable(opts_.Archive) + " (" + std::to_string(tested) +
            " item" + (tested == 1 ? "" : "s") + " tested).");
        return kRzExitOk;
    }
    Err(std::to_string(bad) + " of " + std::to_string(tested) + " item" + (tested == 1 ? "" : "s") +
        " failed in " + RzPrintable(opts_.Archive) + ".");
    return kRzExitItemFailed;
}
