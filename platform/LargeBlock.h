// Large working memory for a decoder's model: taken straight from the system, zero-filled,
// committed only as it is touched, and on huge pages where the system offers them. A model that
// jumps around tens of megabytes spends much of its time in TLB misses on 4 KB pages.
#pragma once

#include <cstddef>
#include <cstdint>

class TLargeBlock {
public:
    // Data() is null when the memory cannot be had.
    explicit TLargeBlock(std::size_t Size);
    ~TLargeBlock();
    TLargeBlock(const TLargeBlock&) = delete;
    TLargeBlock& operator=(const TLargeBlock&) = delete;

    std::uint8_t* Data() const { return FData; }
    std::size_t Size() const { return FSize; }

private:
    std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
};
