// The oldest ZIP methods: unshrink (1), unreduce (2 to 5) and explode (6).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "platform/Classes.h"

class TAbZipArchive;
class TAbZipItem;
class TabSlidingWindowStream;

// Legacy data that would make a decoder leave its tables: a follower count above 32, more bit
// lengths than a tree has entries, an unshrink code size beyond 13 bits, a code or prefix outside
// the tables, or a chain longer than the stack.
class EAbLegacyDataError : public EAbZipException {
public:
    explicit EAbLegacyDataError(const std::string& Cause);
};

// Decodes one item of method 1 to 6. Created per item; the caller sets the item's values, then
// calls Run once.
class TAbUnzipHelper {
public:
    TAbUnzipHelper(TStream& Source, TStream& Target);
    ~TAbUnzipHelper();
    TAbUnzipHelper(const TAbUnzipHelper&) = delete;
    TAbUnzipHelper& operator=(const TAbUnzipHelper&) = delete;

    // 0 none, 1 for 4 KB, 2 for 8 KB (method 6 only).
    void SetDictionary(std::uint8_t Value) { FDictionary = Value; }
    // The item's uncompressed size, low 32 bits.
    void SetTotal(std::int32_t Value) { FTotal = Value; }
    void SetMethod(std::uint8_t Value) { FMethod = Value; }
    // 3 with a literal tree, else 2 (method 6 only).
    void SetTreeCount(std::uint8_t Value) { FTreeCount = Value; }

    // Decodes the whole item. Output reaches Target in order; methods 2 to 6 address Target
    // from position 0. Truncated input stops the decoder early (the caller's CRC check fails).
    void Run();

    struct TShannonFanoTree;

private:
    void Unshrink();
    void PartialClear(std::int16_t* Prefix, std::int32_t& NextFree);
    void Unreduce();
    void Explode();
    bool ReadTree(TShannonFanoTree& Tree, int EntryCount);
    std::uint32_t DecodeSymbol(const TShannonFanoTree& Tree);

    void FillInput();
    void Refill(int Count);
    std::uint32_t TakeBits(int Count)
    {
        if (FBitCount < Count)
            Refill(Count);
        const auto value = static_cast<std::uint32_t>(FBits & ((std::uint64_t{1} << Count) - 1));
        DropBits(Count);
        return value;
    }
    void DropBits(int Count)
    {
        FBits >>= Count;
        FBitCount -= Count;
        if (FBitCount < FPadBits) {
            FInExhausted = true;
            FPadBits = FBitCount;
        }
    }

    std::int64_t Produced() const { return FOutFlushed + FOutCount; }
    void PutByte(std::uint8_t Value)
    {
        FOutBuffer[FOutCount++] = Value;
        if (FOutCount == FOutLimit)
            FlushOut();
    }
    // True when Count more bytes can go into the output buffer without reaching a flush point.
    bool RoomFor(std::uint32_t Count) const { return FOutCount + Count < FOutLimit; }
    // The flush points: a full buffer, and the moment the item's size is reached.
    void SetOutLimit()
    {
        const std::int64_t toTotal = FTotal - FOutFlushed;
        FOutLimit =
            toTotal > 0 && toTotal < OutSize ? static_cast<std::uint32_t>(toTotal) : OutSize;
    }
    std::uint32_t PeekBits(int Count)
    {
        if (FBitCount < Count)
            Refill(Count);
        return static_cast<std::uint32_t>(FBits & ((std::uint64_t{1} << Count) - 1));
    }
    void FlushOut();
    std::uint8_t ReadBack(std::int64_t Position) const;
    void CopyBack(std::int64_t Source, std::uint32_t Length);

    static constexpr std::uint32_t OutSize = 32768;
    static constexpr std::int32_t InSize = 4096;

    TStream& FSource;
    TStream& FTarget;
    TStream* FWriter = nullptr;
    TabSlidingWindowStream* FWindow = nullptr;
    std::int32_t FTotal = 0;
    std::uint8_t FMethod = 8;
    std::uint8_t FDictionary = 0;
    std::uint8_t FTreeCount = 0;

    std::unique_ptr<std::uint8_t[]> FOutBuffer;
    std::uint32_t FOutCount = 0;
    std::uint32_t FOutLimit = OutSize;
    std::int64_t FOutFlushed = 0;

    std::uint8_t FInBuffer[InSize] = {};
    std::int32_t FInIndex = 0;
    std::int32_t FInCount = 0;
    bool FInExhausted = false;
    bool FInEnded = false;
    // Bits not yet taken, least significant first. Past the end of the input the first byte of
    // the last block read stands in for the missing bytes; FPadBits counts those stand-in bits
    // (always the top ones), and taking one of them marks the input as exhausted.
    std::uint64_t FBits = 0;
    int FBitCount = 0;
    int FPadBits = 0;
};

// The method table's decoder for methods 1 to 6.
void UnzipLegacyItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Input, TStream& Output);
