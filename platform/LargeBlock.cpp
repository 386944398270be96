#include "platform/LargeBlock.h"

#include <sys/mman.h>

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

}  // namespace

TLargeBlock::TLargeBlock(std::size_t Size)
{
    if (Size == 0)
        return;
    // Huge pages need a 2 MB aligned start: map a little more and give back both ends.
    const std::size_t span = Size + HugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + HugePage - 1) & ~(HugePage - 1);
    if (aligned != start)
        munmap(raw, aligned - start);
    const std::uintptr_t end = start + span;
    const std::uintptr_t used = aligned + Size;
    if (end != used)
        munmap(reinterpret_cast<void*>(used), end - used);
    FData = reinterpret_cast<std::uint8_t*>(aligned);
    FSize = Size;
    // Only advice: without huge pages the block works the same, just slower.
    madvise(FData, FSize, MADV_HUGEPAGE);
}

TLargeBlock::~TLargeBlock()
{
    if (FData != nullptr)
        munmap(FData, FSize);
}
