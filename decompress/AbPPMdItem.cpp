#include "decompress/AbPPMdItem.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "decompress/AbPPMd.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr std::int64_t ReadChunk = 4098;
// Output goes to the destination in pieces this large: with a page at a time, a 50 MB item took
// 12,800 system calls to write.
constexpr std::size_t WriteChunk = std::size_t{64} << 10;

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

    std::vector<std::uint8_t> out(WriteChunk);
    std::int64_t left = Limit < 0 ? INT64_MAX : Limit + 1;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(out.size())));
        const std::size_t got = decoder.Decode(out.data(), want);
        if (got != 0)
            Dest.WriteBuffer(out.data(), static_cast<std::int64_t>(got));
        if (got != want)
            break;
        left -= static_cast<std::int64_t>(got);
    }
}

void DecompressPPMdItem(TAbZipArchive&, TAbZipItem& Item, TStream& Input, TStream& Output)
{
    DecompressPPMd(Input, Output, Item.UncompressedSize());
}
