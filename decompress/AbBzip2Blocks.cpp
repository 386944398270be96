#include "decompress/AbBzip2Blocks.h"

#include <algorithm>
#include <array>
#include <bzlib.h>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decompress/AbBzip2.h"

namespace {

constexpr std::uint64_t BlockMagic = 0x314159265359;
constexpr std::uint64_t EndMagic = 0x177245385090;
// The piece sizes of the one-stream path: its reads of the input and its writes of the output.
constexpr std::int64_t ReadPiece = 65536;
constexpr std::int64_t WritePiece = 61440;
// One block gives at most about 46 MB (900 kB of runs of 4 + 251): more is damage.
constexpr std::size_t MaxBlockOutput = 64u << 20;
constexpr std::size_t MaxBlockInput = 4u << 20;
// A whole stream drops the bytes it no longer needs a megabyte at a time.
constexpr std::int64_t DropPiece = 1 << 20;

// For each value of the byte after the one where a magic starts: the bit offsets (0 to 7) at which
// a block magic (low byte of the mask) or an end mark (high byte) can start in that byte. That
// byte lies wholly inside the magic whatever the offset, so one lookup rules out most positions.
struct TMagicFilter {
    std::array<std::uint16_t, 256> Mask{};
    constexpr TMagicFilter()
    {
        for (int s = 0; s < 8; ++s) {
            Mask[(BlockMagic >> (32 + s)) & 0xFF] |= static_cast<std::uint16_t>(1 << s);
            Mask[(EndMagic >> (32 + s)) & 0xFF] |= static_cast<std::uint16_t>(0x100 << s);
        }
    }
};
constexpr TMagicFilter Filter;

std::uint64_t Load64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

// Bits [Start, Start + Count) of Data, most significant first, as a number (Count <= 56).
std::uint64_t BitsAt(const std::vector<std::uint8_t>& Data, std::uint64_t Start, int Count)
{
    std::uint64_t v = 0;
    for (int i = 0; i < Count; ++i) {
        const std::uint64_t bit = Start + static_cast<std::uint64_t>(i);
        v = v << 1 | ((Data[bit >> 3] >> (7 - (bit & 7))) & 1);
    }
    return v;
}

// Appends bits, most significant first, after a byte-aligned start.
class TBitWriter {
public:
    std::vector<std::uint8_t> Bytes;

    void Put(std::uint64_t Value, int Count)
    {
        for (int i = Count - 1; i >= 0; --i) {
            if ((FBits & 7) == 0)
                Bytes.push_back(0);
            if ((Value >> i) & 1)
                Bytes.back() |= static_cast<std::uint8_t>(0x80 >> (FBits & 7));
            ++FBits;
        }
    }

