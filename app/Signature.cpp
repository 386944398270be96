/*
 * Builds, signs and verifies the canonical text of an update order with OpenSSL's Ed25519, and
 * keeps the record of the installed version on disk. CheckSignedUpdate ties the parts together: it
 * takes the values that ReadOrderSignature got from the order file, loads the keys, hashes the
 * archive, rebuilds the text and tries the keys on it, and only then weighs the archive's kind,
 * the expiry and the version. TSigningKey is the publisher's half, and its Sign must be given the
 * same CanonicalText for that check to pass. Expected refusals come back as text in
 * TSignatureCheck, while the key functions throw ESignatureError.
 */
#include "app/Signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/Digest.h"
#include "archive/AbKinds.h"
#include "platform/IniFiles.h"

namespace {

struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeDigestContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FreeKeyContext {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// An Ed25519 signature is always 64 bytes; Sign, VerifySignature and the check of the order all
// hold to this length.
constexpr std::size_t kSignatureSize = 64;
// majauto.keys and a private key file are a few lines; anything far larger is not one.
constexpr std::size_t kMaxSmallFile = 1 << 20;
// No key of an INI line can hold one: it tells a missing key from an empty value.
const std::string kNoValue = "\n";

// The whole content of a small file read through the descriptor, or the error number.
std::string ReadSmallFile(int fd, const std::string& path, int& error)
{
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal that interrupts the read is no failure of the file; the same read is tried
            // again.
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        // The limit is tested after the append, so content may pass it by up to one buffer (4096
        // bytes) before reading stops. What was read so far is still returned, so a caller must
        // look at error before it uses the content.
        if (content.size() > kMaxSmallFile) {
            error = EFBIG;
            break;
        }
    }
    // TSigningKey::ReadFile reads the private key through here, so the stack buffer is wiped
    // however the loop ended.
    OPENSSL_cleanse(buffer, sizeof buffer);
    return content;
}

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Does not check the range itself: ParseExpiry tests for a length of 20 first, and the order of
// its conditions keeps these indexes inside the text.
bool IsDigits(const std::string& text, std::size_t from, std::size_t count)
{
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// Zero becomes the empty text: "007" gives "7", while "0" and "000" both give "". CompareVersions
// relies on this, as it uses the empty text for a missing number.
std::string WithoutLeadingZeros(const std::string& number)
{
    const std::size_t first = number.find_first_not_of('0');
    return first == std::string::npos ? std::string() : number.substr(first);
}

std::vector<std::string> Numbers(const std::string& version)
{
    std::vector<std::string> numbers;
    std::size_t from = 0;
    for (;;) {
        const std::size_t dot = version.find('.', from);
        // For the last number dot is npos, and the count is then so large that substr simply stops
        // at the end of the text. "10.0.3" gives "10", "" and "3".
        numbers.push_back(WithoutLeadingZeros(version.substr(from, dot - from)));
        if (dot == std::string::npos)
            return numbers;
        from = dot + 1;
    }
}

std::optional<std::string> Value(const std::string& section, const std::string& key,
                                 const std::string& file)
{
    std::string value = GetPrivateProfileString(section, key, kNoValue, file);
    // A key that is present but empty comes back as an empty text, not nullopt; the format checks
    // in CheckSignedUpdate refuse it.
    if (value == kNoValue)
        return std::nullopt;
    return value;
}

std::string ConfigFolder(const std::string& folder)
{
    return folder + "VELDOconfig";
}

}  // namespace

// Signer and verifier must arrive at identical bytes, so a change to a label, the order of the
// lines or a line end makes every signature made before it fail. A new layout would need a new
// first line to be told apart.
std::string CanonicalText(const TSignedFields& Fields)
{
    return "majauto-signature-1\nexe=" + Fields.ExeName + "\narchive=" + Fields.ArchiveName +
           "\nsha256=" + Fields.Sha256 + "\nsize=" + std::to_string(Fields.Size) +
           "\nversion=" + Fields.Version + "\nexpires=" + Fields.Expires + "\n";
}

std::string Base64Encode(const unsigned char* Data, std::size_t Size)
{
    // Each started group of three bytes takes four characters, and EVP_EncodeBlock adds a
    // terminating zero. A 32-byte key needs 4 * 11 + 1 = 45 characters, and the resize below drops
    // the zero to leave 44.
    std::string text(4 * ((Size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), Data,
                                       static_cast<int>(Size));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::optional<std::vector<unsigned char>> Base64Decode(const std::string& Text)
{
    // The test for an empty text protects the index from the end below, and the upper limit keeps
    // the later casts to int in range.
    if (Text.empty() || Text.size() % 4 != 0 || Text.size() > kMaxSmallFile)
        return std::nullopt;
    std::size_t padding = 0;
    // At most two "=" count as padding. In "A===" the second character is then still a "=", which
    // the alphabet check below refuses.
    while (padding < 2 && Text[Text.size() - 1 - padding] == '=')
        ++padding;
    // EVP_DecodeBlock tolerates blanks at the ends of its input, so the alphabet is checked here
    // first.
    for (std::size_t i = 0; i < Text.size() - padding; ++i) {
        if (!IsBase64Char(Text[i]))
            return std::nullopt;
    }
    // The library decodes whole groups of four and leaves the padding's zero bytes in.
    std::vector<unsigned char> bytes(Text.size() / 4 * 3);
    const int length =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(Text.data()),
                        static_cast<int>(Text.size()));
    if (length < 0 || static_cast<std::size_t>(length) != bytes.size())
        return std::nullopt;
    // A 64-byte signature is 88 characters with two "=": 22 groups decode to 66 bytes, and 64
    // remain.
    bytes.resize(bytes.size() - padding);
    // Only the one canonical spelling: stray bits under the padding would give two texts for the
    // same bytes.
    if (Base64Encode(bytes.data(), bytes.size()) != Text)
        return std::nullopt;
    return bytes;
}

bool IsVersionText(const std::string& Text)
{
    // Bounded so that a comparison stays trivial; no release needs more.
    if (Text.empty() || Text.size() > 64 || Text.front() == '.' || Text.back() == '.')
        return false;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '.') {
            // The index i + 1 is in range because a text ending in "." was refused above. Refusing
            // two dots in a row means that no number in the version is empty.
            if (Text[i + 1] == '.')
                return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Works on digits as text, so a number of any length cannot overflow. "7.10" is newer than "7.9"
// because "10" is longer than "9"; "7.1" equals "7.1.0" because the missing third number and the
// stripped 0 are both empty. Both texts should have passed IsVersionText, since anything else is
// compared without complaint.
int CompareVersions(const std::string& A, const std::string& B)
{
    const std::vector<std::string> a = Numbers(A), b = Numbers(B);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string x = i < a.size() ? a[i] : std::string();
        const std::string y = i < b.size() ? b[i] : std::string();
        // Without leading zeros, a longer number is a larger one.
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        // Between digit texts of equal length, character order is also numeric order.
        if (const int order = x.compare(y); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

std::optional<std::int64_t> ParseExpiry(const std::string& Text)
{
    // YYYY-MM-DDTHH:MM:SSZ
    if (Text.size() != 20 || !IsDigits(Text, 0, 4) || Text[4] != '-' || !IsDigits(Text, 5, 2) ||
        Text[7] != '-' || !IsDigits(Text, 8, 2) || Text[10] != 'T' || !IsDigits(Text, 11, 2) ||
        Text[13] != ':' || !IsDigits(Text, 14, 2) || Text[16] != ':' || !IsDigits(Text, 17, 2) ||
        Text[19] != 'Z')
        return std::nullopt;
    std::tm parts{};
    // The tm structure counts years from 1900 and months from 0, so month 04 is stored as 3. The
    // digit checks above ensure that stoi has only digits to read.
    parts.tm_year = std::stoi(Text.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(Text.substr(5, 2)) - 1;
    parts.tm_mday = std::stoi(Text.substr(8, 2));
    parts.tm_hour = std::stoi(Text.substr(11, 2));
    parts.tm_min = std::stoi(Text.substr(14, 2));
    parts.tm_sec = std::stoi(Text.substr(17, 2));
    const std::int64_t seconds = timegm(&parts);
    // timegm carries a 31st of April or a 25th hour over; the text must name a real moment.
    if (ExpiryText(seconds) != Text)
        return std::nullopt;
    return seconds;
}

std::string ExpiryText(std::int64_t Seconds)
{
    const std::time_t time = static_cast<std::time_t>(Seconds);
    std::tm parts{};
    // A moment that gmtime_r cannot express gives an empty text, which equals no valid expiry.
    if (!gmtime_r(&time, &parts))
        return std::string();
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

std::string PublicKeyLine(const TPublicKey& Key, const std::string& Comment)
{
    std::string line = "ed25519 " + Base64Encode(Key.data(), Key.size());
    if (!Comment.empty())
        line += " " + Comment;
    return line;
}

// The messages leave out the path, because CheckSignedUpdate reports the file's name beside the
// reason.
std::vector<TPublicKey> ReadTrustedKeys(const std::string& Path)
{
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ESignatureError(std::string("illisible : ") + std::strerror(errno));
    int error = 0;
    const std::string content = ReadSmallFile(fd, Path, error);
    close(fd);
    if (error != 0)
        throw ESignatureError(std::string("illisible : ") + std::strerror(error));
    return ParseTrustedKeys(content);
}

std::vector<TPublicKey> ParseTrustedKeys(const std::string& content)
{
    std::vector<TPublicKey> keys;
    std::size_t from = 0;
    // The counter also advances for skipped lines, so the number in an error is the line's place
    // in the file.
    for (int number = 1; from < content.size(); ++number) {
        std::size_t end = content.find('\n', from);
        // The last line may lack its LF; from then moves past the end of the content and the loop
        // stops.
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(from, end - from);
        from = end + 1;
        // A file edited elsewhere may end its lines with CR LF; blanks around a line are no part
        // of it.
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);

        const std::size_t wordEnd = line.find_first_of(" \t");
        const std::size_t keyStart = wordEnd == std::string::npos
                                         ? std::string::npos
                                         : line.find_first_not_of(" \t", wordEnd);
        std::optional<std::vector<unsigned char>> raw;
        // A line of one word, another first word, bad base64 and a key of the wrong length all end
        // in the same refusal below. Text after the key's own word is the comment and is not
        // looked at.
        if (keyStart != std::string::npos && line.compare(0, wordEnd, "ed25519") == 0)
            raw =
                Base64Decode(line.substr(keyStart, line.find_first_of(" \t", keyStart) - keyStart));
        if (!raw || raw->size() != TPublicKey().size())
            throw ESignatureError("la ligne " + std::to_string(number) +
                                  " n'est pas une clé ed25519");
        TPublicKey key;
        std::copy(raw->begin(), raw->end(), key.begin());
        keys.push_back(key);
    }
    // A file that trusts nobody would refuse every update; say so rather than let it look like a
    // bad signature.
    if (keys.empty())
        throw ESignatureError("ne contient aucune clé");
    return keys;
}

bool VerifySignature(const TPublicKey& Key, const std::string& Text,
                     const std::vector<unsigned char>& Signature)
{
    // Every failure in here, a key that OpenSSL rejects included, comes out as false, so a caller
    // cannot tell it from a signature that does not match.
    if (Signature.size() != kSignatureSize)
        return false;
    std::unique_ptr<EVP_PKEY, FreeKey> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Key.data(), Key.size()));
    std::unique_ptr<EVP_MD_CTX, FreeDigestContext> context(EVP_MD_CTX_new());
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 does its own hashing, hence the null digest type above, and takes the whole text in
    // this one call. An error is reported by a value other than 1 and counts as not verified.
    return EVP_DigestVerify(context.get(), Signature.data(), Signature.size(),
                            reinterpret_cast<const unsigned char*>(Text.data()), Text.size()) == 1;
}

TSigningKey TSigningKey::Generate()
{
    std::unique_ptr<EVP_PKEY_CTX, FreeKeyContext> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1)
        throw ESignatureError("cannot generate an Ed25519 key");
    TSigningKey result;
    // The shared_ptr takes the deleter along, which lets the header get by with a forward
    // declaration of the key type. Copies of a TSigningKey share one key, freed with the last of
    // them.
    result.key_.reset(key, FreeKey());
    return result;
}

void TSigningKey::WriteNewFile(const std::string& Path) const
{
    // The PEM text is built in memory first, so a failure to encode leaves no file behind. The
    // null cipher means that it is not encrypted; the file's mode is what restricts access to it.
    std::unique_ptr<BIO, FreeBio> memory(BIO_new(BIO_s_mem()));
    if (!memory || PEM_write_bio_PrivateKey(memory.get(), key_.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr) != 1)
        throw ESignatureError("cannot encode the private key");
    char* pem = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &pem);

    // Created with the owner's bits only, never over an existing file: the mode holds from the
    // first byte on, whatever the umask.
    const int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            throw ESignatureError(Path + ": already exists; a key is never overwritten");
        throw ESignatureError(Path + ": " + std::strerror(errno));
    }
    // The umask can take bits away from the mode given to open; this restores exactly 0600.
    bool written = fchmod(fd, 0600) == 0;
    for (long done = 0; written && done < length;) {
        // A write may take fewer bytes than asked, so done moves on by what was taken and the rest
        // is tried again. A result of 0 counts as a failure, which keeps the loop from spinning.
        const ssize_t n = write(fd, pem + done, static_cast<std::size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    const int error = errno;
    written = written && fsync(fd) == 0;
    if (close(fd) != 0)
        written = false;
    if (!written) {
        // A partial key file is removed; left in place, it would also make the next attempt fail
        // as already existing.
        unlink(Path.c_str());
        throw ESignatureError(Path + ": " + std::strerror(error));
    }
}

TSigningKey TSigningKey::ReadFile(const std::string& Path)
{
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ESignatureError(Path + ": cannot read the private key: " + std::strerror(errno));
    // The checks use the open descriptor, not the path, so the file examined is the very one read
    // below.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw ESignatureError(Path + ": not a regular file");
    }
    // The mask covers every right of group and others: 0640 leaves 040 and is refused, while 0600
    // and 0400 leave 0 and pass.
    if ((st.st_mode & 077) != 0) {
        close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw ESignatureError(Path + ": permissions " + mode +
                              " are too open; a private key must be readable by its owner only "
                              "(chmod 600 " +
                              Path + ")");
    }
    int error = 0;
    std::string pem = ReadSmallFile(fd, Path, error);
    close(fd);
    if (error != 0) {
        OPENSSL_cleanse(pem.data(), pem.size());
        throw ESignatureError(Path + ": " + std::strerror(error));
    }
    std::unique_ptr<BIO, FreeBio> memory(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key =
        memory ? PEM_read_bio_PrivateKey(memory.get(), nullptr, nullptr, nullptr) : nullptr;
    // The memory BIO reads pem in place without a copy, so it is released before the text is
    // wiped. The parsed key has storage of its own.
    memory.reset();
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!key)
        throw ESignatureError(Path + ": holds no private key (make one with: majauto-sign keygen)");
    TSigningKey result;
    // The result owns the key before its type is tested, so the throw below frees it.
    result.key_.reset(key, FreeKey());
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        throw ESignatureError(Path + ": not an Ed25519 key");
    return result;
}

TPublicKey TSigningKey::PublicKey() const
{
    TPublicKey raw;
    // Passed in as the room available and set by the call to the bytes written; any length but 32
    // is an error.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != raw.size())
        throw ESignatureError("cannot read the public key");
    return raw;
}

// Ed25519 signing is deterministic: the same key and text give the same 64 bytes each time.
std::vector<unsigned char> TSigningKey::Sign(const std::string& Text) const
{
    std::unique_ptr<EVP_MD_CTX, FreeDigestContext> context(EVP_MD_CTX_new());
    std::vector<unsigned char> signature(kSignatureSize);
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(Text.data()), Text.size()) != 1 ||
        length != kSignatureSize)
        throw ESignatureError("cannot sign");
    return signature;
}

