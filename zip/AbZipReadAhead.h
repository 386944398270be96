// The read-ahead stream that the central directory is read through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Classes.h"

// Reads ahead of the archive stream in large blocks, so that a central directory of many small
// records costs a few reads instead of three per record. Seeks are the archive stream's.
class TAbZipReadAheadStream : public TStream {
public:
    explicit TAbZipReadAheadStream(TStream& Source) : src_(Source), pos_(Source.Position()) {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void*, std::int64_t) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    // Leaves the source where the reader logically stands.
    void Sync();

private:
    static constexpr std::size_t BlockSize = 64 * 1024;
    TStream& src_;
    std::int64_t pos_;
    std::vector<std::uint8_t> buf_;
    std::size_t next_ = 0;
};
