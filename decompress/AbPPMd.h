// PPMd variant I, revision 1: the context model, its sub-allocator and the carry-less range
// decoder behind ZIP method 98. The model lives in one heap of exactly the stream's memory size
// and every reference is an offset into it: when the memory runs out and which state arrays move
// depend on the allocator's exact bookkeeping, so the allocator is part of the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/AbExcept.h"
#include "platform/LargeBlock.h"

// Parameters that no decoder state can be built from: an order below 2, an unknown restoration
// method, or model memory that cannot be had.
class EAbPPMdError : public EAbZipException {
public:
    explicit EAbPPMdError(const std::string& Message);
};

// Where the decoder takes its bytes from. ReadByte is inline; Fill runs when the buffer is used
// up and must leave at least one byte in it or throw.
class TAbPPMdInput {
public:
    virtual ~TAbPPMdInput() = default;

    std::uint8_t ReadByte()
    {
        if (FNext == FEnd)
            Fill();
        return *FNext++;
    }

protected:
    virtual void Fill() = 0;

    const std::uint8_t* FNext = nullptr;
    const std::uint8_t* FEnd = nullptr;
};

// The three fields of the 16-bit word that starts a method-98 item.
struct TAbPPMdParams {
    int MaxOrder;              // (w & 0x0F) + 1
    std::uint32_t MemorySize;  // (((w >> 4) & 0xFF) + 1) MB, in bytes
    int RestoreMethod;         // w >> 12: 0 restart, 1 cut off, 2 freeze

    static TAbPPMdParams FromWord(std::uint16_t Word);

    // The word gives whole megabytes; a smaller heap (down to this) runs out of memory after a
    // few hundred symbols, which is how the fuzz target reaches the restoration methods.
    static constexpr std::uint32_t MinMemorySize = 4096;
    static constexpr std::uint32_t MaxMemorySize = 256u << 20;
};

class TAbPPMdDecoder {
public:
    static constexpr int EndMark = -1;
    static constexpr int DataError = -2;

    // Checks the parameters and takes the model memory (EAbPPMdError), then reads the range
    // decoder's first four bytes from Input.
    TAbPPMdDecoder(TAbPPMdInput& Input, const TAbPPMdParams& Params);
    ~TAbPPMdDecoder();
    TAbPPMdDecoder(const TAbPPMdDecoder&) = delete;
    TAbPPMdDecoder& operator=(const TAbPPMdDecoder&) = delete;

    // The next byte (0..255), EndMark, or DataError. Once negative it stays so.
    int DecodeSymbol();
    // Up to Count bytes into Out; fewer only when the end mark or an error came (Status()).
    std::size_t Decode(std::uint8_t* Out, std::size_t Count);
    // 0 while decoding, then EndMark or DataError.
    int Status() const { return FStatus; }

    // Whether the range decoder's code value is 0, as it is after the end mark of a whole stream.
    bool CodeIsZero() const { return FCode == 0; }

    // How often the memory ran out and what was done about it (restarts, cut-offs and the freeze;
    // CutOffRounds counts each pass of the pruning, of which one cut-off may need several).
    struct TCounters {
        int Restarts = 0;
        int CutOffs = 0;
        int CutOffRounds = 0;
        int Freezes = 0;
        int FrozenExhaustions = 0;
    };
    const TCounters& Counters() const { return FCounters; }

private:
    struct TSee {
        std::uint16_t Summ;
        std::uint8_t Shift;
        std::uint8_t Count;
    };
    struct TModelFault {};

    // Heap access; records are little-endian in the heap's bytes. The heap's bytes have a type
    // of their own rather than a character type, so that a store into the heap cannot alias the
    // decoder's fields and the compiler need not reload them after every one.
    enum class THeapByte : std::uint8_t {};
    unsigned Get8(std::uint32_t Off) const { return static_cast<unsigned>(FHeap[Off]); }
    void Put8(std::uint32_t Off, unsigned V) { FHeap[Off] = static_cast<THeapByte>(V); }
    std::uint16_t Ld16(std::uint32_t Off) const;
    std::uint32_t Ld32(std::uint32_t Off) const;
    void St16(std::uint32_t Off, std::uint32_t V);
    void St32(std::uint32_t Off, std::uint32_t V);

    // Contexts: NumStats, Flags, SummFreq (or the one state), Stats, Suffix.
    unsigned NumStats(std::uint32_t C) const { return Get8(C); }
    unsigned Flags(std::uint32_t C) const { return Get8(C + 1); }
    unsigned SummFreq(std::uint32_t C) const { return Ld16(C + 2); }
    std::uint32_t Stats(std::uint32_t C) const { return Ld32(C + 4); }
    std::uint32_t Suffix(std::uint32_t C) const { return Ld32(C + 8); }
    static std::uint32_t OneState(std::uint32_t C) { return C + 2; }
    // States: Symbol, Freq, Successor.
    unsigned Sym(std::uint32_t S) const { return Get8(S); }
    unsigned Freq(std::uint32_t S) const { return Get8(S + 1); }
    std::uint32_t Succ(std::uint32_t S) const { return Ld32(S + 2); }
    void SetFreq(std::uint32_t S, unsigned F) { Put8(S + 1, F); }
    void SetSucc(std::uint32_t S, std::uint32_t V) { St32(S + 2, V); }
    void SwapStates(std::uint32_t A, std::uint32_t B);
    void CopyState(std::uint32_t To, std::uint32_t From);
    std::uint32_t FindState(std::uint32_t C, unsigned Symbol) const;
    void Prefetch(std::uint32_t Off) const;

