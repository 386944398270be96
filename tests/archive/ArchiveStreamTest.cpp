// The archive's stream changing hands: owned streams are freed exactly once, by the archive or
// by whoever a swap hands them back to; borrowed ones never.
#include <gtest/gtest.h>

#include <memory>

#include "archive/AbArcTyp.h"

namespace {

// Tells when it is freed.
class TWatchedStream : public TMemoryStream {
public:
    explicit TWatchedStream(bool& Freed) : FFreed(Freed) {}
    ~TWatchedStream() override { FFreed = true; }

private:
    bool& FFreed;
};

class TBareArchive : public TAbArchive {
public:
    explicit TBareArchive(TStream* AStream) : TAbArchive(AStream, "bare.arc") {}
    TAbArchiveItem* CreateItem(const std::string&) override { return nullptr; }
    void ExtractItemAt(int, const std::string&) override {}
    void ExtractItemToStreamAt(int, TStream*) override {}
    void LoadArchive() override {}
    void SaveArchive() override {}
    void TestItemAt(int) override {}
};

}  // namespace

TEST(ArchiveStream, SwapsHandBackTheStreamOwnedBefore)
{
    bool borrowedFreed = false, firstFreed = false, secondFreed = false, lastFreed = false;
    TWatchedStream borrowed(borrowedFreed);
    {
        TBareArchive a(&borrowed);
        EXPECT_FALSE(a.OwnsStream);
        EXPECT_EQ(a.Stream, &borrowed);

        // Nothing was owned before a borrowed stream.
        auto first = std::make_unique<TWatchedStream>(firstFreed);
        TStream* firstRaw = first.get();
        EXPECT_EQ(a.SetOwnedStream(std::move(first)), nullptr);
        EXPECT_TRUE(a.OwnsStream);
        EXPECT_EQ(a.Stream, firstRaw);

        // A wrapper takes the old stream over: it comes back alive, and the caller frees it.
        auto second = std::make_unique<TWatchedStream>(secondFreed);
        TStream* secondRaw = second.get();
        std::unique_ptr<TStream> back = a.SetOwnedStream(std::move(second));
        EXPECT_EQ(back.get(), firstRaw);
        EXPECT_FALSE(firstFreed);
        back.reset();
        EXPECT_TRUE(firstFreed);
        EXPECT_EQ(a.Stream, secondRaw);

        // Closing the owned stream without a new one (a disk change): freed at once.
        a.SetOwnedStream(nullptr);
        EXPECT_TRUE(secondFreed);
        EXPECT_EQ(a.Stream, nullptr);
        EXPECT_TRUE(a.OwnsStream);

        // Back to a borrowed stream, then an owned one that the archive frees at its end.
        EXPECT_EQ(a.SetBorrowedStream(&borrowed), nullptr);
        EXPECT_FALSE(a.OwnsStream);
        EXPECT_EQ(a.Stream, &borrowed);
        a.SetOwnedStream(std::make_unique<TWatchedStream>(lastFreed));
        EXPECT_FALSE(lastFreed);
    }
    EXPECT_TRUE(lastFreed);
    EXPECT_FALSE(borrowedFreed);
}
