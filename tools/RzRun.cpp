// A run of rezireri: opening the archive, selecting its items, reporting their failures.

#include "tools/RzRun.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "archive/AbConst.h"
#include "archive/AbExcept.h"
#include "archive/AbFailure.h"
#include "archive/AbKinds.h"
#include "platform/CodePages.h"
#include "platform/SysUtils.h"
#include "tools/RzMasks.h"
#include "tools/RzMessages.h"
#include "tools/RzSources.h"

int RzInterruptedStatus()
{
    return 128 + RzInterruptSignal();
}

TRzRun::TRzRun(const TRzOptions& opts)
    : opts_(opts), progress_(!opts.Quiet && !opts.ToStdout), zipper_(nullptr)
{}

TRzRun::~TRzRun()
{
    if (spoolFd_ >= 0)
        ::close(spoolFd_);
}

int TRzRun::Run()
{
    InstallPrompts();
    if (!SetNameCharset(opts_.NameCharset)) {
        Err(RzPrintable(opts_.NameCharset) + ": a charset that iconv does not know (iconv -l "
                                             "lists them)");
        return kRzExitFatal;
    }
    if (!Open()) {
        // A run stopped while the load was extracting says so, with its own status.
        if (const std::optional<int> status = CutShort())
            return *status;
        return kRzExitFatal;
    }
    // A mask that names nothing is most likely a typing error: say so, and let the exit
    // status tell scripts that something asked for was not done.
    const bool unmatched = WarnUnmatchedMasks();
    int status = kRzExitFatal;
    switch (opts_.Command) {
    case TRzCommand::List: status = List(); break;
    case TRzCommand::Test: status = Test(); break;
    case TRzCommand::Extract: status = Extract(); break;
    default: break;
    }
    return unmatched && status == kRzExitOk ? kRzExitItemFailed : status;
}

void TRzRun::Out(const std::string& line)
{
    // Under x -p standard output carries the data alone.
    if (opts_.Quiet || opts_.ToStdout)
        return;
    progress_.Clear();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void TRzRun::Err(const std::string& line)
{
    progress_.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "rezireri: %s\n", line.c_str());
}

void TRzRun::ReportFailure(TAbArchiveItem* item, TAbErrorClass cls, std::int32_t code,
                           const std::exception_ptr& ep)
{
    if (item)
        failed_.insert(item);
    else
        ++looseFailures_;
    // Once a part of the set is known to be out of reach the run stops; that is the message.
    if (!unanswered_.empty())
        return;
    if (cls == ecRezireri && code == AbErrUserAbort)
        stopped_ = true;
    std::string message = FailureMessage(item, cls, code, ep);
    message += ImagesRead(message);
    ItemFailed(item, message, RzEngineDetail(cls, code, ep));
}

std::optional<int> TRzRun::CutShort()
{
    if (!unanswered_.empty()) {
        Err(unanswered_);
        return kRzExitFatal;
    }
    if (RzInterrupted()) {
        Err("interrupted");
        return RzInterruptedStatus();
    }
    return std::nullopt;
}

void TRzRun::ItemFailed(const TAbArchiveItem* item, const std::string& message,
                        const std::string& detail)
{
    std::string name = item ? RzShown(item) : RzPrintable(opts_.Archive);
    if (item && name.empty())
        name = RzPrintable(opts_.Archive) + ": an entry without a name";
    Err(name + ": " + message + (opts_.Verbose && !detail.empty() ? " [" + detail + "]" : ""));
}

std::string TRzRun::FailureMessage(TAbArchiveItem* item, TAbErrorClass cls, std::int32_t code,
                                   const std::exception_ptr& ep)
{
    const TAbFailure f = AbDescribeFailure(cls, code, ep);
    using K = TAbFailureKind;
    if (f.Kind == K::Password) {
        if (item && skipPasswordFor_ == item)
            return "skipped: encrypted, and no password was given";
        if (!opts_.HavePassword && !passwordAnswered_)
            return term_.Available()
                       ? "encrypted, and no password was given"
                       : "encrypted, and no password was given (use -P or REZIRERI_PASSWORD; "
                         "there is no terminal to ask on)";
        return "wrong password";
    }
    // Traditional encryption lets one wrong password in 256 through its check byte; the
    // data then decodes to garbage, which is all the engine can see of it.
    if (item && item->IsEncrypted() &&
        (f.Kind == K::Damaged || f.Kind == K::SizeMismatch || f.Kind == K::CrcMismatch))
        return "wrong password, or damaged data";
    if (f.Kind == K::Unsupported && item)
        if (const std::string type = item->UnreadType(); !type.empty())
            return type + ", which rezireri does not extract";
    return RzPlainMessage(f);
}

