// The folder that extracted files are created in, held open.
//
// The items of one folder follow each other in an archive, so a run of them costs no path
// resolution at all: the folder is looked up once, checked with one stat per item, and every
// file is created, replaced, stamped and removed relative to it. An operation on a file name
// works on the entry itself and never through a symbolic link standing there.
//
// Paths are split at their last "/": the folder part (the current folder when there is none,
// "/" for a name just below the root) and the file name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TFileStream;

class TOutputFolder {
public:
    TOutputFolder() = default;
    ~TOutputFolder();
    TOutputFolder(const TOutputFolder&) = delete;
    TOutputFolder& operator=(const TOutputFolder&) = delete;

    enum TWalk {
        wkOpened,   // Base/Below is held; every component below Base is a real folder
        wkMissing,  // a component does not exist; those before it are real folders
        wkOther,    // a component is a symbolic link or no folder, or cannot be opened
    };
    // Reaches Base + "/" + Below from Base one component at a time without following a symbolic
    // link, and holds it when it gets there. Below holds no empty, "." or ".." component.
    TWalk OpenBelow(const std::string& Base, const std::string& Below);

    // Holds the folder of Path (following links, as any path lookup does); false when it is no
    // existing folder.
    bool HoldFolderOf(const std::string& Path);

    // Forgets that the held folder was checked: the next use looks at the disk again, since
    // anything may have changed it in between. Called as each item begins.
    void Expire() { FChecked = false; }

    // Whether an entry that a new file would replace (anything but a folder, a symbolic link
    // counted as itself) stands at Path.
    bool NonFolderEntryExists(const std::string& Path);

    // Creates the file Path, empty and open for reading and writing, in place of any entry but a
    // folder that stands there (a symbolic link is removed, never followed). EFCreateError with
    // Path on failure.
    std::unique_ptr<TFileStream> CreateFile(const std::string& Path);

    // Opens a file without a name in the folder Folder (a folder handle, O_PATH will do), empty
    // and open for reading and writing: nothing of it is seen in the folder, and it goes with
    // its last handle, however the process ends, unless LinkFileIn names it first. -1 with
    // errno when the file system makes no such files.
    static int CreateUnnamedFile(int Folder);
    // A handle on the folder Path, following links, for CreateUnnamedFile; -1 with errno when
    // it is no folder that can be opened.
    static int OpenFolderHandle(const std::string& Path);
    // Closes a handle from OpenFolderHandle or CreateUnnamedFile.
    static void CloseHandle(int Handle);

    // Gives the unnamed file File (from CreateUnnamedFile, on this file system) the name Path,
    // in place of any entry but a folder that stands there (a symbolic link is replaced, never
    // followed), as CreateFile would make it. False when the file cannot be named there (another
    // file system, no way to link an open file) and nothing changed; EFCreateError with Path on
    // any other failure.
    bool LinkFileIn(int File, const std::string& Path);

    // Removes the file Path (a file that CreateFile made); false when it cannot.
    bool DeleteFile(const std::string& Path);

    // Creates the symbolic link Path holding Target, in place of any entry but a folder that
    // stands there. The target is stored as given: the caller has checked where it leads.
    // EFCreateError with Path on failure.
    void CreateSymlink(const std::string& Path, const std::string& Target);
    // Makes Path a second name of the file Existing (a symbolic link there is linked as
    // itself), in place of any entry but a folder. EFCreateError with Path on failure.
    void CreateHardLink(const std::string& Path, const std::string& Existing);

private:
    void Close();
    // Removes a non-folder entry at Name of the held folder, so that a link can take its place.
    void ClearName(const std::string& Name);
    // Whether the held folder is still the one its name leads to (one stat unless checked).
    bool Check();
    // Holds Folder by path unless it is held and still the same folder.
    bool Hold(const std::string& Folder);

    std::string FKey;
    int FHandle = -1;
    std::uint64_t FDevice = 0;
    std::uint64_t FInode = 0;
    // Reached by OpenBelow: no symbolic link below its base.
    bool FWalked = false;
    std::string FWalkBase;
    std::string FWalkBelow;
    // Checked against the disk since the last Expire.
    bool FChecked = false;
};
