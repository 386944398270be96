// A decoder on a worker thread, a few pieces ahead of the thread that writes its output.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Classes.h"

class TAbAheadQueue;

// The worker's destination: gathers the decoder's writes into pieces for the calling thread.
// Write-only; its positions are those of the real destination, where a seek is passed on to
// be made before the bytes written after it.
class TAbAheadOutput : public TStream {
public:
    TAbAheadOutput(TAbAheadQueue& Queue, std::int64_t Start) : FQueue(Queue), FPosition(Start) {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // From the beginning or the current position; the end is not known here.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // Value reaches the calling thread's OnMark once every byte written before it is in Dest.
    void Mark(std::int32_t Value);
    // Runs Event on the calling thread once every byte written before it is in Dest, and waits
    // for it to return: how a decoder's reading raises an event (a part or a disk asked for) in
    // its turn among the marks. An exception of Event passes on here.
    void Call(const std::function<void()>& Event);
    // Hands on the piece being filled, if it holds anything.
    void Pass();

private:
    void Take();
    void Hand(bool HasMark, std::int32_t Mark);

    TAbAheadQueue& FQueue;
    std::vector<std::uint8_t> FPiece;
    bool FHolding = false;
    std::int64_t FPosition;
    bool FSeekPending = false;
};

using TAbAheadDecode = std::function<void(TAbAheadOutput& Output)>;
using TAbAheadMark = std::function<void(std::int32_t Value)>;

// Runs Decode on a worker thread, which may use what the calling thread leaves alone until the
// call returns. What Decode writes to its output reaches Dest on the calling thread in the same
// order, in pieces of up to 256 KiB, and each mark reaches OnMark (when set) there after the
// bytes written before it; Written (when given) counts the bytes Dest took, whatever happens.
// When Decode throws, what it wrote before still reaches Dest, and then its exception passes
// on. When Dest or OnMark throws, the worker stops at its next write or mark and that exception
// passes on. Nothing is left running when the call returns. False, with nothing done, when no
// thread could be started.
bool AbDecodeAhead(const TAbAheadDecode& Decode, TStream& Dest, const TAbAheadMark& OnMark,
                   std::int64_t* Written = nullptr);
