// The block decoder of large bzip2 items against the one-stream decoder it stands in for: on
// good, cut, padded, concatenated and damaged streams both write the same bytes in the same
// pieces and end in the same way.
#include <gtest/gtest.h>

#include <bzlib.h>

#include "LibMethodsSupport.h"
#include "archive/AbExcept.h"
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

namespace {

// A whole stream decoded to its end mark, as the bzip2 archives read each of their streams.
struct StreamOutcome {
    Outcome out;
    std::int64_t end = -1;       // the returned position
    std::int64_t position = -1;  // where the input was left

    bool operator==(const StreamOutcome& o) const
    {
        return out == o.out && end == o.end && position == o.position;
    }
};

StreamOutcome DecodeStream(const std::string& packed, std::int64_t from, bool useBlocks,
                           std::int64_t breakAt = -1)
{
    TBrokenInput in(packed, breakAt);
    in.SetPosition(from);
    TRecorder out;
    StreamOutcome o;
    try {
        if (useBlocks) {
            o.end = AbBzip2CopyStream(in, out, 2, nullptr, &o.out.blocks);
        } else {
            // The loop the archives ran before the blocks.
            TBZDecompressionStream bz(&in);
            bz.StopAtEnd = true;
            std::vector<char> piece(61440);
            while (!bz.EndOfStream()) {
                const std::int64_t n = bz.Read(piece.data(), 61440);
                if (n <= 0)
                    break;
                out.WriteBuffer(piece.data(), n);
            }
            if (!bz.EndOfStream())
                throw EReadError();
            o.end = bz.InnerPosition();
            in.SetPosition(o.end);
        }
        o.position = in.Position();
    } catch (...) {
        o.out.error = Describe(std::current_exception());
    }
    o.out.writes = out.Writes;
    o.out.bytes = out.Data();
    return o;
}

// Returns whether the blocks did it alone.
bool ExpectSameStream(const std::string& packed, std::int64_t from = 0, std::int64_t breakAt = -1)
{
    const StreamOutcome one = DecodeStream(packed, from, false, breakAt);
    const StreamOutcome blocks = DecodeStream(packed, from, true, breakAt);
    EXPECT_TRUE(one == blocks) << "one stream: " << one.out.writes.size() << " writes, "
                               << one.out.bytes.size() << " bytes, end " << one.end << ", '"
                               << one.out.error << "'; blocks: " << blocks.out.writes.size()
                               << " writes, " << blocks.out.bytes.size() << " bytes, end "
                               << blocks.end << ", '" << blocks.out.error << "'";
    return blocks.out.blocks;
}

// Data that bzip2 hardly compresses: a stream of several megabytes in a few blocks.
std::string Noise(std::size_t size, std::uint32_t seed)
{
    std::string noise = PseudoText(size, seed);
    std::uint32_t x = seed;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(c ^ (x >> 27));
    }
    return noise;
}

}  // namespace

// Whole streams: the same pieces and the same end, whatever follows the stream; the second of two
// concatenated streams is found where the first ends.
TEST(Bzip2Blocks, WholeStreamsEndWhereTheOneStreamDecoderEnds)
{
    const std::string text = PseudoText(700000, 21);
    const std::string packed = Compress(text, 1);
    EXPECT_TRUE(ExpectSameStream(packed));
    EXPECT_TRUE(ExpectSameStream(packed + "trailing bytes"));
    EXPECT_TRUE(ExpectSameStream(packed + packed));
    EXPECT_TRUE(ExpectSameStream(packed + packed, static_cast<std::int64_t>(packed.size())));
    EXPECT_TRUE(ExpectSameStream(Compress("", 9)));
    EXPECT_TRUE(ExpectSameStream(Compress("x", 9) + packed));

    const StreamOutcome two = DecodeStream(packed + packed, 0, true);
    EXPECT_EQ(two.end, static_cast<std::int64_t>(packed.size()));
    EXPECT_EQ(std::string(two.out.bytes.begin(), two.out.bytes.end()), text);

    // Larger than what the decoder keeps of its input: it lets go of the blocks behind it.
    const std::string noise = Noise(6 << 20, 4);
    const std::string big = Compress(noise, 9);
    ASSERT_GT(big.size(), std::size_t{4} << 20);
    EXPECT_TRUE(ExpectSameStream(big + packed));
}

// Damaged, cut and unreadable streams: the same pieces, then the same error, also when the damage
// lies megabytes in, past the bytes the blocks no longer keep.
TEST(Bzip2Blocks, WholeStreamFailuresMatchTheOneStreamDecoder)
{
    const std::string packed = Compress(PseudoText(500000, 22), 1);
    for (std::size_t cut = 3; cut < packed.size(); cut += packed.size() / 13) {
        SCOPED_TRACE(cut);
        ExpectSameStream(packed.substr(0, cut));
    }
    for (std::size_t at = 0; at < packed.size(); at += packed.size() / 29 + 1) {
        SCOPED_TRACE(at);
        std::string bad = packed;
        bad[at] = static_cast<char>(bad[at] ^ 0x08);
        ExpectSameStream(bad + packed);
    }
    {
        SCOPED_TRACE("end mark CRC");
        std::string bad = packed;
        bad[bad.size() - 2] = static_cast<char>(bad[bad.size() - 2] ^ 0x40);
        ExpectSameStream(bad);
    }
    EXPECT_FALSE(ExpectSameStream("BZh91AY&SY and then nothing of a block"));
    EXPECT_FALSE(ExpectSameStream("BZh9" + std::string(3 << 20, 'z')));

    const std::string big = Compress(Noise(3 << 20, 5), 9);
    for (const double where : {0.55, 0.95}) {
        SCOPED_TRACE(where);
        const auto at = static_cast<std::size_t>(static_cast<double>(big.size()) * where);
        std::string bad = big;
        bad[at] = static_cast<char>(bad[at] ^ 0x21);
        EXPECT_FALSE(ExpectSameStream(bad));
        EXPECT_FALSE(ExpectSameStream(big.substr(0, at)));
        EXPECT_FALSE(ExpectSameStream(big, 0, static_cast<std::int64_t>(at)));
    }
}

// An exception from the progress callback ends the decoding at once, in either decoder, with the
// threads gone; what was written is a start of the output.
TEST(Bzip2Blocks, ProgressMayStopAWholeStream)
{
    const std::string text = Noise(3 << 20, 6);
    const std::string packed = Compress(text, 1);
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        ziptest::Mem in(packed);
        TRecorder out;
        std::int64_t last = -1;
        const auto stopHalfway = [&](std::int64_t position) {
            EXPECT_GE(position, last);
            last = position;
            if (position > static_cast<std::int64_t>(packed.size()) / 2)
                throw EAbUserAbort();
        };
        EXPECT_THROW(AbBzip2CopyStream(in, out, threads, stopHalfway), EAbUserAbort);
        EXPECT_LT(out.Data().size(), text.size());
        EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()),
                  text.substr(0, out.Data().size()));
    }
}
