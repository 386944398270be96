// Encoders for the three legacy ZIP methods, for tests, fuzz seeds and benchmarks: they produce
// streams of known content that no tool on this machine can write. Plain and unhurried: greedy
// matching over hash chains, fixed Shannon-Fano trees, follower sets from bigram counts.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../support/BitWriter.h"

namespace legacytest {

using testsupport::BitWriter;

// Method 1: LZW from 9 to 13 bits, raising the code size with the control code 256, 1 when a
// code needs it; the table is never cleared.
inline std::string Shrink(const std::string& data)
{
    BitWriter w;
    if (data.empty())
        return {};
    std::unordered_map<std::uint32_t, std::uint32_t> dict;
    dict.reserve(8192);
    int codeSize = 9;
    std::uint32_t next = 257;
    const auto emit = [&](std::uint32_t code) {
        while (code >= (1u << codeSize)) {
            w.Put(256, codeSize);
            w.Put(1, codeSize);
            ++codeSize;
        }
        w.Put(code, codeSize);
    };
    std::uint32_t current = static_cast<std::uint8_t>(data[0]);
    for (std::size_t i = 1; i < data.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(data[i]);
        const std::uint32_t key = current << 8 | c;
        const auto it = dict.find(key);
        if (it != dict.end()) {
            current = it->second;
            continue;
        }
        emit(current);
        if (next < 8192)
            dict.emplace(key, next++);
        current = c;
    }
    emit(current);
    return w.Finish();
}

// Greedy longest matches over hash chains of three-byte prefixes.
class Matcher {
public:
    Matcher(const std::string& data, std::size_t maxDistance, std::size_t maxLength, int depth = 16)
        : data_(data), prev_(data.size(), -1), maxDistance_(maxDistance), maxLength_(maxLength),
          depth_(depth)
    {
        head_.fill(-1);
    }

    // The longest match at i (length, distance >= 1); length 0 when there is none of 3 bytes.
    std::pair<std::size_t, std::size_t> Find(std::size_t i)
    {
        std::size_t bestLen = 0, bestDist = 0;
        if (i + 3 > data_.size())
            return {0, 0};
        const std::size_t limit = std::min(maxLength_, data_.size() - i);
        std::int64_t j = head_[Hash(i)];
        for (int d = 0; d < depth_ && j >= 0 && i - static_cast<std::size_t>(j) <= maxDistance_;
             ++d, j = prev_[static_cast<std::size_t>(j)]) {
            const auto p = static_cast<std::size_t>(j);
            std::size_t n = 0;
            while (n < limit && data_[p + n] == data_[i + n])
                ++n;
            if (n > bestLen) {
                bestLen = n;
                bestDist = i - p;
                if (n == limit)
                    break;
            }
        }
        return {bestLen >= 3 ? bestLen : 0, bestDist};
    }
    void Insert(std::size_t i)
    {
        if (i + 3 > data_.size())
            return;
        const std::uint32_t h = Hash(i);
        prev_[i] = head_[h];
        head_[h] = static_cast<std::int64_t>(i);
    }

private:
    std::uint32_t Hash(std::size_t i) const
    {
        const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(data_[i + k]); };
        return ((b(0) << 10) ^ (b(1) << 5) ^ b(2)) & 0x7FFF;
    }

    const std::string& data_;
    std::array<std::int64_t, 0x8000> head_;
    std::vector<std::int64_t> prev_;
    std::size_t maxDistance_, maxLength_;
    int depth_;
};

