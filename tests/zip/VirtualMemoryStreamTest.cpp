// The paged memory stream: contents through the swap file and back, the memory limit, reads and
// writes at and past the end, shrinking, and a random walk checked against a plain string.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <random>
#include <string>

#include "archive/AbExcept.h"
#include "archive/AbFailure.h"
#include "support/TestSupport.h"
#include "zip/AbVMStrm.h"

using testsupport::TempDir;

namespace {

std::string Pattern(std::size_t size, std::uint32_t seed = 7)
{
    std::string s(size, '\0');
    std::uint32_t x = seed;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

std::string ReadAll(TAbVirtualMemoryStream& s)
{
    std::string out(static_cast<std::size_t>(s.Size()), '\0');
    s.SetPosition(0);
    EXPECT_EQ(s.Read(out.data(), s.Size()), s.Size());
    return out;
}

int FilesIn(const std::string& folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

}  // namespace

TEST(VirtualMemoryStream, TenMebibytesGoThroughTheSwapFileAndBack)
{
    TempDir swap;
    const std::string data = Pattern(10 << 20);
    std::string swapPath;
    {
        TAbVirtualMemoryStream s;
        s.SetSwapFolder(swap.path());
        // Written in odd pieces so that writes straddle pages.
        for (std::size_t at = 0; at < data.size(); at += 10007)
            s.WriteBuffer(data.data() + at, static_cast<std::int64_t>(
                                                std::min<std::size_t>(10007, data.size() - at)));
        EXPECT_EQ(s.Size(), static_cast<std::int64_t>(data.size()));
        swapPath = s.SwapPath();
        ASSERT_FALSE(swapPath.empty());
        EXPECT_EQ(swapPath.rfind(swap.path() + "/VMS", 0), 0u) << swapPath;
        // Unlinked as soon as it is open: no exit, SIGKILL included, leaves it behind.
        EXPECT_FALSE(testsupport::Exists(swapPath));
        EXPECT_EQ(FilesIn(swap.path()), 0);
        EXPECT_TRUE(ReadAll(s) == data);
        // Never more than the 8 MiB of pages in memory.
        EXPECT_EQ(s.PagesHighWater(), 2048);
    }
    EXPECT_FALSE(testsupport::Exists(swapPath));
    EXPECT_EQ(FilesIn(swap.path()), 0);
}

TEST(VirtualMemoryStream, SmallContentsNeverTouchTheDisk)
{
    TempDir swap;
    TAbVirtualMemoryStream s;
    s.SetSwapFolder(swap.path());
    const std::string data = Pattern(100);
    s.WriteBuffer(data.data(), 100);
    EXPECT_EQ(ReadAll(s), data);
    EXPECT_TRUE(s.SwapPath().empty());
    EXPECT_EQ(FilesIn(swap.path()), 0);
}

TEST(VirtualMemoryStream, MemoryLimitIsRoundedUpToWholePagesBetweenOneAnd2048)
{
    const struct {
        std::int64_t bytes;
        std::int32_t pages;
    } cases[] = {
        {0, 1}, {1, 1}, {4096, 1}, {4097, 2}, {8388608, 2048}, {8388609, 2048}, {1LL << 40, 2048},
    };
    TAbVirtualMemoryStream s;
    EXPECT_EQ(s.PageLimit(), 2048);
    for (const auto& c : cases) {
        s.SetMemoryLimit(c.bytes);
        EXPECT_EQ(s.PageLimit(), c.pages) << c.bytes;
        EXPECT_EQ(s.MemoryLimit(), c.pages * 4096) << c.bytes;
    }
}

TEST(VirtualMemoryStream, LoweringTheLimitEvictsPagesWithoutLosingThem)
{
    TempDir swap;
    TAbVirtualMemoryStream s;
    s.SetSwapFolder(swap.path());
    const std::string data = Pattern(20 * 4096 + 33);
    s.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(s.PagesInMemory(), 21);
    s.SetMemoryLimit(3 * 4096);
    EXPECT_EQ(s.PagesInMemory(), 3);
    EXPECT_FALSE(s.SwapPath().empty());
    EXPECT_TRUE(ReadAll(s) == data);
    EXPECT_LE(s.PagesInMemory(), 3);
}

TEST(VirtualMemoryStream, ReadsStopAtTheEnd)
{
    TAbVirtualMemoryStream s;
    const std::string data = Pattern(5000);
    s.WriteBuffer(data.data(), 5000);
    char buf[100];
    s.SetPosition(4990);
    EXPECT_EQ(s.Read(buf, 100), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(4990));
    EXPECT_EQ(s.Position(), 5000);
    EXPECT_EQ(s.Read(buf, 100), 0);
    s.Seek(100, soEnd);
    EXPECT_EQ(s.Position(), 5100);
    EXPECT_EQ(s.Read(buf, 100), 0);
}

// A position before the start may be asked for, but nothing lies there: reading and writing it
// fail alike, naming where the swap file is (or would be), and a position that no number holds
// is refused rather than wrapped to the other end.
TEST(VirtualMemoryStream, APositionBeforeTheStartIsRefused)
{
    TempDir swap;
    TAbVirtualMemoryStream s;
    s.SetSwapFolder(swap.path());
    const std::string data = Pattern(5000);
    s.WriteBuffer(data.data(), 5000);
    EXPECT_EQ(s.Seek(-5100, soCurrent), -100);
    char buf[100] = {};
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write);
        try {
            write ? s.Write(buf, 100) : s.Read(buf, 100);
            ADD_FAILURE() << "no failure";
        } catch (const EAbVMSSeekFail& e) {
            EXPECT_EQ(e.Message, "VMS: Failed to seek in swap file " + swap.path());
        }
        EXPECT_EQ(s.Position(), -100);
        EXPECT_EQ(s.Size(), 5000);
    }
    s.SetPosition(10);
    EXPECT_THROW(s.Seek(INT64_MAX, soCurrent), EAbVMSSeekFail);
    EXPECT_THROW(s.Seek(INT64_MAX - 4999, soEnd), EAbVMSSeekFail);
    EXPECT_EQ(s.Position(), 10);
    EXPECT_TRUE(ReadAll(s) == data);
}