    // Bits [Start, End) of Data; the writer must stand on a byte boundary.
    void Copy(const std::vector<std::uint8_t>& Data, std::uint64_t Start, std::uint64_t End)
    {
        const std::uint64_t count = End - Start;
        const std::size_t whole = static_cast<std::size_t>(count >> 3);
        const unsigned shift = Start & 7;
        const std::uint8_t* p = Data.data() + (Start >> 3);
        const std::size_t at = Bytes.size();
        Bytes.resize(at + whole);
        if (shift == 0) {
            std::memcpy(Bytes.data() + at, p, whole);
        } else {
            for (std::size_t i = 0; i < whole; ++i)
                Bytes[at + i] = static_cast<std::uint8_t>(p[i] << shift | p[i + 1] >> (8 - shift));
        }
        FBits += whole * 8;
        const int rest = static_cast<int>(count & 7);
        if (rest > 0)
            Put(BitsAt(Data, Start + whole * 8, rest), rest);
    }

private:
    std::uint64_t FBits = 0;
};

// A block's output is kept in chunks of this size, neither zeroed nor moved as it grows: a block
// of long runs gives some 45 MB, and a damaged one may give as much before its CRC fails.
constexpr std::size_t ChunkSize = 64u << 10;

struct TChunk {
    std::unique_ptr<std::uint8_t[]> Bytes;
    std::size_t Size = 0;  // bytes of output in it
};

struct TBlock {
    enum TState { Waiting, Done, Failed };
    std::vector<std::uint8_t> Stream;  // the block as a one-block stream; freed once decoded
    std::vector<TChunk> Output;
    TState State = Waiting;
};

// Decodes one one-block stream; false for any failure, which the caller only takes as doubt.
bool DecodeBlock(TBlock& Block)
{
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return false;
    s.next_in = reinterpret_cast<char*>(Block.Stream.data());
    s.avail_in = static_cast<unsigned>(Block.Stream.size());
    std::vector<TChunk>& out = Block.Output;
    bool ok = false;
    for (;;) {
        if (out.empty() || out.back().Size == ChunkSize) {
            if (out.size() * ChunkSize >= MaxBlockOutput)
                break;
            out.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(ChunkSize), 0});
        }
        TChunk& chunk = out.back();
        s.next_out = reinterpret_cast<char*>(chunk.Bytes.get() + chunk.Size);
        s.avail_out = static_cast<unsigned>(ChunkSize - chunk.Size);
        const unsigned before = s.avail_out + s.avail_in;
        const int r = BZ2_bzDecompress(&s);
        chunk.Size = ChunkSize - s.avail_out;
        if (r == BZ_STREAM_END) {
            ok = true;
            break;
        }
        if (r != BZ_OK || s.avail_out + s.avail_in == before)
            break;
    }
    BZ2_bzDecompressEnd(&s);
    return ok;
}

// Threads that decode the blocks handed to them, in any order.
class TBlockPool {
public:
    explicit TBlockPool(unsigned Threads)
    {
        for (unsigned i = 0; i < Threads; ++i)
            FThreads.emplace_back([this] { Work(); });
    }

    ~TBlockPool() { Stop(); }

