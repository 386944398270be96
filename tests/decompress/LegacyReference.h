// The legacy decoders exactly as the formats define them, one bit and one byte at a time:
// bits through a byte-wise reader that refills 4,096 bytes when it needs them, trees searched
// bit by bit after a Shell sort, copies read back through seeks on TabSlidingWindowStream. Slow
// and plain, so that the engine's table-driven decoders can be compared with it on any input,
// including the bits taken past the end of the data. The checks that keep malformed data inside
// the tables stand where the engine's do, with the same causes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decompress/AbSWStm.h"
#include "decompress/AbUnzHelp.h"

namespace legacytest {

// Decodes one item from source to target, with the method number choosing the routine: 1 for
// Unshrink, 2 to 5 for Unreduce, anything higher for Explode. Every routine pulls its input
// through TakeBits and hands its output to PutByte, which gathers bytes in out_ until FlushOut
// passes them to writer_. Produced() is the output position that back references are counted from,
// whether the bytes are still in out_ or already written. exhausted_ is the shared stop signal,
// raised when a byte is wanted after the last one. The reader and counters are not reset, so an
// object serves for one Run.
class Reference {
public:
    Reference(TStream& source, TStream& target, int method, std::int32_t total,
              std::uint8_t dictionary, std::uint8_t trees)
        : source_(source), target_(target), method_(method), total_(total), dictionary_(dictionary),
          trees_(trees)
    {}

    void Run()
    {
        std::unique_ptr<TabSlidingWindowStream> window;
        // Only these methods copy from earlier output, so only they need a stream that can be read
        // back; method 1 rebuilds strings from its own tables and writes straight to the target.
        if (method_ >= 2 && method_ <= 6)
            window = std::make_unique<TabSlidingWindowStream>(target_);
        writer_ = window ? static_cast<TStream*>(window.get()) : &target_;
        try {
            if (method_ == 1)
                Unshrink();
            else if (method_ <= 5)
                Unreduce();
            else
                Explode();
        } catch (...) {
            // Bytes decoded before the error still reach writer_, so partial output can be
            // compared too. WriteAll is reached only on the path without an exception.
            FlushOut();
            throw;
        }
        FlushOut();
        if (window)
            window->WriteAll();
    }

private:
    // inIndex_ is one-based, so after byte 0 is taken here the next one is number 2. At the end of
    // input inCount_ is 0 and each further load comes back here, taking whatever inBuffer_[0]
    // holds as the next byte.
    void FillInput()
    {
        inCount_ = static_cast<int>(source_.Read(inBuffer_, 4096));
        exhausted_ = inCount_ == 0;
        bitByte_ = inBuffer_[0];
        inIndex_ = 2;
    }
    void LoadByte()
    {
        if (inIndex_ > inCount_)
            FillInput();
        else
            bitByte_ = inBuffer_[inIndex_++ - 1];
        bitCount_ = 8;
    }
    // Bits come lowest first. A request larger than the rest of the byte keeps that rest as the
    // low part and recurses for the high part: 9 bits from a fresh byte give its 8 bits plus bit 0
    // of the next byte as bit 8. exhausted_ changes only when a new byte is loaded, so using up
    // the last bit exactly does not set it.
    std::uint32_t TakeBits(int n)
    {
        if (bitCount_ == 0)
            LoadByte();
        if (n < bitCount_) {
            const std::uint32_t r = bitByte_ & ((1u << n) - 1);
            bitByte_ >>= n;
            bitCount_ -= n;
            return r;
        }
        if (n == bitCount_) {
            const std::uint32_t r = bitByte_;
            bitByte_ = 0;
            bitCount_ = 0;
            return r;
        }
        const int old = bitCount_;
        const std::uint32_t low = bitByte_;
        LoadByte();
        return (TakeBits(n - old) << old) | low;
    }

    std::int64_t Produced() const { return std::int64_t{outFlushed_} + outCount_; }
    // The flush at total_ hands over the last partial buffer. It does not stop the output: a copy
    // that runs past total_ keeps adding bytes, and Run flushes them at the end.
    void PutByte(std::uint8_t b)
    {
        out_[outCount_++] = b;
        if (outCount_ == 32768 || Produced() == total_)
            FlushOut();
    }
    void FlushOut()
    {
        if (outCount_ > 0) {
            writer_->Write(out_.data(), outCount_);
            outFlushed_ += outCount_;
            outCount_ = 0;
        }
    }
    // Only flushed bytes can be read here. The position is restored because the next Write must
    // continue at the end of the output.
    std::uint8_t ReadBack(std::int64_t position)
    {
        const std::int64_t keep = writer_->Position();
        writer_->Seek(position, soBeginning);
        std::uint8_t b = 0;
        writer_->Read(&b, 1);
        writer_->Seek(keep, soBeginning);
        return b;
    }

