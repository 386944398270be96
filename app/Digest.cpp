/*
 * Hashes a file with OpenSSL's EVP interface and compares the result with an expected hexadecimal
 * digest. Sha256OfFile streams the file through one digest context and returns lower-case text;
 * FileHasSha256 calls it and therefore lowers only the expected side. IsSha256Text judges the form
 * of a text alone and opens no file.
 */
#include "app/Digest.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/Classes.h"

namespace {

struct FreeDigestContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// An update archive can be large; a fixed buffer keeps the hashing's memory flat.
constexpr std::int64_t kChunk = 1 << 16;

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool IsSha256Text(const std::string& text)
{
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!IsHexDigit(c))
            return false;
    }
    return true;
}

std::string Sha256OfFile(const std::string& path, std::uint64_t* size)
{
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    std::unique_ptr<EVP_MD_CTX, FreeDigestContext> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    std::vector<unsigned char> buffer(kChunk);
    std::uint64_t total = 0;
    for (;;) {
        // A short read is hashed with its own length n, so a partly filled buffer adds no stale
        // bytes. An empty file leaves the loop at once and yields the digest of no bytes, with a
        // total of 0.
        const std::int64_t n = file.Read(buffer.data(), kChunk);
        if (n <= 0)
            break;
        total += static_cast<std::uint64_t>(n);
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            throw std::runtime_error("SHA-256 unavailable");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    if (size)
        *size = total;
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

bool FileHasSha256(const std::string& path, const std::string& expected)
{
    const std::string actual = Sha256OfFile(path);
    if (actual.size() != expected.size())
        return false;
    // The sizes are equal from here on, which keeps expected[i] in range.
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != LowerAscii(expected[i]))
            return false;
    }
    return true;
}
