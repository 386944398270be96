// rezireri: lists, tests and extracts archives with the engine, in the manner of unzip and bsdtar.
//
// Exit status: 0 when every selected item was handled, 1 when at least one item failed (each one
// is named on stderr), 2 when the archive could not be opened or loaded, a part of a split or
// spanned set was needed and nobody could be asked for it, or the command line is wrong; 128 plus
// the signal's number when SIGHUP, SIGINT or SIGTERM stopped it.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "archive/AbArcTyp.h"
#include "archive/AbConst.h"
#include "archive/AbExcept.h"
#include "archive/AbFailure.h"
#include "archive/AbKinds.h"
#include "archive/AbUnzper.h"
#include "decompress/AbZipMethods.h"
#include "formats/AbTarTyp.h"
#include "platform/CodePages.h"
#include "platform/FileSys.h"
#include "platform/Prompts.h"
#include "platform/SysUtils.h"
#include "tools/RzListing.h"
#include "tools/RzMasks.h"
#include "tools/RzOptions.h"
#include "tools/RzTerminal.h"
#include "zip/AbSpanSt.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitItemFailed = 1;
constexpr int kExitFatal = 2;

// The status of a run stopped by a signal (SIGINT, SIGTERM, SIGHUP) after its clean-up: 128 plus
// the signal's number, as shells report a program that the signal ended.
int Interrupted()
{
    return 128 + RzInterruptSignal();
}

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

// Every text from outside (item names, the archive's and the folder's names as given, masks) is
// shown through the engine's PrintableName, so that a crafted name cannot drive the terminal.
std::string Printable(const std::string& text)
{
    return PrintableName(text);
}

std::string Shown(const TAbArchiveItem* item)
{
    return Printable(item->FileName());
}

// The exception being handled, when the engine reports a failure from inside its handler.
std::exception_ptr InFlight()
{
    return std::current_exception();
}

const char* const kDamaged = "the compressed data is damaged";
const char* const kTruncated = "the archive ends inside this item's data (truncated or damaged)";

// The part of an engine text that says what is wrong, after its own words ("Invalid Tar - its
// checksum does not match"), as ": reason"; empty when there is none.
std::string ReasonOf(const std::string& what)
{
    const std::size_t dash = what.find(" - ");
    return dash == std::string::npos ? std::string() : ": " + what.substr(dash + 3);
}

// The target that a refused link names: the engine's text is its message, ": " and the target.
std::string LinkTargetOf(const TAbFailure& f)
{
    const std::string prefix = AbMessageOf(f.ErrorCode) + ": ";
    return f.Text.compare(0, prefix.size(), prefix) == 0 ? f.Text.substr(prefix.size()) : f.Text;
}