    // prefix[c] is the code that c extends, and -1 marks a free code. Literals get 0, which only
    // means "in use", since chains stop below 257. This loop ends when the input runs out, not at
    // total_.
    void Unshrink()
    {
        std::vector<std::int32_t> prefix(8193, -1);
        std::vector<std::uint8_t> suffix(8193, 0), stack(8193);
        for (int i = 0; i < 256; ++i) {
            prefix[i] = 0;
            suffix[i] = static_cast<std::uint8_t>(i);
        }
        int codeSize = 9;
        std::int32_t nextFree = 257;
        std::int32_t code = static_cast<std::int32_t>(TakeBits(codeSize));
        if (exhausted_)
            return;
        PutByte(static_cast<std::uint8_t>(code));
        std::int32_t previous = code;
        std::uint8_t firstChar = static_cast<std::uint8_t>(code);
        while (!exhausted_) {
            code = static_cast<std::int32_t>(TakeBits(codeSize));
            // Code 256 is an escape: sub-code 1 widens the codes by one bit, 2 clears part of the
            // table, others are ignored. Several escapes may follow each other before a real code.
            while (code == 256 && !exhausted_) {
                const std::uint32_t sub = TakeBits(codeSize);
                if (exhausted_)
                    return;
                // 13 bits reach code 8191, which the tables of 8193 entries still hold.
                if (sub == 1 && ++codeSize > 13)
                    throw EAbLegacyDataError("code size beyond 13 bits");
                if (sub == 2) {
                    // Partial clear in three passes: mark every entry below nextFree with bit 15,
                    // unmark those that another entry names as prefix, then free what is still
                    // marked. If 257 has prefix 65 and 258 has prefix 257, 257 is unmarked and
                    // stays while 258 is freed. The cast to 16 bits makes a marked value negative,
                    // which the last pass tests.
                    for (std::int32_t c = 257; c < nextFree; ++c)
                        prefix[c] = static_cast<std::int16_t>(prefix[c] | 0x8000);
                    for (std::int32_t c = 257; c < nextFree; ++c) {
                        const std::int32_t p = prefix[c] & 0x7FFF;
                        if (p >= 257) {
                            if (p >= 8193)
                                throw EAbLegacyDataError("prefix outside the tables");
                            prefix[p] = static_cast<std::int16_t>(prefix[p] & 0x7FFF);
                        }
                    }
                    for (std::int32_t c = 257; c < nextFree; ++c)
                        if (prefix[c] < 0)
                            prefix[c] = -1;
                    // The freed codes may lie anywhere, so the search for the lowest free one
                    // starts over.
                    nextFree = 257;
                    while (nextFree < 8192 && prefix[nextFree] != -1)
                        ++nextFree;
                }
                code = static_cast<std::int32_t>(TakeBits(codeSize));
            }
            if (exhausted_)
                return;
            const std::int32_t incoming = code;
            int depth = 0;
            const auto push = [&](std::uint8_t b) {
                // After a clear, prefixes can form a loop; this limit ends the walk.
                if (depth == 8193)
                    throw EAbLegacyDataError("chain longer than the stack");
                stack[depth++] = b;
            };
            // A code not yet in the table stands for the previous string plus its own first
            // character. Codes 65, 257 at the start give "A" and then "AA": firstChar is pushed,
            // and the walk goes on from 65.
            if (prefix[code] == -1) {
                push(firstChar);
                code = previous;
            }
            while (code >= 257) {
                if (code >= 8193)
                    throw EAbLegacyDataError("code or prefix outside the tables");
                if (prefix[code] == -1) {
                    push(firstChar);
                    code = previous;
                } else {
                    push(suffix[code]);
                    code = prefix[code];
                }
            }
            // The walk runs from the last character to the first, so the literal it ends on is
            // written first and the stack is then emptied in reverse.
            firstChar = suffix[code];
            PutByte(firstChar);
            while (depth > 0)
                PutByte(stack[--depth]);
            // The new entry is the previous string plus the first character of this one. Once
            // nextFree reaches 8192 nothing is added until a clear frees codes.
            if (nextFree < 8192) {
                prefix[nextFree] = previous;
                suffix[nextFree] = firstChar;
                while (nextFree < 8192 && prefix[nextFree] != -1)
                    ++nextFree;
            }
            previous = incoming;
        }
    }

