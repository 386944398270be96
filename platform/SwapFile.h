// A scratch file for data that does not fit in memory: read and written at given offsets, one
// system call each. Its name is removed as soon as it is open, so that no way of ending the
// process (a signal, a crash, SIGKILL) leaves it behind; the space goes with the last handle.
#pragma once

#include <cstdint>
#include <string>

class TSwapFile {
public:
    // Creates a new, empty file "<Folder>/<Prefix>XXXXXX" open for reading and writing; the
    // system's temporary folder stands in for an empty or missing Folder. EInOutError (errno)
    // when no file can be made.
    TSwapFile(const std::string& Folder, const std::string& Prefix);
    // Closes the file, which frees its space.
    ~TSwapFile();
    TSwapFile(const TSwapFile&) = delete;
    TSwapFile& operator=(const TSwapFile&) = delete;

    // The name the file had when it was made (gone from the folder since): for messages.
    const std::string& FileName() const { return FFileName; }
    // The system's error number of the last read, write or cut that failed (0: none known).
    int LastError() const { return FLastError; }
    // Bytes moved: fewer than Count only at the end of the file (reading) or on an error.
    std::int64_t ReadAt(std::int64_t Pos, void* Buffer, std::int64_t Count);
    std::int64_t WriteAt(std::int64_t Pos, const void* Buffer, std::int64_t Count);
    // Cuts or extends the file; false on an error.
    bool Truncate(std::int64_t Size);

private:
    std::string FFileName;
    int FHandle = -1;
    int FLastError = 0;
};