// Nothing is judged here; CheckSignedUpdate decides what a missing or malformed value means.
TOrderSignature ReadOrderSignature(const std::string& OrderFile)
{
    return {Value("2", "version", OrderFile), Value("2", "expires", OrderFile),
            Value("2", "signature", OrderFile)};
}

// The size is left out because the verifier measures it. CheckSignedUpdate does not take the
// sha256 line from the order either: it computes the digest from the archive.
std::string SignedOrderText(const TSignedFields& Fields, const std::string& Signature)
{
    return "[1]\n1=" + Fields.ExeName + "\n[2]\n2=" + Fields.ArchiveName +
           "\nsha256=" + Fields.Sha256 + "\nversion=" + Fields.Version +
           "\nexpires=" + Fields.Expires + "\nsignature=" + Signature + "\n";
}

TSignatureCheck CheckSignedUpdate(const std::string& Folder, const std::string& ExeName,
                                  const std::string& ZipName, const TOrderSignature& Order,
                                  std::int64_t Now)
{
    namespace fs = std::filesystem;
    const std::string keysPath = Folder + "majauto.keys";
    // Anything at that name, even a dangling link or a folder, means signed updates: only a
    // file that is not there at all lets an unsigned update through.
    std::error_code ignored;
    // A status that cannot be determined, for instance for lack of rights, has another type than
    // not_found and so also leads to the signed path. The empty result returned here means
    // accepted, with no version to record.
    if (fs::symlink_status(keysPath, ignored).type() == fs::file_type::not_found)
        return {};

    std::vector<TPublicKey> keys;
    try {
        keys = ReadTrustedKeys(keysPath);
    } catch (const ESignatureError& e) {
        return {keysPath, e.what(), ""};
    }

    // The order's texts are checked before the archive is hashed, so a malformed order is refused
    // without reading a large file.
    const std::string zipPath = Folder + ZipName;
    if (!Order.Signature)
        return {zipPath, "signature absente dans majauto.ini", ""};
    const std::optional<std::vector<unsigned char>> signature = Base64Decode(*Order.Signature);
    if (!signature || signature->size() != kSignatureSize)
        return {zipPath, "signature illisible dans majauto.ini", ""};
    if (!Order.Version || !IsVersionText(*Order.Version))
        return {zipPath, "version absente ou invalide dans majauto.ini", ""};
    const std::optional<std::int64_t> expires =
        Order.Expires ? ParseExpiry(*Order.Expires) : std::nullopt;
    // Past this point Version, Expires and Signature are all known to be present, which the
    // dereferences below depend on.
    if (!expires)
        return {zipPath, "date d'expiration absente ou invalide dans majauto.ini", ""};

    TSignedFields fields{ExeName, ZipName, "", 0, *Order.Version, *Order.Expires};
    try {
        // Digest and size come from one read of the archive on disk, so changed content alters the
        // canonical text and the signature no longer fits.
        fields.Sha256 = Sha256OfFile(zipPath, &fields.Size);
    } catch (const std::exception& e) {
        return {zipPath, e.what(), ""};
    }
    const std::string text = CanonicalText(fields);
    // One matching key is enough, so an old and a new key can stand in majauto.keys side by side.
    // After the first match the remaining keys are not tried.
    bool trusted = false;
    for (const TPublicKey& key : keys)
        trusted = trusted || VerifySignature(key, text, *signature);
    if (!trusted)
        return {zipPath, "la signature ne correspond à aucune clé de majauto.keys", ""};

    // The signature covers this one file; the other parts of a split or spanned set would be
    // read unsigned.
    try {
        if (DetectArchiveKind(zipPath) == akSpannedZip)
            return {zipPath, "archive en plusieurs parties : seule celle-ci est signée", ""};
    } catch (const std::exception&) {
        // What cannot be detected cannot be loaded either; loading says why.
    }

    // Only a signed expiry and version mean anything, so these come after the signature.
    if (Now >= *expires)
        return {zipPath, "l'ordre de mise à jour a expiré le " + *Order.Expires, ""};

    const std::string recordPath = InstalledVersionPath(Folder);
    // Without a record there is no lower bound, and any version with a valid signature goes on.
    if (fs::symlink_status(recordPath, ignored).type() != fs::file_type::not_found) {
        std::string installed;
        const int fd = open(recordPath.c_str(), O_RDONLY | O_CLOEXEC);
        // Holds the error of open or, later, of the read; either one leads to the refusal below.
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            installed = ReadSmallFile(fd, recordPath, error);
            close(fd);
        }
        // Takes off the one LF that RecordInstalledVersion writes. Any further one stays and makes
        // the record invalid.
        if (!installed.empty() && installed.back() == '\n')
            installed.pop_back();
        // A record that cannot be read could hide any version: refuse rather than guess.
        if (error != 0 || !IsVersionText(installed))
            return {recordPath, "version installée illisible", ""};
        // Only a strictly older version is refused, so the installed one can be installed again:
        // with 7.1 recorded, 7.1.0 passes and 7.0.9 does not.
        if (CompareVersions(*Order.Version, installed) < 0)
            return {zipPath,
                    "la version " + *Order.Version +
                        " est plus ancienne que la version installée " + installed,
                    ""};
    }
    // An empty Reason is the acceptance; this function does not write the record itself, so a
    // caller has to pass Version on.
    return {"", "", *Order.Version};
}

