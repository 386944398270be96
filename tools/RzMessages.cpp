/*
 * Turns a failure of the engine into the words a user reads. RzPlainMessage picks a sentence by
 * the kind of failure first and, within some kinds, by the error code; a kind without a sentence
 * of its own falls through to the engine's text, cut before its internal cause. The overload that
 * takes a class, a code and an exception has AbDescribeFailure build the description and passes it
 * on. RzEngineDetail goes the other way and keeps the raw text, class and code together.
 */
#include "tools/RzMessages.h"

#include <cinttypes>
#include <cstdio>

#include "archive/AbArcTyp.h"
#include "archive/AbConst.h"
#include "platform/CodePages.h"
#include "platform/SysUtils.h"

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a class added
// later; the return after it serves a value outside the enum.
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

const char* const kDamaged = "the compressed data is damaged";
const char* const kTruncated = "the archive ends inside this item's data (truncated or damaged)";

// The part of an engine text that says what is wrong, after its own words ("Invalid Tar - its
// checksum does not match"), as ": reason"; empty when there is none.
std::string ReasonOf(const std::string& what)
{
    // Skips the three characters of " - " and puts ": " in their place, so the caller can append
    // the result directly: "damaged tar header" becomes "damaged tar header: its checksum does not
    // match".
    const std::size_t dash = what.find(" - ");
    return dash == std::string::npos ? std::string() : ": " + what.substr(dash + 3);
}

// The target that a refused link names: the engine's text is its message, ": " and the target.
std::string LinkTargetOf(const TAbFailure& f)
{
    // The prefix is rebuilt from the message table, so this depends on the engine composing its
    // text the same way. A text that does not start with it is given back whole.
    const std::string prefix = AbMessageOf(f.ErrorCode) + ": ";
    return f.Text.compare(0, prefix.size(), prefix) == 0 ? f.Text.substr(prefix.size()) : f.Text;
}

}  // namespace

std::string RzPrintable(const std::string& Text)
{
    return PrintableName(Text);
}

// Item is dereferenced unchecked, so callers that may have no item must test for that first.
std::string RzShown(const TAbArchiveItem* Item)
{
    return RzPrintable(Item->FileName());
}

std::string RzPlainMessage(const TAbFailure& f)
{
    using K = TAbFailureKind;
    const bool own = f.ErrorClass == ecRezireri;
    switch (f.Kind) {
    case K::Damaged: return kDamaged;
    case K::DamagedArchive:
        // A part of a split set at fault is named in the engine's text.
        if (!f.Part.empty())
            return f.Text;
        // ErrorCode is read as an AbErr value only when the class is ecRezireri. For any other
        // class 0 stands in, so a foreign number that happens to equal one of these constants does
        // not pick the wrong sentence.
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
        // A ZIP item's text says which sizes disagree, after the table's words; a gzip member's
        // says nothing more, since its trailer is what holds the size.
        if (const std::string table = AbMessageOf(f.ErrorCode) + ": ";
            own && f.Text.size() > table.size() && f.Text.compare(0, table.size(), table) == 0)
            return f.Text.substr(table.size());
        // Reached when the text adds nothing to the table's words, or when the failure is not of
        // class ecRezireri.
        return own && f.ErrorCode == AbErrGzipBadFileSize
                   ? "the size stored in the gzip trailer does not match"
                   : "the item's data does not match its size";
    // Both checksums must be present, since both are dereferenced. The longer form comes to 73
    // characters, so it fits buf with its terminator; wording added here has to stay within that
    // size. Returning buf copies it into the string before the array goes away.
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
            return "refused: a symbolic link to " + RzPrintable(LinkTargetOf(f)) +
                   ", which leads outside the destination folder";
        case AbErrLinkTargetMissing:
            return "a hard link to " + RzPrintable(LinkTargetOf(f)) + ", which was not extracted";
        default: return "skipped: the name names no file (it is empty or ends in \".\" or \"..\")";
        }
    // From the most specific to the least: a missing folder, then the path with the system's
    // reason, then the operation told from the class with that reason. Without a system error the
    // engine's own text is used below.
    case K::InOut:
        if (own && f.ErrorCode == AbErrNoSuchDirectory)
            return "its folder does not exist and cannot be created";
        if (f.SystemError > 0 && !f.Path.empty())
            return RzPrintable(f.Path) + ": " + SysErrorMessage(f.SystemError);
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
    // InOut and Other arrive here when they found no better words, and the caller still gets a
    // message that is not empty.
    if (f.Text.empty())
        return "failed";
    // The engine's texts may carry an internal cause in parentheses: that part is for -v.
    const size_t cause = f.Text.find(" (Internal cause");
    return cause == std::string::npos ? f.Text : f.Text.substr(0, cause);
}

std::string RzPlainMessage(TAbErrorClass cls, std::int32_t code, const std::exception_ptr& ep)
{
    return RzPlainMessage(AbDescribeFailure(cls, code, ep));
}

std::string RzEngineDetail(TAbErrorClass cls, std::int32_t code, const std::exception_ptr& ep)
{
    std::string what;
    if (ep) {
        try {
            // Rethrowing is the only way to reach the text behind an exception_ptr. Something
            // thrown that is not a std::exception leaves what empty, and the table or the bare
            // class and code take over.
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {}
    }
    if (what.empty() && cls == ecRezireri)
        what = AbMessageOf(code);
    // The space is added only after a text: "bad data (ecOther, code 5)", but "(ecOther, code 5)"
    // without one.
    return what + (what.empty() ? "" : " ") + "(" + ErrorClassName(cls) + ", code " +
           std::to_string(code) + ")";
}
