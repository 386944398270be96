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

bool TRzRun::BeginExtraction(bool whileLoading)
{
    if (extracting_)
        return !fatal_;
    extracting_ = true;
    archive_ = zipper_.Archive();
    if (!opts_.ToStdout) {
        if (!opts_.Directory.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(opts_.Directory, ec);
            if (ec) {
                Err(RzPrintable(opts_.Directory) + ": " + ec.message());
                fatal_ = true;
                return false;
            }
        }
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
    }
    RzCatchInterrupts();
    // Items extracted as the load lists them come before their total is known: the bar then
    // follows the share of the archive read.
    progress_.Start(whileLoading ? -1 : SelectedBytes());
    return true;
}

void TRzRun::ItemLoaded(int index)
{
    // Whatever is thrown here ends the load: the run is over.
    if (!BeginExtraction(true))
        throw EAbUserAbort();
    TAbArchiveItem* item = archive_->ItemList->Get(index);
    if (!Selected(item))
        return;
    if (opts_.ToStdout) {
        if (!ExtractToStdout(index))
            throw EAbUserAbort();
        return;
    }
    archive_->ExtractAt(index, std::string());
}

bool TRzRun::ExtractToStdout(int index)
{
    TAbArchiveItem* item = archive_->ItemList->Get(index);
    if (!Selected(item) || item->IsDirectory())
        return true;
    current_ = item;
    try {
        archive_->ExtractItemToStreamAt(index, &stdout_);
    } catch (const EWriteError& e) {
        Err("standard output: " + SysErrorMessage(e.ErrorCode));
        fatal_ = true;
        return false;
    } catch (const std::exception& e) {
        const TAbErrorInfo info = AbClassifyException(e);
        ReportFailure(item, info.ErrorClass, info.ErrorCode, std::current_exception());
    }
    current_ = nullptr;
    return true;
}

int TRzRun::ExtractToStdout()
{
    BeginExtraction(archive_->HandedItemsWhileLoading());
    if (!archive_->HandedItemsWhileLoading()) {
        for (int i = 0; i < archive_->Count() && !RzInterrupted() && unanswered_.empty(); ++i)
            if (!ExtractToStdout(i))
                return kRzExitFatal;
    }
    if (const std::optional<int> status = CutShort())
        return *status;
    return failed_.empty() && looseFailures_ == 0 ? kRzExitOk : kRzExitItemFailed;
}

int TRzRun::Extract()
{
    if (opts_.ToStdout)
        return ExtractToStdout();
    try {
        // An empty tar handed no item: its destination is made all the same.
        if (!BeginExtraction(archive_->HandedItemsWhileLoading()))
            return kRzExitFatal;
        if (!archive_->HandedItemsWhileLoading())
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