// What the user can do something about, for a failure as the engine describes it. The engine's
// own wording stays for -v. Failures that depend on the run (passwords) are worded by the
// caller.
std::string PlainMessage(const TAbFailure& f)
{
    using K = TAbFailureKind;
    const bool own = f.ErrorClass == ecRezireri;
    switch (f.Kind) {
    case K::Damaged: return kDamaged;
    case K::DamagedArchive:
        // A part of a split set at fault is named in the engine's text.
        if (!f.Part.empty())
            return f.Text;
        switch (own ? f.ErrorCode : 0) {
        case AbErrInvalidLFH:
            return "its local header does not match the central directory (damaged archive)";
        case AbErrBadSpanStream: return "a part of the split archive is damaged or foreign";
        case AbErrGzipInvalid: return "damaged gzip data" + ReasonOf(f.Text);
        case AbErrTarInvalid: return "damaged tar header" + ReasonOf(f.Text);
        default: return "damaged ZIP archive";
        }
    case K::Truncated: return kTruncated;
    case K::SizeMismatch:
        return own && f.ErrorCode == AbErrGzipBadFileSize
                   ? "the size stored in the gzip trailer does not match"
                   : "the item's data does not match its size";
    case K::CrcMismatch: {
        char buf[96];
        if (f.ComputedCrc && f.StoredCrc)
            std::snprintf(buf, sizeof buf,
                          "CRC-32 mismatch: computed %08" PRIx32 ", stored %08" PRIx32
                          " (the data is damaged)",
                          *f.ComputedCrc, *f.StoredCrc);
        else
            std::snprintf(buf, sizeof buf, "CRC-32 mismatch (the data is damaged)");
        return buf;
    }
    case K::Password: return "wrong password";
    case K::Unsupported:
        switch (own ? f.ErrorCode : 0) {
        case AbErrZipVersion: return "needs a newer ZIP version than rezireri reads";
        case AbErrTarBadOp: return "an entry of a kind that rezireri does not extract";
        default: return "stored with a compression method that rezireri cannot extract";
        }
    case K::UnsafeName:
        switch (f.ErrorCode) {
        case AbErrNameHasZeroByte: return "skipped: the name holds a zero byte";
        case AbErrNameLeavesBase: return "skipped: the name leads outside the destination folder";
        case AbErrNameThroughLink:
            return "skipped: a symbolic link on its path leads outside the destination folder";
        case AbErrLinkLeavesBase:
            return "refused: a symbolic link to " + Printable(LinkTargetOf(f)) +
                   ", which leads outside the destination folder";
        case AbErrLinkTargetMissing:
            return "a hard link to " + Printable(LinkTargetOf(f)) + ", which was not extracted";
        default: return "skipped: the name names no file (it is empty or ends in \".\" or \"..\")";
        }
    case K::InOut:
        if (own && f.ErrorCode == AbErrNoSuchDirectory)
            return "its folder does not exist and cannot be created";
        if (f.SystemError > 0 && !f.Path.empty())
            return Printable(f.Path) + ": " + SysErrorMessage(f.SystemError);
        if (f.SystemError > 0)
            return std::string(f.ErrorClass == ecFileCreateError ? "cannot create the file: "
                               : f.ErrorClass == ecFileOpenError ? "cannot open the file: "
                               : f.ErrorClass == ecFilerError    ? "cannot write the file: "
                                                                 : "") +
                   SysErrorMessage(f.SystemError);
        break;
    case K::Aborted: return "stopped";
    case K::NoMemory: return "not enough memory (the sizes stored for this item may be damaged)";
    case K::NotAnArchive:
        switch (f.ErrorCode) {
        case AbErrFileNotFound: return "no such file";
        case AbErrBadStream: return "empty or unreadable file, not an archive";
        default: return "not an archive of a kind that rezireri reads";
        }
    case K::Other:
        // A failure of the engine's own with no words here: the table's text.
        if (own && f.Text.empty())
            if (std::string table = AbMessageOf(f.ErrorCode); !table.empty())
                return table;
        break;
    }
    if (f.Text.empty())
        return "failed";
    // The engine's texts may carry an internal cause in parentheses: that part is for -v.
    const size_t cause = f.Text.find(" (Internal cause");
    return cause == std::string::npos ? f.Text : f.Text.substr(0, cause);
}

std::string PlainMessage(TAbErrorClass cls, std::int32_t code, const std::exception_ptr& ep)
{
    return PlainMessage(AbDescribeFailure(cls, code, ep));
}

// The engine's own account of a failure, for -v.
std::string EngineDetail(TAbErrorClass cls, std::int32_t code, const std::exception_ptr& ep)
{
    std::string what;
    if (ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {}
    }
    if (what.empty() && cls == ecRezireri)
        what = AbMessageOf(code);
    return what + (what.empty() ? "" : " ") + "(" + ErrorClassName(cls) + ", code " +
           std::to_string(code) + ")";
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

// The parts of a set cut by 7-Zip (update.zip.001, update.zip.002, ...) when the name is one of
// them: plain cuts of one file, in order, as long as the numbers follow each other. Empty for any
// other name.
std::vector<std::string> CutPartsOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot - 1 < 3 || !AllDigits(name, dot + 1))
        return {};
    const size_t width = name.size() - dot - 1;
    std::vector<std::string> parts;
    for (unsigned n = 1;; ++n) {
        std::string number = std::to_string(n);
        if (number.size() < width)
            number.insert(0, width - number.size(), '0');
        const std::string part = name.substr(0, dot + 1) + number;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(part, ec))
            break;
        parts.push_back(part);
    }
    return parts;
}

