#include "decompress/AbDecodeAhead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/SysUtils.h"

namespace {

// Large pieces: the destination (a file, or the paged stream of a tar view that passes whole
// pages on to its swap file) then costs one system call for many of the decoder's writes. Not
// larger: a write of a megabyte into a file took several times as long per byte as one of a
// quarter of that (ext4, Linux 6).
constexpr std::size_t PieceSize = 256 * 1024;
// Pieces in flight, filled or being filled; the memory the two threads share is bounded by it.
constexpr std::size_t PieceCount = 8;

// Thrown into the worker when the caller gives up; never leaves this file.
struct TStopped {};

// A seek to make first (the position the bytes go to), the bytes, then a mark to report.
struct TPiece {
    std::vector<std::uint8_t> Bytes;
    bool HasSeek = false;
    std::int64_t SeekTo = 0;
    bool HasMark = false;
    std::int32_t Mark = 0;
    // An event to run in place of bytes; the worker waits for it.
    const std::function<void()>* Call = nullptr;
};

}  // namespace

// The pieces that pass from the worker to the caller.
class TAbAheadQueue {
public:
    // The pieces get their memory when first filled: a small item needs one.
    TAbAheadQueue() : FFree(PieceCount) {}

    // Worker: an empty piece to fill; waits while every piece is in use.
    std::vector<std::uint8_t> Empty()
    {
        std::unique_lock lock(FMutex);
        FToWorker.wait(lock, [&] { return Stopped() || !FFree.empty(); });
        if (Stopped())
            throw TStopped();
        std::vector<std::uint8_t> bytes = std::move(FFree.front());
        FFree.pop_front();
        return bytes;
    }

