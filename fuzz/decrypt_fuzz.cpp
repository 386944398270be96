// The traditional decryption on arbitrary bytes. The first byte gives the password's length (up
// to 31), then come the password, one check byte, and the encrypted item (header and data). A
// header that fails must leave the source where it was, so that the next password reads the
// same header; one that passes decrypts to the end of the source.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decompress/AbDfCryS.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 2)
        return 0;
    const std::size_t length = 1 + (Data[0] & 31);
    if (Size < 2 + length)
        return 0;
    const std::string password(reinterpret_cast<const char*>(Data + 1), length);
    const std::uint32_t check = static_cast<std::uint32_t>(Data[1 + length]) << 24;
    TMemoryStream source;
    source.WriteBuffer(Data + 2 + length, static_cast<std::int64_t>(Size - 2 - length));
    source.SetPosition(0);

    TAbDfDecryptStream decrypt(&source, password, check);
    bool passed = false;
    try {
        passed = decrypt.CheckHeader();
    } catch (const EReadError&) {
        // Fewer than 12 bytes: no header to check.
        return 0;
    }
    if (!passed) {
        if (source.Position() != 0)
            std::abort();
        return 0;
    }
    std::uint8_t buf[97];
    std::int64_t total = 0;
    for (;;) {
        const std::int64_t got = decrypt.Read(buf, sizeof buf);
        if (got < 0 || got > static_cast<std::int64_t>(sizeof buf))
            std::abort();
        if (got == 0)
            break;
        total += got;
    }
    if (12 + total != source.Size())
        std::abort();
    return 0;
}
