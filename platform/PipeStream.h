// A file descriptor that can be read only once, from its start (standard input fed by a pipe), as
// a stream read forwards. The first bytes stay at hand for good, so that the kind of the content
// can be told from them and the reader can then start again from the first byte; the last few
// MiB read stay at hand too, for a short move back. A move forwards reads and drops what it
// passes; nothing is ever written to the disk.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/Classes.h"

class TPipeStream : public TStream {
public:
    // Reads Fd, which it does not close. Name is what failures name ("standard input").
    explicit TPipeStream(int Fd, std::string Name, std::int64_t Head = 1 << 20,
                         std::int64_t Window = 4 << 20);

    // Up to Count bytes at the position: fewer only at the end of the input. A position whose
    // bytes are no longer at hand raises EInOutError (ESPIPE) naming the input; a failed read of
    // the descriptor raises EInOutError with its errno.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // The stream is read-only: EWriteError.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // Moves the position alone; the reading follows at the next read. From the end it reads up to
    // the end first.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    // -1 until the end of the input has been read (a pipe tells no size), the size after.
    std::int64_t Size() override;

    // Whether the end of the input has been read.
    bool AtEnd() const { return FEnded; }
    const std::string& Name() const { return FName; }

private:
    struct TChunk {
        std::int64_t Start;
        std::vector<std::uint8_t> Bytes;
        std::int64_t End() const { return Start + static_cast<std::int64_t>(Bytes.size()); }
    };

    // Reads the next piece of the input into the kept bytes; false at the end.
    bool Fill();
    // Copies what is at hand at Position into Buffer; answers how many bytes it copied.
    std::int64_t CopyKept(std::uint8_t* Buffer, std::int64_t Count);

    int FFd;
    std::string FName;
    std::int64_t FHead;
    std::int64_t FWindow;
    std::int64_t FPosition = 0;
    // The first FHead bytes of the input, or fewer while fewer were read.
    std::vector<std::uint8_t> FHeadBytes;
    // The bytes read after the head, in order and without gaps, the last FWindow of them at least.
    std::deque<TChunk> FKept;
    // One past the last byte read from the descriptor.
    std::int64_t FRead = 0;
    bool FEnded = false;
};
