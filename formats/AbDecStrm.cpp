#include "formats/AbDecStrm.h"

#include <algorithm>
#include <cstring>

#include "platform/SysUtils.h"

namespace {

// Pieces handed from the worker to the reader: large enough that the hand-over costs nothing
// next to the decoding, small enough that the reader starts early.
constexpr std::size_t kChunk = 256 << 10;
// Decoded bytes the worker may run ahead of the reader.
constexpr std::int64_t kAhead = 2 << 20;
// Emptied chunks kept for the worker to fill again: those that the read-ahead holds.
constexpr std::size_t kSpareChunks = kAhead / kChunk + 2;

// Thrown into the decoder to stop it: derived from nothing, so that no handler of the decoders
// takes it for a failure of theirs and words it anew.
struct TStopDecoding {};

}  // namespace

// The worker's end: gathers the decoder's writes into chunks and queues them, waiting while the
// reader is far enough behind.
class TAbDecodingStream::TSink : public TStream {
public:
    explicit TSink(TAbDecodingStream& Owner) : FOwner(Owner) { FPiece.reserve(kChunk); }

    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        // Decoders ask where they are, and move nowhere.
        if (Origin == soCurrent && Offset == 0)
            return FWritten;
        throw EWriteError();
    }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        const auto* p = static_cast<const std::uint8_t*>(Buffer);
        std::int64_t left = Count;
        while (left > 0) {
            const std::size_t take =
                std::min<std::size_t>(static_cast<std::size_t>(left), kChunk - FPiece.size());
            FPiece.insert(FPiece.end(), p, p + take);
            p += take;
            left -= static_cast<std::int64_t>(take);
            if (FPiece.size() == kChunk)
                Flush();
        }
        FWritten += Count;
        return Count;
    }

    void Flush()
    {
        if (FPiece.empty())
            return;
        std::unique_lock lock(FOwner.FLock);
        FOwner.FChanged.wait(lock, [&] { return FOwner.FCancel || FOwner.FQueued < kAhead; });
        if (FOwner.FCancel)
            throw TStopDecoding();
        FOwner.FQueued += static_cast<std::int64_t>(FPiece.size());
        FOwner.FQueue.push_back(std::move(FPiece));
        FOwner.FChanged.notify_all();
        FPiece = {};
        if (!FOwner.FSpare.empty()) {
            FPiece = std::move(FOwner.FSpare.back());
            FOwner.FSpare.pop_back();
            FPiece.clear();
        }
        FPiece.reserve(kChunk);
    }

private:
    TAbDecodingStream& FOwner;
    std::vector<std::uint8_t> FPiece;
    std::int64_t FWritten = 0;
};

TAbDecodingStream::TAbDecodingStream(TDecoder Decode, std::int64_t Window)
    : FDecode(std::move(Decode)), FWindow(Window)
{}

TAbDecodingStream::~TAbDecodingStream()
{
    Stop();
}

void TAbDecodingStream::Stop()
{
    if (FWorker.joinable()) {
        {
            std::lock_guard lock(FLock);
            FCancel = true;
        }
        FChanged.notify_all();
        FWorker.join();
    }
    FCancel = false;
    FWorkerDone = false;
    FWorkerFailure = nullptr;
    FQueue.clear();
    FQueued = 0;
}

void TAbDecodingStream::Restart()
{
    Stop();
    FKept.clear();
    FProduced = 0;
    FEnded = false;
    FMet = false;
    FFailure = nullptr;
    FPercent = 0;
    ++FPasses;
    FWorker = std::thread([this] {
        std::exception_ptr failure;
        TSink sink(*this);
        bool stopped = false;
        try {
            FDecode(sink, FPercent);
        } catch (const TStopDecoding&) {
            stopped = true;
        } catch (...) {
            failure = std::current_exception();
        }
        // The bytes decoded before a failure are the reader's too.
        try {
            if (!stopped)
                sink.Flush();
        } catch (const TStopDecoding&) {}
        // A decoder that was stopped may have worded the stop as a failure of its own.
        std::lock_guard lock(FLock);
        FWorkerDone = true;
        FWorkerFailure = FCancel ? nullptr : failure;
        FChanged.notify_all();
    });
}

bool TAbDecodingStream::Pull()
{
    if (FEnded)
        return false;
    std::vector<std::uint8_t> bytes;
    {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return !FQueue.empty() || FWorkerDone; });
        if (FQueue.empty()) {
            FEnded = true;
            FFailure = FWorkerFailure;
            return false;
        }
        bytes = std::move(FQueue.front());
        FQueue.pop_front();
        FQueued -= static_cast<std::int64_t>(bytes.size());
    }
    FChanged.notify_all();
    const std::int64_t start = FProduced;
    FProduced += static_cast<std::int64_t>(bytes.size());
    FKept.push_back({start, std::move(bytes)});
    return true;
}

void TAbDecodingStream::Trim(std::int64_t Reader)
{
    if (FKept.empty() || FKept.front().End() > Reader - FWindow)
        return;
    // The chunks dropped go back to the worker to be filled again: fresh ones would each cost
    // the kernel a page fault per page, as much as the decoding of stored data itself.
    std::lock_guard lock(FLock);
    while (!FKept.empty() && FKept.front().End() <= Reader - FWindow) {
        if (FSpare.size() < kSpareChunks)
            FSpare.push_back(std::move(FKept.front().Bytes));
        FKept.pop_front();
    }
}

std::int64_t TAbDecodingStream::Read(void* Buffer, std::int64_t Count)
{
    if (Count <= 0 || FPosition < 0)
        return 0;
    const std::int64_t kept = FKept.empty() ? FProduced : FKept.front().Start;
    if (FPasses == 0 || FPosition < kept)
        Restart();
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    // The chunks are few (the window and what a read spans), in order: a scan finds the one.
    std::size_t at = 0;
    while (done < Count) {
        const std::int64_t want = FPosition + done;
        if (want >= FProduced) {
            if (!Pull())
                break;
            Trim(FPosition);
            at = 0;
            continue;
        }
        while (FKept[at].End() <= want)
            ++at;
        const TChunk& c = FKept[at];
        const auto from = static_cast<std::size_t>(want - c.Start);
        const std::int64_t n = std::min<std::int64_t>(Count - done, c.End() - want);
        std::memcpy(out + done, c.Bytes.data() + from, static_cast<std::size_t>(n));
        done += n;
    }
    FPosition += done;
    if (done < Count && FFailure) {
        FMet = true;
        std::rethrow_exception(FFailure);
    }
    return done;
}

std::int64_t TAbDecodingStream::Write(const void*, std::int64_t)
{
    throw EWriteError();
}

std::int64_t TAbDecodingStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = Size() + Offset; break;
    }
    return FPosition;
}

std::int64_t TAbDecodingStream::Size()
{
    if (FPasses == 0)
        Restart();
    // What lies ahead is decoded and dropped but for the last window's worth; a read at the
    // position afterwards decodes again when the position was left behind.
    while (Pull())
        Trim(FProduced);
    if (FFailure) {
        FMet = true;
        std::rethrow_exception(FFailure);
    }
    return FProduced;
}