// Copies Sources, one after the other, into a temporary file that is unlinked at once, and
// answers a name that reaches it while fd is open; empty, with errno, when it cannot. An empty
// source list reads standard input.
std::string SpoolToTemporaryFile(const std::vector<std::string>& sources, int& fd);

// Standard output as a stream, for x -p: written straight through, no buffer of its own.
class TStdoutStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        const auto* p = static_cast<const char*>(Buffer);
        std::int64_t left = Count;
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, p, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw EWriteError(errno);
            p += n;
            left -= n;
        }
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

std::string SpoolToTemporaryFile(const std::vector<std::string>& sources, int& fd)
{
    const std::string temp = MakeTempFile(TempFolder(), "rezireri-spool-");
    if (temp.empty())
        return "";
    fd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
    const int error = errno;
    ::unlink(temp.c_str());
    if (fd < 0) {
        errno = error;
        return "";
    }
    std::vector<char> buf(1 << 16);
    const auto copy = [&](int from) {
        for (;;) {
            const ssize_t n = ::read(from, buf.data(), buf.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(fd, buf.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    return false;
                done += w;
            }
        }
    };
    if (sources.empty()) {
        if (!copy(STDIN_FILENO))
            return "";
    }
    for (const std::string& source : sources) {
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return "";
        const bool ok = copy(in);
        const int readError = errno;
        ::close(in);
        if (!ok) {
            errno = readError;
            return "";
        }
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

class TRezireri {
public:
    explicit TRezireri(const TRzOptions& opts)
        : opts_(opts), progress_(!opts.Quiet && !opts.ToStdout), zipper_(nullptr)
    {}

    ~TRezireri()
    {
        if (spoolFd_ >= 0)
            ::close(spoolFd_);
    }

    int Run()
    {
        InstallPrompts();
        if (!SetNameCharset(opts_.NameCharset)) {
            Err(Printable(opts_.NameCharset) + ": a charset that iconv does not know (iconv -l "
                                               "lists them)");
            return kExitFatal;
        }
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
        // Under x -p standard output carries the data alone.
        if (opts_.Quiet || opts_.ToStdout)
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

    // A failure the engine reported for one item, under (class, code), with the exception
    // when there is one.
    void ReportFailure(TAbArchiveItem* item, TAbErrorClass cls, std::int32_t code,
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
        ItemFailed(item, message, EngineDetail(cls, code, ep));
    }

    // The exit status of a run cut short, said on stderr: a part of the set out of reach, or a
    // signal. None when the run went to its end.
    std::optional<int> CutShort()
    {
        if (!unanswered_.empty()) {
            Err(unanswered_);
            return kExitFatal;
        }
        if (RzInterrupted()) {
            Err("interrupted");
            return Interrupted();
        }
        return std::nullopt;
    }

    // Prints one item's failure: its name, what went wrong, and under -v the engine's detail.
    void ItemFailed(const TAbArchiveItem* item, const std::string& message,
                    const std::string& detail)
    {
        std::string name = item ? Shown(item) : Printable(opts_.Archive);
        if (item && name.empty())
            name = Printable(opts_.Archive) + ": an entry without a name";
        Err(name + ": " + message + (opts_.Verbose && !detail.empty() ? " [" + detail + "]" : ""));
    }

    // The user's message for a failure: the plain one, or one that knows this run (the
    // password given or not).
    std::string FailureMessage(TAbArchiveItem* item, TAbErrorClass cls, std::int32_t code,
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
        if (const auto* tar = dynamic_cast<const TAbTarItem*>(item);
            tar && tar->IsGnuSparse() && f.Kind == K::Unsupported)
            return "a GNU sparse file, which rezireri does not extract";
        return PlainMessage(f);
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

    // A tar entry of a type the engine does not read, met while loading: it is not listed (and
    // freed right after this call), so it is named here. Testing and extracting then report
    // that something was left out.
    void Unhandled(TAbArchiveItem* item)
    {
        const auto* tar = dynamic_cast<const TAbTarItem*>(item);
        std::string what = "an entry";
        if (tar) {
            const auto flag = static_cast<unsigned char>(tar->TypeFlag());
            char buf[48];
            std::snprintf(buf, sizeof buf,
                          flag >= 0x20 && flag < 0x7F ? "an entry of type '%c'"
                                                      : "an entry of type 0x%02x",
                          flag);
            what = buf;
        }
        const std::string name = item->FileName().empty() ? Printable(opts_.Archive) : Shown(item);
        if (opts_.Command != TRzCommand::List)
            ++looseFailures_;
        Err(name + ": skipped: " + what + " that rezireri does not read");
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
        if (!term_.Available())
            return;
        progress_.Clear();
        const std::string name = current_ ? Shown(current_) : Printable(opts_.Archive);
        // The engine asks with a password in hand only when that one did not open the item.
        if (!password.empty())
            Err(name + ": wrong password");
        const auto answer =
            term_.AskSecret("[" + Printable(opts_.Archive) + "] " + name + " password: ");
        if (!answer || answer->empty()) {
            skipPasswordFor_ = current_;
            return;
        }
        passwordAnswered_ = true;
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

    // The item's line says that the file on the disk stays; the item's name is the one shown
    // for it everywhere.
    void Skipped(const std::string&)
    {
        if (current_) {
            itemLinePrinted_ = true;
            Out("   skipping: " + Shown(current_) + " (exists)");
        }
    }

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
            Unanswered(Printable(opts_.Archive) + ": " + what);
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
        // The bar follows bytes of items, drawn by the commands; the engine's count of items
        // (and of the load) only carries the chance to stop.
        zipper_.OnArchiveProgress = [this](TObject*, std::uint8_t, bool& abort) {
            abort = RzInterrupted() || !unanswered_.empty();
        };
        zipper_.OnArchiveItemProgress = [this](TObject*, TAbArchiveItem*, std::uint8_t p,
                                               bool& abort) {
            progress_.SetItemPercent(p);
            abort = RzInterrupted();
        };
        zipper_.OnProcessItemFailure = [this](TObject*, TAbArchiveItem* item, TAbProcessType,
                                              TAbErrorClass cls, std::int32_t code) {
            ReportFailure(item, cls, code, InFlight());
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
        // Listed and stamped as the archive's maker saw it, whatever the time zones.
        zipper_.SetUseExactTimes(true);

        std::error_code ec;
        if (std::filesystem::is_directory(opts_.Archive, ec)) {
            Err(Printable(opts_.Archive) + ": is a folder, not an archive");
            return false;
        }

        if (opts_.Archive == "-") {
            setName_ = SpoolToTemporaryFile({}, spoolFd_);
            if (setName_.empty()) {
                Err("standard input: " + SysErrorMessage(errno));
                return false;
            }
            return Load();
        }
        // A set cut by 7-Zip is one archive again once its parts are joined.
        if (const std::vector<std::string> parts = CutPartsOf(opts_.Archive); !parts.empty()) {
            setName_ = SpoolToTemporaryFile(parts, spoolFd_);
            if (setName_.empty()) {
                Err(Printable(opts_.Archive) + ": cannot join the parts: " +
                    SysErrorMessage(errno));
                return false;
            }
            return Load();
        }
        const std::optional<std::string> set = SplitSetOf(opts_.Archive);
        if (!set) {
            Err(Printable(opts_.Archive) + ": a part of a split archive whose last part (" +
                Printable(std::filesystem::path(opts_.Archive).stem().string()) +
                ".zip) is missing; the set is opened through that file");
            return false;
        }
        setName_ = *set;
        return Load();
    }

    // Opens and loads setName_, the file the archive is read through.
    bool Load()
    {
        try {
            zipper_.SetFileName(setName_);
        } catch (const std::exception& e) {
            if (!unanswered_.empty()) {
                Err(unanswered_);
                return false;
            }
            const std::exception_ptr ep = std::current_exception();
            const TAbFailure f = AbDescribeFailure(ep);
            // While loading, the tar reader says only that it could not go on.
            std::string message = f.Kind == TAbFailureKind::Unsupported &&
                                          f.ErrorCode == AbErrTarBadOp
                                      ? "damaged tar archive: a header cannot be read as written, "
                                        "so the entries after it cannot be found"
                                      : PlainMessage(f);
            ItemFailed(nullptr, message, EngineDetail(f.ErrorClass, f.ErrorCode, ep));
            return false;
        }
        archive_ = zipper_.Archive();
        if (!archive_) {
            Err(Printable(opts_.Archive) + ": cannot open");
            return false;
        }
        return true;
    }

    // Whether a mask of the command line matches the item's whole stored path (a folder's with
    // or without its final "/").
    bool MaskMatches(const std::string& mask, const TAbArchiveItem* item) const
    {
        const std::string name = item->FileName();
        if (RzMaskMatches(mask, name, opts_.IgnoreCase))
            return true;
        return name.size() > 1 && name.back() == '/' &&
               RzMaskMatches(mask, name.substr(0, name.size() - 1), opts_.IgnoreCase);
    }

    bool AnyMaskMatches(const std::vector<std::string>& masks, const TAbArchiveItem* item) const
    {
        for (const std::string& mask : masks)
            if (MaskMatches(mask, item))
                return true;
        return false;
    }

    // Whether an item is among those the command line selects.
    bool Selected(const TAbArchiveItem* item) const
    {
        if (!opts_.Masks.empty() && !AnyMaskMatches(opts_.Masks, item))
            return false;
        return !AnyMaskMatches(opts_.Exclusions, item);
    }

    bool WarnUnmatchedMasks()
    {
        bool any = false;
        for (const auto& mask : opts_.Masks) {
            bool found = false;
            for (int i = 0; i < archive_->Count() && !found; ++i)
                found = MaskMatches(mask, archive_->ItemList->Get(i));
            if (!found) {
                Err(Printable(mask) + ": not found in " + Printable(opts_.Archive));
                any = true;
            }
        }
        return any;
    }

    // ---- l

    int List()
    {
        const TAbArchiveKind kind = zipper_.ArchiveKind();
        if (opts_.NamesOnly || opts_.Json)
            return ListForScripts(kind);
        // The Method column is as wide as its longest name, two spaces clear of the CRC-32.
        size_t methodWidth = 6;
        for (int i = 0; i < archive_->Count(); ++i)
            methodWidth = std::max(methodWidth, RzMethodName(archive_->ItemList->Get(i), kind).size());
        const std::string methodHead = "Method" + std::string(methodWidth - 6 + 2, ' ');
        Out("Archive:  " + Printable(opts_.Archive));
        if (opts_.Verbose)
            Out("    Length     Packed  " + methodHead +
                "CRC-32    Date       Time   Attrs    Mode        Enc  Name");
        else
            Out("    Length     Packed  " + methodHead + "CRC-32    Date       Time   Name");
        const size_t rule = (opts_.Verbose ? 96 : 66) + methodWidth;
        std::int64_t total = 0, packed = 0;
        bool packedKnown = true;
        int count = 0;
        Out(std::string(rule, '-'));
        for (int i = 0; i < archive_->Count(); ++i) {
            if (!Selected(archive_->ItemList->Get(i)))
                continue;
            const TRzItemFacts f = RzItemFacts(*archive_, i, kind);
            ++count;
            total += f.Length;
            if (f.Packed)
                packed += *f.Packed;
            else
                packedKnown = false;
            char crc[16] = "-";
            if (f.Crc)
                std::snprintf(crc, sizeof crc, "%08" PRIx32, *f.Crc);
            char line[512];
            std::snprintf(line, sizeof line, "%10" PRId64 " %10s  %-*s  %-8s  %s", f.Length,
                          f.Packed ? std::to_string(*f.Packed).c_str() : "-",
                          static_cast<int>(methodWidth), f.Method.c_str(), crc, f.Stamp.c_str());
            std::string text = line;
            if (opts_.Verbose) {
                std::snprintf(line, sizeof line, "  %08" PRIx32 " %-10s  %-3s", f.Attributes,
                              (f.Mode ? RzModeText(*f.Mode) : DosAttrText(f.Attributes)).c_str(),
                              f.Encrypted ? "yes" : "no");
                text += line;
            }
            std::string name = Printable(f.Name);
            if (!f.Link.empty())
                name += (f.HardLink ? " link to " : " -> ") + Printable(f.Link);
            Out(text + "  " + name);
        }
        Out(std::string(rule, '-'));
        char line[128];
        std::snprintf(line, sizeof line, "%10" PRId64 " %10s  %d item%s", total,
                      packedKnown ? std::to_string(packed).c_str() : "-", count,
                      count == 1 ? "" : "s");
        Out(line);
        // Headers that cannot be read as written are listed as they stand, and said to be
        // damaged: the listing must not look whole when it is not.
        int damaged = 0;
        for (int i = 0; i < archive_->Count(); ++i) {
            const auto* tar = dynamic_cast<const TAbTarItem*>(archive_->ItemList->Get(i));
            if (tar && tar->Damaged() && Selected(tar)) {
                ++damaged;
                ItemFailed(tar, "damaged tar header: " + tar->Damage(), "");
            }
        }
        return damaged == 0 ? kExitOk : kExitItemFailed;
    }

    // l -1 and l --json: for scripts, on standard output whatever -q says.
    int ListForScripts(TAbArchiveKind kind)
    {
        bool first = true;
        if (opts_.Json)
            std::fputs("[", stdout);
        for (int i = 0; i < archive_->Count(); ++i) {
            if (!Selected(archive_->ItemList->Get(i)))
                continue;
            if (opts_.NamesOnly) {
                // Names as stored, but for what would drive a terminal or break the lines.
                std::fputs((Printable(archive_->ItemList->Get(i)->FileName()) + "\n").c_str(),
                           stdout);
                continue;
            }
            const TRzItemFacts f = RzItemFacts(*archive_, i, kind);
            std::fputs(((first ? "\n  " : ",\n  ") + RzJsonItem(f)).c_str(), stdout);
            first = false;
        }
        if (opts_.Json)
            std::fputs(first ? "]\n" : "\n]\n", stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFatal;
    }

    // ---- t

    int Test()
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
            progress_.SetItem(Shown(item), ItemBytes(item));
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
                Out("    testing: " + Shown(item) + "  OK");
        }
        current_ = nullptr;
        progress_.Finish();
        if (const std::optional<int> status = CutShort())
            return *status;
        const int bad = static_cast<int>(failed_.size()) + looseFailures_;
        if (bad == 0) {
            Out("No errors detected in " + Printable(opts_.Archive) + " (" +
                std::to_string(tested) + " item" + (tested == 1 ? "" : "s") + " tested).");
            return kExitOk;
        }
        Err(std::to_string(bad) + " of " + std::to_string(tested) + " item" +
            (tested == 1 ? "" : "s") + " failed in " + Printable(opts_.Archive) + ".");
        return kExitItemFailed;
    }

    // ---- x

    // Called before each item is extracted; false leaves the item out.
    bool BeginItem(TAbArchiveItem* item)
    {
        EndItem();
        if (!unanswered_.empty())
            return false;
        current_ = item;
        itemLinePrinted_ = false;
        progress_.SetItem(Shown(item), ItemBytes(item));
        return true;
    }

    // The item's one line, once its fate is known: written, or (said already) kept or failed.
    void EndItem()
    {
        TAbArchiveItem* item = current_;
        current_ = nullptr;
        if (!item || itemLinePrinted_ || failed_.count(item))
            return;
        if (item->IsDirectory()) {
            if (!opts_.JunkPaths)
                Out("   creating: " + Shown(item));
        } else {
            Out(" extracting: " + Shown(item));
        }
    }

    // What the bar weighs an item by: a folder weighs nothing.
    static std::int64_t ItemBytes(const TAbArchiveItem* item)
    {
        return item->IsDirectory() ? 0 : std::max<std::int64_t>(0, item->UncompressedSize());
    }

    std::int64_t SelectedBytes() const
    {
        std::int64_t total = 0;
        for (int i = 0; i < archive_->Count(); ++i) {
            const TAbArchiveItem* item = archive_->ItemList->Get(i);
            if (Selected(item))
                total += ItemBytes(item);
        }
        return total;
    }

    // x -p: each selected item's data on standard output, one after the other, as unzip -p
    // writes them.
    int ExtractToStdout()
    {
        TStdoutStream out;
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
                return kExitFatal;
            } catch (const std::exception& e) {
                const TAbErrorInfo info = AbClassifyException(e);
                ReportFailure(item, info.ErrorClass, info.ErrorCode, std::current_exception());
            }
        }
        current_ = nullptr;
        if (const std::optional<int> status = CutShort())
            return *status;
        return failed_.empty() && looseFailures_ == 0 ? kExitOk : kExitItemFailed;
    }

    int Extract()
    {
        if (opts_.ToStdout)
            return ExtractToStdout();
        if (!opts_.Directory.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(opts_.Directory, ec);
            if (ec) {
                Err(Printable(opts_.Directory) + ": " + ec.message());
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
            progress_.Start(SelectedBytes());
            archive_->ExtractFilesWhere([this](TAbArchiveItem* item) { return Selected(item); });
            EndItem();
        } catch (const std::exception& e) {
            // Something beyond one item: a folder that cannot be made, an abort.
            current_ = nullptr;
            progress_.Finish();
            if (!unanswered_.empty()) {
                Err(unanswered_);
                return kExitFatal;
            }
            if (RzInterrupted()) {
                Err("interrupted");
                return Interrupted();
            }
            // The item that was stopped said so; the archive is closed after it.
            if (stopped_)
                return kExitItemFailed;
            const TAbErrorInfo info = AbClassifyException(e);
            const std::exception_ptr ep = std::current_exception();
            ItemFailed(nullptr, PlainMessage(info.ErrorClass, info.ErrorCode, ep),
                       EngineDetail(info.ErrorClass, info.ErrorCode, ep));
            return kExitItemFailed;
        }
        progress_.Finish();
        if (RzInterrupted()) {
            Err("interrupted");
            return Interrupted();
        }
        return failed_.empty() && looseFailures_ == 0 ? kExitOk : kExitItemFailed;
    }

    const TRzOptions& opts_;
    TRzTerminal term_;
    TRzProgress progress_;
    TAbUnZipper zipper_;
    TAbArchive* archive_ = nullptr;
    TAbArchiveItem* current_ = nullptr;
    TAbArchiveItem* skipPasswordFor_ = nullptr;
    bool passwordAnswered_ = false;
    // The current item's line was written (it was kept as it stands on the disk).
    bool itemLinePrinted_ = false;
    // Reading a damaged item again for its real CRC-32: no progress, no second report.
    // The user stopped the run at a question.
    bool stopped_ = false;
    int answerAll_ = -1;  // -1 ask, 0 none, 1 all
    std::set<const TAbArchiveItem*> failed_;
    int looseFailures_ = 0;
    // Set when a part of a split or spanned set was needed and there was no terminal to ask.
    std::string unanswered_;
    // The file the archive was opened through: the last part of a split set named by a part.
    std::string setName_;
    // The unlinked copy of standard input, for an archive named "-".
    int spoolFd_ = -1;
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    TRzOptions opts;
    try {
        opts = RzParseOptions(args, std::getenv("REZIRERI_PASSWORD"));
    } catch (const ERzUsage& e) {
        // A bare "rezireri" is a question, not a mistake: the synopsis answers it.
        if (args.empty())
            std::fputs(RzUsageLines, stderr);
        else
            std::fprintf(stderr, "rezireri: %s\n%s", e.what(), RzUsageLines);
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
        const TAbErrorInfo info = AbClassifyException(e);
        const std::exception_ptr ep = std::current_exception();
        std::string message = PlainMessage(info.ErrorClass, info.ErrorCode, ep);
        if (opts.Verbose)
            message += " [" + EngineDetail(info.ErrorClass, info.ErrorCode, ep) + "]";
        std::fprintf(stderr, "rezireri: %s\n", message.c_str());
        return kExitFatal;
    }
}
