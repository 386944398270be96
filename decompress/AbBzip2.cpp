#include "decompress/AbBzip2.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/SysUtils.h"

namespace {

// libbz2 takes its memory through these; a null result is its BZ_MEM_ERROR.
void* BzAlloc(void*, int items, int size)
{
    if (items <= 0 || size <= 0 || items > INT_MAX / size)
        return nullptr;
    return std::malloc(static_cast<std::size_t>(items) * static_cast<std::size_t>(size));
}

void BzFree(void*, void* address)
{
    std::free(address);
}

[[noreturn]] void InvalidOperation()
{
    throw EBZDecompressionError("Invalid stream operation");
}

constexpr std::int64_t SkipPiece = 4096;

}  // namespace

// The library's internal errors: a check of its own state that failed. A library built without
// stdio reports them through bz_internal_error; the usual build calls BZ2_bz__AssertH__fail,
// which prints a message and ends the process. Defined here, and exported from every executable
// that links the engine (CMakeLists.txt), the latter takes the library's own place, so that such
// a failure ends the item being decoded, not the program.
extern "C" void bz_internal_error(int errcode)
{
    throw EBZip2Error(Format("Compression Error %d", errcode));
}

extern "C" void BZ2_bz__AssertH__fail(int errcode)
{
    bz_internal_error(errcode);
}

TCustomBZip2Stream::TCustomBZip2Stream(TStream* Inner) : FInner(Inner), FInnerPos(Inner->Position())
{
    FBzState.bzalloc = BzAlloc;
    FBzState.bzfree = BzFree;
}

TBZDecompressionStream::TBZDecompressionStream(TStream* Inner) : TCustomBZip2Stream(Inner)
{
    Start();
}

TBZDecompressionStream::~TBZDecompressionStream()
{
    if (FBzState.state != nullptr)
        BZ2_bzDecompressEnd(&FBzState);
}

void TBZDecompressionStream::Start()
{
    FBzState.next_in = FChunk.data();
    FBzState.avail_in = 0;
    FEnded = false;
    const int result = BZ2_bzDecompressInit(&FBzState, 0, 0);
    if (result < 0)
        throw EBZDecompressionError(Format("error %d", result));
}

std::int64_t TBZDecompressionStream::TotalOut() const
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(FBzState.total_out_hi32) << 32) |
                                     FBzState.total_out_lo32);
}

std::int64_t TBZDecompressionStream::Read(void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    if (FInner->Position() != FInnerPos)
        FInner->SetPosition(FInnerPos);
    auto* out = static_cast<char*>(Buffer);
    std::int64_t left = Count;
    // avail_out is 32 bits wide: a larger request is served in slices.
    while (left > 0) {
        const auto slice = static_cast<unsigned>(std::min<std::int64_t>(left, 1 << 30));
        FBzState.next_out = out;
        FBzState.avail_out = slice;
        while (FBzState.avail_out > 0) {
            if (FBzState.avail_in == 0) {
                const std::int64_t got = FInner->Read(FChunk.data(), ChunkSize);
                if (got <= 0)
                    return Count - left + (slice - FBzState.avail_out);
                FBzState.next_in = FChunk.data();
                FBzState.avail_in = static_cast<unsigned>(got);
                FInnerPos = FInner->Position();
            }
            const int result = BZ2_bzDecompress(&FBzState);
            if (result < 0)
                throw EBZCompressionError(Format("error %d", result));
            if (result == BZ_STREAM_END) {
                FEnded = true;
                if (StopAtEnd)
                    return Count - left + (slice - FBzState.avail_out);
            }
            if (OnStep)
                OnStep(this);
        }
        out += slice;
        left -= slice;
    }
    return Count;
}

std::int64_t TBZDecompressionStream::Write(const void*, std::int64_t)
{
    InvalidOperation();
}

std::int64_t TBZDecompressionStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const std::int64_t current = TotalOut();
    if (Origin == soBeginning && Offset == 0) {
        int result = BZ2_bzDecompressEnd(&FBzState);
        if (result < 0)
            throw EBZDecompressionError(Format("error %d", result));
        Start();
        FInner->SetPosition(0);
        FInnerPos = 0;
        return 0;
    }
    std::int64_t skip = -1;
    if (Origin == soCurrent && Offset >= 0)
        skip = Offset;
    else if (Origin == soBeginning && Offset > current)
        skip = Offset - current;
    if (skip < 0)
        InvalidOperation();
    char piece[SkipPiece];
    for (; skip > SkipPiece; skip -= SkipPiece)
        ReadBuffer(piece, SkipPiece);
    ReadBuffer(piece, skip);
    return TotalOut();
}
