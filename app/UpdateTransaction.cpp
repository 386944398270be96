#include "app/UpdateTransaction.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/FileSys.h"

namespace {

constexpr const char* kJournalHeader = "majauto-journal 1";
// Enough threads in flight for the file system to gather their flushes into one commit of its
// log; more only queue behind the disk.
constexpr int kFlushThreads = 8;

// A name on one line of the journal: line breaks and other control bytes, and "%" itself, as
// "%XX".
std::string Escape(const std::string& name)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte == '%') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool Unescape(const std::string& text, std::string& name)
{
    name.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        name += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::string SystemReason(int error)
{
    return SysErrorMessage(error);
}

EUpdateStep CannotReplace(const std::string& name, const std::string& path, int error)
{
    return EUpdateStep(name, "Impossible de remplacer le fichier \"" + PrintableName(path) +
                                 "\". " + SystemReason(error));
}

// The same file under two names: a move by link and unlink that stopped halfway.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string FlattenedName(const std::string& storedName)
{
    const std::size_t slash = storedName.find_last_of("/\\");
    return slash == std::string::npos ? storedName : storedName.substr(slash + 1);
}

TUpdateTransaction::TUpdateTransaction(TUpdatePlaces Places) : FPlaces(std::move(Places)) {}

TUpdateTransaction::~TUpdateTransaction()
{
    StopFlushers();
}

bool TUpdateTransaction::IsReservedName(const std::string& Name) const
{
    const std::string journal = kJournalName;
    return Name == FPlaces.OldName || Name == FPlaces.ZipName || Name == kStagingFolderName ||
           Name == kBackupFolderName || Name == journal || Name == journal + ".tmp";
}

std::string TUpdateTransaction::StagingFolder() const
{
    return FPlaces.Folder + kStagingFolderName;
}

void TUpdateTransaction::WriteJournal(const std::string& Phase)
{
    std::string text = std::string(kJournalHeader) + "\n";
    text += "phase " + Phase + "\n";
    text += "exe " + Escape(FPlaces.ExeName) + "\n";
    text += "old " + Escape(FPlaces.OldName) + "\n";
    text += "zip " + Escape(FPlaces.ZipName) + "\n";
    for (const std::string& name : FReplaced)
        text += "replaced " + Escape(name) + "\n";
    for (const std::string& name : FAdded)
        text += "added " + Escape(name) + "\n";
    const std::string path = FPlaces.Folder + kJournalName;
    if (!WriteFileDurably(path, text))
        throw EUpdateStep(path, "Impossible d'écrire le journal de la mise à jour. " +
                                    SystemReason(errno));
    FJournaled = true;
    FPhase = Phase;
}

void TUpdateTransaction::Begin()
{
    const std::string journal = FPlaces.Folder + kJournalName;
    if (EntryExists(journal))
        throw EUpdateStep(journal, "une mise à jour interrompue n'a pas pu être reprise");
    RemoveTree(FPlaces.Folder + kStagingFolderName);
    RemoveTree(FPlaces.Folder + kBackupFolderName);
    WriteJournal("begun");
}

std::string TUpdateTransaction::MakeStagingFolder()
{
    const std::string staging = StagingFolder();
    if (!CreateDir(staging))
        throw EUpdateStep(staging, "Impossible de créer le dossier \"" + PrintableName(staging) +
                                       "\". " + SystemReason(errno));
    return staging;
}

void TUpdateTransaction::FlushLater(const std::string& Name)
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FQueue.push_back(StagingFolder() + "/" + Name);
    }
    if (FFlushers.empty()) {
        for (int i = 0; i < kFlushThreads; ++i) {
            FFlushers.emplace_back([this] {
                std::unique_lock<std::mutex> hold(FLock);
                for (;;) {
                    FWake.wait(hold, [this] { return FStopping || !FQueue.empty(); });
                    if (FQueue.empty())
                        return;
                    const std::string path = std::move(FQueue.front());
                    FQueue.pop_front();
                    ++FBusy;
                    hold.unlock();
                    const bool ok = FlushToDisk(path);
                    const int error = errno;
                    hold.lock();
                    --FBusy;
                    if (!ok && FFlushError == 0) {
                        FFlushError = error;
                        FFlushFailedName = path;
                    }
                    FWake.notify_all();
                }
            });
        }
    }
    FWake.notify_one();
}

