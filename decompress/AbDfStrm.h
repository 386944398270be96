// The bit reader of Inflate: compressed bytes in, bits out, least significant bit first.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "decompress/AbDfBase.h"
#include "platform/Classes.h"

class TAbDfInBitStream {
public:
    static constexpr std::int64_t BufferSize = 16384;

    // Progress is reported only with a callback and an input size above 0.
    TAbDfInBitStream(TStream* Stream, TAbReadProgressEvent OnProgress, std::int64_t InputSize);
    // Puts the source on the first byte of which no bit was consumed.
    ~TAbDfInBitStream();

    // Bits beyond the end of the input read as 0 here; consuming them is an error.
    std::uint32_t PeekBits(int Count);
    void DiscardBits(int Count);
    bool ReadBit();
    std::int32_t ReadBits(int Count);
    void SkipToByteBoundary();
    void ReadBuffer(void* Buffer, std::int64_t Count);

    // Reads the next block of input behind the unread bytes; false when the source is dry.
    bool ibsFillBuffer();

    // Repositions the source now (the destructor does it otherwise); never throws twice.
    void Close();

    // --- State for the decoder's hot loop, which keeps it in registers while it runs ---
    //
    // Invariant: bits of FBitBuf above FBitCount are either zero or the true next bits of the
    // input, so a word OR-ed in at FBitCount never disturbs them. FBitCount bits have been taken
    // from the buffer, i.e. FPos is past every byte whose bits are (partly) in FBitCount.
    std::uint64_t FBitBuf = 0;
    unsigned FBitCount = 0;
    std::uint8_t* FPos = nullptr;  // next unread byte
    std::uint8_t* FEnd = nullptr;  // one past the last byte read from the source

    // Tops the accumulator up to at least Need bits (Need <= 56) when the input has them;
    // refills the buffer as needed. Returns false when fewer are left.
    bool Ensure(unsigned Need)
    {
        if (FBitCount >= Need)
            return true;
        return EnsureSlow(Need);
    }

private:
    bool EnsureSlow(unsigned Need);
    [[noreturn]] static void NoMoreData(const char* where);

    TStream* FStream;
    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::int64_t FBytesRead = 0;
    TAbReadProgressEvent FOnProgress;
    std::int64_t FInputSize = 0;
    int FBitsPeeked = 0;
    bool FDry = false;  // the last read delivered nothing
    bool FClosed = false;
};