TEST(VirtualMemoryStream, WriteAfterASeekPastTheEndLeavesZerosBetween)
{
    TAbVirtualMemoryStream s;
    EXPECT_EQ(s.Seek(5000, soBeginning), 5000);
    EXPECT_EQ(s.Write("x", 1), 1);
    EXPECT_EQ(s.Size(), 5001);
    const std::string all = ReadAll(s);
    EXPECT_EQ(all, std::string(5000, '\0') + "x");
}

TEST(VirtualMemoryStream, ShrinkingKeepsOnePageAndOldBytesNeverComeBack)
{
    TempDir swap;
    TAbVirtualMemoryStream s;
    s.SetSwapFolder(swap.path());
    s.SetMemoryLimit(2 * 4096);
    const std::string data = Pattern(10 * 4096);
    s.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));

    // Cut inside a page that lives in the swap file only, then grow again: the old tail reads as
    // zeros, as does everything past the cut.
    s.SetSize(4096 + 10);
    EXPECT_EQ(s.Size(), 4106);
    EXPECT_EQ(s.Position(), 4106);
    s.Seek(3 * 4096, soBeginning);
    s.Write("y", 1);
    const std::string grown = ReadAll(s);
    EXPECT_TRUE(grown == data.substr(0, 4106) + std::string(3 * 4096 - 4106, '\0') + "y");

    s.SetSize(0);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.PagesInMemory(), 1);
    s.Seek(4095, soBeginning);
    s.Write("z", 1);
    EXPECT_EQ(ReadAll(s), std::string(4095, '\0') + "z");

    // Bytes the stream read from the swap file before a cut stay cut once a page past them
    // moves the swap file's end out again.
    TAbVirtualMemoryStream t;
    t.SetSwapFolder(swap.path());
    t.SetMemoryLimit(4096);
    t.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    char c = 0;
    t.Seek(2 * 4096 + 5, soBeginning);
    t.ReadBuffer(&c, 1);
    EXPECT_EQ(c, data[2 * 4096 + 5]);
    t.SetSize(4096);
    t.Seek(12 * 4096, soBeginning);
    t.Write("y", 1);
    t.Seek(2 * 4096 + 5, soBeginning);
    t.ReadBuffer(&c, 1);
    EXPECT_EQ(c, '\0');
}

TEST(VirtualMemoryStream, UnknownOriginIsRefused)
{
    TAbVirtualMemoryStream s;
    try {
        s.Seek(0, static_cast<TSeekOrigin>(3));
        FAIL() << "no exception";
    } catch (const EAbVMSInvalidOrigin& e) {
        EXPECT_STREQ(e.what(), "VMS: invalid origin 3, should be 0, 1, 2");
        EXPECT_EQ(e.ErrorCode, AbErrVMSInvalidOrigin);
    }
}

