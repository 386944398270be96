// Standard input read once: forwards through the whole input, back into its head and into the
// window behind the furthest point read, never further back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>

#include "platform/PipeStream.h"
#include "platform/SysUtils.h"

namespace {

// A pipe fed Data by a thread of its own, which closes its end when all is written.
class TFedPipe {
public:
    explicit TFedPipe(std::string Data) : FData(std::move(Data))
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        ReadEnd = fds[0];
        FWriter = std::thread([this, fd = fds[1]] {
            for (std::size_t at = 0; at < FData.size();) {
                const ssize_t n = ::write(fd, FData.data() + at, FData.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    ~TFedPipe()
    {
        // A reader that stopped early leaves the writer blocked until its end closes.
        ::close(ReadEnd);
        FWriter.join();
    }
    int ReadEnd = -1;

private:
    std::string FData;
    std::thread FWriter;
};

std::string ReadAt(TStream& s, std::int64_t At, std::int64_t Count)
{
    std::string out(static_cast<std::size_t>(Count), '\0');
    s.Seek(At, soBeginning);
    out.resize(static_cast<std::size_t>(s.Read(out.data(), Count)));
    return out;
}

}  // namespace

TEST(PipeStream, KeepsItsHeadAndAWindowAndNothingElse)
{
    std::string data(600000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    TFedPipe pipe(data);
    // A head of 1000 bytes, a window of 100,000.
    TPipeStream s(pipe.ReadEnd, "standard input", 1000, 100000);
    EXPECT_EQ(s.Size(), -1);
    EXPECT_EQ(ReadAt(s, 0, 5000), data.substr(0, 5000));
    // The head stays: a detection reads it, then the reader starts from the first byte.
    EXPECT_EQ(ReadAt(s, 0, 5000), data.substr(0, 5000));
    EXPECT_EQ(ReadAt(s, 300000, 10000), data.substr(300000, 10000));
    EXPECT_EQ(ReadAt(s, 400, 600), data.substr(400, 600));
    // Inside the window behind the furthest point read.
    EXPECT_EQ(ReadAt(s, 230000, 1000), data.substr(230000, 1000));
    // Before it, past the head: gone, and said so with the input's name.
    try {
        ReadAt(s, 100000, 10);
        ADD_FAILURE() << "read bytes that are gone";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find("standard input"), std::string::npos) << e.what();
    }
    // Forwards to the end: a short read there, and the size known from then on.
    EXPECT_EQ(ReadAt(s, 599990, 100), data.substr(599990));
    EXPECT_EQ(s.Size(), 600000);
    EXPECT_EQ(s.Seek(-10, soEnd), 599990);
    EXPECT_THROW(s.Write("x", 1), EWriteError);
}

TEST(PipeStream, AnEmptyInputEndsAtOnce)
{
    TFedPipe pipe("");
    TPipeStream s(pipe.ReadEnd, "standard input");
    char c;
    EXPECT_EQ(s.Read(&c, 1), 0);
    EXPECT_EQ(s.Size(), 0);
}