std::string TRzRun::ImagesRead(const std::string& message) const
{
    if (!archive_)
        return "";
    std::string names;
    for (const std::string& image : archive_->PartsRead())
        if (message.find(image) == std::string::npos)
            names += (names.empty() ? "" : ", ") + RzPrintable(image);
    return names.empty() ? "" : " [read from " + names + "]";
}

void TRzRun::Unhandled(TAbArchiveItem* item)
{
    std::string what = item->UnreadType();
    if (what.empty())
        what = "an entry";
    const std::string name = item->FileName().empty() ? RzPrintable(opts_.Archive) : RzShown(item);
    if (opts_.Command != TRzCommand::List)
        ++looseFailures_;
    Err(name + ": skipped: " + what + " that rezireri does not read");
}

bool TRzRun::Open()
{
    // The bar follows bytes of items, drawn by the commands; the engine's count of items
    // (and of the load) only carries the chance to stop.
    zipper_.OnArchiveProgress = [this](TObject*, std::uint8_t p, bool& abort) {
        progress_.SetArchivePercent(p);
        abort = RzInterrupted() || !unanswered_.empty();
    };
    zipper_.OnArchiveItemProgress = [this](TObject*, TAbArchiveItem*, std::uint8_t p, bool& abort) {
        progress_.SetItemPercent(p);
        abort = RzInterrupted();
    };
    zipper_.OnProcessItemFailure = [this](TObject*, TAbArchiveItem* item, TAbProcessType,
                                          TAbErrorClass cls, std::int32_t code) {
        ReportFailure(item, cls, code, std::current_exception());
    };
    zipper_.OnConfirmProcessItem = [this](TObject*, TAbArchiveItem* item, TAbProcessType pt,
                                          bool& confirm) {
        if (pt == ptFoundUnhandled)
            Unhandled(item);
        else
            confirm = BeginItem(item);
    };
    zipper_.OnNeedPassword = [this](TObject*, std::string& pw) { OnNeedPassword(pw); };
    zipper_.SetOnRequestImage([this](TObject*, std::int32_t n, std::string& name, bool& abort) {
        OnRequestImage(n, name, abort);
    });
    zipper_.SetOnRequestLastDisk([this](TObject*, bool& abort) {
        AskForDisk("Insert the last disk of the spanned set", abort);
    });
    zipper_.SetOnRequestNthDisk([this](TObject*, std::uint8_t disk, bool& abort) {
        AskForDisk("Insert disk " + std::to_string(disk) + " of the spanned set", abort);
    });
    if (opts_.HavePassword)
        zipper_.SetPassword(opts_.Password);
    // A compressed tar shows its tar items.
    zipper_.SetTarAutoHandle(true);
    // A tar is extracted as the load reads it: a compressed one is decoded once.
    if (opts_.Command == TRzCommand::Extract)
        zipper_.OnItemLoaded = [this](TObject*, int index) { ItemLoaded(index); };
    // Listed and stamped as the archive's maker saw it, whatever the time zones.
    zipper_.SetUseExactTimes(true);

    std::error_code ec;
    if (std::filesystem::is_directory(opts_.Archive, ec)) {
        Err(RzPrintable(opts_.Archive) + ": is a folder, not an archive");
        return false;
    }

    if (opts_.Archive == "-") {
        // A tar, gzip or bzip2 file is read as it comes, once; anything else (a ZIP, whose
        // directory is at its end) is copied to an unlinked temporary file first.
        stdin_ = std::make_unique<TPipeStream>(STDIN_FILENO, "standard input");
        bool readForwards = true;
        try {
            readForwards = DetectForwardKind(*stdin_) != akUnknown;
        } catch (const std::exception&) {
            // The load says what is wrong with it.
        }
        if (readForwards)
            return Load([this] { zipper_.OpenForwardStream(*stdin_, "stdin"); });
        setName_ = RzSpoolToTemporaryFile({}, stdin_.get(), spoolFd_);
        if (setName_.empty()) {
            Err("standard input: " + SysErrorMessage(errno));
            return false;
        }
        return Load();
    }
    // A set cut by 7-Zip is one archive again once its parts are joined.
    if (const std::vector<std::string> parts = RzCutPartsOf(opts_.Archive); !parts.empty()) {
        setName_ = RzSpoolToTemporaryFile(parts, nullptr, spoolFd_);
        if (setName_.empty()) {
            Err(RzPrintable(opts_.Archive) + ": cannot join the parts: " + SysErrorMessage(errno));
            return false;
        }
        return Load();
    }
    const std::optional<std::string> set = RzSplitSetOf(opts_.Archive);
    if (!set) {
        Err(RzPrintable(opts_.Archive) + ": a part of a split archive whose last part (" +
            RzPrintable(std::filesystem::path(opts_.Archive).stem().string()) +
            ".zip) is missing; the set is opened through that file");
        return false;
    }
    setName_ = *set;
    return Load();
}

