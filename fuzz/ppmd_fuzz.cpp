// The PPMd variant I decoder on arbitrary parameter words and data.
//
//   bytes 0-1  the parameter word: every order, memory size and restoration method, freeze and
//              the refused values included
//   byte 2     bit 7 set: the word's megabytes; clear: ((w >> 4) & 0xFF) + 1 pieces of 4 KB, so
//              that the memory runs out (restart, cut-off, freeze) within a few hundred symbols
//   the rest   the range coder's stream
//
// Acceptable ends: the end mark, a data error, EAbReadError (input used up) and, for refused
// words, EAbPPMdError. Anything else, and every sanitizer report, is a finding.
#include <cstdint>
#include <cstdlib>

#include "decompress/AbPPMd.h"

namespace {

// A few symbols per input byte is typical; very predictable data gives thousands. The cap keeps
// every run short.
constexpr int MaxSymbols = 1 << 18;

class TBytes : public TAbPPMdInput {
public:
    TBytes(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}

protected:
    void Fill() override
    {
        if (FGiven || FSize == 0)
            throw EAbReadError();
        FGiven = true;
        FNext = FData;
        FEnd = FData + FSize;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    bool FGiven = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 3)
        return 0;
    const auto word = static_cast<std::uint16_t>(Data[0] | Data[1] << 8);
    TAbPPMdParams params = TAbPPMdParams::FromWord(word);
    if ((Data[2] & 0x80) == 0)
        params.MemorySize = static_cast<std::uint32_t>((word >> 4 & 0xFF) + 1) << 12;
    TBytes input(Data + 3, Size - 3);
    try {
        TAbPPMdDecoder decoder(input, params);
        for (int i = 0; i < MaxSymbols; ++i)
            if (decoder.DecodeSymbol() < 0)
                break;
    } catch (const EAbReadError&) {
    } catch (const EAbPPMdError&) {
        if (params.MaxOrder >= 2 && params.RestoreMethod <= 2)
            std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
