// The output window of Inflate: the history that matches copy from, written out to the
// destination in 32 KiB pieces, with the running checksum and the output limit.
#pragma once

#include <cstdint>
#include <memory>

#include "decompress/AbDfBase.h"
#include "platform/Classes.h"

class TAbDfOutputWindow {
public:
    // Every slide writes out and drops this many bytes.
    static constexpr std::int32_t SlideAmount = 32768;
    // Behind the spare area: room for the decoder's copies, which may run up to this many bytes
    // past the end of a match.
    static constexpr std::int32_t CopySlack = 64;

    // Limit <= 0: none. A limit above the slide point is lowered to it.
    TAbDfOutputWindow(TStream* Dest, bool Deflate64, bool UseCRC32, std::int32_t Limit,
                      bool CountOnly, TAbLogger* Log);
    // Writes out what the buffer still holds, unless Close() already did.
    ~TAbDfOutputWindow();

    void AppendByte(std::uint8_t Byte);
    void CopyMatch(std::uint32_t Length, std::uint32_t Distance);
    void AppendBuffer(const std::uint8_t* Bytes, std::int64_t Count);

    // 64-bit: a count-only run may produce more than 2 GiB.
    std::int64_t OutputPosition();
    std::uint32_t FinalChecksum();
    void Close();

    // --- For the decoder's hot loop ---
    //
    // The loop writes at FCurrent while FCurrent < FThreshold; a match that starts below the
    // threshold always fits in the spare area. Once FCurrent reaches the threshold it calls
    // Checkpoint(), which applies the limit check and then the slide, exactly as AppendByte and
    // CopyMatch do after each symbol.
    std::uint8_t* FBuffer = nullptr;
    std::uint8_t* FCurrent = nullptr;
    std::uint8_t* FThreshold = nullptr;
    void Checkpoint();

    // The output limit after a stored block that is not the last, which AppendBuffer takes
    // whole: without it a stream of stored blocks is decoded to its end whatever the limit.
    void CheckLimitAfterStored();

    // A match may not reach before the first byte of output.
    [[noreturn]] static void DistanceTooFar();

private:
    void Slide();
    void WriteOutAll();
    void Emit(const std::uint8_t* Bytes, std::int32_t Count);

    std::unique_ptr<std::uint8_t[]> FStorage;
    std::uint32_t FChecksum;
    TAbLogger* FLog;
    std::int32_t FLimit = 0;
    TStream* FDest;
    std::int64_t FBytesOut = 0;  // written out (or counted) so far
    bool FCountOnly;
    bool FUseCRC32;
    std::uint8_t* FSlidePoint = nullptr;
    bool FClosed = false;
};