std::string InstalledVersionPath(const std::string& Folder)
{
    return ConfigFolder(Folder) + "/majauto.version";
}

bool RecordInstalledVersion(const std::string& Folder, const std::string& Version)
{
    return PutBackVersionRecord(Folder, Version + "\n");
}

// Returns the raw bytes, final LF included and unchecked, so that PutBackVersionRecord can restore
// them exactly.
std::optional<std::string> InstalledVersionRecord(const std::string& Folder)
{
    const int fd = open(InstalledVersionPath(Folder).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    int error = 0;
    std::string content = ReadSmallFile(fd, InstalledVersionPath(Folder), error);
    close(fd);
    if (error != 0)
        return std::nullopt;
    return content;
}

bool PutBackVersionRecord(const std::string& Folder, const std::optional<std::string>& Record)
{
    const std::string path = InstalledVersionPath(Folder);
    // A record that is already absent is the state asked for, so ENOENT counts as success.
    if (!Record)
        return unlink(path.c_str()) == 0 || errno == ENOENT;
    // The new file lies beside the record, hence on the same file system, as rename requires.
    const std::string temporary = path + ".new";
    // A missing configuration folder is not created here; open fails and the result is false.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string& content = *Record;
    bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // The calls stand to the left of &&, so fsync and close run even after a failed write and the
    // descriptor is not leaked. The content is flushed before the rename gives it the record's
    // name.
    written = fsync(fd) == 0 && written;
    written = close(fd) == 0 && written;
    // The rename replaces the old record in one step: a crash leaves one version or the other.
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
