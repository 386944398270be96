// A bounds-checked little-endian reader over bytes already in memory: one record, one header,
// one subfield. Formats read a record's bytes from their stream once and take the fields out
// with a cursor, so that a field that runs past its record is one clean error of the format and
// never a read beyond the buffer.
//
// Everything is inline and nothing allocates (apart from String(), which builds the string asked
// for), so a cursor made for each candidate of a signature scan is cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "archive/AbExcept.h"
#include "platform/SysUtils.h"

// Raises the error that a read past the end means to the cursor's owner. It must not return.
using TAbShortReadRaise = void (*)();

// The usual raise function: AbRaise<EAbZipInvalid> for a ZIP record, and so on.
template <class E>
[[noreturn]] void AbRaise()
{
    static_assert(std::is_base_of_v<EAbException, E>, "a short read is an engine error");
    throw E();
}

// A read that does not fit in the bytes left raises through the owner's function and leaves
// the cursor where it was.
class TAbByteCursor {
public:
    TAbByteCursor(std::span<const std::uint8_t> Bytes, TAbShortReadRaise Raise) noexcept
        : FBytes(Bytes), FRaise(Raise)
    {}

    std::size_t Position() const { return FPos; }
    std::size_t Size() const { return FBytes.size(); }
    std::size_t Remaining() const { return FBytes.size() - FPos; }

    std::uint8_t U8() { return Take(1)[0]; }
    std::uint16_t U16() { return Load16(Take(2)); }
    std::uint32_t U32() { return Load32(Take(4)); }
    std::uint64_t U64()
    {
        const std::uint8_t* p = Take(8);
        return Load32(p) | static_cast<std::uint64_t>(Load32(p + 4)) << 32;
    }

    // The next Count bytes, in place: valid while the bytes under the cursor are.
    std::span<const std::uint8_t> Bytes(std::size_t Count) { return {Take(Count), Count}; }
    // Copies the next Count bytes out.
    void Copy(void* Target, std::size_t Count)
    {
        const std::uint8_t* p = Take(Count);
        if (Count > 0)
            std::memcpy(Target, p, Count);
    }
    std::string String(std::size_t Count)
    {
        const std::uint8_t* p = Take(Count);
        return std::string(reinterpret_cast<const char*>(p), Count);
    }
    // A cursor over the next Count bytes (with the same raise function); this one moves past
    // them. A length read from a record bounds the fields inside it this way.
    TAbByteCursor Sub(std::size_t Count) { return TAbByteCursor(Bytes(Count), FRaise); }
    void Skip(std::size_t Count) { Take(Count); }
    // Moves to an absolute position within the bytes (the end included).
    void SetPosition(std::size_t Pos)
    {
        if (Pos > FBytes.size())
            Fail();
        FPos = Pos;
    }

private:
    // Byte by byte, so that the value is the same on any host; compilers make one load of it.
    static std::uint16_t Load16(const std::uint8_t* p)
    {
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    static std::uint32_t Load32(const std::uint8_t* p)
    {
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }

    const std::uint8_t* Take(std::size_t Count)
    {
        // Written so that a huge Count cannot wrap around.
        if (Count > FBytes.size() - FPos)
            Fail();
        const std::uint8_t* p = FBytes.data() + FPos;
        FPos += Count;
        return p;
    }
    [[noreturn]] void Fail() const
    {
        FRaise();
        AbAssertFailed("TAbByteCursor: the short-read raise function returned", __FILE__, __LINE__);
    }

    std::span<const std::uint8_t> FBytes;
    TAbShortReadRaise FRaise;
    std::size_t FPos = 0;
};

// The bytes of a string buffer, as a cursor takes them.
inline std::span<const std::uint8_t> AbByteSpan(const std::string& Bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()};
}