    // Blocks not yet started stay as they are; the ones being decoded are finished first.
    void Stop()
    {
        {
            std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FWake.notify_all();
        for (std::thread& t : FThreads)
            t.join();
        FThreads.clear();
    }

    void Add(TBlock* Block)
    {
        {
            std::lock_guard lock(FMutex);
            FQueue.push_back(Block);
        }
        FWake.notify_one();
    }

    // Returns once the block is decoded or has failed. Meanwhile the caller decodes blocks that
    // no thread has started, rather than sit idle on a busy machine.
    void Wait(TBlock& Block)
    {
        std::unique_lock lock(FMutex);
        while (Block.State == TBlock::Waiting) {
            if (FQueue.empty()) {
                FDone.wait(lock);
                continue;
            }
            TBlock* next = FQueue.front();
            FQueue.pop_front();
            lock.unlock();
            Decode(*next);
            lock.lock();
        }
    }

    bool Finished(TBlock& Block)
    {
        std::lock_guard lock(FMutex);
        return Block.State != TBlock::Waiting;
    }

private:
    void Work()
    {
        for (;;) {
            TBlock* block;
            {
                std::unique_lock lock(FMutex);
                FWake.wait(lock, [&] { return FStopping || !FQueue.empty(); });
                if (FStopping)
                    return;
                block = FQueue.front();
                FQueue.pop_front();
            }
            Decode(*block);
        }
    }

    void Decode(TBlock& Block)
    {
        bool ok = false;
        try {
            ok = DecodeBlock(Block);
        } catch (...) {
            ok = false;
        }
        {
            std::lock_guard lock(FMutex);
            Block.State = ok ? TBlock::Done : TBlock::Failed;
            std::vector<std::uint8_t>().swap(Block.Stream);
        }
        FDone.notify_all();
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::deque<TBlock*> FQueue;
    bool FStopping = false;
    std::vector<std::thread> FThreads;
};

// The input as the one-stream decoder would have read it: the same reads, in the same sizes,
// then the failure that ended them or the end, or else the rest of the live input.
class TReplayStream : public TStream {
public:
    TReplayStream(const std::vector<std::uint8_t>& Bytes, const std::vector<std::int64_t>& Reads,
                  std::exception_ptr Failure, bool Ended, TStream& Rest)
        : FBytes(Bytes), FReads(Reads), FFailure(Failure), FEnded(Ended), FRest(Rest)
    {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        if (FRead < FReads.size()) {
            // The one-stream decoder asks for the same size every time.
            AbAssert(Count == ReadPiece, "TReplayStream: reads of another size");
            const std::int64_t n = FReads[FRead++];
            std::memcpy(Buffer, FBytes.data() + FPos, static_cast<std::size_t>(n));
            FPos += n;
            return n;
        }
        if (FFailure)
            std::rethrow_exception(FFailure);
        if (FEnded)
            return 0;
        const std::int64_t n = FRest.Read(Buffer, Count);
        FPos += std::max<std::int64_t>(n, 0);
        return n;
    }

    std::int64_t Write(const void*, std::int64_t) override
    {
        AbAssertFailed("TReplayStream: read-only", __FILE__, __LINE__);
    }

    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        AbAssert(Origin == soCurrent && Offset == 0, "TReplayStream: positioned");
        return FPos;
    }

private:
    const std::vector<std::uint8_t>& FBytes;
    const std::vector<std::int64_t>& FReads;
    std::exception_ptr FFailure;
    bool FEnded;
    TStream& FRest;
    std::size_t FRead = 0;
    std::int64_t FPos = 0;
};

class TBlockCopy {
public:
    // An item of known Size; every byte read is kept for the one-stream decoder.
    TBlockCopy(TStream& Input, TStream& Output, std::int64_t Size, unsigned Threads)
        : FInput(Input), FOutput(Output), FSize(Size), FLimit(2 * std::max(Threads, 1u) + 2),
          FPool(std::max(Threads, 2u) - 1)
    {}

    // A whole stream, up to its end mark; Input is positioned again rather than kept.
    TBlockCopy(TStream& Input, TStream& Output, unsigned Threads, const TAbBzip2Progress& Progress)
        : FInput(Input), FOutput(Output), FSize(UnknownSize), FToEnd(true),
          FStart(Input.Position()), FProgress(Progress), FLimit(2 * std::max(Threads, 1u) + 2),
          FPool(std::max(Threads, 2u) - 1)
    {}

    bool Run()
    {
        if (Parallel())
            return true;
        OneStream();
        return false;
    }

    // Runs the stream to its end mark; returns where it ends in the input.
    std::int64_t RunToEnd(bool* ByBlocks)
    {
        if (Parallel()) {
            if (ByBlocks)
                *ByBlocks = true;
            const std::int64_t end = FStart + static_cast<std::int64_t>((FEndBit + 80 + 7) / 8);
            FInput.SetPosition(end);
            return end;
        }
        FPool.Stop();
        FBlocks.clear();
        FPending.clear();
        FBytes.clear();
        FInput.SetPosition(FStart);
        return AbBzip2CopyOneStream(FInput, FOutput, FWritten, FProgress);
    }

private:
    // True once all of the output is written; false at the first doubt.
    bool Parallel()
    {
        for (;;) {
            // Hand on the output of every block decoded so far, in order.
            while (FNext < FBlocks.size() && FPool.Finished(*FBlocks[FNext])) {
                if (!TakeBlock())
                    return false;
                if (FWritten == FSize)
                    return true;
            }
            if (FEndBit != 0 && FNext == FBlocks.size()) {
                const std::uint64_t end = Rel(FEndBit) + 80;
                if (FBytes.size() * 8 < end && !InputOver()) {
                    ReadMore();
                    continue;
                }
                if (FBytes.size() * 8 < end || static_cast<std::uint32_t>(BitsAt(
                                                   FBytes, Rel(FEndBit) + 48, 32)) != FCombinedCrc)
                    return false;
                // A whole stream: its last piece is whatever is left.
                if (FToEnd)
                    FSize = FStaged;
                return WriteUpTo(FStaged) && FWritten == FSize;
            }
            const bool waiting = FNext < FBlocks.size();
            if (waiting && (FBlocks.size() - FNext >= FLimit || InputOver() || FEndBit != 0)) {
                FPool.Wait(*FBlocks[FNext]);
                continue;
            }
            if (InputOver())
                return false;
            ReadMore();
            if (FProgress)
                FProgress(FStart + FDropped + static_cast<std::int64_t>(FBytes.size()));
            if (!Scan())
                return false;
        }
    }

