// Traditional ZIP decryption.
#include "decompress/AbDfCryS.h"

#include "archive/AbCrc32.h"

namespace {
constexpr int HeaderSize = 12;
}

void TAbZipDecryptEngine::InitKeys(const std::string& Passphrase)
{
    // Restarting from these fixed values makes a password attempt independent of any earlier one.
    FKey0 = 0x12345678;
    FKey1 = 0x23456789;
    FKey2 = 0x34567890;
    for (char c : Passphrase)
        UpdateKeys(static_cast<std::uint8_t>(c));
}

void TAbZipDecryptEngine::UpdateKeys(std::uint8_t Plain)
{
    // The order matters: the low byte of the new FKey0 feeds FKey1, and the top byte of the new
    // FKey1 feeds FKey2. The unsigned product wraps modulo 2^32, as the cipher requires.
    FKey0 = AbUpdateCRC32Byte(Plain, FKey0);
    FKey1 = (FKey1 + (FKey0 & 0xFF)) * 134775813u + 1;
    FKey2 = AbUpdateCRC32Byte(static_cast<std::uint8_t>(FKey1 >> 24), FKey2);
}

std::uint8_t TAbZipDecryptEngine::KeystreamByte() const
{
    // t stays within 16 bits, so the product fits in 32. For FKey2 = 0x34567890, t is 0x7892 and
    // the result is 0xAB.
    const std::uint32_t t = (FKey2 & 0xFFFF) | 2;
    return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}

bool TAbZipDecryptEngine::VerifyHeader(const std::uint8_t* Header, const std::string& Passphrase,
                                       std::uint32_t CheckValue)
{
    AbAssert(!Passphrase.empty(), "TAbZipDecryptEngine.VerifyHeader: need a passphrase");
    InitKeys(Passphrase);
    std::uint8_t plain = 0;
    // All twelve bytes must pass through the keys, since Decode continues from the state they
    // leave.
    for (int i = 0; i < HeaderSize; ++i) {
        plain = static_cast<std::uint8_t>(Header[i] ^ KeystreamByte());
        UpdateKeys(plain);
    }
    // Only the last header byte carries a check; the first eleven are random.
    FHeaderVerified = plain == static_cast<std::uint8_t>(CheckValue >> 24);
    return FHeaderVerified;
}

void TAbZipDecryptEngine::Decode(void* Buffer, std::int64_t Count)
{
    AbAssert(FHeaderVerified,
             "TAbZipDecryptEngine.Decode: must successfully call VerifyHeader first");
    auto* p = static_cast<std::uint8_t*>(Buffer);
    for (std::int64_t i = 0; i < Count; ++i) {
        // The keystream byte comes from the keys before this byte updates them, and the update
        // takes the decrypted value just stored.
        p[i] = static_cast<std::uint8_t>(p[i] ^ KeystreamByte());
        UpdateKeys(p[i]);
    }
}

TAbDfDecryptStream::TAbDfDecryptStream(TStream* Source, const std::string& Passphrase,
                                       std::uint32_t CheckValue)
    : FCheckValue(CheckValue), FPassphrase(Passphrase), FSource(Source)
{}

void TAbDfDecryptStream::SetOwnedSource(std::unique_ptr<TStream> Source)
{
    // Source is empty after the move, so the pointer is taken from the member. Keys and
    // verification are kept, so the new source must stand where decryption is to continue.
    FOwnedSource = std::move(Source);
    FSource = FOwnedSource.get();
}

bool TAbDfDecryptStream::CheckHeader()
{
    std::uint8_t header[HeaderSize];
    FSource->ReadBuffer(header, HeaderSize);
    FVerified = FEngine.VerifyHeader(header, FPassphrase, FCheckValue);
    if (!FVerified)
        FSource->Seek(-HeaderSize, soCurrent);
    return FVerified;
}

std::int64_t TAbDfDecryptStream::Read(void* Buffer, std::int64_t Count)
{
    AbAssert(FVerified, "TAbDfDecryptStream.Read: the stream header has not been verified");
    // Only the bytes actually delivered are decrypted, which keeps the keys in step with the
    // source after a short read.
    const std::int64_t got = FSource->Read(Buffer, Count);
    if (got > 0)
        FEngine.Decode(Buffer, got);
    return got;
}

std::int64_t TAbDfDecryptStream::Write(const void*, std::int64_t)
{
    AbAssertFailed("TAbDfDecryptStream.Write: the stream is read-only", __FILE__, __LINE__);
}

std::int64_t TAbDfDecryptStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    // Positions are the source's own, with the encryption header counted in.
    return FSource->Seek(Offset, Origin);
}
