// Items of an extraction made on worker threads ahead of the loop that raises their events.
//
// The loop stays on the calling thread and keeps the archive's order: it asks each item's
// questions, then takes what a worker made of it (the decoded file, the progress and failures it
// met) and plays that out as if it had just happened. Workers never raise an event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a format answers for an extraction loop that may run ahead (TAbArchive::ExtractAheadHook).
class TAbExtractAhead {
public:
    virtual ~TAbExtractAhead() = default;
    // Does what ExtractItemAt(Index, Name) does, from what a worker made of the item, events
    // included; false when nothing was made for it, and the loop extracts it itself. Indices
    // come in ascending order; one that was passed over is dropped.
    virtual bool ExtractItemAt(int Index, const std::string& Name) = 0;
};

// What a worker made of one item; dropping it drops whatever it left behind.
class TAbPreparedItem {
public:
    virtual ~TAbPreparedItem() = default;
};

// Hands items out in order to worker threads, at most Window of them past the last one taken,
// and keeps what each made until the calling thread takes it.
class TAbItemsAhead {
public:
    // Runs on worker Worker (0 .. Workers - 1) for the item Index. It gives up early once Stop is
    // set (what it answers then is dropped). An exception leaves the item to the calling thread.
    using TPrepare = std::function<std::unique_ptr<TAbPreparedItem>(int Worker, int Index,
                                                                    const std::atomic<bool>& Stop)>;

    // Indices in ascending order.
    TAbItemsAhead(std::vector<int> Indices, int Workers, std::size_t Window, TPrepare Prepare);
    // Stops the workers and waits for them: once it returns no worker runs.
    ~TAbItemsAhead();
    TAbItemsAhead(const TAbItemsAhead&) = delete;
    TAbItemsAhead& operator=(const TAbItemsAhead&) = delete;

    // Waits until the item Index is made and answers it (null: made nothing). The items before
    // it that were not taken are dropped. Null at once for an index not handed out or passed.
    std::unique_ptr<TAbPreparedItem> Take(int Index);

private:
    void Work(int Worker);

    const std::vector<int> FIndices;
    const std::size_t FWindow;
    const TPrepare FPrepare;
    std::atomic<bool> FStop{false};

    std::mutex FLock;
    // Wakes the workers when the window moves or on stop; wakes the taker when an item is made.
    std::condition_variable FMayWork;
    std::condition_variable FMade;
    // By position in FIndices: what was made, and whether it is made.
    std::vector<std::unique_ptr<TAbPreparedItem>> FItems;
    std::vector<bool> FDone;
    // The next position to hand out, and the first one not yet taken or dropped.
    std::size_t FNext = 0;
    std::size_t FFirst = 0;
    // The workers waiting for the window to move, and the position the taker waits for.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    int FIdle = 0;
    std::size_t FAwaited = kNone;

    // Last: started once everything above is ready.
    std::vector<std::thread> FWorkers;
};
