#include "decompress/AbDfOutW.h"

#include <cstring>

#include "archive/AbCrc32.h"

namespace {
// Deflate keeps 32 KiB of history, Deflate64 64 KiB; the spare area takes the longest match
// that can start just below the slide point.
constexpr std::int32_t kSlidePoint = 65536;
constexpr std::int32_t kSlidePoint64 = 98304;
constexpr std::int32_t kSpare = 258;
constexpr std::int32_t kSpare64 = 65538;
}  // namespace

TAbDfOutputWindow::TAbDfOutputWindow(TStream* Dest, bool Deflate64, bool UseCRC32,
                                     std::int32_t Limit, bool CountOnly, TAbLogger* Log)
    : FChecksum(UseCRC32 ? 0xFFFFFFFFu : 1u), FLog(Log), FDest(Dest), FCountOnly(CountOnly),
      FUseCRC32(UseCRC32)
{
    const std::int32_t slidePoint = Deflate64 ? kSlidePoint64 : kSlidePoint;
    const std::int32_t spare = Deflate64 ? kSpare64 : kSpare;
    // Not zeroed: every distance is checked against what was written, so no byte is read
    // before it is written, and one window a small item is 66 KiB of memset saved.
    FStorage = std::make_unique_for_overwrite<std::uint8_t[]>(
        static_cast<std::size_t>(slidePoint + spare + CopySlack));
    FBuffer = FCurrent = FStorage.get();
    FSlidePoint = FBuffer + slidePoint;
    if (Limit > 0)
        FLimit = Limit < slidePoint ? Limit : slidePoint;
    // One threshold serves both checks: the limit is never above the slide point.
    FThreshold = FLimit > 0 ? FBuffer + FLimit : FSlidePoint;
}

TAbDfOutputWindow::~TAbDfOutputWindow()
{
    try {
        Close();
    } catch (...) {
        // Inflate closes the window itself and reports a failed write; this only runs when an
        // earlier error is already on its way out.
    }
}

void TAbDfOutputWindow::Close()
{
    if (FClosed)
        return;
    FClosed = true;
    if (FCurrent > FBuffer)
        WriteOutAll();
}

void TAbDfOutputWindow::DistanceTooFar()
{
    throw EAbInternalInflateError(
        "decoded a distance that reaches before the start of the output [DecodeData]");
}

void TAbDfOutputWindow::Emit(const std::uint8_t* Bytes, std::int32_t Count)
{
    FChecksum = FUseCRC32 ? AbUpdateCRC32(FChecksum, Bytes, static_cast<std::size_t>(Count))
                          : AbUpdateAdler32(FChecksum, Bytes, static_cast<std::size_t>(Count));
    if (!FCountOnly)
        FDest->WriteBuffer(Bytes, Count);
    FBytesOut += Count;
}

void TAbDfOutputWindow::Slide()
{
    Emit(FBuffer, SlideAmount);
    const std::size_t keep = static_cast<std::size_t>(FCurrent - FBuffer - SlideAmount);
    std::memmove(FBuffer, FBuffer + SlideAmount, keep);
    FCurrent -= SlideAmount;
}

void TAbDfOutputWindow::WriteOutAll()
{
    const auto count = static_cast<std::int32_t>(FCurrent - FBuffer);
    FCurrent = FBuffer;
    Emit(FBuffer, count);
}

void TAbDfOutputWindow::Checkpoint()
{
    if (FLimit > 0 && FCurrent - FBuffer >= FLimit)
        throw EAbPartSizedInflate();
    // A Deflate64 match can carry current past the slide point by more than one slide amount;
    // one slide would leave it above the slide point, and the next long match would run off
    // the end of the buffer. Sliding until it is below keeps every match inside.
    while (FCurrent >= FSlidePoint)
        Slide();
}

void TAbDfOutputWindow::CheckLimitAfterStored()
{
    // Counted over the whole output: the stored data may have slid the window already.
    if (FLimit > 0 && FBytesOut + (FCurrent - FBuffer) >= FLimit)
        throw EAbPartSizedInflate();
}

void TAbDfOutputWindow::AppendByte(std::uint8_t Byte)
{
    *FCurrent++ = Byte;
    if (FCurrent >= FThreshold)
        Checkpoint();
}

void TAbDfOutputWindow::CopyMatch(std::uint32_t Length, std::uint32_t Distance)
{
    if (Distance > static_cast<std::uint32_t>(FCurrent - FBuffer))
        DistanceTooFar();
    const std::uint8_t* from = FCurrent - Distance;
    if (Length <= Distance) {
        std::memcpy(FCurrent, from, Length);
    } else {
        // Overlapping: byte by byte from the bottom, so the last Distance bytes repeat.
        for (std::uint32_t i = 0; i < Length; ++i)
            FCurrent[i] = from[i];
    }
    FCurrent += Length;
    if (FCurrent >= FThreshold)
        Checkpoint();
}

void TAbDfOutputWindow::AppendBuffer(const std::uint8_t* Bytes, std::int64_t Count)
{
    // Stored data goes in whole: there is no limit check here.
    while (Count > 0) {
        while (FCurrent >= FSlidePoint)
            Slide();
        const std::int64_t room = FSlidePoint - FCurrent;
        const std::int64_t piece = Count < room ? Count : room;
        std::memcpy(FCurrent, Bytes, static_cast<std::size_t>(piece));
        FCurrent += piece;
        Bytes += piece;
        Count -= piece;
    }
}

std::int64_t TAbDfOutputWindow::OutputPosition()
{
    const std::int64_t held = FCurrent - FBuffer;
    if (FCountOnly)
        return FBytesOut + held;
    return FDest->Position() + held;
}

std::uint32_t TAbDfOutputWindow::FinalChecksum()
{
    if (FCurrent > FBuffer)
        WriteOutAll();
    return FUseCRC32 ? ~FChecksum : FChecksum;
}