    // Bit At of the stream, counted in what is kept of it.
    std::uint64_t Rel(std::uint64_t At) const
    {
        return At - static_cast<std::uint64_t>(FDropped) * 8;
    }

    // A whole stream keeps only the bytes from the block being read on: the one-stream decoder
    // reads the input again should it have to take over.
    void DropRead()
    {
        if (!FToEnd)
            return;
        const auto keep = static_cast<std::int64_t>(FBlockBit / 8);
        const std::int64_t drop = keep - FDropped;
        if (drop < DropPiece || static_cast<std::int64_t>(FScanned) < drop)
            return;
        FBytes.erase(FBytes.begin(), FBytes.begin() + drop);
        FScanned -= static_cast<std::size_t>(drop);
        FDropped = keep;
    }

    bool InputOver() const { return FEnded || FFailure; }

    void ReadMore()
    {
        std::array<std::uint8_t, ReadPiece> piece;
        std::int64_t got = 0;
        try {
            got = FInput.Read(piece.data(), ReadPiece);
        } catch (...) {
            FFailure = std::current_exception();
            return;
        }
        if (got <= 0) {
            FEnded = true;
            return;
        }
        FBytes.insert(FBytes.end(), piece.begin(), piece.begin() + got);
        if (!FToEnd)
            FReads.push_back(got);
    }

    // Finds the magics in the bytes read since the last scan and hands every block that is
    // complete to the pool. False when the stream does not look as expected.
    bool Scan()
    {
        if (FBytes.size() < 4)
            return !InputOver();
        if (FScanned == 0 && FDropped == 0) {
            if (std::memcmp(FBytes.data(), "BZh", 3) != 0 || FBytes[3] < '1' || FBytes[3] > '9')
                return false;
            FLevel = FBytes[3];
            FScanned = 4;
        }
        // A magic that starts in byte i ends by byte i + 6: until the input is over, the last
        // bytes wait for more. At its end they are looked at with zeros after them; an end mark
        // found there lacks its CRC, which counts as a missing end mark.
        const std::size_t avail = FBytes.size();
        const std::size_t stop = InputOver() ? avail : (avail >= 8 ? avail - 7 : 0);
        if (stop > FScanned) {
            FBytes.resize(avail + 8, 0);
            for (std::size_t i = FScanned; i < stop && FEndBit == 0; ++i) {
                const std::uint16_t mask = Filter.Mask[FBytes[i + 1]];
                if (mask == 0)
                    continue;
                const std::uint64_t window = Load64(FBytes.data() + i);
                for (int s = 0; s < 8; ++s) {
                    const std::uint64_t at =
                        (static_cast<std::uint64_t>(i) + static_cast<std::uint64_t>(FDropped)) * 8 +
                        static_cast<std::uint64_t>(s);
                    const std::uint64_t bits = (window >> (16 - s)) & 0xFFFFFFFFFFFF;
                    if ((mask >> s) & 1 && bits == BlockMagic) {
                        if (!Found(at, false))
                            return false;
                    } else if ((mask >> (8 + s)) & 1 && bits == EndMagic) {
                        if (!Found(at, true))
                            return false;
                        break;
                    }
                }
            }
            FBytes.resize(avail);
            FScanned = stop;
        }
        // The first block starts right after the header; a real block is at most about 2.3 MB,
        // its symbols taking at most 20 bits each. Beyond that no bytes are kept waiting for a
        // magic.
        if (FEndBit == 0 &&
            (FBlockBit == 0 ? FScanned > 4 : FBytes.size() - Rel(FBlockBit) / 8 > MaxBlockInput))
            return false;
        DropRead();
        return true;
    }

