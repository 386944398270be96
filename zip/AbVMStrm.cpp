#include "zip/AbVMStrm.h"

#include <algorithm>
#include <cstring>

#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "platform/SwapFile.h"

struct TAbVirtualMemoryStream::TPage {
    std::int64_t PageStart = 0;
    std::uint32_t LastUse = 0;
    bool Dirty = false;
    // Recency order (least recently used first), kept beside the stamps so that finding the
    // page to evict is not a walk over every page: stamps only grow, so the order of the stamps
    // is the order of this list.
    TPage* Older = nullptr;
    TPage* Newer = nullptr;
    std::uint8_t Data[PageSize];
};

void TAbVirtualMemoryStream::TPageDeleter::operator()(TPage* Page) const
{
    delete Page;
}

TAbVirtualMemoryStream::TAbVirtualMemoryStream()
{
    TPagePtr first(new TPage);
    std::memset(first->Data, 0, sizeof first->Data);
    FCurrentPage = first.get();
    LinkNewest(first.get());
    Stamp(first.get());
    FPages.push_back(std::move(first));
    NoteHighWater();
    SetMemoryLimit(8388608);
}

TAbVirtualMemoryStream::~TAbVirtualMemoryStream()
{
    // The swap file deletes itself.
}

// ---- Recency list

void TAbVirtualMemoryStream::LinkNewest(TPage* Page)
{
    Page->Older = FNewest;
    Page->Newer = nullptr;
    if (FNewest)
        FNewest->Newer = Page;
    else
        FOldest = Page;
    FNewest = Page;
}

void TAbVirtualMemoryStream::Unlink(TPage* Page)
{
    if (Page->Older)
        Page->Older->Newer = Page->Newer;
    else if (FOldest == Page)
        FOldest = Page->Newer;
    if (Page->Newer)
        Page->Newer->Older = Page->Older;
    else if (FNewest == Page)
        FNewest = Page->Older;
    Page->Older = Page->Newer = nullptr;
}

void TAbVirtualMemoryStream::Stamp(TPage* Page)
{
    if (FUseCounter == 0x7FFFFFFF) {
        // Every page starts again at 0; among equal stamps the first page in list order is the
        // older, so the recency list becomes the list order.
        FUseCounter = 0;
        FOldest = FNewest = nullptr;
        for (TPagePtr& p : FPages) {
            p->LastUse = 0;
            LinkNewest(p.get());
        }
    }
    ++FUseCounter;
    Page->LastUse = static_cast<std::uint32_t>(FUseCounter);
    if (FNewest != Page) {
        Unlink(Page);
        LinkNewest(Page);
    }
}

// ---- Pages

std::size_t TAbVirtualMemoryStream::FindIndex(std::int64_t Start, bool& Found) const
{
    // A stream read or written from start to end asks for the page found last or the one after
    // it (or the place after that): those are looked at before a search.
    const std::size_t count = FPages.size();
    for (std::size_t i = FHint; i <= FHint + 2 && i <= count; ++i) {
        if ((i == 0 || FPages[i - 1]->PageStart < Start) &&
            (i == count || FPages[i]->PageStart >= Start)) {
            Found = i < count && FPages[i]->PageStart == Start;
            FHint = i;
            return i;
        }
    }
    if (FPages.size() <= 3) {
        std::size_t i = 0;
        while (i < FPages.size() && FPages[i]->PageStart < Start)
            ++i;
        Found = i < FPages.size() && FPages[i]->PageStart == Start;
        return i;
    }
    const auto it = std::lower_bound(
        FPages.begin(), FPages.end(), Start,
        [](const TPagePtr& page, std::int64_t start) { return page->PageStart < start; });
    Found = it != FPages.end() && (*it)->PageStart == Start;
    FHint = static_cast<std::size_t>(it - FPages.begin());
    return FHint;
}

TAbVirtualMemoryStream::TPagePtr TAbVirtualMemoryStream::TakeOut(TPage* Page, std::size_t& Index)
{
    bool found = false;
    const std::size_t at = FindIndex(Page->PageStart, found);
    TPagePtr owned = std::move(FPages[at]);
    FPages.erase(FPages.begin() + static_cast<std::ptrdiff_t>(at));
    if (at < Index)
        --Index;
    Unlink(Page);
    return owned;
}