// Methods 2 to 5 (factor 1 to 4). With followers, each byte's follower set holds the (up to 32)
// symbols that most often come after it.
inline std::string Reduce(const std::string& data, int factor, bool followers = true)
{
    const std::uint32_t mask = 0xFFu >> factor;
    const std::size_t maxDistance = ((255u >> (8 - factor)) + 1) * 256;
    const std::size_t maxLength = mask + 255 + 3;
    std::vector<std::uint8_t> symbols;
    symbols.reserve(data.size());
    Matcher m(data, maxDistance, maxLength);
    for (std::size_t i = 0; i < data.size();) {
        auto [len, dist] = m.Find(i);
        const std::uint32_t d = static_cast<std::uint32_t>(dist) - 1;
        // V = 0 would read as an escaped 144: a three-byte copy from the last 256 bytes.
        if (len == 3 && d < 256)
            len = 0;
        if (len == 0) {
            const auto b = static_cast<std::uint8_t>(data[i]);
            symbols.push_back(b);
            if (b == 144)
                symbols.push_back(0);
            m.Insert(i++);
            continue;
        }
        const std::uint32_t l = static_cast<std::uint32_t>(len) - 3;
        const std::uint32_t high = (d >> 8) << (8 - factor);
        symbols.push_back(144);
        if (l < mask) {
            symbols.push_back(static_cast<std::uint8_t>(high | l));
        } else {
            symbols.push_back(static_cast<std::uint8_t>(high | mask));
            symbols.push_back(static_cast<std::uint8_t>(l - mask));
        }
        symbols.push_back(static_cast<std::uint8_t>(d & 0xFF));
        for (std::size_t k = 0; k < len; ++k)
            m.Insert(i++);
    }

    std::vector<std::vector<std::uint8_t>> sets(256);
    if (followers) {
        std::vector<std::array<std::uint32_t, 256>> pairs(256);
        for (auto& p : pairs)
            p.fill(0);
        std::uint8_t last = 0;
        for (std::uint8_t s : symbols) {
            ++pairs[last][s];
            last = s;
        }
        for (int p = 0; p < 256; ++p) {
            std::vector<std::uint8_t> order;
            for (int s = 0; s < 256; ++s)
                if (pairs[p][s] > 1)
                    order.push_back(static_cast<std::uint8_t>(s));
            std::stable_sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) {
                return pairs[p][a] > pairs[p][b];
            });
            if (order.size() > 32)
                order.resize(32);
            sets[static_cast<std::size_t>(p)] = order;
        }
    }
    BitWriter w;
    for (int n = 255; n >= 0; --n) {
        const auto& set = sets[static_cast<std::size_t>(n)];
        w.Put(static_cast<std::uint32_t>(set.size()), 6);
        for (std::uint8_t b : set)
            w.Put(b, 8);
    }
    std::uint8_t last = 0;
    for (std::uint8_t s : symbols) {
        const auto& set = sets[last];
        if (set.empty()) {
            w.Put(s, 8);
        } else {
            const auto it = std::find(set.begin(), set.end(), s);
            if (it == set.end()) {
                w.Put(1, 1);
                w.Put(s, 8);
            } else {
                int bits = 1;
                while ((1u << bits) < set.size())
                    ++bits;
                w.Put(0, 1);
                w.Put(static_cast<std::uint32_t>(it - set.begin()), bits);
            }
        }
        last = s;
    }
    return w.Finish();
}

// A tree whose EntryCount entries all have the same bit length: value v gets code
// (EntryCount - 1 - v).
inline void PutFlatTree(BitWriter& w, int entryCount, int bitLength)
{
    const int bytes = entryCount / 16;
    w.Put(static_cast<std::uint32_t>(bytes - 1), 8);
    for (int i = 0; i < bytes; ++i)
        w.Put(static_cast<std::uint32_t>((15 << 4) | (bitLength - 1)), 8);
}

// Method 6 with flat trees: an 8 KB dictionary (flag bit 1) and a literal tree (flag bit 2) as
// asked.
inline std::string Implode(const std::string& data, bool dictionary8k, bool literalTree)
{
    const int lowBits = dictionary8k ? 7 : 6;
    const std::uint32_t minMatch = literalTree ? 3 : 2;
    Matcher m(data, std::size_t{64} << lowBits, minMatch + 63 + 255);
    BitWriter w;
    if (literalTree)
        PutFlatTree(w, 256, 8);
    PutFlatTree(w, 64, 6);
    PutFlatTree(w, 64, 6);
    for (std::size_t i = 0; i < data.size();) {
        const auto [len, dist] = m.Find(i);
        if (len == 0) {
            const auto b = static_cast<std::uint8_t>(data[i]);
            w.Put(1, 1);
            if (literalTree)
                w.Code(255u - b, 8);
            else
                w.Put(b, 8);
            m.Insert(i++);
            continue;
        }
        const auto d = static_cast<std::uint32_t>(dist) - 1;
        w.Put(0, 1);
        w.Put(d & ((1u << lowBits) - 1), lowBits);
        w.Code(63u - (d >> lowBits), 6);
        const std::uint32_t l = static_cast<std::uint32_t>(len) - minMatch;
        if (l < 63) {
            w.Code(63u - l, 6);
        } else {
            w.Code(0, 6);
            w.Put(l - 63, 8);
        }
        for (std::size_t k = 0; k < len; ++k)
            m.Insert(i++);
    }
    return w.Finish();
}

}  // namespace legacytest
