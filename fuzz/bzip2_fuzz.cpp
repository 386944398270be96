// A bzip2 item's data on arbitrary bytes, after the claimed uncompressed size: decoded by the
// one-stream decoder and by the block decoder, which must write the same pieces and end in the
// same way. The only acceptable failures are the bzip2 errors and the stream read error.
#include <string>
#include <typeinfo>
#include <vector>

#include "decompress/AbBzip2.h"
#include "decompress/AbBzip2Blocks.h"
#include "decompress/AbZipMethods.h"
#include "libmethods_fuzz_common.h"

namespace {

// Keeps the size and a checksum of every write.
class TTrace : public TStream {
public:
    std::vector<std::uint64_t> Writes;
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        std::uint64_t h = 1469598103934665603u;
        for (std::int64_t i = 0; i < Count; ++i)
            h = (h ^ static_cast<const std::uint8_t*>(Buffer)[i]) * 1099511628211u;
        Writes.push_back(static_cast<std::uint64_t>(Count) ^ h);
        return Count;
    }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
};

std::string Run(const std::uint8_t* Data, std::size_t Size, std::int64_t Claimed, bool Blocks,
                TTrace& Out)
{
    libfuzz::TInput input(Data, Size);
    try {
        if (Blocks) {
            AbBzip2CopyBlocks(input, Out, Claimed, 2);
        } else {
            TBZDecompressionStream bz(&input);
            CopyExactly(bz, Out, Claimed);
        }
    } catch (const EBZip2Error& e) {
        return typeid(e).name() + e.Message;
    } catch (const EReadError& e) {
        return "read " + e.Message;
    } catch (...) {
        std::abort();
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::int64_t claimed = libfuzz::TakeSize(Data, Size);
    if (claimed < 0)
        return 0;
    TTrace one, blocks;
    const std::string oneEnd = Run(Data, Size, claimed, false, one);
    const std::string blocksEnd = Run(Data, Size, claimed, true, blocks);
    if (oneEnd != blocksEnd || one.Writes != blocks.Writes)
        std::abort();
    return 0;
}