void TUpdateTransaction::WaitForFlushes()
{
    std::unique_lock<std::mutex> hold(FLock);
    FWake.wait(hold, [this] { return FQueue.empty() && FBusy == 0; });
}

void TUpdateTransaction::StopFlushers()
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    for (std::thread& flusher : FFlushers)
        flusher.join();
    FFlushers.clear();
    FStopping = false;
}

void TUpdateTransaction::FlushStaging()
{
    // Every file was queued once it was written; the queue runs dry before the threads stop.
    StopFlushers();
    if (FFlushError != 0)
        throw EUpdateStep(FFlushFailedName, "Impossible d'enregistrer le fichier sur le disque. " +
                                                SystemReason(FFlushError));
    const std::string staging = StagingFolder();
    if (!FlushToDisk(staging))
        throw EUpdateStep(staging, "Impossible d'enregistrer le dossier sur le disque. " +
                                       SystemReason(errno));
}

void TUpdateTransaction::Commit(const std::vector<std::string>& Names)
{
    const std::string& folder = FPlaces.Folder;
    const std::string staging = StagingFolder() + "/";
    const std::string backup = folder + kBackupFolderName + "/";

    // What each name replaces is decided before anything moves: a folder in the way fails the
    // update here, with the folder untouched.
    FReplaced.clear();
    FAdded.clear();
    std::vector<bool> replaced(Names.size());
    for (std::size_t i = 0; i < Names.size(); ++i) {
        const std::string target = folder + Names[i];
        if (IsFolder(target))
            throw CannotReplace(Names[i], target, EISDIR);
        replaced[i] = NonFolderEntryExists(target);
        (replaced[i] ? FReplaced : FAdded).push_back(Names[i]);
    }
    if (!CreateDir(folder + kBackupFolderName))
        throw EUpdateStep(folder + kBackupFolderName,
                          "Impossible de créer le dossier \"" +
                              PrintableName(folder + kBackupFolderName) + "\". " +
                              SystemReason(errno));
    try {
        WriteJournal("committing");
    } catch (...) {
        RemoveTree(folder + kBackupFolderName);
        throw;
    }

    for (std::size_t i = 0; i < Names.size(); ++i) {
        const std::string& name = Names[i];
        const std::string target = folder + name;
        const bool moveAside = replaced[i] && !ReplaceFile(target, backup + name);
        const int asideError = errno;
        if (moveAside || !ReplaceFile(staging + name, target)) {
            const int error = moveAside ? asideError : errno;
            Revert();
            throw CannotReplace(name, target, error);
        }
    }
    if (!FlushToDisk(folder) || !FlushToDisk(backup)) {
        const int error = errno;
        Revert();
        throw EUpdateStep(folder, "Impossible d'enregistrer le dossier sur le disque. " +
                                      SystemReason(error));
    }
    WriteJournal("committed");
    // The staged files are all in place; their folder is empty.
    RemoveTree(StagingFolder());
}

void TUpdateTransaction::Abandon()
{
    StopFlushers();
    Revert();
}

bool TUpdateTransaction::KeepAside(const std::string& Name)
{
    return MoveFile(FPlaces.Folder + Name, FPlaces.Folder + kBackupFolderName + "/" + Name);
}

void TUpdateTransaction::Finish()
{
    RemoveTree(FPlaces.Folder + kBackupFolderName);
    RemoveTree(StagingFolder());
    DeleteFile(FPlaces.Folder + kJournalName);
    FJournaled = false;
    FPhase.clear();
}