    void Unreduce()
    {
        const int factor = method_ - 1;
        const std::uint32_t mask = 0xFFu >> factor;
        std::vector<std::uint8_t> followers(256 * 32, 0);
        std::uint32_t counts[256] = {};
        // The sets are stored from byte 255 down to 0, each with up to 32 followers in its own row
        // of 32.
        for (int n = 255; n >= 0; --n) {
            const std::uint32_t count = TakeBits(6);
            if (exhausted_)
                break;
            if (count > 32)
                throw EAbLegacyDataError("follower set count above 32");
            counts[n] = count;
            for (std::uint32_t i = 0; i < count; ++i)
                followers[static_cast<std::size_t>(n) * 32 + i] =
                    static_cast<std::uint8_t>(TakeBits(8));
        }
        std::uint32_t last = 0, length = 0, v = 0;
        int state = 0;
        while (!exhausted_ && Produced() < total_) {
            std::uint32_t c;
            // A byte with no followers is followed by 8 plain bits. Otherwise a flag of 1
            // announces 8 plain bits and 0 an index into the set.
            if (counts[last] == 0) {
                c = TakeBits(8);
            } else if (TakeBits(1) == 1) {
                c = TakeBits(8);
            } else {
                int bits = 1;
                // The index takes the fewest bits that cover the set, at least one: 5 followers
                // need 3 bits. Indexes 5 to 7 then still fall in the row and read its zeros.
                while ((1u << bits) < counts[last])
                    ++bits;
                c = followers[last * 32 + TakeBits(bits)];
            }
            last = c;
            if (exhausted_)
                break;
            // 144 introduces a copy, and the states collect its parts: 1 the byte v, 2 an extra
            // length byte, 3 the low distance byte. A literal 144 is written as 144 followed by 0.
            if (state == 0) {
                if (c == 144)
                    state = 1;
                else
                    PutByte(static_cast<std::uint8_t>(c));
            } else if (state == 1) {
                if (c == 0) {
                    PutByte(144);
                    state = 0;
                } else {
                    v = c;
                    length = v & mask;
                    state = length == mask ? 2 : 3;
                }
            } else if (state == 2) {
                length += c;
                state = 3;
            } else {
                // The top factor bits of v are the high part of the distance. With factor 2, v =
                // 0x45 and c = 10, length is 5 and high is 1, so 8 bytes are copied from 267 back.
                const std::uint32_t high = (v >> (8 - factor)) & (255u >> (8 - factor));
                std::int64_t source = Produced() - (high * 256 + c) - 1;
                for (std::uint32_t i = 0; i < length + 3; ++i, ++source) {
                    // Positions before the start of the output read as zero. The place is chosen
                    // again for each byte, because PutByte may flush out_ in the middle of a copy
                    // and a copy may overlap its own output.
                    if (source < 0)
                        PutByte(0);
                    else if (source >= outFlushed_)
                        PutByte(out_[static_cast<std::size_t>(source - outFlushed_)]);
                    else
                        PutByte(ReadBack(source));
                }
                state = 0;
            }
        }
    }

    struct Entry {
        std::uint16_t code = 0;
        std::uint8_t value = 0;
        std::uint8_t bitLength = 0;
    };