    // A magic at bit At: it closes the block before it.
    bool Found(std::uint64_t At, bool End)
    {
        if (FBlockBit == 0) {
            if (At != 32)
                return false;
        } else {
            // A block holds its magic, CRC and tables at least.
            if (At < FBlockBit + 80)
                return false;
            auto block = std::make_unique<TBlock>();
            TBitWriter w;
            w.Bytes = {'B', 'Z', 'h', FLevel};
            w.Copy(FBytes, Rel(FBlockBit), Rel(At));
            const std::uint32_t crc =
                static_cast<std::uint32_t>(BitsAt(FBytes, Rel(FBlockBit) + 48, 32));
            w.Put(EndMagic, 48);
            w.Put(crc, 32);
            block->Stream = std::move(w.Bytes);
            FCombinedCrc = (FCombinedCrc << 1 | FCombinedCrc >> 31) ^ crc;
            FBlocks.push_back(std::move(block));
            FPool.Add(FBlocks.back().get());
        }
        if (End)
            FEndBit = At;
        else
            FBlockBit = At;
        return true;
    }

    // The next block in order is finished: false when it failed. Its output joins what waits to
    // be written, and the pieces that end before it are written: producing them, the one-stream
    // decoder may have read as far as this block's tables, and no further.
    bool TakeBlock()
    {
        TBlock& block = *FBlocks[FNext];
        if (block.State != TBlock::Done)
            return false;
        const std::int64_t start = FStaged;
        for (TChunk& chunk : block.Output) {
            const auto take = static_cast<std::size_t>(std::min<std::int64_t>(
                static_cast<std::int64_t>(chunk.Size), FSize - FStaged));
            if (take == 0)
                break;
            chunk.Size = take;
            FStaged += static_cast<std::int64_t>(take);
            FPending.push_back(std::move(chunk));
        }
        std::vector<TChunk>().swap(block.Output);
        ++FNext;
        return WriteUpTo(start);
    }

    // Writes every whole piece that ends at or before Limit (the last piece ends at Size).
    bool WriteUpTo(std::int64_t Limit)
    {
        while (FWritten < FSize) {
            const std::int64_t n = std::min(WritePiece, FSize - FWritten);
            if (FWritten + n > Limit)
                break;
            const TChunk& first = FPending.front();
            if (first.Size - FPendingAt >= static_cast<std::size_t>(n)) {
                FOutput.WriteBuffer(first.Bytes.get() + FPendingAt, n);
                Consume(static_cast<std::size_t>(n));
            } else {
                // A piece across chunks is put together first.
                FPiece.resize(static_cast<std::size_t>(WritePiece));
                for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
                    const TChunk& chunk = FPending.front();
                    const std::size_t part =
                        std::min(chunk.Size - FPendingAt, static_cast<std::size_t>(n) - at);
                    std::memcpy(FPiece.data() + at, chunk.Bytes.get() + FPendingAt, part);
                    at += part;
                    Consume(part);
                }
                FOutput.WriteBuffer(FPiece.data(), n);
            }
            FWritten += n;
        }
        return true;
    }

    // Count bytes of the first pending chunk are written.
    void Consume(std::size_t Count)
    {
        FPendingAt += Count;
        if (FPendingAt == FPending.front().Size) {
            FPending.pop_front();
            FPendingAt = 0;
        }
    }

