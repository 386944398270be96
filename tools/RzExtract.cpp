// rezireri x: the selected items written under the destination folder, or to standard output.

#include <filesystem>

#include "archive/AbExcept.h"
#include "platform/SysUtils.h"
#include "tools/RzMessages.h"
#include "tools/RzRun.h"
#include "tools/RzSources.h"

bool TRzRun::BeginItem(TAbArchiveItem* item)
{
    EndItem();
    if (!unanswered_.empty())
        return false;
    current_ = item;
    itemLinePrinted_ = false;
    progress_.SetItem(RzShown(item), ItemBytes(item));
    return true;
}

void TRzRun::EndItem()
{
    TAbArchiveItem* item = current_;
    current_ = nullptr;
    if (!item || itemLinePrinted_ || failed_.count(item))
        return;
    if (item->IsDirectory()) {
        if (!opts_.JunkPaths)
            Out("   creating: " + RzShown(item));
    } else {
        Out(" extracting: " + RzShown(item));
    }
}

int TRzRun::ExtractToStdout()
{
    TRzStdoutStream out;
    RzCatchInterrupts();
    for (int i = 0; i < archive_->Count() && !RzInterrupted() && unanswered_.empty(); ++i) {
        TAbArchiveItem* item = archive_->ItemList->Get(i);
        if (!Selected(item) || item->IsDirectory())
            continue;
        current_ = item;
        try {
            archive_->ExtractItemToStreamAt(i, &out);
        } catch (const EWriteError& e) {
            Err("standard output: " + SysErrorMessage(e.ErrorCode));
            return kRzExitFatal;
        } catch (const std::exception& e) {
            const TAbErrorInfo info = AbClassifyException(e);
            ReportFailure(item, info.ErrorClass, info.ErrorCode, std::current_exception());
        }
    }
    current_ = nullptr;
    if (const std::optional<int> status = CutShort())
        return *status;
    return failed_.empty() && looseFailures_ == 0 ? kRzExitOk : kRzExitItemFailed;
}

int TRzRun::Extract()
{
    if (opts_.ToStdout)
        return ExtractToStdout();
    if (!opts_.Directory.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(opts_.Directory, ec);
        if (ec) {
            Err(RzPrintable(opts_.Directory) + ": " + ec.message());
            return kRzExitFatal;
        }
    }
    try {
        TAbExtractOptions eo{eoCreateDirs};
        if (!opts_.JunkPaths)
            eo.Include(eoRestorePath);
        // Set once the archive is open, so that they reach every kind of archive; the
        // overwrite question is routed to tar and gzip archives only this way.
        zipper_.SetExtractOptions(eo);
        archive_->OnConfirmOverwrite = [this](std::string& name, bool& confirm) {
            OnConfirmOverwrite(name, confirm);
        };
        zipper_.SetBaseDirectory(opts_.Directory);
        RzCatchInterrupts();
        progress_.Start(SelectedBytes());
        archive_->ExtractFilesWhere([this](TAbArchiveItem* item) { return Selected(item); });
        EndItem();
    } catch (const std::exception& e) {
        // Something beyond one item: a folder that cannot be made, an abort.
        current_ = nullptr;
        progress_.Finish();
        if (const std::optional<int> status = CutShort())
            return *status;
        // The item that was stopped said so; the archive is closed after it.
        if (stopped_)
            return kRzExitItemFailed;
        const TAbErrorInfo info = AbClassifyException(e);
        const std::exception_ptr ep = std::current_exception();
        ItemFailed(nullptr, RzPlainMessage(info.ErrorClass, info.ErrorCode, ep),
                   RzEngineDetail(info.ErrorClass, info.ErrorCode, ep));
        return kRzExitItemFailed;
    }
    progress_.Finish();
    if (RzInterrupted()) {
        Err("interrupted");
        return RzInterruptedStatus();
    }
    return failed_.empty() && looseFailures_ == 0 ? kRzExitOk : kRzExitItemFailed;
}
