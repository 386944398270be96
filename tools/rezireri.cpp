// rezireri: lists, tests and extracts archives with the engine, in the manner of unzip and bsdtar.
//
// Exit status: 0 when every selected item was handled, 1 when at least one item failed (each one
// is named on stderr), 2 when the archive could not be opened or loaded, a part of a split or
// spanned set was needed and nobody could be asked for it, or the command line is wrong.

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/AbArcTyp.h"
#include "archive/AbExcept.h"
#include "archive/AbKinds.h"
#include "archive/AbUnzper.h"
#include "decompress/AbZipMethods.h"
#include "platform/FileSys.h"
#include "platform/Prompts.h"
#include "platform/SysUtils.h"
#include "tools/RzOptions.h"
#include "tools/RzTerminal.h"
#include "zip/AbSpanSt.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitItemFailed = 1;
constexpr int kExitFatal = 2;
constexpr int kExitInterrupted = 130;  // as shells report death by SIGINT

const char* ErrorClassName(TAbErrorClass c)
{
    switch (c) {
    case ecRezireri: return "ecRezireri";
    case ecInOutError: return "ecInOutError";
    case ecFilerError: return "ecFilerError";
    case ecFileCreateError: return "ecFileCreateError";
    case ecFileOpenError: return "ecFileOpenError";
    case ecCabError: return "ecCabError";
    case ecOther: return "ecOther";
    }
    return "ecOther";
}

std::string MethodName(const TAbArchiveItem* item, TAbArchiveKind kind)
{
    if (const auto* zi = dynamic_cast<const TAbZipItem*>(item))
        return AbZipMethodName(zi->CompressionMethod());
    const TAbKindRow* row = AbFindKind(kind);
    return row && row->ItemMethod ? row->ItemMethod : "-";
}

// DOS date and time fields as text, read bit by bit so that an impossible stored stamp is still
// shown as it stands instead of failing the listing.
std::string DosStamp(std::uint16_t date, std::uint16_t time)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", 1980u + (date >> 9),
                  (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u);
    return buf;
}

// The Unix mode kept in the high half of the external attributes, as ls shows it; empty when the
// item carries none.
std::string UnixModeText(std::uint32_t attrs)
{
    const std::uint32_t mode = attrs >> 16;
    if (mode == 0)
        return "";
    std::string s(10, '-');
    switch (mode & 0170000) {
    case 0040000: s[0] = 'd'; break;
    case 0120000: s[0] = 'l'; break;
    case 0100000: break;
    default: s[0] = '?'; break;
    }
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            s[static_cast<size_t>(i) + 1] = rwx[i];
    return s;
}

// The DOS attribute bits: read-only, hidden, system, directory, archive.
std::string DosAttrText(std::uint32_t attrs)
{
    std::string s = "-----";
    if (attrs & 0x01)
        s[0] = 'r';
    if (attrs & 0x02)
        s[1] = 'h';
    if (attrs & 0x04)
        s[2] = 's';
    if (attrs & 0x10)
        s[3] = 'd';
    if (attrs & 0x20)
        s[4] = 'a';
    return s;
}

// A name from the archive as it may be shown on a terminal: control characters (C0, DEL and the
// UTF-8 forms of C1) are written as escapes, so that a crafted name cannot drive the terminal.
std::string Printable(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    char buf[8];
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c == 0xC2 && i + 1 < name.size() &&
                   static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(name[++i]));
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Shown(const TAbArchiveItem* item)
{
    return Printable(item->FileName());
}