TAbVirtualMemoryStream::TPage* TAbVirtualMemoryStream::FetchPage(std::int64_t Start)
{
    bool found = false;
    std::size_t index = FindIndex(Start, found);
    if (found) {
        TPage* page = FPages[index].get();
        Stamp(page);
        FCurrentPage = page;
        return page;
    }

    TPagePtr page;
    if (static_cast<std::int32_t>(FPages.size()) < FPageLimit) {
        page.reset(new TPage);
    } else {
        // A failed write leaves the list as it was.
        TPage* victim = FOldest;
        if (victim->Dirty)
            WriteToSwap(*victim);
        if (FCurrentPage == victim)
            FCurrentPage = nullptr;
        page = TakeOut(victim, index);
    }
    page->PageStart = Start;
    page->Dirty = false;
    page->Older = page->Newer = nullptr;
    // On a failed load the page (new or reused) is freed with `page`.
    if (FSwapStream && Start < FSwapExtent)
        LoadFromSwap(*page);
    else
        std::memset(page->Data, 0, sizeof page->Data);

    TPage* raw = page.get();
    LinkNewest(raw);
    FPages.insert(FPages.begin() + static_cast<std::ptrdiff_t>(index), std::move(page));
    Stamp(raw);
    FCurrentPage = raw;
    NoteHighWater();
    return raw;
}

bool TAbVirtualMemoryStream::OnCurrentPage(std::int64_t Pos) const
{
    return FCurrentPage && FCurrentPage->PageStart == (Pos & ~(PageSize - 1));
}

TAbVirtualMemoryStream::TPage* TAbVirtualMemoryStream::PageFor(std::int64_t Pos)
{
    const std::int64_t start = Pos & ~(PageSize - 1);
    if (FCurrentPage && FCurrentPage->PageStart == start)
        return FCurrentPage;
    return FetchPage(start);
}

void TAbVirtualMemoryStream::NoteHighWater()
{
    FPagesHighWater = std::max(FPagesHighWater, static_cast<std::int32_t>(FPages.size()));
}

void TAbVirtualMemoryStream::SetMemoryLimit(std::int64_t Bytes)
{
    std::int64_t pages = Bytes <= 0 ? 1 : (Bytes + PageSize - 1) / PageSize;
    FPageLimit = static_cast<std::int32_t>(std::clamp<std::int64_t>(pages, 1, MaxPages));
    if (static_cast<std::int32_t>(FPages.size()) > FPageLimit) {
        while (static_cast<std::int32_t>(FPages.size()) > FPageLimit) {
            TPage* victim = FOldest;
            if (victim->Dirty)
                WriteToSwap(*victim);
            std::size_t ignored = 0;
            TakeOut(victim, ignored);
        }
        FCurrentPage = FPages.front().get();
    }
}

// ---- Swap file

void TAbVirtualMemoryStream::OpenSwap()
{
    try {
        FSwapStream = std::make_unique<TSwapFile>(FSwapFolder, "VMS");
    } catch (const EInOutError& e) {
        throw EAbVMSErrorOpenSwap(FSwapFolder.empty() ? AbTempFolder() : FSwapFolder, e.ErrorCode);
    } catch (const Exception&) {
        throw EAbVMSErrorOpenSwap(FSwapFolder.empty() ? AbTempFolder() : FSwapFolder);
    }
    FSwapPath = FSwapStream->FileName();
    FSwapExtent = 0;
}

void TAbVirtualMemoryStream::WriteToSwap(TPage& Page)
{
    if (!FSwapStream)
        OpenSwap();
    // The dirty pages that follow it go along in the same write and stay in memory, clean: a
    // stream written from start to end fills its pages in order and they leave in that order,
    // so they then leave a run at a time rather than a system call each.
    bool found = false;
    const std::size_t at = FindIndex(Page.PageStart, found);
    std::size_t end = at + 1;
    if (found) {
        while (end < FPages.size() && static_cast<std::int64_t>(end - at) < AheadSize / PageSize &&
               FPages[end]->Dirty &&
               FPages[end]->PageStart == FPages[end - 1]->PageStart + PageSize)
            ++end;
    }
    const auto count = static_cast<std::int64_t>(end - at) * PageSize;
    DropAhead(Page.PageStart, count);
    const std::uint8_t* from = Page.Data;
    if (end > at + 1) {
        // The read-ahead buffer, emptied above, carries the run.
        if (!FAhead)
            FAhead = std::make_unique<std::uint8_t[]>(AheadSize);
        FAheadCount = 0;
        for (std::size_t i = at; i < end; ++i)
            std::memcpy(FAhead.get() + (i - at) * PageSize, FPages[i]->Data, PageSize);
        from = FAhead.get();
    }
    if (FSwapStream->WriteAt(Page.PageStart, from, count) != count)
        throw EAbVMSWriteFail(PageSize, FSwapPath, FSwapStream->LastError());
    for (std::size_t i = at + 1; i < end; ++i)
        FPages[i]->Dirty = false;
    FSwapExtent = std::max(FSwapExtent, Page.PageStart + count);
}

