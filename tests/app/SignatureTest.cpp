// The pieces of signed updates that the table of whole updates does not reach one by one: the
// forms the order file and majauto.keys may take, and how versions and expiries compare.
#include <gtest/gtest.h>

#include <string>

#include "app/Signature.h"
#include "support/TestSupport.h"

using testsupport::TempDir;
using testsupport::WriteFile;

// Checks the parsers and checks behind signed updates separately, mostly with tables of accepted
// and refused spellings. Version, expiry and Base64 helpers report bad input through a false or
// empty result, while the key file reader throws ESignatureError with the message the tables
// compare. The key tests generate fresh pairs on each run, so they compare against those pairs and
// no fixed key text.
TEST(Signature, VersionsCompareNumberByNumber)
{
    // Missing parts count as zero and leading zeros carry no weight, so 7.1 equals 7.1.0 and 7.01.
    // Parts compare as numbers: 7.10 beats 7.9 because 10 > 9. The 21-digit pair exceeds 64 bits,
    // so converting parts to machine integers would break it.
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"7.1", "7.1", 0},    {"7.1", "7.1.0", 0},
        {"7.01", "7.1", 0},   {"7.10", "7.9", 1},
        {"7.1", "7.1.1", -1}, {"10", "9.99", 1},
        {"0.0", "0", 0},      {"123456789012345678901", "123456789012345678900", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " " << c.a;
    }
    for (const char* good : {"7", "7.1", "10.0.3", "007"})
        EXPECT_TRUE(IsVersionText(good)) << good;
    for (const std::string& bad :
         {std::string(), std::string("."), std::string("7."), std::string(".7"),
          std::string("7..1"), std::string("7.1a"), std::string("v7"), std::string("7 .1"),
          std::string("-1"), std::string(65, '1')})
        EXPECT_FALSE(IsVersionText(bad)) << bad;
}

TEST(Signature, ExpiriesAreRealUtcMoments)
{
    // Zero is a valid moment, so failure has to be an empty optional and not 0.
    EXPECT_EQ(ParseExpiry("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseExpiry("2028-02-29T23:59:59Z"), 1835481599);
    EXPECT_EQ(ExpiryText(1835481599), "2028-02-29T23:59:59Z");
    for (const char* bad : {"2027-02-29T00:00:00Z", "2027-04-31T00:00:00Z", "2027-01-01T24:00:00Z",
                            "2027-01-01T00:00:60Z", "2027-01-01 00:00:00Z", "2027-01-01T00:00:00",
                            "2027-01-01T00:00:00+00:00", "2027-1-01T00:00:00Z", ""})
        EXPECT_FALSE(ParseExpiry(bad).has_value()) << bad;
}

TEST(Signature, Base64TakesOnlyTheCanonicalSpelling)
{
    const std::optional<std::vector<unsigned char>> abc = Base64Decode("YWJj");
    ASSERT_TRUE(abc);
    EXPECT_EQ(std::string(abc->begin(), abc->end()), "abc");
    EXPECT_EQ(Base64Decode("YWI=")->size(), 2u);
    // Q is 16, binary 010000, and its low four bits fall under the padding. R is 17 and leaves a
    // one there, hence the refusal of YR== below.
    EXPECT_EQ(Base64Decode("YQ==")->size(), 1u);
    // Stray bits under the padding, a missing padding, blanks, other alphabets.
    for (const char* bad : {"YWJ=", "YR==", "YWI", "YW Jj", "YWJj\n", "YW_j", "YW-j", "Y===", "="})
        EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
}

TEST(Signature, TrustedKeysFile)
{
    const TSigningKey a = TSigningKey::Generate(), b = TSigningKey::Generate();
    const std::string lineA = PublicKeyLine(a.PublicKey(), "éditeur 2027");
    const std::string lineB = PublicKeyLine(b.PublicKey(), "");
    TempDir dir;
    const std::string path = dir / "majauto.keys";

    // Comments, blank lines, CRLF endings, leading blanks and a last line without a newline must
    // all be tolerated.
    WriteFile(path, "# keys\r\n\r\n  " + lineA + "\r\n\t" + lineB);
    const std::vector<TPublicKey> keys = ReadTrustedKeys(path);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], a.PublicKey());
    EXPECT_EQ(keys[1], b.PublicKey());

    // Skips the seven letters of "ed25519" and the space after them.
    const std::string keyText = lineB.substr(8);
    // One bad line refuses the whole file, even after a good key, and the message counts lines
    // from 1. The key type is case-sensitive.
    struct Case {
        std::string content;
        std::string message;
    } cases[] = {
        {"", "ne contient aucune clé"},
        {"# nobody\n", "ne contient aucune clé"},
        {lineA + "\nssh-ed25519 " + keyText + "\n", "la ligne 2 n'est pas une clé ed25519"},
        {"ed25519\n", "la ligne 1 n'est pas une clé ed25519"},
        {"ed25519 " + keyText.substr(4) + "\n", "la ligne 1 n'est pas une clé ed25519"},
        {"ED25519 " + keyText + "\n", "la ligne 1 n'est pas une clé ed25519"},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.content);
        try {
            ReadTrustedKeys(path);
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted: " << c.content;
        } catch (const ESignatureError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.content;
        }
    }
    // An unreadable path must throw instead of passing for an empty list.
    EXPECT_THROW(ReadTrustedKeys(dir / "absent"), ESignatureError);
    EXPECT_THROW(ReadTrustedKeys(dir.path()), ESignatureError);
}

// A signature holds for its own text and key only.
TEST(Signature, SignAndVerify)
{
    const TSigningKey a = TSigningKey::Generate(), b = TSigningKey::Generate();
    const std::string text = "majauto-signature-1\nexe=VELDO\n";
    const std::vector<unsigned char> signature = a.Sign(text);
    EXPECT_TRUE(VerifySignature(a.PublicKey(), text, signature));
    EXPECT_FALSE(VerifySignature(b.PublicKey(), text, signature));
    EXPECT_FALSE(VerifySignature(a.PublicKey(), text + " ", signature));
    std::vector<unsigned char> changed = signature;
    changed[10] ^= 1;
    EXPECT_FALSE(VerifySignature(a.PublicKey(), text, changed));
    // Starts again from the good signature, so that the missing last byte is the only difference.
    changed = signature;
    changed.pop_back();
    EXPECT_FALSE(VerifySignature(a.PublicKey(), text, changed));
}