    // Range decoder.
    // Divides the range by the total of the interval that comes next. Whether the code lies below
    // a cumulative frequency is then a product away: the code is below Cum times the range
    // exactly when the code divided by the range is below Cum, and the division is saved.
    void ScaleRange(std::uint32_t Total) { FRange /= Total; }
    bool Below(std::uint32_t Cum) const { return FCode < std::uint64_t{Cum} * FRange; }
    void Decode(std::uint32_t Start, std::uint32_t Size);
    void Normalize()
    {
        if ((FLow ^ (FLow + FRange)) >= Top && FRange >= Bot)
            return;
        NormalizeSlow();
    }
    void NormalizeSlow();
    static constexpr std::uint32_t Top = 1u << 24;
    static constexpr std::uint32_t Bot = 1u << 15;

    // Sub-allocator.
    void InsertNode(std::uint32_t Block, unsigned Index);
    std::uint32_t RemoveNode(unsigned Index);
    void SplitBlock(std::uint32_t Block, unsigned OldIndex, unsigned NewIndex);
    void GlueFreeBlocks();
    std::uint32_t AllocUnitsRare(unsigned Index);
    std::uint32_t AllocUnits(unsigned Index);
    std::uint32_t AllocContext();
    std::uint32_t ShrinkUnits(std::uint32_t Block, unsigned OldNU, unsigned NewNU);
    void SpecialFreeUnit(std::uint32_t Block);
    std::uint32_t UsedMemory() const;
    void ExpandTextArea();

    // Model.
    void RestartModel();
    int DecodeOne();
    int DecodeEscapes();
    void NextContext() { NextContext(Succ(FFoundState)); }
    // Successor is the found state's, when the caller has it at hand.
    void NextContext(std::uint32_t Successor);
    void Update1();
    void Update1_0();
    void Update2();
    void Rescale();
    void UpdateModel();
    std::uint32_t CreateSuccessors(bool Skip, std::uint32_t S1, std::uint32_t C);
    std::uint32_t ReduceOrder(std::uint32_t S1, std::uint32_t C);
    void RestoreModel(std::uint32_t CtxError, std::uint32_t FSucc);
    void Refresh(std::uint32_t C, unsigned OldNU, unsigned Scale);
    std::uint32_t CutOff(std::uint32_t C, int Order);
    std::uint32_t RemoveBinContexts(std::uint32_t C, int Order);
    void NewMask();
    // Masks every symbol of context C, after an escape from it.
    void MaskStates(std::uint32_t C);

    TAbPPMdInput& FInput;
    std::unique_ptr<TLargeBlock> FHeapBlock;
    THeapByte* FHeap = nullptr;
    std::uint32_t FSize = 0;

    // Range decoder.
    std::uint32_t FLow = 0;
    std::uint32_t FRange = 0;
    std::uint32_t FCode = 0;

    // Sub-allocator.
    std::uint32_t FText = 0;
    std::uint32_t FUnitsStart = 0;
    std::uint32_t FLoUnit = 0;
    std::uint32_t FHiUnit = 0;
    std::uint32_t FGlueCount = 0;
    std::uint32_t FFreeList[38] = {};
    std::uint32_t FCount[38] = {};

    // Model.
    // FMinContext is the start of every symbol's work. It is kept apart from FMaxContext, which
    // usually gets the same value: side by side, the compiler stored the two with one vector
    // move, and the next symbol's load of the context then waited for that store.
    std::uint32_t FMaxContext = 0;
    std::uint32_t FRoot = 0;
    std::uint32_t FMinContext = 0;
    std::uint32_t FFoundState = 0;
    int FOrderFall = 0;
    int FRunLength = 0;
    int FInitRL = 0;
    unsigned FPrevSuccess = 0;
    unsigned FInitEsc = 0;
    int FMaxOrder = 0;
    // 0, 1 or 2 from the word; 3 once a freeze has happened.
    int FRestoreMethod = 0;
    // The word asked for freezing: the stream follows revision 1's freeze rules throughout.
    bool FFreezeStream = false;
    std::uint16_t FBinSumm[25][64] = {};
    TSee FSee[24][32] = {};
    TSee FDummySee = {};

    // Symbols excluded while escaping: 0 for a masked symbol, 0xFF for the others.
    std::uint8_t FCharMask[256] = {};

    int FStatus = 0;
    TCounters FCounters;
};
