#include "decompress/AbInflateAhead.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "decompress/AbDfDec.h"
#include "platform/SysUtils.h"

namespace {

// Large pieces: the destination (a file, or the paged stream of a tar view that passes whole
// pages on to its swap file) then costs one system call for many of Inflate's writes. Not
// larger: a write of a megabyte into a file took several times as long per byte as one of a
// quarter of that (ext4, Linux 6).
constexpr std::size_t PieceSize = 256 * 1024;
// Pieces in flight, filled or being filled; the memory the two threads share is bounded by it.
constexpr std::size_t PieceCount = 8;

// Thrown into the worker when the caller gives up; never leaves this file.
struct TStopped {};

using TPiece = std::vector<std::uint8_t>;

// The pieces that pass from the worker to the caller, and the progress beside them.
class TPieceQueue {
public:
    // The pieces get their memory when first filled: a small member needs one.
    TPieceQueue() : FFree(PieceCount) {}

    // Worker: an empty piece to fill; waits while every piece is in use.
    TPiece Empty()
    {
        std::unique_lock lock(FMutex);
        FToWorker.wait(lock, [&] { return FStop || !FFree.empty(); });
        if (FStop)
            throw TStopped();
        TPiece piece = std::move(FFree.front());
        FFree.pop_front();
        return piece;
    }

    void Filled(TPiece&& Piece)
    {
        {
            std::lock_guard lock(FMutex);
            FFilled.push_back(std::move(Piece));
        }
        FToCaller.notify_one();
    }

    // Called at every read of the input: the caller hears of changes only.
    void Progress(std::int32_t Percent)
    {
        {
            std::lock_guard lock(FMutex);
            if (FStop)
                throw TStopped();
            if (Percent == FPercent)
                return;
            FPercent = Percent;
        }
        FToCaller.notify_one();
    }

    void Finish(std::exception_ptr Failure)
    {
        {
            std::lock_guard lock(FMutex);
            FFailure = Failure;
            FDone = true;
        }
        FToCaller.notify_one();
    }

    // Caller: what happened next. New progress first, so that a caller slower than the worker
    // still hears it (and may abort) while filled pieces wait; then a filled piece; then the end.
    enum TEvent { Piece, NewPercent, End };
    TEvent Next(TPiece& Out, std::int32_t& Percent)
    {
        std::unique_lock lock(FMutex);
        FToCaller.wait(lock, [&] { return !FFilled.empty() || FPercent != FReported || FDone; });
        if (FPercent != FReported) {
            Percent = FReported = FPercent;
            return NewPercent;
        }
        if (!FFilled.empty()) {
            Out = std::move(FFilled.front());
            FFilled.pop_front();
            return Piece;
        }
        return End;
    }

    void GiveBack(TPiece&& Piece)
    {
        Piece.clear();
        {
            std::lock_guard lock(FMutex);
            FFree.push_back(std::move(Piece));
        }
        FToWorker.notify_one();
    }

    void Stop()
    {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FToWorker.notify_one();
    }

    std::exception_ptr Failure()
    {
        std::lock_guard lock(FMutex);
        return FFailure;
    }

private:
    std::mutex FMutex;
    std::condition_variable FToWorker;
    std::condition_variable FToCaller;
    std::deque<TPiece> FFree;
    std::deque<TPiece> FFilled;
    std::int32_t FPercent = -1;
    std::int32_t FReported = -1;
    bool FDone = false;
    bool FStop = false;
    std::exception_ptr FFailure;
};

// The worker's destination: gathers Inflate's writes into pieces for the caller.
class TPieceWriter : public TStream {
public:
    explicit TPieceWriter(TPieceQueue& Queue) : FQueue(Queue) {}

    std::int64_t Read(void*, std::int64_t) override
    {
        AbAssertFailed("TPieceWriter: write-only", __FILE__, __LINE__);
    }

    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        const auto* in = static_cast<const std::uint8_t*>(Buffer);
        std::int64_t left = Count;
        while (left > 0) {
            if (!FHolding) {
                FPiece = FQueue.Empty();
                FPiece.reserve(PieceSize);
                FHolding = true;
            }
            const auto room = static_cast<std::int64_t>(PieceSize - FPiece.size());
            const std::int64_t n = std::min(left, room);
            FPiece.insert(FPiece.end(), in, in + n);
            in += n;
            left -= n;
            if (FPiece.size() == PieceSize)
                Pass();
        }
        FWritten += Count;
        return Count;
    }

    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        AbAssert(Origin == soCurrent && Offset == 0, "TPieceWriter: positioned");
        return FWritten;
    }

    // Hands on the piece being filled, if it holds anything.
    void Pass()
    {
        if (FHolding && !FPiece.empty()) {
            FQueue.Filled(std::move(FPiece));
            FHolding = false;
        }
    }

private:
    TPieceQueue& FQueue;
    TPiece FPiece;
    bool FHolding = false;
    std::int64_t FWritten = 0;
};

struct TWorkerResult {
    std::uint32_t Checksum = 0;
    std::int64_t InputUsed = 0;
    std::int64_t OutputProduced = 0;
};

void Work(TStream* Source, TAbDeflateHelper& Helper, TPieceQueue& Queue, TWorkerResult& Result)
{
    TPieceWriter writer(Queue);
    std::exception_ptr failure;
    try {
        Result.Checksum = Inflate(Source, &writer, &Helper);
        Result.InputUsed = Helper.InputUsed();
        Result.OutputProduced = Helper.OutputProduced();
    } catch (...) {
        failure = std::current_exception();
    }
    // What Inflate wrote before it failed reaches the destination too.
    try {
        writer.Pass();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    Queue.Finish(failure);
}

}  // namespace

std::uint32_t InflateAhead(TStream* Source, TStream* Dest, TAbDeflateHelper* Helper)
{
    if ((Helper && (Helper->Flags() & FlagCountOnly) != 0) || UsableCpuCount() < 2)
        return Inflate(Source, Dest, Helper);

    TPieceQueue queue;
    TAbDeflateHelper work;
    if (Helper) {
        work.CopySettingsFrom(*Helper);
        if (Helper->OnReadProgress())
            work.SetOnReadProgress([&queue](std::int32_t percent) { queue.Progress(percent); });
    }
    TWorkerResult result;
    std::thread worker;
    try {
        worker = std::thread(Work, Source, std::ref(work), std::ref(queue), std::ref(result));
    } catch (const std::system_error&) {
        return Inflate(Source, Dest, Helper);
    }

    std::int64_t written = 0;
    const auto stop = [&] {
        queue.Stop();
        worker.join();
    };
    try {
        TPiece piece;
        std::int32_t percent = 0;
        for (;;) {
            const TPieceQueue::TEvent event = queue.Next(piece, percent);
            if (event == TPieceQueue::End)
                break;
            if (event == TPieceQueue::NewPercent) {
                Helper->OnReadProgress()(percent);
                continue;
            }
            Dest->WriteBuffer(piece.data(), static_cast<std::int64_t>(piece.size()));
            written += static_cast<std::int64_t>(piece.size());
            queue.GiveBack(std::move(piece));
        }
    } catch (const EAbAbortProgress&) {
        stop();
        if (Helper)
            Helper->SetOutputProduced(written);
        return 0;
    } catch (...) {
        stop();
        throw;
    }
    worker.join();
    if (std::exception_ptr failure = queue.Failure())
        std::rethrow_exception(failure);
    if (Helper) {
        Helper->SetInputUsed(result.InputUsed);
        Helper->SetOutputProduced(result.OutputProduced);
    }
    return result.Checksum;
}