// The message of the exception being handled, when the engine reports a failure from inside its
// handler; empty otherwise.
std::string InFlightMessage()
{
    const std::exception_ptr ep = std::current_exception();
    if (!ep)
        return "";
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {}
    return "";
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool AllDigits(const std::string& s, size_t from)
{
    return s.size() > from && s.find_first_not_of("0123456789", from) == std::string::npos;
}

// A split set is opened through its last file, which holds the directory. An image of the set
// (update.z01, update.z100; WinZip's update.zx01 of update.zipx) is taken to mean its set: the
// answer is the last file's name, or empty when that file is missing. Other names stand.
std::optional<std::string> SplitSetOf(const std::string& name)
{
    const std::filesystem::path path(name);
    const std::string ext = Lower(path.extension().string());
    std::vector<std::string> lastExts;
    if (ext.size() >= 4 && ext[1] == 'z' && AllDigits(ext, 2))
        lastExts = {".zip", ".ZIP"};
    else if (ext.size() >= 5 && ext.compare(1, 2, "zx") == 0 && AllDigits(ext, 3))
        lastExts = {".zipx", ".ZIPX"};
    else
        return name;
    for (const std::string& e : lastExts) {
        std::filesystem::path last = path;
        last.replace_extension(e);
        if (std::filesystem::exists(last))
            return last.string();
    }
    return std::nullopt;
}

// A sink for decoded data: the CRC check of the extraction is the test.
class TDiscardStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t Count) override
    {
        pos_ += Count;
        return Count;
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        pos_ = Origin == soBeginning ? Offset : pos_ + Offset;
        return pos_;
    }

private:
    std::int64_t pos_ = 0;
};

class TRezireri {
public:
    explicit TRezireri(const TRzOptions& opts)
        : opts_(opts), progress_(!opts.Quiet), zipper_(nullptr)
    {}

    int Run()
    {
        InstallPrompts();
        if (!Open())
            return kExitFatal;
        // A mask that names nothing is most likely a typing error: say so, and let the exit
        // status tell scripts that something asked for was not done.
        const bool unmatched = WarnUnmatchedMasks();
        int status = kExitFatal;
        switch (opts_.Command) {
        case TRzCommand::List: status = List(); break;
        case TRzCommand::Test: status = Test(); break;
        case TRzCommand::Extract: status = Extract(); break;
        default: break;
        }
        return unmatched && status == kExitOk ? kExitItemFailed : status;
    }

private:
    // ---- Messages

