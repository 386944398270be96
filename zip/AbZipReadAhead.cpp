/*
 * Small reads are served from a 64 KB block taken from the source, while pos_ counts the bytes
 * handed out. The source therefore runs ahead of the reader, and code that goes on to use it
 * directly must call Sync first. A real seek drops the block the same way, but asking for the
 * current position keeps it.
 */
#include "zip/AbZipReadAhead.h"

#include <algorithm>
#include <cstring>

#include "platform/SysUtils.h"

std::int64_t TAbZipReadAheadStream::Read(void* Buffer, std::int64_t Count)
{
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        if (next_ == buf_.size()) {
            // With the block used up, a request for 64 KB or more goes straight into the caller's
            // memory.
            if (Count - done >= static_cast<std::int64_t>(BlockSize)) {
                const std::int64_t got = src_.Read(out + done, Count - done);
                if (got <= 0)
                    break;
                done += got;
                pos_ += got;
                continue;
            }
            buf_.resize(BlockSize);
            const std::int64_t got = src_.Read(buf_.data(), BlockSize);
            // A failed or empty read leaves no block, which ends the loop.
            buf_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            next_ = 0;
            if (buf_.empty())
                break;
        }
        const std::size_t n =
            std::min<std::size_t>(buf_.size() - next_, static_cast<std::size_t>(Count - done));
        std::memcpy(out + done, buf_.data() + next_, n);
        next_ += n;
        done += static_cast<std::int64_t>(n);
        pos_ += static_cast<std::int64_t>(n);
    }
    return done;
}

std::int64_t TAbZipReadAheadStream::Write(const void*, std::int64_t)
{
    throw EWriteError();
}

std::int64_t TAbZipReadAheadStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    if (Origin == soCurrent && Offset == 0)
        return pos_;
    // Anything else goes to the source from where the reader logically stands.
    Sync();
    pos_ = src_.Seek(Offset, Origin);
    return pos_;
}

void TAbZipReadAheadStream::Sync()
{
    src_.SetPosition(pos_);
    buf_.clear();
    next_ = 0;
}
