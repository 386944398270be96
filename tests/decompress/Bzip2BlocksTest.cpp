// The block decoder of large bzip2 items against the one-stream decoder it stands in for: on
// good, cut, padded, concatenated and damaged streams both write the same bytes in the same
// pieces and end in the same way.
#include <gtest/gtest.h>

#include <bzlib.h>

#include "LibMethodsSupport.h"
#include "decompress/AbBzip2.h"
#include "decompress/AbBzip2Blocks.h"
#include "decompress/AbZipMethods.h"

using testsupport::PseudoText;

namespace {

std::string Compress(const std::string& plain, int level)
{
    std::string packed(plain.size() + plain.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(packed.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &size, const_cast<char*>(plain.data()),
                                       static_cast<unsigned>(plain.size()), level, 0, 30),
              BZ_OK);
    packed.resize(size);
    return packed;
}

// Keeps what is written and the size of every write.
class TRecorder : public TMemoryStream {
public:
    std::vector<std::int64_t> Writes;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        Writes.push_back(Count);
        return TMemoryStream::Write(Buffer, Count);
    }
};

// A memory stream that fails with an I/O error once a read would pass Limit.
class TBrokenInput : public ziptest::Mem {
public:
    TBrokenInput(const std::string& bytes, std::int64_t limit) : Mem(bytes), FLimit(limit) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        if (FLimit >= 0 && Position() + Count > FLimit)
            throw EInOutError(5, "disk gone");
        return Mem::Read(Buffer, Count);
    }

private:
    std::int64_t FLimit;
};

struct Outcome {
    std::vector<std::int64_t> writes;
    std::vector<std::uint8_t> bytes;
    std::string error;  // type and message, empty on success
    bool blocks = false;

    bool operator==(const Outcome& o) const
    {
        return writes == o.writes && bytes == o.bytes && error == o.error;
    }
};

std::string Describe(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const EBZip2Error& x) {
        return "EBZip2Error " + std::string(typeid(x).name()) + " " + x.Message;
    } catch (const EReadError& x) {
        return "EReadError " + x.Message;
    } catch (const EInOutError& x) {
        return "EInOutError " + x.Message;
    } catch (const std::exception& x) {
        return std::string("other ") + x.what();
    }
}

Outcome Decode(const std::string& packed, std::int64_t size, bool useBlocks,
               std::int64_t breakAt = -1)
{
    TBrokenInput in(packed, breakAt);
    TRecorder out;
    Outcome o;
    try {
        if (useBlocks) {
            o.blocks = AbBzip2CopyBlocks(in, out, size, 2);
        } else {
            TBZDecompressionStream bz(&in);
            CopyExactly(bz, out, size);
        }
    } catch (...) {
        o.error = Describe(std::current_exception());
    }
    o.writes = out.Writes;
    o.bytes = out.Data();
    return o;
}

// Both decoders on the same input; returns whether the blocks did it alone.
bool ExpectSame(const std::string& packed, std::int64_t size, std::int64_t breakAt = -1)
{
    const Outcome one = Decode(packed, size, false, breakAt);
    const Outcome blocks = Decode(packed, size, true, breakAt);
    EXPECT_TRUE(one == blocks) << "one stream: " << one.writes.size() << " writes, "
                               << one.bytes.size() << " bytes, '" << one.error
                               << "'; blocks: " << blocks.writes.size() << " writes, "
                               << blocks.bytes.size() << " bytes, '" << blocks.error << "'";
    return blocks.blocks;
}

}  // namespace

// Good streams: the blocks do it alone, whether the item ends with the stream, inside a block,
// or on a block boundary, and whatever follows the stream.
TEST(Bzip2Blocks, GoodStreamsAreDecodedByTheBlocks)
{
    const std::string text = PseudoText(700000, 11);
    const std::string packed = Compress(text, 1);  // seven blocks
    const auto size = static_cast<std::int64_t>(text.size());
    EXPECT_TRUE(ExpectSame(packed, size));
    EXPECT_TRUE(ExpectSame(packed + "trailing bytes", size));
    EXPECT_TRUE(ExpectSame(packed + packed, size));
    EXPECT_TRUE(ExpectSame(packed, size - 12345));
    EXPECT_TRUE(ExpectSame(packed, 61440 * 3));
    EXPECT_TRUE(ExpectSame(packed, 1));

    // Long runs: one block gives megabytes.
    const std::string runs(6 << 20, 'A');
    EXPECT_TRUE(ExpectSame(Compress(runs, 1), static_cast<std::int64_t>(runs.size())));
    // Big blocks, and data that hardly compress.
    std::string noise = PseudoText(1500000, 3);
    std::uint32_t x = 5;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(c ^ (x >> 29));
    }
    EXPECT_TRUE(ExpectSame(Compress(noise, 9), static_cast<std::int64_t>(noise.size())));
}

// Streams the one-stream decoder fails on, or reads short: the same pieces, then the same error.
TEST(Bzip2Blocks, FailuresMatchTheOneStreamDecoder)
{
    const std::string text = PseudoText(500000, 12);
    const std::string packed = Compress(text, 1);
    const auto size = static_cast<std::int64_t>(text.size());

    EXPECT_FALSE(ExpectSame(packed, size + 1));                     // stream read error
    EXPECT_FALSE(ExpectSame(packed + "trailing bytes", size + 1));  // sequence error, -1
    EXPECT_FALSE(ExpectSame("BZh91AY&SY and then nothing of a block", size));
    EXPECT_FALSE(ExpectSame("", size));
    EXPECT_FALSE(ExpectSame(Compress("", 9), size));

    // Cut anywhere.
    for (std::size_t cut = 3; cut < packed.size(); cut += packed.size() / 23) {
        SCOPED_TRACE(cut);
        ExpectSame(packed.substr(0, cut), size);
    }
    // A changed byte anywhere: headers, tables, data, CRCs, the end mark.
    for (std::size_t at = 0; at < packed.size(); at += packed.size() / 41 + 1) {
        SCOPED_TRACE(at);
        std::string bad = packed;
        bad[at] = static_cast<char>(bad[at] ^ 0x08);
        ExpectSame(bad, size);
        ExpectSame(bad, size / 2);
    }
    {
        SCOPED_TRACE("end mark CRC");
        std::string bad = packed;
        bad[bad.size() - 2] = static_cast<char>(bad[bad.size() - 2] ^ 0x40);
        ExpectSame(bad, size);
    }
    // The input fails: at the start, inside, after the stream's last byte.
    for (std::int64_t breakAt :
         {std::int64_t{0}, std::int64_t{70000}, static_cast<std::int64_t>(packed.size())}) {
        SCOPED_TRACE(breakAt);
        ExpectSame(packed + std::string(70000, 'x'), size, breakAt);
    }
}