bool TUpdateTransaction::Revert()
{
    const std::string& folder = FPlaces.Folder;
    const std::string staging = StagingFolder() + "/";
    const std::string backup = folder + kBackupFolderName + "/";
    const std::string exe = folder + FPlaces.ExeName;
    const std::string old = folder + FPlaces.OldName;
    // Once committed, the journal must say that the update is being undone before the first
    // file moves back: finishing the clean-up instead would keep half of each version.
    if (FPhase == "committed") {
        try {
            WriteJournal("reverting");
        } catch (const EUpdateStep&) {
            return false;
        }
    }
    bool ok = true;

    // Every rule looks at the disk, not at how far the update went: a crash in the middle of
    // undoing is undone the same way at the next start.
    for (const std::string& name : FReplaced) {
        if (EntryExists(backup + name))
            ok = ReplaceFile(backup + name, folder + name) && ok;
    }
    for (const std::string& name : FAdded) {
        // Still staged: never put in place. The executable is the moved one's business below.
        if (name != FPlaces.ExeName && !EntryExists(staging + name) &&
            NonFolderEntryExists(folder + name))
            ok = DeleteFile(folder + name) && ok;
    }
    for (const std::string& name : {FPlaces.OldName, FPlaces.ZipName}) {
        if (!name.empty() && EntryExists(backup + name))
            ok = ReplaceFile(backup + name, folder + name) && ok;
    }
    // While the moved executable is there, whatever stands at the executable's name is the new
    // one (or the same file, when a move by link stopped halfway); once it is gone, the old one
    // is back at its name and stays.
    if (!FPlaces.ExeName.empty() && !FPlaces.OldName.empty() && NonFolderEntryExists(old)) {
        if (SameFile(exe, old))
            ok = DeleteFile(old) && ok;
        else if (NonFolderEntryExists(exe) && !EntryExists(staging + FPlaces.ExeName))
            ok = DeleteFile(exe) && ok;
        if (!EntryExists(exe))
            ok = MoveFile(old, exe) && ok;
    }
    if (!ok)
        return false;
    RemoveTree(StagingFolder());
    RemoveTree(folder + kBackupFolderName);
    FlushToDisk(folder);
    // Only a journal of this update: one left by an update that could not be recovered stays.
    if (FJournaled)
        DeleteFile(folder + kJournalName);
    FJournaled = false;
    FPhase.clear();
    // Undone: a second call finds nothing to do.
    FReplaced.clear();
    FAdded.clear();
    return true;
}

TRecovery RecoverInterruptedUpdate(const std::string& Folder)
{
    const std::string path = Folder + kJournalName;
    // A journal being replaced when the crash came: the one in force is the complete one.
    DeleteFile(path + ".tmp");
    if (!EntryExists(path))
        return {};

    std::ifstream in(path);
    std::string line;
    TUpdatePlaces places;
    places.Folder = Folder;
    std::string phase;
    std::vector<std::string> replaced, added;
    bool valid = std::getline(in, line) && line == kJournalHeader;
    while (valid && std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) {
            valid = false;
            break;
        }
        const std::string key = line.substr(0, space);
        std::string value;
        valid = Unescape(line.substr(space + 1), value);
        if (key == "phase")
            phase = value;
        else if (key == "exe")
            places.ExeName = value;
        else if (key == "old")
            places.OldName = value;
        else if (key == "zip")
            places.ZipName = value;
        else if (key == "replaced")
            replaced.push_back(value);
        else if (key == "added")
            added.push_back(value);
    }
    // Names of the folder only: a journal that says otherwise was not written by this program.
    for (const std::string* name : {&places.ExeName, &places.OldName, &places.ZipName}) {
        if (name->find('/') != std::string::npos || *name == "." || *name == "..")
            valid = false;
    }
    for (const auto* list : {&replaced, &added}) {
        for (const std::string& name : *list) {
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
                valid = false;
        }
    }
    if (!valid ||
        (phase != "begun" && phase != "committing" && phase != "committed" && phase != "reverting"))
        return {TRecoveryKind::rkFailed,
                "Le journal d'une mise à jour interrompue est illisible : rien n'a été modifié"};

    TUpdateTransaction transaction(places);
    transaction.FReplaced = std::move(replaced);
    transaction.FAdded = std::move(added);
    transaction.FJournaled = true;
    transaction.FPhase = phase;
    if (phase == "committed") {
        // What the update deletes once it has committed, then the journal last.
        if (!places.OldName.empty())
            DeleteFile(Folder + places.OldName);
        if (!places.ZipName.empty())
            DeleteFile(Folder + places.ZipName);
        transaction.Finish();
        return {TRecoveryKind::rkCompleted,
                "Mise à jour interrompue : la nouvelle version était installée, le nettoyage a "
                "été terminé"};
    }
    if (!transaction.Revert())
        return {TRecoveryKind::rkFailed,
                "Mise à jour interrompue : la version précédente n'a pas pu être remise en place"};
    return {TRecoveryKind::rkRolledBack,
            "Mise à jour interrompue : la version précédente a été remise en place"};
}