void TAbVirtualMemoryStream::LoadFromSwap(TPage& Page)
{
    ReadSwap(Page.Data, Page.PageStart, PageSize);
}

void TAbVirtualMemoryStream::ReadSwap(std::uint8_t* Out, std::int64_t Pos, std::int64_t Count)
{
    // Large runs go straight to the caller's buffer; small ones (a page, an item's data between
    // two pages) come out of one read of the following bytes, so that a tar of many small files
    // costs a system call every few items rather than three an item.
    if (Count > AheadSize / 2) {
        if (FSwapStream->ReadAt(Pos, Out, Count) != Count)
            throw EAbVMSReadFail(PageSize, FSwapPath, FSwapStream->LastError());
        return;
    }
    if (Pos < FAheadStart || Pos + Count > FAheadStart + FAheadCount) {
        if (!FAhead)
            FAhead = std::make_unique<std::uint8_t[]>(AheadSize);
        const std::int64_t want = std::min(AheadSize, std::max(FSwapExtent - Pos, Count));
        FAheadCount = 0;
        const std::int64_t got = FSwapStream->ReadAt(Pos, FAhead.get(), want);
        if (got < Count)
            throw EAbVMSReadFail(PageSize, FSwapPath, FSwapStream->LastError());
        FAheadStart = Pos;
        FAheadCount = got;
    }
    std::memcpy(Out, FAhead.get() + (Pos - FAheadStart), static_cast<std::size_t>(Count));
}

void TAbVirtualMemoryStream::DropAhead(std::int64_t Pos, std::int64_t Count)
{
    if (Pos < FAheadStart + FAheadCount && FAheadStart < Pos + Count)
        FAheadCount = 0;
}

std::int64_t TAbVirtualMemoryStream::AbsentRun(std::int64_t Pos, std::int64_t Count) const
{
    if ((Pos & (PageSize - 1)) != 0 || Count < PageSize)
        return 0;
    bool found = false;
    const std::size_t index = FindIndex(Pos, found);
    if (found)
        return 0;
    std::int64_t run = Count & ~(PageSize - 1);
    if (index < FPages.size())
        run = std::min(run, FPages[index]->PageStart - Pos);
    return run;
}

void TAbVirtualMemoryStream::ReadRun(std::uint8_t* Out, std::int64_t Pos, std::int64_t Count)
{
    // Below the extent the swap file holds the bytes; beyond it they were never written.
    const std::int64_t stored =
        FSwapStream ? std::clamp<std::int64_t>(FSwapExtent - Pos, 0, Count) : 0;
    if (stored > 0)
        ReadSwap(Out, Pos, stored);
    std::memset(Out + stored, 0, static_cast<std::size_t>(Count - stored));
}

void TAbVirtualMemoryStream::WriteRun(const std::uint8_t* In, std::int64_t Pos, std::int64_t Count)
{
    if (!FSwapStream)
        OpenSwap();
    DropAhead(Pos, Count);
    if (FSwapStream->WriteAt(Pos, In, Count) != Count)
        throw EAbVMSWriteFail(PageSize, FSwapPath, FSwapStream->LastError());
    FSwapExtent = std::max(FSwapExtent, Pos + Count);
}

// ---- Stream operations

std::string TAbVirtualMemoryStream::SwapName() const
{
    if (!FSwapPath.empty())
        return FSwapPath;
    return FSwapFolder.empty() ? AbTempFolder() : FSwapFolder;
}

void TAbVirtualMemoryStream::RefuseNegativePosition() const
{
    // The page before the first one does not exist, in memory or in the swap file: reading it
    // as zeros would hide a caller's wrong offset, and writing it would fail only once the page
    // had to leave memory, long after.
    if (FStreamPosition < 0)
        throw EAbVMSSeekFail(SwapName());
}