    void Out(const std::string& line)
    {
        if (opts_.Quiet)
            return;
        progress_.Clear();
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    void Err(const std::string& line)
    {
        progress_.Clear();
        std::fflush(stdout);
        std::fprintf(stderr, "rezireri: %s\n", line.c_str());
    }

    void ReportFailure(TAbArchiveItem* item, TAbErrorClass cls, std::int32_t code,
                       std::string message)
    {
        if (message.empty()) {
            if (cls == ecRezireri)
                message = AbMessageOf(code);
            else if (cls == ecInOutError)
                message = SysErrorMessage(code);
        }
        if (message.empty())
            message = "failed";
        if (item)
            failed_.insert(item);
        else
            ++looseFailures_;
        // Once a part of the set is known to be out of reach the run stops; that is the message.
        if (!unanswered_.empty())
            return;
        message += ImagesRead(message);
        const std::string name = item ? Shown(item) : std::string("?");
        Err(name + ": " + message + " (" + ErrorClassName(cls) + ", code " + std::to_string(code) +
            ")");
    }

    // The parts of a split or spanned set that the failing item was read from, unless the
    // message names them already: a damaged or foreign part shows only as bad data.
    std::string ImagesRead(const std::string& message) const
    {
        const auto* span =
            archive_ ? dynamic_cast<const TAbSpanReadStream*>(archive_->Stream) : nullptr;
        if (!span)
            return "";
        std::string names;
        for (const std::string& image : span->ImagesSinceSeek())
            if (message.find(image) == std::string::npos)
                names += (names.empty() ? "" : ", ") + Printable(image);
        return names.empty() ? "" : " [read from " + names + "]";
    }

    // ---- Questions on the terminal

    void InstallPrompts()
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

    void OnNeedPassword(std::string& password)
    {
        // The engine presets the answer with the password it has; leaving it unchanged lets it
        // run out of retries and report the item as failed. An empty answer would abort the
        // whole archive, so "skip this item" is told that way instead.
        if (current_ && skipPasswordFor_ == current_)
            return;
        progress_.Clear();
        const std::string name = current_ ? Shown(current_) : Printable(opts_.Archive);
        const auto answer = term_.AskSecret("[" + opts_.Archive + "] " + name + " password: ");
        if (!answer || answer->empty()) {
            skipPasswordFor_ = current_;
            return;
        }
        password = *answer;
    }

    void OnConfirmOverwrite(std::string& name, bool& confirm)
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
            const auto answer = term_.Ask("replace " + Printable(name) +
                                          "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ");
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

    void Skipped(const std::string& name) { Out("  skipping: " + Printable(name) + " (exists)"); }

    void OnRequestImage(std::int32_t number, std::string& name, bool& abort)
    {
        if (access(name.c_str(), F_OK) == 0)
            return;
        // WinZip names the parts of update.zipx update.zx01, update.zx02, ...
        const std::filesystem::path last(setName_);
        if (Lower(last.extension().string()) == ".zipx") {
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
        const auto answer = term_.Ask("part " + std::to_string(number) + " (" + Printable(name) +
                                      ") not found; its path, or nothing to stop: ");
        if (!answer) {
            Unanswered(Printable(name) + ": part " + std::to_string(number) +
                       " of the split archive is missing");
            abort = true;
        } else if (answer->empty()) {
            abort = true;
        } else {
            name = *answer;
        }
    }

    void AskForDisk(const std::string& what, bool& abort)
    {
        progress_.Clear();
        const auto answer = term_.Ask(what + " and press Enter (q to stop): ");
        if (!answer)
            Unanswered(opts_.Archive + ": " + what);
        abort = !answer || *answer == "q";
    }

    // A part of a set is needed and nobody can be asked for it: nothing more can be read.
    void Unanswered(const std::string& what)
    {
        if (unanswered_.empty())
            unanswered_ = what + ", and there is no terminal to ask for it";
    }

    // ---- Opening

    bool Open()
    {
        zipper_.OnArchiveProgress = [this](TObject*, std::uint8_t p, bool& abort) {
            progress_.SetArchivePercent(p);
            abort = RzInterrupted() || !unanswered_.empty();
        };
        zipper_.OnArchiveItemProgress = [this](TObject*, TAbArchiveItem*, std::uint8_t p,
                                               bool& abort) {
            progress_.SetItemPercent(p);
            abort = RzInterrupted();
        };
        zipper_.OnProcessItemFailure = [this](TObject*, TAbArchiveItem* item, TAbProcessType,
                                              TAbErrorClass cls, std::int32_t code) {
            ReportFailure(item, cls, code, InFlightMessage());
        };
        zipper_.OnConfirmProcessItem = [this](TObject*, TAbArchiveItem* item, TAbProcessType,
                                              bool& confirm) { confirm = BeginItem(item); };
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

        const std::optional<std::string> set = SplitSetOf(opts_.Archive);
        if (!set) {
            Err(opts_.Archive + ": a part of a split archive whose last part (" +
                std::filesystem::path(opts_.Archive).stem().string() +
                ".zip) is missing; the set is opened through that file");
            return false;
        }
        setName_ = *set;
        try {
            zipper_.SetFileName(setName_);
        } catch (const std::exception& e) {
            Err(unanswered_.empty() ? opts_.Archive + ": " + e.what() : unanswered_);
            return false;
        }
        archive_ = zipper_.Archive();
        if (!archive_) {
            Err(opts_.Archive + ": cannot open");
            return false;
        }
        return true;
    }

    // Whether an item is among those the command line selects.
    bool Selected(const TAbArchiveItem* item) const
    {
        const std::string masks = opts_.Masks.empty() ? "*.*" : RzJoinMasks(opts_.Masks);
        if (!item->MatchesMaskList(masks))
            return false;
        return opts_.Exclusions.empty() || !item->MatchesMaskList(RzJoinMasks(opts_.Exclusions));
    }

    bool WarnUnmatchedMasks()
    {
        bool any = false;
        for (const auto& mask : opts_.Masks) {
            bool found = false;
            for (int i = 0; i < archive_->Count() && !found; ++i)
                found = archive_->ItemList->Get(i)->MatchesMaskList(mask);
            if (!found) {
                Err(mask + ": not found in " + opts_.Archive);
                any = true;
            }
        }
        return any;
    }

    // ---- l

    int List()
    {
        const TAbArchiveKind kind = zipper_.ArchiveKind();
        if (opts_.Verbose)
            Out("    Length     Packed  Method    CRC-32  Date       Time   Attrs    Mode"
                "        Enc  Name");
        else
            Out("    Length     Packed  Method    CRC-32  Date       Time   Name");
        Out(std::string(opts_.Verbose ? 100 : 70, '-'));
        std::int64_t total = 0, packed = 0;
        int count = 0;
        for (int i = 0; i < archive_->Count(); ++i) {
            const TAbArchiveItem* item = archive_->ItemList->Get(i);
            if (!Selected(item))
                continue;
            ++count;
            total += item->UncompressedSize();
            packed += item->CompressedSize();
            char line[512];
            std::snprintf(line, sizeof line, "%10" PRId64 " %10" PRId64 "  %-7s %08" PRIx32 "  %s",
                          item->UncompressedSize(), item->CompressedSize(),
                          MethodName(item, kind).c_str(), item->CRC32(),
                          DosStamp(item->LastModFileDate(), item->LastModFileTime()).c_str());
            std::string text = line;
            if (opts_.Verbose) {
                const std::uint32_t attrs = item->ExternalFileAttributes();
                std::snprintf(
                    line, sizeof line, "  %08" PRIx32 " %-10s  %-3s", attrs,
                    (UnixModeText(attrs).empty() ? DosAttrText(attrs) : UnixModeText(attrs))
                        .c_str(),
                    item->IsEncrypted() ? "yes" : "no");
                text += line;
            }
            Out(text + "  " + Shown(item));
        }
        Out(std::string(opts_.Verbose ? 100 : 70, '-'));
        char line[128];
        std::snprintf(line, sizeof line, "%10" PRId64 " %10" PRId64 "  %d item%s", total, packed,
                      count, count == 1 ? "" : "s");
        Out(line);
        return kExitOk;
    }

    // ---- t

    int Test()
    {
        int tested = 0;
        const int n = archive_->Count();
        RzCatchInterrupts();
        for (int i = 0; i < n && !RzInterrupted() && unanswered_.empty(); ++i) {
            TAbArchiveItem* item = archive_->ItemList->Get(i);
            if (!Selected(item))
                continue;
            ++tested;
            current_ = item;
            progress_.SetItem(Shown(item));
            try {
                // The engine's test reads each local header twice, moving back in the archive,
                // which a split or spanned set cannot do: decoding checks the CRC all the same.
                if (archive_->IsSpanned) {
                    TDiscardStream sink;
                    if (!item->IsDirectory())
                        archive_->ExtractItemToStreamAt(i, &sink);
                } else {
                    archive_->TestItemAt(i);
                }
            } catch (const std::exception& e) {
                const TAbErrorInfo info = AbClassifyException(e);
                ReportFailure(item, info.ErrorClass, info.ErrorCode, e.what());
            }
            if (!failed_.count(item))
                Out("    testing: " + Shown(item) + "  OK");
            progress_.SetArchivePercent(static_cast<std::uint8_t>(100LL * (i + 1) / n));
        }
        current_ = nullptr;
        progress_.Clear();
        if (!unanswered_.empty()) {
            Err(unanswered_);
            return kExitFatal;
        }
        if (RzInterrupted()) {
            Err("interrupted");
            return kExitInterrupted;
        }
        const int bad = static_cast<int>(failed_.size()) + looseFailures_;
        if (bad == 0) {
            Out("No errors detected in " + opts_.Archive + " (" + std::to_string(tested) + " item" +
                (tested == 1 ? "" : "s") + " tested).");
            return kExitOk;
        }
        Err(std::to_string(bad) + " of " + std::to_string(tested) + " item" +
            (tested == 1 ? "" : "s") + " failed in " + opts_.Archive + ".");
        return kExitItemFailed;
    }

    // ---- x

    // Called before each item is extracted; false leaves the item out.
    bool BeginItem(TAbArchiveItem* item)
    {
        if (!unanswered_.empty())
            return false;
        current_ = item;
        // The engine skips such an item without a word, so the tool names it itself.
        if (!opts_.JunkPaths && AbStoredNameLeavesBase(item->FileName())) {
            Err(Shown(item) + ": skipped: the name leads outside the destination folder");
            failed_.insert(item);
            return false;
        }
        if (item->IsDirectory()) {
            if (!opts_.JunkPaths)
                Out("   creating: " + Shown(item));
        } else {
            Out(" extracting: " + Shown(item));
        }
        progress_.SetItem(Shown(item));
        return true;
    }

    int Extract()
    {
        if (!opts_.Directory.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(opts_.Directory, ec);
            if (ec) {
                Err(opts_.Directory + ": " + ec.message());
                return kExitFatal;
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
            const std::string masks = opts_.Masks.empty() ? "*.*" : RzJoinMasks(opts_.Masks);
            archive_->ExtractFilesEx(masks, RzJoinMasks(opts_.Exclusions));
        } catch (const std::exception& e) {
            // Something beyond one item: a folder that cannot be made, an abort.
            progress_.Clear();
            if (!unanswered_.empty()) {
                Err(unanswered_);
                return kExitFatal;
            }
            if (RzInterrupted()) {
                Err("interrupted");
                return kExitInterrupted;
            }
            Err(opts_.Archive + ": " + e.what());
            return kExitItemFailed;
        }
        if (RzInterrupted()) {
            Err("interrupted");
            return kExitInterrupted;
        }
        current_ = nullptr;
        progress_.Clear();
        return failed_.empty() && looseFailures_ == 0 ? kExitOk : kExitItemFailed;
    }

    const TRzOptions& opts_;
    TRzTerminal term_;
    TRzProgress progress_;
    TAbUnZipper zipper_;
    TAbArchive* archive_ = nullptr;
    TAbArchiveItem* current_ = nullptr;
    TAbArchiveItem* skipPasswordFor_ = nullptr;
    int answerAll_ = -1;  // -1 ask, 0 none, 1 all
    std::set<const TAbArchiveItem*> failed_;
    int looseFailures_ = 0;
    // Set when a part of a split or spanned set was needed and there was no terminal to ask.
    std::string unanswered_;
    // The file the archive was opened through: the last part of a split set named by a part.
    std::string setName_;
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    TRzOptions opts;
    try {
        opts = RzParseOptions(args, std::getenv("REZIRERI_PASSWORD"));
    } catch (const ERzUsage& e) {
        std::fprintf(stderr, "rezireri: %s\n%s", e.what(), RzUsageText);
        return kExitFatal;
    }
    if (opts.Command == TRzCommand::Help) {
        std::fputs(RzUsageText, stdout);
        return kExitOk;
    }
    if (opts.Command == TRzCommand::Version) {
        std::printf("rezireri %s\n", REZ_VERSION);
        return kExitOk;
    }
    try {
        TRezireri tool(opts);
        return tool.Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rezireri: %s\n", e.what());
        return kExitFatal;
    }
}
