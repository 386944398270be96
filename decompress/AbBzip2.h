// bzip2 data through libbz2: a read-only stream that decodes from an inner stream (ZIP method 12
// and the bzip2 archives). The method-12 decoder of ZIP items is in AbBzip2Item.h.
#pragma once

#include <array>
#include <bzlib.h>
#include <cstdint>
#include <functional>

#include "platform/Classes.h"

// The library's internal errors: "Compression Error %d". Not engine errors (no EAbException).
class EBZip2Error : public Exception {
public:
    using Exception::Exception;
};

// A negative result of a decoding step: "error %d".
class EBZCompressionError : public EBZip2Error {
public:
    using EBZip2Error::EBZip2Error;
};

// A negative result of setting the library up or down ("error %d"), and the operations the
// stream refuses ("Invalid stream operation").
class EBZDecompressionError : public EBZip2Error {
public:
    using EBZip2Error::EBZip2Error;
};

// What compression and decompression share: the inner stream and the library's stream record.
class TCustomBZip2Stream : public TStream {
public:
    // Called after each step of the library.
    TNotifyEvent OnStep;

protected:
    explicit TCustomBZip2Stream(TStream* Inner);

    static constexpr std::int64_t ChunkSize = 65536;

    TStream* FInner;         // not owned
    std::int64_t FInnerPos;  // where FInner stood after the last refill
    bz_stream FBzState{};    // zero until the library is set up
    std::array<char, ChunkSize> FChunk;
};

// Decodes the bzip2 data that starts at the inner stream's position at construction. Position
// is the number of bytes decoded; it moves only forward, except that Seek(0, soBeginning) starts
// over from position 0 of the inner stream. The size is unknown ("Invalid stream operation").
class TBZDecompressionStream : public TCustomBZip2Stream {
public:
    explicit TBZDecompressionStream(TStream* Inner);
    ~TBZDecompressionStream() override;

    // Fewer than Count bytes only when the inner stream runs dry; EBZCompressionError when the
    // library fails, including a step asked for after the end of the bzip2 stream.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // EBZDecompressionError "Invalid stream operation".
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // When set, a read that reaches the end of the bzip2 stream returns what it has, so that a
    // caller can go on with whatever follows the stream (another stream, say).
    bool StopAtEnd = false;
    // Whether the end of the bzip2 stream was decoded; a read that stops short before it means
    // that the data was cut. Reading on after the end fails, as said above.
    bool EndOfStream() const { return FEnded; }
    // The position in the inner stream just past the bytes decoded so far: after the end, where
    // whatever follows the bzip2 stream (another one, say) begins.
    std::int64_t InnerPosition() const { return FInnerPos - FBzState.avail_in; }

private:
    void Start();
    std::int64_t TotalOut() const;

    bool FEnded = false;
};
