// Where rezireri reads an archive from: a file, the last file of a split set named by one of its
// parts, the parts of a set cut by 7-Zip joined again, or standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Classes.h"

std::string RzLower(std::string Text);

// A split set is opened through its last file, which holds the directory. An image of the set
// (update.z01, update.z100; WinZip's update.zx01 of update.zipx) is taken to mean its set: the
// answer is the last file's name, or empty when that file is missing. Other names stand.
std::optional<std::string> RzSplitSetOf(const std::string& Name);

// The parts of a set cut by 7-Zip (update.zip.001, update.zip.002, ...) when the name is one of
// them: plain cuts of one file, in order, as long as the numbers follow each other. Empty for any
// other name.
std::vector<std::string> RzCutPartsOf(const std::string& Name);

// Copies Sources, one after the other, or Input from its start when there are none, into a
// temporary file that is unlinked at once, and answers a name that reaches it while Fd is open;
// empty, with errno, when it cannot. Standard input holding a ZIP, whose directory is at its
// end, is read this way; a tar, gzip or bzip2 file there is read as it comes instead.
std::string RzSpoolToTemporaryFile(const std::vector<std::string>& Sources, TStream* Input,
                                   int& Fd);

// Standard output as a stream, for x -p: written straight through, no buffer of its own.
class TRzStdoutStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

private:
    std::int64_t pos_ = 0;
};
