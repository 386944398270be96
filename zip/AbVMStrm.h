// A readable, writable, seekable stream that keeps its contents in 4096-byte pages in memory, up
// to a memory limit (8 MiB at most), and moves the least recently used pages out to a swap file
// when more are needed: a holder for contents that must be reached at any offset and may not fit
// in memory.
//
// The swap file is created only when a changed page has to leave memory, so contents below the
// limit never touch the disk; it is deleted with the stream.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/Classes.h"

class TSwapFile;

class TAbVirtualMemoryStream : public TStream {
public:
    static constexpr std::int64_t PageSize = 4096;
    static constexpr std::int32_t MaxPages = 2048;

    TAbVirtualMemoryStream();
    ~TAbVirtualMemoryStream() override;

    // Both raise EAbVMSSeekFail at a position before the start: no page lies there. A swap file
    // that fails them raises EAbVMSReadFail or EAbVMSWriteFail with the size of the page (the
    // unit the stream moves, whatever the run that failed) and the system's reason.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // The new position is not bounded, below 0 included; EAbVMSInvalidOrigin for an origin
    // other than 0, 1 or 2, EAbVMSSeekFail for one that no 64-bit number holds.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return FStreamSize; }
    // Shrinking frees the pages past the new end (the first page always stays).
    void SetSize(std::int64_t NewSize) override;

    // Bytes divided by 4096 rounded up, between 1 and 2048 pages; pages beyond the new limit
    // leave memory at once.
    void SetMemoryLimit(std::int64_t Bytes);
    std::int32_t MemoryLimit() const { return FPageLimit * static_cast<std::int32_t>(PageSize); }
    std::int32_t PageLimit() const { return FPageLimit; }

    // The folder of the swap file; empty means the system's temporary folder. Set before the
    // first write.
    const std::string& SwapFolder() const { return FSwapFolder; }
    void SetSwapFolder(const std::string& Value) { FSwapFolder = Value; }
    // The swap file's name once it exists, else empty.
    const std::string& SwapPath() const { return FSwapPath; }

    // Pages in memory now, and the most there ever were: what the stream really held.
    std::int32_t PagesInMemory() const { return static_cast<std::int32_t>(FPages.size()); }
    std::int32_t PagesHighWater() const { return FPagesHighWater; }

private:
    struct TPage;
    struct TPageDeleter {
        void operator()(TPage* Page) const;
    };
    using TPagePtr = std::unique_ptr<TPage, TPageDeleter>;

    // The page that starts at Start, loaded or made; it becomes the current page.
    TPage* FetchPage(std::int64_t Start);
    // The page for the byte at Pos: the current page when it holds it.
    TPage* PageFor(std::int64_t Pos);
    // Gives the page the next use stamp and makes it the most recently used.
    void Stamp(TPage* Page);
    void LinkNewest(TPage* Page);
    void Unlink(TPage* Page);
    // Index in FPages of the page that starts at Start, or where it belongs (found false).
    std::size_t FindIndex(std::int64_t Start, bool& Found) const;
    // Removes a page from both lists and hands it over; Index, an insertion point in FPages,
    // moves down when the page stood before it.
    TPagePtr TakeOut(TPage* Page, std::size_t& Index);
    // Bytes from Pos (a page start) on, whole pages up to Count, none of which is in memory.
    std::int64_t AbsentRun(std::int64_t Pos, std::int64_t Count) const;
    // Such a run read from the swap file (zeros where it never was written), or written there.
    void ReadRun(std::uint8_t* Out, std::int64_t Pos, std::int64_t Count);
    void WriteRun(const std::uint8_t* In, std::int64_t Pos, std::int64_t Count);
    void WriteToSwap(TPage& Page);
    void LoadFromSwap(TPage& Page);
    // Count bytes of the swap file at Pos, all of them below the extent.
    void ReadSwap(std::uint8_t* Out, std::int64_t Pos, std::int64_t Count);
    // Forgets the bytes read ahead when [Pos, Pos + Count) of the swap file changes.
    void DropAhead(std::int64_t Pos, std::int64_t Count);
    bool OnCurrentPage(std::int64_t Pos) const;
    void OpenSwap();
    // The swap file's name, or before it exists its folder: what a failure names.
    std::string SwapName() const;
    // EAbVMSSeekFail when the position lies before the start of the stream.
    void RefuseNegativePosition() const;
    void NoteHighWater();

    // Ordered by PageStart, no two alike; never empty. Pages leave at the front and join at
    // the back while the stream is written or read from start to end.
    std::deque<TPagePtr> FPages;
    // The page used last (null just after it was evicted).
    TPage* FCurrentPage = nullptr;
    // Ends of the recency list: the least and the most recently used page.
    TPage* FOldest = nullptr;
    TPage* FNewest = nullptr;
    std::int32_t FUseCounter = 0;
    std::int32_t FPageLimit = MaxPages;
    std::int32_t FPagesHighWater = 0;
    std::int64_t FStreamPosition = 0;
    std::int64_t FStreamSize = 0;
    std::string FSwapFolder;
    std::string FSwapPath;
    // One past the last byte ever written to the swap file: a page below it has a copy there.
    std::int64_t FSwapExtent = 0;
    std::unique_ptr<TSwapFile> FSwapStream;
    // Bytes of the swap file read ahead: [FAheadStart, FAheadStart + FAheadCount).
    static constexpr std::int64_t AheadSize = 128 * 1024;
    std::unique_ptr<std::uint8_t[]> FAhead;
    std::int64_t FAheadStart = 0;
    std::int64_t FAheadCount = 0;
    // Where FindIndex found or placed a page last.
    mutable std::size_t FHint = 0;
};
