// The hand-out of items to worker threads: each item made once and taken in order, items passed
// over dropped, no more than the window made ahead of the last one taken, and every worker
// stopped once the scheduler is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "archive/AbItemsAhead.h"

namespace {

struct Made : TAbPreparedItem {
    Made(int AIndex, std::atomic<int>& ALive) : Index(AIndex), Live(ALive) { ++Live; }
    ~Made() override { --Live; }
    int Index;
    std::atomic<int>& Live;
};

TEST(ItemsAhead, TakesEachItemInOrderAndDropsThosePassedOver)
{
    std::atomic<int> live{0};
    std::mutex lock;
    std::multiset<int> made;
    std::vector<int> indices;
    for (int i = 0; i < 200; i += 2)
        indices.push_back(i);
    {
        TAbItemsAhead ahead(indices, 3, 5, [&](int, int index, const std::atomic<bool>&) {
            std::lock_guard<std::mutex> hold(lock);
            made.insert(index);
            // One item makes nothing: the calling thread does that one itself.
            return index == 40 ? nullptr : std::make_unique<Made>(index, live);
        });
        for (int i = 0; i < 200; i += 2) {
            // Every fourth item is passed over (its confirmation refused, say); the last one is
            // taken, so that every item has been handed out by the end.
            if (i % 8 == 6 && i < 198)
                continue;
            std::unique_ptr<TAbPreparedItem> item = ahead.Take(i);
            if (i == 40) {
                EXPECT_EQ(item, nullptr);
                continue;
            }
            ASSERT_NE(item, nullptr) << i;
            EXPECT_EQ(static_cast<Made*>(item.get())->Index, i);
        }
        // Not one of the indices, or taken already: nothing, and no wait.
        EXPECT_EQ(ahead.Take(3), nullptr);
        EXPECT_EQ(ahead.Take(10), nullptr);
    }
    EXPECT_EQ(live, 0);
    // Each item was made exactly once, the ones passed over too.
    EXPECT_EQ(made.size(), indices.size());
    for (const int i : indices)
        EXPECT_EQ(made.count(i), 1u) << i;
}

TEST(ItemsAhead, MakesNoMoreThanTheWindowAhead)
{
    std::atomic<int> live{0};
    std::atomic<int> highest{-1};
    constexpr std::size_t kWindow = 4;
    std::vector<int> indices(50);
    for (int i = 0; i < 50; ++i)
        indices[static_cast<std::size_t>(i)] = i;
    TAbItemsAhead ahead(indices, 4, kWindow, [&](int, int index, const std::atomic<bool>&) {
        int seen = highest;
        while (index > seen && !highest.compare_exchange_weak(seen, index)) {}
        return std::make_unique<Made>(index, live);
    });
    for (int i = 0; i < 50; ++i) {
        ASSERT_NE(ahead.Take(i), nullptr);
        // Give the workers time to run as far as they may.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_LE(highest, i + static_cast<int>(kWindow)) << i;
    }
}

TEST(ItemsAhead, StopsEveryWorkerWhenDestroyed)
{
    std::atomic<int> live{0};
    std::atomic<int> running{0};
    std::atomic<int> stopped{0};
    std::vector<int> indices(100);
    for (int i = 0; i < 100; ++i)
        indices[static_cast<std::size_t>(i)] = i;
    {
        TAbItemsAhead ahead(indices, 3, 8, [&](int, int index, const std::atomic<bool>& stop) {
            ++running;
            // A long item gives up once told to.
            while (!stop)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++stopped;
            --running;
            return std::make_unique<Made>(index, live);
        });
        while (running < 3)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(running, 0);
    EXPECT_EQ(stopped, 3);
    EXPECT_EQ(live, 0);
}

}  // namespace