    void Filled(TPiece&& Piece)
    {
        {
            std::lock_guard lock(FMutex);
            FFilled.push_back(std::move(Piece));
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

    // Caller: the next filled piece, or false at the end.
    bool Next(TPiece& Out)
    {
        std::unique_lock lock(FMutex);
        FToCaller.wait(lock, [&] { return !FFilled.empty() || FDone; });
        if (FFilled.empty())
            return false;
        Out = std::move(FFilled.front());
        FFilled.pop_front();
        return true;
    }

    // Worker: hands Event on and waits until the caller has run it.
    void Ask(const std::function<void()>& Event)
    {
        std::unique_lock lock(FMutex);
        FFilled.push_back(TPiece{{}, false, 0, false, 0, &Event});
        FToCaller.notify_one();
        FToWorker.wait(lock, [&] { return Stopped() || FAnswered; });
        if (Stopped())
            throw TStopped();
        FAnswered = false;
        if (std::exception_ptr failure = std::exchange(FEventFailure, nullptr))
            std::rethrow_exception(failure);
    }

    // Caller: the event handed on has run, with this failure if it threw.
    void Answer(std::exception_ptr Failure)
    {
        {
            std::lock_guard lock(FMutex);
            FEventFailure = Failure;
            FAnswered = true;
        }
        FToWorker.notify_one();
    }

    void GiveBack(std::vector<std::uint8_t>&& Bytes)
    {
        Bytes.clear();
        {
            std::lock_guard lock(FMutex);
            FFree.push_back(std::move(Bytes));
        }
        FToWorker.notify_one();
    }

    void Stop()
    {
        {
            std::lock_guard lock(FMutex);
            FStop.store(true, std::memory_order_relaxed);
        }
        FToWorker.notify_one();
    }

    // Read by the worker at every write without the lock: a stop is seen a write later at worst.
    bool Stopped() const { return FStop.load(std::memory_order_relaxed); }

    std::exception_ptr Failure()
    {
        std::lock_guard lock(FMutex);
        return FFailure;
    }

private:
    std::mutex FMutex;
    std::condition_variable FToWorker;
    std::condition_variable FToCaller;
    std::deque<std::vector<std::uint8_t>> FFree;
    std::deque<TPiece> FFilled;
    std::atomic<bool> FStop = false;
    bool FDone = false;
    std::exception_ptr FFailure;
    bool FAnswered = false;
    std::exception_ptr FEventFailure;
};

std::int64_t TAbAheadOutput::Read(void*, std::int64_t)
{
    AbAssertFailed("TAbAheadOutput: write-only", __FILE__, __LINE__);
}

void TAbAheadOutput::Take()
{
    FPiece = FQueue.Empty();
    FPiece.reserve(PieceSize);
    FHolding = true;
}

std::int64_t TAbAheadOutput::Write(const void* Buffer, std::int64_t Count)
{
    if (FQueue.Stopped())
        throw TStopped();
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t left = Count;
    while (left > 0) {
        if (!FHolding)
            Take();
        const auto room = static_cast<std::int64_t>(PieceSize - FPiece.size());
        const std::int64_t n = std::min(left, room);
        FPiece.insert(FPiece.end(), in, in + n);
        in += n;
        left -= n;
        if (FPiece.size() == PieceSize)
            Pass();
    }
    FPosition += std::max<std::int64_t>(Count, 0);
    return Count;
}

std::int64_t TAbAheadOutput::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    AbAssert(Origin != soEnd, "TAbAheadOutput: seek from the end");
    const std::int64_t target = Origin == soBeginning ? Offset : FPosition + Offset;
    if (target != FPosition) {
        Pass();
        FSeekPending = true;
        FPosition = target;
    }
    return FPosition;
}

void TAbAheadOutput::Hand(bool HasMark, std::int32_t Mark)
{
    if (!FHolding)
        Take();
    TPiece piece{std::move(FPiece), false, 0, HasMark, Mark};
    if (FSeekPending) {
        // The piece's bytes go to where the seek pointed: the position before them.
        piece.HasSeek = true;
        piece.SeekTo = FPosition - static_cast<std::int64_t>(piece.Bytes.size());
        FSeekPending = false;
    }
    FQueue.Filled(std::move(piece));
    FHolding = false;
}

void TAbAheadOutput::Mark(std::int32_t Value)
{
    Hand(true, Value);
}

void TAbAheadOutput::Call(const std::function<void()>& Event)
{
    if (FQueue.Stopped())
        throw TStopped();
    Pass();
    FQueue.Ask(Event);
}

void TAbAheadOutput::Pass()
{
    if ((FHolding && !FPiece.empty()) || FSeekPending)
        Hand(false, 0);
}

namespace {

void Work(const TAbAheadDecode& Decode, TAbAheadQueue& Queue, std::int64_t Start)
{
    TAbAheadOutput output(Queue, Start);
    std::exception_ptr failure;
    try {
        Decode(output);
    } catch (...) {
        failure = std::current_exception();
    }
    // What the decoder wrote before it failed reaches the destination too.
    try {
        output.Pass();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    Queue.Finish(failure);
}

}  // namespace

bool AbDecodeAhead(const TAbAheadDecode& Decode, TStream& Dest, const TAbAheadMark& OnMark,
                   std::int64_t* Written)
{
    TAbAheadQueue queue;
    const std::int64_t start = Dest.Position();
    std::thread worker;
    try {
        worker = std::thread(Work, std::cref(Decode), std::ref(queue), start);
    } catch (const std::system_error&) {
        return false;
    }
    try {
        TPiece piece;
        while (queue.Next(piece)) {
            if (piece.Call) {
                std::exception_ptr failure;
                try {
                    (*piece.Call)();
                } catch (...) {
                    failure = std::current_exception();
                }
                queue.Answer(failure);
                continue;
            }
            if (piece.HasSeek)
                Dest.SetPosition(piece.SeekTo);
            if (!piece.Bytes.empty()) {
                const auto size = static_cast<std::int64_t>(piece.Bytes.size());
                Dest.WriteBuffer(piece.Bytes.data(), size);
                if (Written)
                    *Written += size;
            }
            if (piece.HasMark && OnMark)
                OnMark(piece.Mark);
            queue.GiveBack(std::move(piece.Bytes));
        }
    } catch (...) {
        queue.Stop();
        worker.join();
        throw;
    }
    worker.join();
    if (std::exception_ptr failure = queue.Failure())
        std::rethrow_exception(failure);
    return true;
}
