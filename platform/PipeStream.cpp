/*
 * Turns a descriptor that can be read only forwards into a stream with a limited way back. Read
 * serves the position from memory and calls Fill for the next piece only once the position has
 * reached FRead. Fill adds that piece to the head or to the chunks and drops chunks that have
 * fallen out of the window. Seek only sets the position, except from the end, where it drains the
 * descriptor first.
 */
#include "platform/PipeStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "platform/SysUtils.h"

namespace {

constexpr std::int64_t kPiece = 1 << 16;

}  // namespace

TPipeStream::TPipeStream(int Fd, std::string Name, std::int64_t Head, std::int64_t Window)
    : FFd(Fd), FName(std::move(Name)), FHead(Head), FWindow(Window)
{}

bool TPipeStream::Fill()
{
    if (FEnded)
        return false;
    std::vector<std::uint8_t> piece(kPiece);
    ssize_t n;
    do
        n = ::read(FFd, piece.data(), piece.size());
    while (n < 0 && errno == EINTR);
    if (n < 0)
        throw EInOutError::OnPath(errno, FName);
    if (n == 0) {
        FEnded = true;
        return false;
    }
    piece.resize(static_cast<std::size_t>(n));
    std::size_t used = 0;
    // A piece may straddle the end of the head: with FHead 100000 and two full pieces of 65536,
    // the second gives 34464 bytes to the head, and its other 31072 become a chunk that starts at
    // 100000.
    if (FRead < FHead) {
        used = static_cast<std::size_t>(std::min<std::int64_t>(n, FHead - FRead));
        FHeadBytes.insert(FHeadBytes.end(), piece.begin(), piece.begin() + used);
    }
    if (used < piece.size()) {
        piece.erase(piece.begin(), piece.begin() + used);
        FKept.push_back({FRead + static_cast<std::int64_t>(used), std::move(piece)});
    }
    FRead += n;
    // What lies wholly before the window behind the position, or behind what was read when the
    // reader is ahead of it, goes.
    const std::int64_t keepFrom = std::min(FPosition, FRead) - FWindow;
    while (FKept.size() > 1 && FKept.front().End() <= keepFrom)
        FKept.pop_front();
    return true;
}

std::int64_t TPipeStream::CopyKept(std::uint8_t* Buffer, std::int64_t Count)
{
    if (FPosition < static_cast<std::int64_t>(FHeadBytes.size())) {
        const std::int64_t n =
            std::min<std::int64_t>(Count, static_cast<std::int64_t>(FHeadBytes.size()) - FPosition);
        std::memcpy(Buffer, FHeadBytes.data() + FPosition, static_cast<std::size_t>(n));
        return n;
    }
    for (const TChunk& c : FKept) {
        // Chunks lie in ascending order, so no later one can hold the position either. The
        // resulting 0 tells Read that the byte has been dropped.
        if (FPosition < c.Start)
            break;
        if (FPosition < c.End()) {
            const std::int64_t n = std::min(Count, c.End() - FPosition);
            std::memcpy(Buffer, c.Bytes.data() + (FPosition - c.Start),
                        static_cast<std::size_t>(n));
            return n;
        }
    }
    return 0;
}

std::int64_t TPipeStream::Read(void* Buffer, std::int64_t Count)
{
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        if (FPosition < FRead) {
            const std::int64_t n = CopyKept(out + done, Count - done);
            if (n == 0)
                throw EInOutError(ESPIPE, FName + ": the input can be read only once, and the "
                                                  "bytes asked for again are gone");
            done += n;
            FPosition += n;
        } else if (!Fill()) {
            break;
        }
    }
    return done;
}

std::int64_t TPipeStream::Write(const void*, std::int64_t)
{
    throw EWriteError();
}

std::int64_t TPipeStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd:
        // FPosition stands still while this drains, so the chunks from FWindow before it onwards
        // stay in memory.
        while (Fill()) {}
        FPosition = FRead + Offset;
        break;
    }
    // A position before the start becomes 0. One past the end stands, and a read there returns 0.
    FPosition = std::max<std::int64_t>(0, FPosition);
    return FPosition;
}

std::int64_t TPipeStream::Size()
{
    return FEnded ? FRead : -1;
}
