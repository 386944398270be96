// Signed updates: the text a publisher's signature covers, the keys that the application folder
// trusts, the checks an order passes before its archive is opened, and the installed version that
// keeps an update from going back. No Qt: the publisher's tool shares all of it.
//
// The canonical text, byte for byte (every line ends with one LF and nothing is added around the
// values, which are the order file's own as its reader hands them over):
//
//     majauto-signature-1
//     exe=<section "1", key "1">
//     archive=<section "2", key "2">
//     sha256=<the archive's SHA-256, 64 lower-case hexadecimal digits, computed by the updater>
//     size=<the archive's size in bytes, decimal, no leading zero>
//     version=<section "2", key "version">
//     expires=<section "2", key "expires">
//
// The signature is Ed25519 over those bytes, base64 (with padding) in section "2", key
// "signature". majauto.keys holds one trusted key a line: "ed25519", the 32-byte public key in
// base64, then an optional comment; blank lines and lines beginning with "#" are skipped.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct evp_pkey_st;

// A key, signature or file of the signing world that cannot be used; the message says why.
class ESignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TPublicKey = std::array<unsigned char, 32>;

// What one signature covers.
struct TSignedFields {
    std::string ExeName;
    std::string ArchiveName;
    std::string Sha256;  // lower case
    std::uint64_t Size = 0;
    std::string Version;
    std::string Expires;
};

std::string CanonicalText(const TSignedFields& Fields);

// Base64 with padding, as the order file and majauto.keys write it. The decoder takes only the
// one text that encodes its bytes (no blanks, no line breaks, no stray bits in the padding).
std::string Base64Encode(const unsigned char* Data, std::size_t Size);
std::optional<std::vector<unsigned char>> Base64Decode(const std::string& Text);

// A version is dotted numbers ("7", "7.1", "10.0.3"). Versions compare number by number, a
// missing number counting as 0 (7.1 equals 7.1.0) and leading zeros not counting.
bool IsVersionText(const std::string& Text);
int CompareVersions(const std::string& A, const std::string& B);

// An expiry is a UTC date and time written YYYY-MM-DDTHH:MM:SSZ; as seconds since 1970.
std::optional<std::int64_t> ParseExpiry(const std::string& Text);
std::string ExpiryText(std::int64_t Seconds);

// One line of majauto.keys for the key, and the keys of a whole file. A line that is neither
// blank, a comment nor a key makes the file unusable (ESignatureError naming the line).
std::string PublicKeyLine(const TPublicKey& Key, const std::string& Comment);
std::vector<TPublicKey> ReadTrustedKeys(const std::string& Path);
std::vector<TPublicKey> ParseTrustedKeys(const std::string& Content);

bool VerifySignature(const TPublicKey& Key, const std::string& Text,
                     const std::vector<unsigned char>& Signature);

// The publisher's private key. Its file is PEM (PKCS #8), mode 0600, never printed.
class TSigningKey {
public:
    static TSigningKey Generate();
    // Refuses an existing file: a key is never overwritten.
    void WriteNewFile(const std::string& Path) const;
    // Refuses a missing or unreadable file, one that others may read or write, and one that
    // holds no Ed25519 private key.
    static TSigningKey ReadFile(const std::string& Path);

    TPublicKey PublicKey() const;
    std::vector<unsigned char> Sign(const std::string& Text) const;

private:
    std::shared_ptr<evp_pkey_st> key_;
};

// The signed part of an order file, read before the file is deleted; a missing key is nullopt.
struct TOrderSignature {
    std::optional<std::string> Version;
    std::optional<std::string> Expires;
    std::optional<std::string> Signature;
};

TOrderSignature ReadOrderSignature(const std::string& OrderFile);

// The order file that the publisher's tool writes for a signed archive.
std::string SignedOrderText(const TSignedFields& Fields, const std::string& Signature);

// What the checks of a signed update found. Without majauto.keys in the folder nothing is
// checked and nothing is recorded. Otherwise a non-empty Reason refuses the update (Name is the
// file it concerns); else Version is the verified version, recorded once the update is in place.
struct TSignatureCheck {
    std::string Name;
    std::string Reason;
    std::string Version;
};

// Folder ends with "/". Now is seconds since 1970 (UTC).
TSignatureCheck CheckSignedUpdate(const std::string& Folder, const std::string& ExeName,
                                  const std::string& ZipName, const TOrderSignature& Order,
                                  std::int64_t Now);

// Where the installed version lives, in the configuration folder; written whole or not at all.
std::string InstalledVersionPath(const std::string& Folder);
bool RecordInstalledVersion(const std::string& Folder, const std::string& Version);
// The record's content as it stands, nullopt when there is none; and the same put back when an
// update that was recorded is undone (nullopt removes the record).
std::optional<std::string> InstalledVersionRecord(const std::string& Folder);
bool PutBackVersionRecord(const std::string& Folder, const std::optional<std::string>& Record);
