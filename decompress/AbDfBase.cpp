/*
 * Holds the settings of an inflate call, buffers log output, keeps a running Adler-32 and supplies
 * the tables that turn Deflate symbols into lengths and distances. Inflate copies the caller's
 * helper and works from the copy, so an input size it adjusts there never reaches the caller's
 * settings. Log text collects in memory and goes to the file when a full buffer meets more data or
 * when the logger is destroyed. A base table and its extra-bits table share one index: the base
 * plus the value of the extra bits gives the length or distance.
 */
#include "decompress/AbDfBase.h"

#include <cstring>

// --- Constant tables ---

const std::uint32_t BitMask[33] = {
    0x00000000, 0x00000001, 0x00000003, 0x00000007, 0x0000000F, 0x0000001F, 0x0000003F,
    0x0000007F, 0x000000FF, 0x000001FF, 0x000003FF, 0x000007FF, 0x00000FFF, 0x00001FFF,
    0x00003FFF, 0x00007FFF, 0x0000FFFF, 0x0001FFFF, 0x0003FFFF, 0x0007FFFF, 0x000FFFFF,
    0x001FFFFF, 0x003FFFFF, 0x007FFFFF, 0x00FFFFFF, 0x01FFFFFF, 0x03FFFFFF, 0x07FFFFFF,
    0x0FFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

// Symbol 285 carries its Deflate64 meaning (3 plus 16 extra bits); plain Deflate turns it into
// the fixed length 258 in the decoder.
const std::uint16_t LengthBase[29] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3,
};

// 286 and 287 get an impossible count: they never stand for a length.
const std::uint8_t LengthExtraBits[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99,
};

// Symbol 4 with its extra bit set gives 5 + 1 = 6. Symbol 29 ends at 24577 + 8191 = 32768, the
// reach of plain Deflate; symbols 30 and 31 extend it to 49153 + 16383 = 65536 for Deflate64.
const std::uint16_t DistanceBase[32] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153,
};

const std::uint8_t DistanceExtraBits[32] = {
    0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
};

// The lengths of the code length codes arrive in this order, and InflateDynamicBlock leaves those
// not sent at zero: a count of 4 fills only symbols 16, 17, 18 and 0.
const std::uint8_t CodeLengthOrder[19] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15,
};

// --- TAbDeflateHelper ---

void TAbDeflateHelper::CopySettingsFrom(const TAbDeflateHelper& Other)
{
    FGoodLength = Other.FGoodLength;
    FChainLength = Other.FChainLength;
    FLazyLength = Other.FLazyLength;
    FLogFileName = Other.FLogFileName;
    FOnReadProgress = Other.FOnReadProgress;
    FFlags = Other.FFlags;
    FOutputLimit = Other.FOutputLimit;
    FInputSize = Other.FInputSize;
    FHistorySize = Other.FHistorySize;
    FCompressionLetter = Other.FCompressionLetter;
}

void TAbDeflateHelper::SetCompressorValue(std::int32_t& Field, std::int32_t Value)
{
    // The minimum is applied before the comparison, so setting 2 on a field that already holds 4
    // changes nothing and keeps the letter.
    if (Value < 4 && Value != -1)
        Value = 4;
    if (Value != Field) {
        Field = Value;
        FCompressionLetter = '?';
    }
}

void TAbDeflateHelper::SetGoodLength(std::int32_t Value)
{
    SetCompressorValue(FGoodLength, Value);
}
void TAbDeflateHelper::SetChainLength(std::int32_t Value)
{
    SetCompressorValue(FChainLength, Value);
}
void TAbDeflateHelper::SetLazyLength(std::int32_t Value)
{
    SetCompressorValue(FLazyLength, Value);
}

void TAbDeflateHelper::SetFlags(std::int32_t Value)
{
    if (Value != FFlags) {
        FFlags = Value;
        FCompressionLetter = '?';
    }
}

// --- TAbLogger ---

namespace {
constexpr std::size_t kLogBufferSize = 4096;
}

TAbLogger::TAbLogger(const std::string& FileName)
{
    AbAssert(!FileName.empty(), "TAbLogger.Create: a filename must be provided for the logger");
    FStream = std::make_unique<TFileStream>(FileName, fmCreate);
    FBuffer.reserve(kLogBufferSize);
}

TAbLogger::~TAbLogger()
{
    // Write flushes only a full buffer, so the last partial one reaches the file here, while
    // FStream is still open.
    try {
        FlushBuffer();
    } catch (...) {
        // A log that cannot be written must not hide the outcome of the decoding it describes.
    }
}

void TAbLogger::FlushBuffer()
{
    if (!FBuffer.empty()) {
        const auto count = static_cast<std::int64_t>(FBuffer.size());
        FStream->WriteBuffer(FBuffer.data(), count);
        // Cleared only after the write has returned: if it throws, the bytes stay buffered for the
        // next flush.
        FBuffer.clear();
    }
}

std::int64_t TAbLogger::Read(void*, std::int64_t)
{
    AbAssert(false, "TAbLogger.Read: loggers are write-only, no reading allowed");
    return 0;
}

std::int64_t TAbLogger::Write(const void* Buffer, std::int64_t Count)
{
    const auto* bytes = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t left = Count;
    // With 4090 bytes buffered, a write of 10 takes 6, flushes the full 4096 and buffers the other
    // 4. The buffer never outgrows its reserved size.
    while (left > 0) {
        if (FBuffer.size() == kLogBufferSize)
            FlushBuffer();
        const auto room = static_cast<std::int64_t>(kLogBufferSize - FBuffer.size());
        const std::int64_t piece = left < room ? left : room;
        FBuffer.insert(FBuffer.end(), bytes, bytes + piece);
        bytes += piece;
        left -= piece;
    }
    return Count;
}

std::int64_t TAbLogger::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    AbAssert(Offset == 0 && (Origin == soCurrent || Origin == soEnd),
             "TAbLogger.Seek: loggers are write-only, no seeking allowed");
    // The file position lags behind by what is still buffered, so both are added to give the
    // logical end of the log.
    return FStream->Seek(0, soCurrent) + static_cast<std::int64_t>(FBuffer.size());
}

void TAbLogger::WriteLine(const std::string& Text)
{
    Write(Text.data(), static_cast<std::int64_t>(Text.size()));
    Write("\r\n", 2);
}

// --- Adler-32 ---

std::uint32_t AbUpdateAdler32(std::uint32_t adler, const void* buffer, std::size_t count)
{
    // 5552 is the longest run for which the sums cannot overflow 32 bits before the modulo.
    constexpr std::uint32_t kBase = 65521;
    constexpr std::size_t kRun = 5552;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    // From adler 1, the single byte 97 makes a = 98 and b = 98, giving 0x00620062. A count of 0
    // skips the loop and returns adler unchanged.
    while (count > 0) {
        std::size_t n = count < kRun ? count : kRun;
        count -= n;
        while (n >= 8) {
            for (int i = 0; i < 8; ++i) {
                a += p[i];
                b += a;
            }
            p += 8;
            n -= 8;
        }
        while (n--) {
            a += *p++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}
