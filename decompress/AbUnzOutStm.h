// The two streams between an archive and a decoder: a bounded read-only view of one item's data
// in the archive stream, and a write-only pass-through that counts CRC-32 and progress.
#pragma once

#include <cstdint>
#include <functional>

#include "archive/AbExcept.h"
#include "platform/Classes.h"

// An item whose data decode to another size than its record declares, or a folder that carries
// data: its bytes cannot be trusted whatever their CRC, and a size that keeps growing is how a
// small archive fills a disk. The code and first words are those of a bad file size.
class EAbZipBadFileSize : public EAbZipException {
public:
    explicit EAbZipBadFileSize(const std::string& Why);
    // Declared bytes, and the decoded count (or "more" when the limit stopped the decoder).
    EAbZipBadFileSize(std::int64_t Declared, const std::string& Decoded);
};

// Progress of one item in percent; a handler that sets Abort stops the extraction.
using TAbPercentEvent = std::function<void(std::uint8_t Percent, bool& Abort)>;

// Reads at most Length bytes from Source, starting at Source's position at construction. Reads
// assume Source stands at the view's position, which holds while nobody else moves it.
class TAbUnzipSubsetStream : public TStream {
public:
    TAbUnzipSubsetStream(TStream* Source, std::int64_t Length);

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // Raises EAbException: the view is read-only.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // Clamped to the view; returns the position relative to its start.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return FLimit - FStart; }

private:
    TStream* FSource;
    std::int64_t FStart;
    std::int64_t FPos;
    std::int64_t FLimit;
};

class TAbUnzipOutputStream : public TStream {
public:
    explicit TAbUnzipOutputStream(TStream* Dest);

    // Raises EAbException: the stream is write-only.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // Counts the CRC over all Count bytes, writes them on, reports a changed percentage; an
    // Abort from the handler raises EAbUserAbort.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // Where the bytes go on; a decoder on a worker thread has them passed on by its own.
    TStream* Dest() const { return FDest; }
    void SetDest(TStream* Value) { FDest = Value; }

    std::uint32_t FinalCRC() const { return ~FRunningCRC; }
    std::int64_t Written() const { return FWritten; }
    std::int64_t TotalSize() const { return FTotalSize; }
    void SetTotalSize(std::int64_t Value) { FTotalSize = Value; }
    // No more than Value bytes pass: the write that would go beyond passes what still fits and
    // raises EAbZipBadFileSize. Negative (the default): no limit.
    void SetLimit(std::int64_t Value) { FLimit = Value; }

    TAbPercentEvent OnPercent;

private:
    std::int64_t FWritten = 0;
    std::uint32_t FRunningCRC = 0xFFFFFFFF;
    std::uint8_t FLastPercent = 0;
    TStream* FDest;
    std::int64_t FTotalSize = 0;
    std::int64_t FLimit = -1;
};
