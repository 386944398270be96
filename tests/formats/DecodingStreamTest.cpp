// The stream that a compressed tar is read through: forwards at no cost beyond the decoding, back
// inside its window for free, back before it by decoding again; a decoder's failure after the
// bytes that came before it; a worker that stops when the stream goes.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "formats/AbDecStrm.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"

namespace {

// A decoder that writes Content in pieces of 1000 bytes, then fails with FailWith when that is
// not empty.
TAbDecodingStream::TDecoder Writes(const std::string& Content, const std::string& FailWith = "")
{
    return [=](TStream& Sink, std::atomic<int>& Percent) {
        for (std::size_t at = 0; at < Content.size(); at += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, Content.size() - at);
            Sink.WriteBuffer(Content.data() + at, static_cast<std::int64_t>(n));
            Percent = static_cast<int>(100 * (at + n) / Content.size());
        }
        if (!FailWith.empty())
            throw std::runtime_error(FailWith);
    };
}

std::string ReadAt(TAbDecodingStream& s, std::int64_t Pos, std::int64_t Count)
{
    std::string out(static_cast<std::size_t>(Count), '\0');
    s.SetPosition(Pos);
    out.resize(static_cast<std::size_t>(s.Read(out.data(), Count)));
    return out;
}

}  // namespace

TEST(DecodingStream, MovesForwardsAndBackInsideTheWindowInOnePass)
{
    const std::string content = testsupport::PseudoText(3 << 20, 9);
    TAbDecodingStream s(Writes(content), 1 << 20);
    EXPECT_EQ(ReadAt(s, 10, 100), content.substr(10, 100));
    // Far ahead, then back by less than the window, then to the end and past it.
    EXPECT_EQ(ReadAt(s, 2 << 20, 5000), content.substr(2 << 20, 5000));
    EXPECT_EQ(ReadAt(s, (2 << 20) - 500000, 10), content.substr((2 << 20) - 500000, 10));
    EXPECT_EQ(ReadAt(s, content.size() - 7, 100), content.substr(content.size() - 7));
    EXPECT_EQ(ReadAt(s, content.size() + 50, 100), "");
    EXPECT_EQ(s.Size(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(s.Percent(), 100);
    EXPECT_EQ(s.Passes(), 1);
    // Behind the window: decoded again from the start, the same bytes.
    EXPECT_EQ(ReadAt(s, 20, 100), content.substr(20, 100));
    EXPECT_EQ(s.Passes(), 2);
    EXPECT_THROW(s.Write("x", 1), EWriteError);
}

// The bytes before a failure are read as any others; the read that reaches it fails, and so does
// every read that reaches it again, until a restart decodes the same bytes and the same failure.
TEST(DecodingStream, AFailureComesAfterTheBytesBeforeIt)
{
    const std::string content = testsupport::PseudoText(600000, 4);
    TAbDecodingStream s(Writes(content, "damaged"), 100000);
    EXPECT_EQ(s.Failure(), nullptr);
    EXPECT_EQ(ReadAt(s, 0, 1000), content.substr(0, 1000));
    EXPECT_EQ(ReadAt(s, 599000, 1000), content.substr(599000));
    EXPECT_EQ(s.Failure(), nullptr);
    for (const std::int64_t at :
         {std::int64_t{599500}, std::int64_t{600000}, std::int64_t{700000}}) {
        SCOPED_TRACE(at);
        std::string out(1000, '\0');
        s.SetPosition(at);
        EXPECT_THROW(s.Read(out.data(), 1000), std::runtime_error);
    }
    EXPECT_NE(s.Failure(), nullptr);
    EXPECT_EQ(s.FailureOffset(), 600000);
    EXPECT_THROW(s.Size(), std::runtime_error);
    EXPECT_EQ(ReadAt(s, 5, 10), content.substr(5, 10));
    EXPECT_EQ(s.Passes(), 2);
    EXPECT_EQ(s.Failure(), nullptr);
}

// A stream dropped while its worker waits for the reader, or before it was ever read, stops and
// joins the worker: nothing is left running, nothing hangs.
TEST(DecodingStream, DroppingTheStreamStopsTheWorker)
{
    std::atomic<int> finished{0};
    const auto endless = [&](TStream& Sink, std::atomic<int>&) {
        const std::string piece(4096, 'z');
        try {
            for (;;)
                Sink.WriteBuffer(piece.data(), 4096);
        } catch (...) {
            ++finished;
            throw;
        }
    };
    {
        TAbDecodingStream s(endless);
        EXPECT_EQ(ReadAt(s, 100000, 3), "zzz");
    }
    EXPECT_EQ(finished, 1);
    {
        TAbDecodingStream unread(endless);
    }
    EXPECT_EQ(finished, 1);
}
