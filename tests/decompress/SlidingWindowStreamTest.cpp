// The sliding window in front of the legacy decoders' output: what reaches the target, when, and
// the refusals of its seek and write.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "decompress/AbSWStm.h"

namespace {

// Records every write the window makes as (position, size) and keeps the bytes.
class Recorder : public TMemoryStream {
public:
    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        writes.emplace_back(Position(), Count);
        return TMemoryStream::Write(Buffer, Count);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> writes;
};

std::string Pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

std::string Contents(Recorder& r)
{
    return std::string(r.Data().begin(), r.Data().end());
}

void ExpectMessage(const std::function<void()>& f, const std::string& message)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const EAbException& e) {
        ADD_FAILURE() << "an engine exception: " << e.Message;
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, message);
    }
}

}  // namespace

// 40,961 bytes in 32,768-byte pieces: chunks reach the target only as they leave the window,
// each once and in order; the rest goes out on destruction.
TEST(TabSlidingWindowStream, ChunksLeaveInOrderExactlyOnce)
{
    const std::string data = Pattern(40961);
    Recorder target;
    {
        TabSlidingWindowStream w(target);
        EXPECT_EQ(w.Write(data.data(), 32768), 32768);
        EXPECT_TRUE(target.writes.empty());  // 32,768 bytes still fit the window
        EXPECT_EQ(w.Write(data.data() + 32768, 8193), 8193);
        // The byte past 40,960 slid the window once: the chunk at 0 is out.
        ASSERT_EQ(target.writes.size(), 1u);
        EXPECT_EQ(target.writes[0], std::make_pair(std::int64_t{0}, std::int64_t{8192}));
        EXPECT_EQ(w.Size(), 40961);
        EXPECT_EQ(w.WindowStart(), 8192);
    }
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
        {0, 8192}, {8192, 8192}, {16384, 8192}, {24576, 8192}, {32768, 8192}, {40960, 1}};
    EXPECT_EQ(target.writes, expected);
    EXPECT_TRUE(Contents(target) == data);
}

TEST(TabSlidingWindowStream, SeekAndReadWithinTheWindow)
{
    const std::string data = Pattern(40961);
    Recorder target;
    TabSlidingWindowStream w(target);
    w.WriteBuffer(data.data(), 32768);
    w.WriteBuffer(data.data() + 32768, 8193);

    ExpectMessage([&] { w.Seek(0, soBeginning); },
                  "TabSlidingWindowStream.Seek: invalid new position");
    ExpectMessage([&] { w.Seek(1, soEnd); }, "TabSlidingWindowStream.Seek: invalid new position");
    ExpectMessage([&] { w.Seek(0, static_cast<TSeekOrigin>(7)); },
                  "TabSlidingWindowStream.Seek: invalid origin");

    // The oldest byte held, across chunk borders, and up to the end.
    EXPECT_EQ(w.Seek(8192, soBeginning), 8192);
    std::string got(20000, '\0');
    EXPECT_EQ(w.Read(got.data(), 20000), 20000);
    EXPECT_EQ(got, data.substr(8192, 20000));
    EXPECT_EQ(w.Position(), 28192);
    EXPECT_EQ(w.Seek(-3, soCurrent), 28189);
    std::string tail(100, '\0');
    EXPECT_EQ(w.Read(tail.data(), 100), 100);
    EXPECT_EQ(tail, data.substr(28189, 100));
    EXPECT_EQ(w.Seek(-2, soEnd), 40959);
    EXPECT_EQ(w.Read(tail.data(), 100), 2);
    EXPECT_EQ(tail.substr(0, 2), data.substr(40959, 2));
    EXPECT_EQ(w.Read(tail.data(), 100), 0);
    for (std::int64_t p : {8192, 16383, 16384, 40960})
        EXPECT_EQ(w.ByteAt(p), static_cast<std::uint8_t>(data[static_cast<std::size_t>(p)])) << p;
}

TEST(TabSlidingWindowStream, WriteOnlyAtTheEnd)
{
    Recorder target;
    TabSlidingWindowStream w(target);
    const std::string data = Pattern(20000);
    w.WriteBuffer(data.data(), 20000);
    w.Seek(10000, soBeginning);
    ExpectMessage([&] { w.Write("x", 1); }, "TabSlidingWindowStream.Write: Not at end of stream");
    w.Seek(0, soEnd);
    EXPECT_EQ(w.Write("x", 1), 1);
    // A piece above 32,768 bytes is cut.
    const std::string big = Pattern(40000);
    EXPECT_EQ(w.Write(big.data(), 40000), 32768);
    EXPECT_EQ(w.Size(), 20000 + 1 + 32768);
}

// The window addresses the target from position 0 whatever position it had, and leaves the
// target's earlier bytes past what it writes alone.
TEST(TabSlidingWindowStream, TargetFromPositionZero)
{
    Recorder target;
    target.WriteBuffer("0123456789", 10);
    {
        TabSlidingWindowStream w(target);
        w.WriteBuffer("abc", 3);
    }
    EXPECT_EQ(Contents(target), "abc3456789");
}

namespace {

// Writes one byte short, or refuses every seek past position 0.
class Faulty : public TMemoryStream {
public:
    bool failSeek = false;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        return TMemoryStream::Write(Buffer, failSeek ? Count : Count - 1);
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        if (failSeek && Offset > 0)
            return -1;
        return TMemoryStream::Seek(Offset, Origin);
    }
};

}  // namespace

TEST(TabSlidingWindowStream, TargetFailures)
{
    const std::string data = Pattern(8192);
    {
        Faulty target;
        TabSlidingWindowStream w(target);
        w.WriteBuffer(data.data(), 8192);
        ExpectMessage([&] { w.WriteAll(); }, "TabSlidingWindowStream.bsWriteChunk: write failed");
    }
    {
        Faulty target;
        target.failSeek = true;
        TabSlidingWindowStream w(target);
        w.WriteBuffer(data.data(), 8192);
        w.WriteBuffer(data.data(), 10);
        ExpectMessage([&] { w.WriteAll(); }, "TabSlidingWindowStream.bsWriteChunk: seek failed");
    }
}