// Random writes, reads, seeks and size changes with a limit of three pages, so that nearly every
// access evicts, reloads or reuses a page; a std::string holds what the stream should hold.
// Small accesses stay within pages; large ones also move whole runs of pages to and from the
// swap file, and read bytes ahead that later writes and cuts must not let come back.
class VirtualMemoryStreamWalk : public ::testing::TestWithParam<std::int64_t> {};

INSTANTIATE_TEST_SUITE_P(AccessSizes, VirtualMemoryStreamWalk, ::testing::Values(9000, 60000));

TEST_P(VirtualMemoryStreamWalk, RandomWalkMatchesAPlainString)
{
    const std::int64_t most = GetParam();
    TempDir swap;
    TAbVirtualMemoryStream s;
    s.SetSwapFolder(swap.path());
    s.SetMemoryLimit(3 * 4096);
    std::string model;
    std::int64_t pos = 0;
    std::mt19937 rng(12345);
    auto pick = [&](std::int64_t n) {
        return static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(n));
    };
    for (int step = 0; step < 4000; ++step) {
        const int op = static_cast<int>(pick(10));
        if (op < 4) {
            const std::int64_t n = 1 + pick(most);
            const std::string bytes =
                Pattern(static_cast<std::size_t>(n), static_cast<std::uint32_t>(step));
            ASSERT_EQ(s.Write(bytes.data(), n), n);
            if (static_cast<std::int64_t>(model.size()) < pos + n)
                model.resize(static_cast<std::size_t>(pos + n), '\0');
            model.replace(static_cast<std::size_t>(pos), static_cast<std::size_t>(n), bytes);
            pos += n;
        } else if (op < 7) {
            const std::int64_t n = pick(most);
            std::string got(static_cast<std::size_t>(n), '\0');
            const std::int64_t expect = std::max<std::int64_t>(
                0, std::min<std::int64_t>(n, static_cast<std::int64_t>(model.size()) - pos));
            ASSERT_EQ(s.Read(got.data(), n), expect) << "step " << step;
            ASSERT_TRUE(expect == 0 || got.substr(0, static_cast<std::size_t>(expect)) ==
                                           model.substr(static_cast<std::size_t>(pos),
                                                        static_cast<std::size_t>(expect)))
                << "step " << step;
            pos += expect;
        } else if (op < 9) {
            pos = pick(static_cast<std::int64_t>(model.size()) + most);
            ASSERT_EQ(s.Seek(pos, soBeginning), pos);
        } else {
            const std::int64_t size = pick(static_cast<std::int64_t>(model.size()) + 1);
            s.SetSize(size);
            model.resize(static_cast<std::size_t>(size));
            pos = std::min(pos, size);
        }
        ASSERT_EQ(s.Size(), static_cast<std::int64_t>(model.size()));
        ASSERT_EQ(s.Position(), pos);
        ASSERT_LE(s.PagesInMemory(), 3);
    }
    EXPECT_TRUE(ReadAll(s) == model);
}

// A swap file that cannot take more (a full folder; here a file size limit) says so with the
// system's reason, and the failure names the folder of the swap file.
TEST(VirtualMemoryStream, SwapFailuresSayWhyAndWhere)
{
    TempDir swap;
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::exception_ptr failure;
    {
        TAbVirtualMemoryStream s;
        s.SetSwapFolder(swap.path());
        s.SetMemoryLimit(4096);
        const std::string data = Pattern(3 << 20);
        try {
            s.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        } catch (const EAbVMSWriteFail&) {
            failure = std::current_exception();
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(failure);
    const TAbFailure f = AbDescribeFailure(failure);
    EXPECT_EQ(f.Kind, TAbFailureKind::InOut);
    EXPECT_EQ(f.SystemError, EFBIG);
    EXPECT_EQ(f.Path, "the swap file in " + swap.path());
    EXPECT_NE(f.Text.find(": File too large"), std::string::npos) << f.Text;
    // The page that could not be written, not the length of the run it went out with.
    EXPECT_NE(f.Text.find("Failed to write 4096 bytes to swap file " + swap.path() + "/VMS"),
              std::string::npos)
        << f.Text;
    EXPECT_EQ(FilesIn(swap.path()), 0);
}