std::int64_t TAbVirtualMemoryStream::Read(void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    RefuseNegativePosition();
    Count = std::min(Count, FStreamSize - FStreamPosition);
    if (Count <= 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t pos = FStreamPosition;
    std::int64_t left = Count;
    while (left > 0) {
        // Whole pages that are not in memory come straight from the swap file: a large read
        // then costs one system call instead of one per page, and evicts nothing.
        if (const std::int64_t run = OnCurrentPage(pos) ? 0 : AbsentRun(pos, left); run > 0) {
            ReadRun(out, pos, run);
            out += run;
            pos += run;
            left -= run;
            continue;
        }
        TPage* page = PageFor(pos);
        const std::int64_t offset = pos - page->PageStart;
        const std::int64_t n = std::min(left, PageSize - offset);
        std::memcpy(out, page->Data + offset, static_cast<std::size_t>(n));
        out += n;
        pos += n;
        left -= n;
    }
    FStreamPosition += Count;
    return Count;
}

std::int64_t TAbVirtualMemoryStream::Write(const void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    RefuseNegativePosition();
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t pos = FStreamPosition;
    std::int64_t left = Count;
    while (left > 0) {
        // Once memory is full, whole pages that are not in memory go straight to the swap file,
        // where they would end up anyway: a stream written from start to end then costs one
        // system call per write instead of one per page.
        if (static_cast<std::int32_t>(FPages.size()) >= FPageLimit) {
            if (const std::int64_t run = AbsentRun(pos, left); run > 0) {
                WriteRun(in, pos, run);
                in += run;
                pos += run;
                left -= run;
                continue;
            }
        }
        TPage* page = PageFor(pos);
        const std::int64_t offset = pos - page->PageStart;
        const std::int64_t n = std::min(left, PageSize - offset);
        std::memcpy(page->Data + offset, in, static_cast<std::size_t>(n));
        page->Dirty = true;
        in += n;
        pos += n;
        left -= n;
    }
    FStreamPosition += Count;
    FStreamSize = std::max(FStreamSize, FStreamPosition);
    return Count;
}

std::int64_t TAbVirtualMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    std::int64_t base = 0;
    switch (Origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = FStreamPosition; break;
    case soEnd: base = FStreamSize; break;
    default: throw EAbVMSInvalidOrigin(static_cast<int>(Origin));
    }
    // Any position that a number holds may be asked for, a negative one included; one beyond
    // that would wrap to the other end.
    std::int64_t position = 0;
    if (__builtin_add_overflow(base, Offset, &position))
        throw EAbVMSSeekFail(SwapName());
    FStreamPosition = position;
    return FStreamPosition;
}

void TAbVirtualMemoryStream::SetSize(std::int64_t NewSize)
{
    if (NewSize < 0)
        NewSize = 0;
    if (NewSize < FStreamSize) {
        while (FPages.size() > 1 && FPages.back()->PageStart >= NewSize) {
            Unlink(FPages.back().get());
            FPages.pop_back();
        }
        FCurrentPage = FPages.front().get();
        const std::int64_t extent = (NewSize + PageSize - 1) & ~(PageSize - 1);
        // Bytes past the end always read as zeros when the stream grows again, so that old
        // contents never reappear. The swap file is cut at the new extent: a page written there
        // later must not make the old pages between reachable again.
        if (FSwapStream && FSwapExtent > extent) {
            FAheadCount = 0;
            if (!FSwapStream->Truncate(extent))
                throw EAbVMSWriteFail(0, FSwapPath, FSwapStream->LastError());
            FSwapExtent = extent;
        }
        // The first page stays even when it lies past the end; it holds nothing then.
        TPage* first = FPages.front().get();
        if (first->PageStart >= NewSize) {
            std::memset(first->Data, 0, sizeof first->Data);
            first->Dirty = false;
        }
        // The rest of the page that the new end falls in, from the swap file too.
        if (NewSize % PageSize != 0) {
            TPage* last = PageFor(NewSize);
            const std::int64_t keep = NewSize - last->PageStart;
            std::memset(last->Data + keep, 0, static_cast<std::size_t>(PageSize - keep));
            last->Dirty = true;
        }
    }
    FStreamSize = NewSize;
    if (FStreamPosition > FStreamSize)
        FStreamPosition = FStreamSize;
}
