// Bit streams built by hand, for the decoders' tests and the encoders that feed them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// Bits least significant first, as Deflate and the legacy ZIP methods pack them; Huffman and
// Shannon-Fano codes go most significant bit first (Code).
class BitWriter {
public:
    // The low Count bits of Value (Count at most 32).
    BitWriter& Put(std::uint32_t Value, int Count)
    {
        acc_ |= (Value & ((std::uint64_t{1} << Count) - 1)) << n_;
        n_ += Count;
        while (n_ >= 8) {
            bytes_ += static_cast<char>(acc_ & 0xFF);
            acc_ >>= 8;
            n_ -= 8;
        }
        return *this;
    }
    BitWriter& Code(std::uint32_t Code, int Length)
    {
        for (int i = Length - 1; i >= 0; --i)
            Put((Code >> i) & 1u, 1);
        return *this;
    }
    // Pads the last byte with zero bits.
    BitWriter& Align()
    {
        if (n_ > 0)
            Put(0, 8 - n_);
        return *this;
    }
    BitWriter& Bytes(const std::string& S)
    {
        Align();
        bytes_ += S;
        return *this;
    }
    // The bytes so far, the last one padded; the writer goes on from the padded byte.
    std::string Finish()
    {
        Align();
        return bytes_;
    }
    std::size_t BitCount() const { return bytes_.size() * 8 + static_cast<std::size_t>(n_); }

private:
    std::string bytes_;
    std::uint64_t acc_ = 0;
    int n_ = 0;
};

}  // namespace testsupport
