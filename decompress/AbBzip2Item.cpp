#include "decompress/AbBzip2Item.h"

#include <cstdint>

#include "decompress/AbBzip2.h"
#include "decompress/AbBzip2Blocks.h"
#include "decompress/AbZipMethods.h"
#include "platform/SysUtils.h"
#include "zip/AbZipTyp.h"

namespace {

// Below a few blocks threads gain nothing; above the cap, keeping every byte read (which the
// block decoder needs for its fallback) would cost too much memory.
constexpr std::int64_t ParallelMinimum = 4 << 20;
constexpr std::int64_t ParallelInputCap = std::int64_t{256} << 20;

}  // namespace

void DecompressBzip2Item(TAbZipArchive&, TAbZipItem& Item, TStream& Input, TStream& Output)
{
    const std::int64_t size = Item.UncompressedSize();
    const unsigned threads = UsableCpuCount();
    if (threads > 1 && size >= ParallelMinimum && Item.CompressedSize() <= ParallelInputCap) {
        AbBzip2CopyBlocks(Input, Output, size, threads);
        return;
    }
    TBZDecompressionStream bz(&Input);
    CopyExactly(bz, Output, size);
}
