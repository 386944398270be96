// Settings and results shared by one Inflate call and its caller, the optional log file, the
// Adler-32 checksum and the constant tables of the Deflate format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "platform/Classes.h"

// Option bits of TAbDeflateHelper::Flags that Inflate reads. The low four bits of the default
// (15) belong to the compressor.
constexpr std::int32_t FlagDeflate64 = 0x10;
constexpr std::int32_t FlagAdler32 = 0x20;
constexpr std::int32_t FlagCountOnly = 0x40000000;

// Progress of the compressed input read, in percent. A callback that wants decoding to stop
// raises EAbAbortProgress.
using TAbReadProgressEvent = std::function<void(std::int32_t Percent)>;

class TAbDeflateHelper {
public:
    TAbDeflateHelper() = default;

    // Copies every setting, not the two results.
    void CopySettingsFrom(const TAbDeflateHelper& Other);

    // Compressor settings: a value below 4 other than -1 is stored as 4.
    std::int32_t GoodLength() const { return FGoodLength; }
    std::int32_t ChainLength() const { return FChainLength; }
    std::int32_t LazyLength() const { return FLazyLength; }
    void SetGoodLength(std::int32_t Value);
    void SetChainLength(std::int32_t Value);
    void SetLazyLength(std::int32_t Value);

    const std::string& LogFileName() const { return FLogFileName; }
    void SetLogFileName(const std::string& Value) { FLogFileName = Value; }

    const TAbReadProgressEvent& OnReadProgress() const { return FOnReadProgress; }
    void SetOnReadProgress(TAbReadProgressEvent Value) { FOnReadProgress = std::move(Value); }

    std::int32_t Flags() const { return FFlags; }
    void SetFlags(std::int32_t Value);

    // Greater than 0: stop once this many bytes were produced (low 32 bits used).
    std::int64_t OutputLimit() const { return FOutputLimit; }
    void SetOutputLimit(std::int64_t Value) { FOutputLimit = Value; }

    // Results of the last Inflate call that was given this helper.
    std::int64_t InputUsed() const { return FInputUsed; }
    void SetInputUsed(std::int64_t Value) { FInputUsed = Value; }
    std::int64_t OutputProduced() const { return FOutputProduced; }
    void SetOutputProduced(std::int64_t Value) { FOutputProduced = Value; }

    // The total against which read progress is computed; -1 means the size of the source.
    std::int64_t InputSize() const { return FInputSize; }
    void SetInputSize(std::int64_t Value) { FInputSize = Value; }

    std::int32_t HistorySize() const { return FHistorySize; }
    void SetHistorySize(std::int32_t Value) { FHistorySize = Value; }

    // 'n' until a compressor setting or the flags change, then '?'.
    char CompressionLetter() const { return FCompressionLetter; }

private:
    void SetCompressorValue(std::int32_t& Field, std::int32_t Value);

    std::int32_t FGoodLength = 8;
    std::int32_t FChainLength = 32;
    std::int32_t FLazyLength = 16;
    std::string FLogFileName;
    TAbReadProgressEvent FOnReadProgress;
    std::int32_t FFlags = 15;
    std::int64_t FOutputLimit = 0;
    std::int64_t FInputUsed = 0;
    std::int64_t FOutputProduced = 0;
    std::int64_t FInputSize = 0;
    std::int32_t FHistorySize = 32768;
    char FCompressionLetter = 'n';
};

// A write-only log file with a 4 KiB buffer; lines end in CR LF.
class TAbLogger : public TStream {
public:
    explicit TAbLogger(const std::string& FileName);
    ~TAbLogger() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    void WriteLine(const std::string& Text);

private:
    void FlushBuffer();

    std::unique_ptr<TFileStream> FStream;
    std::vector<std::uint8_t> FBuffer;
};

// Adler-32 over count bytes, continuing from adler (1 for a new checksum).
std::uint32_t AbUpdateAdler32(std::uint32_t adler, const void* buffer, std::size_t count);

// The constant tables of the format, shared by the bit reader, the trees and the decoder.
extern const std::uint32_t BitMask[33];           // n low bits set, n = 0..32
extern const std::uint16_t LengthBase[29];        // length symbols 257..285 (285: Deflate64 base 3)
extern const std::uint8_t LengthExtraBits[31];    // symbols 257..287 (285: 16; 286, 287: 99)
extern const std::uint16_t DistanceBase[32];      // distance symbols 0..31
extern const std::uint8_t DistanceExtraBits[32];  // distance symbols 0..31
extern const std::uint8_t CodeLengthOrder[19];
