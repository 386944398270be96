// A private folder for files that are written first and put in place later, made beside their
// destination so that putting them there is a rename and never a copy.
#pragma once

#include <memory>
#include <string>

class TFileStream;

class TScratchFolder {
public:
    TScratchFolder() = default;
    // Removes the folder with every file still in it.
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;

    // Makes a new hidden folder of a name no one else holds in Parent (the current folder when
    // empty); false when it cannot.
    bool Make(const std::string& Parent);
    bool Made() const { return FHandle >= 0; }

    // The path of the file Name in the folder.
    std::string PathOf(const std::string& Name) const { return FPath + "/" + Name; }
    // Creates the file Name, empty and open for reading and writing; EFCreateError with its path
    // on failure.
    std::unique_ptr<TFileStream> CreateFile(const std::string& Name);
    // Removes the file Name if it is still there.
    void RemoveFile(const std::string& Name);

private:
    std::string FPath;
    int FHandle = -1;
};

// A second stream on the file that File has open, with a position of its own: threads that read
// one file each through their own stream need no lock. Null when the system cannot give one.
std::unique_ptr<TFileStream> OpenAgainForReading(const TFileStream& File);
