#include "decompress/AbPPMdItem.h"

#include <array>

#include "decompress/AbPPMd.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr std::int64_t ReadChunk = 4098;
constexpr std::size_t WriteChunk = 4096;

// Buffered reads from the item's stream; running dry before the end mark is an error, never a
// stream of made-up zeros.
class TPPMdByteReader : public TAbPPMdInput {
public:
    explicit TPPMdByteReader(TStream& Source) : FSource(Source) {}

protected:
    void Fill() override
    {
        const std::int64_t n = FSource.Read(FBuffer.data(), ReadChunk);
        if (n <= 0)
            throw EAbReadError();
        FNext = FBuffer.data();
        FEnd = FBuffer.data() + n;
    }

private:
    TStream& FSource;
    std::array<std::uint8_t, ReadChunk> FBuffer{};
};

}  // namespace

void DecompressPPMd(TStream& Source, TStream& Dest, std::int64_t Limit)
{
    std::uint8_t word[2];
    Source.ReadBuffer(word, 2);
    const TAbPPMdParams params =
        TAbPPMdParams::FromWord(static_cast<std::uint16_t>(word[0] | (word[1] << 8)));
    TPPMdByteReader reader(Source);
    TAbPPMdDecoder decoder(reader, params);

    std::array<std::uint8_t, WriteChunk> out;
    std::size_t filled = 0;
    std::int64_t left = Limit < 0 ? -1 : Limit + 1;
    while (left != 0) {
        const int symbol = decoder.DecodeSymbol();
        if (symbol < 0)
            break;
        out[filled++] = static_cast<std::uint8_t>(symbol);
        if (filled == out.size()) {
            Dest.WriteBuffer(out.data(), static_cast<std::int64_t>(filled));
            filled = 0;
        }
        if (left > 0)
            --left;
    }
    if (filled != 0)
        Dest.WriteBuffer(out.data(), static_cast<std::int64_t>(filled));
}

void DecompressPPMdItem(TAbZipArchive&, TAbZipItem& Item, TStream& Input, TStream& Output)
{
    DecompressPPMd(Input, Output, Item.UncompressedSize());
}
