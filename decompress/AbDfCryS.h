// The traditional ZIP stream cipher: three 32-bit keys driven by the plain bytes, and a 12-byte
// encryption header in front of each item's data whose last byte checks the password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Classes.h"

class TAbZipDecryptEngine {
public:
    TAbZipDecryptEngine() = default;

    // Decrypts a copy of the 12 header bytes with keys made from Passphrase; true when the last
    // decrypted byte equals bits 24..31 of CheckValue. Passphrase must not be empty.
    bool VerifyHeader(const std::uint8_t* Header, const std::string& Passphrase,
                      std::uint32_t CheckValue);
    // Decrypts Count bytes in place, continuing the cipher stream of earlier calls.
    void Decode(void* Buffer, std::int64_t Count);

private:
    void InitKeys(const std::string& Passphrase);
    void UpdateKeys(std::uint8_t Plain);
    std::uint8_t KeystreamByte() const;

    bool FHeaderVerified = false;
    std::uint32_t FKey0 = 0;
    std::uint32_t FKey1 = 0;
    std::uint32_t FKey2 = 0;
};

// Read-only stream that decrypts what it reads from Source. CheckHeader must succeed first.
// Source is borrowed until it is handed over with SetOwnedSource.
class TAbDfDecryptStream : public TStream {
public:
    TAbDfDecryptStream(TStream* Source, const std::string& Passphrase, std::uint32_t CheckValue);

    // Reads and checks the encryption header; on failure the source is moved back 12 bytes so
    // that another password can be tried on the same header.
    bool CheckHeader();

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // Passed to the source; the cipher state is not rewound.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    bool OwnsSource() const { return FOwnedSource != nullptr; }
    // Reads from Source from now on and frees it with this stream. The extraction hands over
    // the source it checked the header on, once a password has passed.
    void SetOwnedSource(std::unique_ptr<TStream> Source);

private:
    std::uint32_t FCheckValue;
    TAbZipDecryptEngine FEngine;
    std::unique_ptr<TStream> FOwnedSource;
    std::string FPassphrase;
    bool FVerified = false;
    TStream* FSource;
};