    // Each byte describes a run: the low four bits are the bit length less 1, the high four the
    // repeat count less 1, so 0x23 gives three entries of length 4. Entries left unfilled keep
    // length 0, sort to the front and are skipped by Decode. Returns false if the input ends
    // first.
    bool ReadTree(std::vector<Entry>& tree, int entries)
    {
        tree.assign(static_cast<std::size_t>(entries), Entry{});
        const std::uint32_t n = TakeBits(8) + 1;
        int filled = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint32_t b = TakeBits(8);
            if (exhausted_)
                return false;
            for (std::uint32_t r = 0; r < (b >> 4) + 1; ++r, ++filled) {
                if (filled >= entries)
                    throw EAbLegacyDataError("more bit lengths than the tree has entries");
                tree[static_cast<std::size_t>(filled)].bitLength =
                    static_cast<std::uint8_t>((b & 0x0F) + 1);
                tree[static_cast<std::size_t>(filled)].value = static_cast<std::uint8_t>(filled);
            }
        }
        // Decode relies on ascending lengths, and the code assignment on ascending values within a
        // length.
        const auto after = [](const Entry& a, const Entry& b) {
            return a.bitLength > b.bitLength || (a.bitLength == b.bitLength && a.value > b.value);
        };
        for (int gap = entries / 2; gap > 0; gap /= 2) {
            bool swapped = true;
            while (swapped) {
                swapped = false;
                for (int i = 0; i + gap < entries; ++i) {
                    if (after(tree[static_cast<std::size_t>(i)],
                              tree[static_cast<std::size_t>(i + gap)])) {
                        std::swap(tree[static_cast<std::size_t>(i)],
                                  tree[static_cast<std::size_t>(i + gap)]);
                        swapped = true;
                    }
                }
            }
        }
        std::uint16_t code = 0;
        std::uint32_t increment = 0;
        std::uint8_t lastLength = 0;
        // Codes are handed out from the longest entry back, left-aligned in 16 bits. Lengths 1, 2,
        // 2 get 0x8000, 0x4000 and 0, that is 1, 01 and 00. Reversing them puts the first bit read
        // in bit 0, where Decode collects it.
        for (int i = entries - 1; i >= 0; --i) {
            Entry& e = tree[static_cast<std::size_t>(i)];
            code = static_cast<std::uint16_t>(code + increment);
            if (e.bitLength != lastLength) {
                lastLength = e.bitLength;
                increment = 1u << (16 - e.bitLength);
            }
            std::uint16_t reversed = 0;
            for (int b = 0; b < 16; ++b)
                if (code & (1u << b))
                    reversed = static_cast<std::uint16_t>(reversed | (1u << (15 - b)));
            e.code = reversed;
        }
        return true;
    }

    // Since the tree is sorted by length, i only moves forward while bits are added. Bits that
    // match no entry give 0 rather than an error.
    std::uint32_t Decode(const std::vector<Entry>& tree)
    {
        std::uint32_t bits = 0;
        int n = 0;
        std::size_t i = 0;
        for (;;) {
            bits |= TakeBits(1) << n;
            ++n;
            while (i < tree.size() && tree[i].bitLength < n)
                ++i;
            while (i < tree.size() && tree[i].bitLength == n) {
                if (tree[i].code == bits)
                    return tree[i].value;
                ++i;
            }
            if (i == tree.size())
                return 0;
        }
    }

    void Explode()
    {
        const int lowBits = dictionary_ == 2 ? 7 : 6;
        std::vector<Entry> literals, lengths, distances;
        // The order of the trees in the data is fixed: literals if present, lengths, distances.
        if (trees_ == 3 && !ReadTree(literals, 256))
            return;
        if (!ReadTree(lengths, 64) || !ReadTree(distances, 64))
            return;
        while (!exhausted_ && Produced() < total_) {
            if (TakeBits(1) == 1) {
                PutByte(static_cast<std::uint8_t>(trees_ == 3 ? Decode(literals) : TakeBits(8)));
                continue;
            }
            std::uint32_t distance = TakeBits(lowBits);
            // With 6 low bits equal to 5 and a decoded 2, distance is 133 and the copy starts 134
            // bytes back.
            distance |= Decode(distances) << lowBits;
            std::uint32_t length = Decode(lengths);
            // 63 is the largest decoded length and means that another byte is added.
            if (length == 63)
                length += TakeBits(8);
            // The number of trees is also the shortest copy, 2 or 3 bytes.
            length += trees_;
            std::int64_t source = Produced() - distance - 1;
            for (std::uint32_t k = 0; k < length; ++k, ++source) {
                if (source < 0) {
                    PutByte(0);
                } else {
                    // ReadBack sees only what writer_ has, and the source may be the byte just
                    // put, so the buffer is flushed before every read.
                    FlushOut();
                    PutByte(ReadBack(source));
                }
            }
        }
    }

    TStream& source_;
    TStream& target_;
    TStream* writer_ = nullptr;
    int method_;
    std::int32_t total_;
    std::uint8_t dictionary_, trees_;
    std::uint8_t inBuffer_[4096] = {};
    // Starts above inCount_ so that the first LoadByte fills the buffer.
    int inIndex_ = 4097;
    int inCount_ = 0;
    bool exhausted_ = false;
    // The unread bits of the current byte, shifted down so that the next one is bit 0.
    std::uint32_t bitByte_ = 0;
    int bitCount_ = 0;
    std::vector<std::uint8_t> out_ = std::vector<std::uint8_t>(32768);
    std::uint32_t outCount_ = 0;
    std::uint32_t outFlushed_ = 0;
};

}  // namespace legacytest
