// The decoded content of a compressed file as a stream that is read forwards, decoded on a worker
// thread a little ahead of the reader. Nothing decoded is kept beyond a window of the last few
// MiB: a move forwards decodes and drops what it passes, a move back inside the window costs
// nothing, and a move back before it decodes again from the start of the compressed file.
//
// A compressed tar is read through one: its listing and its test need no disk at all, and the
// extraction of its items decodes the file once more, forwards, unless the caller takes each item
// as the load lists it (TAbArchive::OnItemLoaded).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Classes.h"

class TAbDecodingStream : public TStream {
public:
    // Writes the whole decoded content into Sink, from the start of the compressed file, on the
    // worker thread; it may report how far it got in percent of the compressed file. It is run
    // again for each restart, so it must not depend on where an earlier run left anything.
    using TDecoder = std::function<void(TStream& Sink, std::atomic<int>& Percent)>;

    // Window: the decoded bytes before the position that stay at hand for a move back.
    explicit TAbDecodingStream(TDecoder Decode, std::int64_t Window = 4 << 20);
    ~TAbDecodingStream() override;

    // Up to Count bytes at the position; fewer only at the end of the content. A failure of the
    // decoder passes to the reader when it reads the byte where it happened, and again at each
    // read that reaches it, until a restart.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // The stream is read-only: EWriteError.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // Moves the position alone, at no cost: the decoding follows at the next read. From the end
    // it decodes to the end first.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    // Decodes up to the end of the content, unless it was reached already.
    std::int64_t Size() override;

    // How far the decoder got, in percent of the compressed file.
    int Percent() const { return FPercent.load(); }
    // How many times the decoding has started: 1 for a reading that only went forwards.
    int Passes() const { return FPasses; }
    // The decoder's failure once a read has met it, with the offset of the first decoded byte
    // that it cost.
    std::exception_ptr Failure() const { return FMet ? FFailure : nullptr; }
    std::int64_t FailureOffset() const { return FProduced; }

private:
    struct TChunk {
        std::int64_t Start;
        std::vector<std::uint8_t> Bytes;
        std::int64_t End() const { return Start + static_cast<std::int64_t>(Bytes.size()); }
    };
    class TSink;

    // Stops the worker (if any) and starts it again from the start of the content.
    void Restart();
    void Stop();
    // Takes the next chunk from the worker into the window; false at the end or a failure.
    bool Pull();
    // Drops the chunks that lie wholly before the window kept behind Reader (the position, or
    // the end of what is decoded when the size is asked).
    void Trim(std::int64_t Reader);

    TDecoder FDecode;
    std::int64_t FWindow;
    std::int64_t FPosition = 0;
    // The decoded bytes at hand, in order and without gaps.
    std::deque<TChunk> FKept;
    // One past the last decoded byte received from the worker.
    std::int64_t FProduced = 0;
    // The worker ended: at the end of the content (no failure) or on FFailure.
    bool FEnded = false;
    bool FMet = false;
    std::exception_ptr FFailure;
    int FPasses = 0;
    std::atomic<int> FPercent{0};

    // Between the worker and the reader.
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::vector<std::uint8_t>> FQueue;
    // Chunks that the reader is done with, for the worker to fill again.
    std::vector<std::vector<std::uint8_t>> FSpare;
    std::int64_t FQueued = 0;
    bool FWorkerDone = false;
    std::exception_ptr FWorkerFailure;
    bool FCancel = false;
    std::thread FWorker;
};