bool TRzRun::Load()
{
    return Load([this] { zipper_.SetFileName(setName_); });
}

bool TRzRun::Load(const std::function<void()>& open)
{
    try {
        open();
    } catch (const std::exception& e) {
        // Said already: the destination or standard output failed while the load extracted.
        if (fatal_)
            return false;
        if (!unanswered_.empty()) {
            Err(unanswered_);
            return false;
        }
        // Run says that the run was stopped.
        if (extracting_ && RzInterrupted())
            return false;
        const std::exception_ptr ep = std::current_exception();
        const TAbFailure f = AbDescribeFailure(ep);
        // While loading, the tar reader says only that it could not go on.
        std::string message = f.Kind == TAbFailureKind::Unsupported && f.ErrorCode == AbErrTarBadOp
                                  ? "damaged tar archive: a header cannot be read as written, "
                                    "so the entries after it cannot be found"
                                  : RzPlainMessage(f);
        ItemFailed(nullptr, message, RzEngineDetail(f.ErrorClass, f.ErrorCode, ep));
        return false;
    }
    archive_ = zipper_.Archive();
    if (!archive_) {
        Err(RzPrintable(opts_.Archive) + ": cannot open");
        return false;
    }
    // ZIP items are decoded side by side, one worker per usable CPU, unless REZ_EXTRACT_WORKERS
    // says how many (0: every item on this thread).
    const char* workers = std::getenv("REZ_EXTRACT_WORKERS");
    if (workers == nullptr || *workers == '\0')
        archive_->ExtractWorkers = static_cast<int>(UsableCpuCount());
    return true;
}

bool TRzRun::MaskMatches(const std::string& mask, const TAbArchiveItem* item) const
{
    const std::string name = item->FileName();
    if (RzMaskMatches(mask, name, opts_.IgnoreCase))
        return true;
    return name.size() > 1 && name.back() == '/' &&
           RzMaskMatches(mask, name.substr(0, name.size() - 1), opts_.IgnoreCase);
}

bool TRzRun::AnyMaskMatches(const std::vector<std::string>& masks, const TAbArchiveItem* item) const
{
    for (const std::string& mask : masks)
        if (MaskMatches(mask, item))
            return true;
    return false;
}

bool TRzRun::Selected(const TAbArchiveItem* item) const
{
    if (!opts_.Masks.empty() && !AnyMaskMatches(opts_.Masks, item))
        return false;
    return !AnyMaskMatches(opts_.Exclusions, item);
}

bool TRzRun::WarnUnmatchedMasks()
{
    bool any = false;
    for (const auto& mask : opts_.Masks) {
        bool found = false;
        for (int i = 0; i < archive_->Count() && !found; ++i)
            found = MaskMatches(mask, archive_->ItemList->Get(i));
        if (!found) {
            Err(RzPrintable(mask) + ": not found in " + RzPrintable(opts_.Archive));
            any = true;
        }
    }
    return any;
}

std::int64_t TRzRun::ItemBytes(const TAbArchiveItem* item)
{
    return item->IsDirectory() ? 0 : std::max<std::int64_t>(0, item->UncompressedSize());
}

std::int64_t TRzRun::SelectedBytes() const
{
    std::int64_t total = 0;
    for (int i = 0; i < archive_->Count(); ++i) {
        const TAbArchiveItem* item = archive_->ItemList->Get(i);
        if (Selected(item))
            total += ItemBytes(item);
    }
    return total;
}
