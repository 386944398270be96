#include "archive/AbItemsAhead.h"

#include <algorithm>
#include <utility>

TAbItemsAhead::TAbItemsAhead(std::vector<int> Indices, int Workers, std::size_t Window,
                             TPrepare Prepare)
    : FIndices(std::move(Indices)), FWindow(std::max<std::size_t>(Window, 1)),
      FPrepare(std::move(Prepare)), FItems(FIndices.size()), FDone(FIndices.size(), false)
{
    FWorkers.reserve(static_cast<std::size_t>(Workers));
    try {
        for (int w = 0; w < Workers; ++w)
            FWorkers.emplace_back([this, w] { Work(w); });
    } catch (...) {
        // No thread to be had: the ones started are stopped, and the loop goes on without.
        {
            std::lock_guard<std::mutex> hold(FLock);
            FStop = true;
        }
        FMayWork.notify_all();
        for (std::thread& t : FWorkers)
            t.join();
        throw;
    }
}

TAbItemsAhead::~TAbItemsAhead()
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FStop = true;
    }
    FMayWork.notify_all();
    for (std::thread& t : FWorkers)
        t.join();
}

void TAbItemsAhead::Work(int Worker)
{
    for (;;) {
        std::size_t at;
        {
            std::unique_lock<std::mutex> hold(FLock);
            ++FIdle;
            FMayWork.wait(hold, [&] {
                return FStop || FNext >= FIndices.size() || FNext < FFirst + FWindow;
            });
            --FIdle;
            if (FStop || FNext >= FIndices.size())
                return;
            at = FNext++;
        }
        std::unique_ptr<TAbPreparedItem> made;
        try {
            made = FPrepare(Worker, FIndices[at], FStop);
        } catch (...) {
            made.reset();
        }
        bool awaited;
        {
            std::lock_guard<std::mutex> hold(FLock);
            // An item passed over meanwhile is dropped here, outside the lock.
            if (at >= FFirst && !FStop)
                FItems[at] = std::move(made);
            FDone[at] = true;
            awaited = FAwaited == at;
        }
        // A wake-up costs a system call on each side: only the one the taker waits for.
        if (awaited)
            FMade.notify_one();
    }
}

std::unique_ptr<TAbPreparedItem> TAbItemsAhead::Take(int Index)
{
    const auto found = std::lower_bound(FIndices.begin(), FIndices.end(), Index);
    if (found == FIndices.end() || *found != Index)
        return nullptr;
    const auto at = static_cast<std::size_t>(found - FIndices.begin());
    std::vector<std::unique_ptr<TAbPreparedItem>> dropped;
    std::unique_ptr<TAbPreparedItem> made;
    bool wake = false;
    {
        std::unique_lock<std::mutex> hold(FLock);
        if (at < FFirst)
            return nullptr;
        for (std::size_t k = FFirst; k < at; ++k)
            dropped.push_back(std::move(FItems[k]));
        FFirst = at;
        if (!FDone[at]) {
            // The window may have held the item back.
            if (FIdle > 0)
                FMayWork.notify_all();
            FAwaited = at;
            FMade.wait(hold, [&] { return FDone[at]; });
            FAwaited = kNone;
        }
        made = std::move(FItems[at]);
        FFirst = at + 1;
        // Idle workers are woken once half the window is free, not for every item taken.
        wake = FIdle > 0 && FNext + FWindow / 2 <= FFirst + FWindow;
    }
    if (wake)
        FMayWork.notify_all();
    return made;
}
