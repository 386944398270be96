// Bounded input view and CRC-counting output of one ZIP item.
#include "decompress/AbUnzOutStm.h"

#include <algorithm>
#include <cstdint>

#include "archive/AbCrc32.h"
#include "archive/AbExcept.h"
#include "archive/AbUtils.h"

// FStart, FPos and FLimit are positions in Source itself; only Seek and Size turn them into values
// relative to the view. A negative Length gives an empty view.
TAbUnzipSubsetStream::TAbUnzipSubsetStream(TStream* Source, std::int64_t Length)
    : FSource(Source), FStart(Source->Position()), FPos(FStart),
      // A length read from a damaged header may reach past any position a stream can have.
      FLimit(FStart + std::clamp<std::int64_t>(Length, 0, INT64_MAX - FStart))
{}

std::int64_t TAbUnzipSubsetStream::Read(void* Buffer, std::int64_t Count)
{
    Count = std::min(Count, FLimit - FPos);
    if (Count <= 0)
        return 0;
    const std::int64_t got = FSource->Read(Buffer, Count);
    // A short read advances FPos only by what arrived, which keeps it in step with Source.
    if (got > 0)
        FPos += got;
    return got;
}

std::int64_t TAbUnzipSubsetStream::Write(const void*, std::int64_t)
{
    throw EAbException("TAbUnzipSubsetStream.Write not supported");
}

std::int64_t TAbUnzipSubsetStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    std::int64_t target = FPos;
    switch (Origin) {
    case soBeginning: target = FStart + Offset; break;
    case soCurrent: target = FPos + Offset; break;
    case soEnd: target = FLimit + Offset; break;
    }
    // For a view of 50 bytes starting at 1000, Seek(10, soEnd) aims at 1060, is held at 1050 and
    // returns 50.
    target = std::clamp(target, FStart, FLimit);
    if (target != FPos) {
        FSource->SetPosition(target);
        FPos = target;
    }
    return FPos - FStart;
}

EAbZipBadFileSize::EAbZipBadFileSize(const std::string& Why)
    : EAbZipException(Msg(AbErrGzipBadFileSize) + ": " + Why, AbErrGzipBadFileSize)
{}

EAbZipBadFileSize::EAbZipBadFileSize(std::int64_t Declared, const std::string& Decoded)
    : EAbZipBadFileSize("the item's data does not match its size (" + std::to_string(Declared) +
                        " bytes declared, " + Decoded + " decoded)")
{}

TAbUnzipOutputStream::TAbUnzipOutputStream(TStream* Dest) : FDest(Dest) {}

std::int64_t TAbUnzipOutputStream::Read(void*, std::int64_t)
{
    throw EAbException("TAbUnzipOutputStream.Read not supported");
}

std::int64_t TAbUnzipOutputStream::Write(const void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    // With a limit of 100 and 90 bytes written, a write of 20 sends 10 through the nested call,
    // which counts their CRC and progress as usual, and then raises.
    if (FLimit >= 0 && Count > FLimit - FWritten) {
        if (FLimit > FWritten)
            Write(Buffer, FLimit - FWritten);
        throw EAbZipBadFileSize(FLimit, "more");
    }
    // The running value stays uninverted so that the next write can continue from it; FinalCRC
    // inverts a copy.
    FRunningCRC = AbUpdateCRC32(FRunningCRC, Buffer, static_cast<std::size_t>(Count));
    const std::int64_t written = FDest->Write(Buffer, Count);
    FWritten += written;
    bool abort = false;
    if (OnPercent) {
        const auto percent = static_cast<std::uint8_t>(AbPercentage(FWritten, FTotalSize));
        // FLastPercent starts at 0, so the handler is not called while the figure is still 0.
        if (percent != FLastPercent) {
            OnPercent(percent, abort);
            FLastPercent = percent;
        }
    }
    // The block has already been written and counted when the abort is raised.
    if (abort)
        throw EAbUserAbort();
    return written;
}

std::int64_t TAbUnzipOutputStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    // Only the destination moves: FWritten and the CRC keep counting in the order of the writes,
    // so bytes written over earlier ones count again.
    return FDest->Seek(Offset, Origin);
}
