// The update as one change of the application folder: the new files are staged in a folder
// beside the application's, flushed to the disk, then put in place by renames under a journal,
// so that a failure or a crash at any point leaves exactly the old version or exactly the new one.
//
// The journal ("majauto.journal") names the phase and the files:
//   begun       the executable is being moved aside and the archive unpacked into the staging
//               folder; the application folder holds the old version (its executable perhaps at
//               the moved name);
//   committing  the staged files are being renamed into place, each replaced file into the
//               backup folder first;
//   committed   every rename is done: the new version stands, what is left is clean-up;
//   reverting   a committed update is being undone (the new version did not start).
// Each state of the folder in between can be told from the disk alone, so undoing and finishing
// are safe to repeat after a crash of their own.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SysUtils.h"

// The updater's own names in the application folder, besides the executable moved aside.
inline constexpr const char* kStagingFolderName = "majauto.neuf";
inline constexpr const char* kBackupFolderName = "majauto.ancien";
inline constexpr const char* kJournalName = "majauto.journal";

// A step of the update that failed: the file it concerned (a name of the application folder, or
// a path) and why, in the user's words.
class EUpdateStep : public Exception {
public:
    EUpdateStep(std::string name, std::string message)
        : Exception(std::move(message)), Name(std::move(name))
    {}
    std::string Name;
};

// The name a stored item takes in the application folder: the last component of its stored name,
// "/" and "\" both separating.
std::string FlattenedName(const std::string& storedName);

// What the update works with: the application folder (with its trailing "/") and the names of
// the executable, of the executable moved aside and of the archive.
struct TUpdatePlaces {
    std::string Folder;
    std::string ExeName;
    std::string OldName;
    std::string ZipName;
};

// What the start found of an update that a crash interrupted.
enum class TRecoveryKind {
    rkNone,        // no journal: nothing was interrupted
    rkRolledBack,  // the update had not committed: the previous version is back
    rkCompleted,   // the update had committed: its clean-up is done
    rkFailed,      // a file could not be put back; the journal stays for the next start
};

struct TRecovery {
    TRecoveryKind Kind = TRecoveryKind::rkNone;
    // A status line for the user, in French; empty for rkNone.
    std::string Status;
};

class TUpdateTransaction {
public:
    explicit TUpdateTransaction(TUpdatePlaces Places);
    ~TUpdateTransaction();
    TUpdateTransaction(const TUpdateTransaction&) = delete;
    TUpdateTransaction& operator=(const TUpdateTransaction&) = delete;

    // Whether a file of the archive with this name would reach one of the updater's own files
    // (the moved executable, the archive, the staging and backup folders, the journal).
    bool IsReservedName(const std::string& Name) const;

    // Journals that an update begins, before the executable is moved aside: from here on a
    // crash is undone at the next start. Leftovers of the staging and backup folders go. Throws
    // EUpdateStep, also when the journal of an update that could not be recovered is there.
    void Begin();

    // Makes the empty staging folder and returns its path (without a trailing "/").
    std::string MakeStagingFolder();
    std::string StagingFolder() const;
    // The application folder, with its trailing "/".
    const std::string& Folder() const { return FPlaces.Folder; }

    // Has the staged file of that name flushed to the disk in the background, while the next
    // items are unpacked. Call it again when the file is written anew.
    void FlushLater(const std::string& Name);
    // Waits until the flushes asked for so far are done: a later item of the same name is about
    // to replace a file that a flush may still be opening.
    void WaitForFlushes();
    // Waits until every staged file and the staging folder itself are on the disk. Throws
    // EUpdateStep when one cannot be flushed.
    void FlushStaging();

    // Puts every staged file in place, each replaced file first renamed into the backup folder,
    // under the journal; when it returns the journal says that the update is committed. Nothing
    // of the application folder has changed when it throws EUpdateStep (a folder stands at a
    // name, a file cannot be replaced): what was renamed is renamed back.
    void Commit(const std::vector<std::string>& Names);

    // A failure before the commit: the staging folder goes, the executable is back at its name,
    // the journal goes. The folder is then as it was before the update.
    void Abandon();

    // After the commit, while the new version is watched: a file that the update would delete
    // (the archive, the moved executable) is moved into the backup folder instead, so that the
    // previous version can still come back. False when it cannot be moved.
    bool KeepAside(const std::string& Name);

    // The update stays: the backup and staging folders and the journal go.
    void Finish();

    // The committed update is undone: every replaced file comes back from the backup, the added
    // ones go, the executable and the archive are back at their names. False (the journal kept,
    // for the next start to try again) when a file cannot be put back.
    bool Revert();

private:
    friend TRecovery RecoverInterruptedUpdate(const std::string& Folder);
    void WriteJournal(const std::string& Phase);
    void StopFlushers();

    TUpdatePlaces FPlaces;
    std::vector<std::string> FReplaced;
    std::vector<std::string> FAdded;
    bool FJournaled = false;
    std::string FPhase;

    // The background flushes: a few threads, so that the file system can write the journal of
    // many files in one go instead of one commit per file.
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::string> FQueue;
    std::vector<std::thread> FFlushers;
    int FBusy = 0;
    bool FStopping = false;
    std::string FFlushFailedName;
    int FFlushError = 0;
};

// Looks for the journal of an interrupted update in the folder (with its trailing "/") and
// brings the folder to exactly the old version (not committed) or exactly the new one
// (committed).
TRecovery RecoverInterruptedUpdate(const std::string& Folder);