    // The one-stream decoder over the same reads, from the start; the pieces already written are
    // decoded again and dropped.
    void OneStream()
    {
        FPool.Stop();
        FBlocks.clear();
        FPending.clear();
        TReplayStream replay(FBytes, FReads, FFailure, FEnded, FInput);
        TBZDecompressionStream bz(&replay);
        std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(WritePiece, FSize)));
        for (std::int64_t done = 0; done < FSize;) {
            const std::int64_t n = std::min(WritePiece, FSize - done);
            bz.ReadBuffer(piece.data(), n);
            if (done >= FWritten)
                FOutput.WriteBuffer(piece.data(), n);
            done += n;
        }
    }

    static constexpr std::int64_t UnknownSize = INT64_MAX;

    TStream& FInput;
    TStream& FOutput;
    std::int64_t FSize;         // UnknownSize for a whole stream until its end mark
    const bool FToEnd = false;  // a whole stream rather than an item of known size
    const std::int64_t FStart = 0;
    const TAbBzip2Progress FProgress;
    const std::size_t FLimit;   // blocks handed out but not yet written, at most
    std::int64_t FDropped = 0;  // bytes of the stream no longer kept before FBytes

    std::vector<std::uint8_t> FBytes;  // everything read
    std::vector<std::int64_t> FReads;  // the size of each read
    std::exception_ptr FFailure;       // the exception that ended reading
    bool FEnded = false;               // the input gave nothing more
    std::size_t FScanned = 0;          // bytes whose bit offsets were all looked at
    std::uint8_t FLevel = 0;

    std::uint64_t FBlockBit = 0;  // the magic of the block being read, 0 before the first
    std::uint64_t FEndBit = 0;    // the end mark, 0 until found
    std::uint32_t FCombinedCrc = 0;
    std::vector<std::unique_ptr<TBlock>> FBlocks;
    std::size_t FNext = 0;  // the next block to take, in order

    std::deque<TChunk> FPending;         // decoded, not yet written; starts at FWritten
    std::size_t FPendingAt = 0;          // bytes of FPending's first chunk already written
    std::vector<std::uint8_t> FPiece;    // a piece that spans chunks
    std::int64_t FStaged = 0;            // output offset just past FPending
    std::int64_t FWritten = 0;

    // Last, so that its threads are gone before the blocks they work on.
    TBlockPool FPool;
};

}  // namespace

bool AbBzip2CopyBlocks(TStream& Input, TStream& Output, std::int64_t Size, unsigned Threads)
{
    return TBlockCopy(Input, Output, Size, Threads).Run();
}

std::int64_t AbBzip2CopyOneStream(TStream& Input, TStream& Output, std::int64_t Skip,
                                  const TAbBzip2Progress& Progress)
{
    TBZDecompressionStream bz(&Input);
    bz.StopAtEnd = true;
    if (Progress)
        bz.OnStep = [&](TObject*) { Progress(bz.InnerPosition()); };
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(WritePiece));
    std::int64_t done = 0;
    while (!bz.EndOfStream()) {
        const std::int64_t n = bz.Read(piece.data(), WritePiece);
        if (n <= 0)
            break;
        if (done >= Skip)
            Output.WriteBuffer(piece.data(), n);
        done += n;
    }
    // The data ended before its stream did: it was cut.
    if (!bz.EndOfStream())
        throw EReadError();
    const std::int64_t end = bz.InnerPosition();
    Input.SetPosition(end);
    return end;
}

std::int64_t AbBzip2CopyStream(TStream& Input, TStream& Output, unsigned Threads,
                               const TAbBzip2Progress& Progress, bool* ByBlocks)
{
    if (ByBlocks)
        *ByBlocks = false;
    if (Threads < 2)
        return AbBzip2CopyOneStream(Input, Output, 0, Progress);
    return TBlockCopy(Input, Output, Threads, Progress).RunToEnd(ByBlocks);
}
