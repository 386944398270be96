// The streams of one item's extraction: the discarding ring, the bounded input view, the
// CRC-counting output, and the traditional decryption stream on data made by zip -P.
#include <gtest/gtest.h>

#include <vector>

#include "../zip/ZipBuilder.h"
#include "archive/AbCrc32.h"
#include "archive/AbExcept.h"
#include "decompress/AbBitBkt.h"
#include "decompress/AbDfCryS.h"
#include "decompress/AbUnzOutStm.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

using namespace testsupport;

namespace {

// The i * 7 term alone repeats every 256 bytes; adding i / 251 shifts it, so bytes 0 and 256
// differ (0 and 1) and a read from a wrong offset does not match by chance.
std::string Pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace

// One write of nearly three rings must still return its full count, and Size and Position count
// all bytes ever written, not those held. The checks after it depend on the position left by the
// one before.
TEST(BitBucket, KeepsTheLastRingOfBytes)
{
    TAbBitBucketStream b(0);
    // The ring is 1,024 bytes larger than the window asked for: 32,768 + 1,024 for an argument of
    // 0, and 4,096 + 1,024 = 5,120 for the small one below.
    EXPECT_EQ(b.RingSize(), 33792u);
    const std::string data = Pattern(100000);
    EXPECT_EQ(b.Write(data.data(), 100000), 100000);
    EXPECT_EQ(b.Size(), 100000);
    EXPECT_EQ(b.Position(), 100000);

    // 100,000 - 33,792 = 66,208, exactly one ring back, is already refused; the oldest position a
    // seek accepts is one byte later. Past the end, even one byte is refused.
    EXPECT_THROW(b.Seek(66208, soBeginning), EAbBBSSeekOutsideBuffer);
    EXPECT_THROW(b.Seek(100001, soBeginning), EAbBBSSeekOutsideBuffer);
    EXPECT_EQ(b.Seek(66209, soBeginning), 66209);
    EXPECT_EQ(b.Seek(80000, soBeginning), 80000);
    std::string back(20000, '\0');
    EXPECT_EQ(b.Read(back.data(), 20000), 20000);
    EXPECT_EQ(back, data.substr(80000, 20000));
    EXPECT_EQ(b.Position(), 100000);
    char one;
    EXPECT_THROW(b.Read(&one, 1), EAbBBSReadTooManyBytes);  // nothing left to read
    std::vector<char> big(40000);
    EXPECT_THROW(b.Read(big.data(), 40000), EAbBBSReadTooManyBytes);
    // The failed reads above must not matter here, since offsets from the end rest on the total of
    // 100,000.
    EXPECT_EQ(b.Seek(-10, soEnd), 99990);
    EXPECT_EQ(b.Seek(0, soEnd), 100000);

    TAbBitBucketStream small(4096);
    EXPECT_EQ(small.RingSize(), 5120u);
}

TEST(SubsetStream, ReadsAndSeeksOnlyInsideItsWindow)
{
    // The source runs on past the window, so a read that stops after 6 bytes is held back by the
    // view and not by the end of the data. View position 0 is source position 4.
    ziptest::Mem source("0123456789abcdef");
    source.SetPosition(4);
    TAbUnzipSubsetStream view(&source, 6);
    EXPECT_EQ(view.Size(), 6);
    char buf[16] = {};
    EXPECT_EQ(view.Read(buf, 16), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(view.Read(buf, 16), 0);
    EXPECT_EQ(source.Position(), 10);
    // Seeks outside the window are clamped to its ends instead of failing: -100 gives 0 and 100
    // gives 6. The source moves along, back to 4.
    EXPECT_EQ(view.Seek(-100, soCurrent), 0);
    EXPECT_EQ(source.Position(), 4);
    EXPECT_EQ(view.Seek(2, soBeginning), 2);
    EXPECT_EQ(view.Seek(100, soBeginning), 6);
    EXPECT_EQ(view.Seek(-1, soEnd), 5);
    EXPECT_EQ(view.Read(buf, 16), 1);
    EXPECT_EQ(buf[0], '9');
    try {
        view.Write("x", 1);
        FAIL();
    } catch (const EAbException& e) {
        EXPECT_EQ(e.Message, "TAbUnzipSubsetStream.Write not supported");
    }
}

// Percentages are cut to whole numbers and reported only when they change: 5 of 1,000 bytes gives
// 0, 500 gives 50, 504 still 50, and 1,000 gives 100.
TEST(OutputStream, CountsCrcAndReportsEachNewPercentage)
{
    TMemoryStream dest;
    TAbUnzipOutputStream out(&dest);
    out.SetTotalSize(1000);
    std::vector<int> reports;
    out.OnPercent = [&](std::uint8_t p, bool&) { reports.push_back(p); };
    const std::string data = Pattern(1000);
    out.WriteBuffer(data.data(), 5);  // 0 %: not reported
    out.WriteBuffer(data.data() + 5, 495);
    out.WriteBuffer(data.data() + 500, 4);  // still 50 %
    out.WriteBuffer(data.data() + 504, 496);
    EXPECT_EQ(reports, (std::vector<int>{50, 100}));
    // The CRC gathered over four uneven writes must equal that of the whole text.
    EXPECT_EQ(out.FinalCRC(), AbCRC32OfText(data));
    EXPECT_EQ(dest.Size(), 1000);
    char c;
    EXPECT_THROW(out.Read(&c, 1), EAbException);

    TAbUnzipOutputStream aborting(&dest);
    aborting.SetTotalSize(10);
    aborting.OnPercent = [](std::uint8_t, bool& abort) { abort = true; };
    // 3 of 10 bytes is a new percentage, so the callback runs during this write and its abort flag
    // turns into the exception.
    EXPECT_THROW(aborting.Write("abc", 3), EAbUserAbort);
}

namespace {

// The encrypted data of a stored item made by zip -P, with what it decrypts to.
struct EncryptedItem {
    std::string plain;
    std::string cipher;  // 12-byte header, then the data
    // Value the decrypted header is checked against, passed on to VerifyHeader and the decrypting
    // stream.
    std::uint32_t check = 0;
};

// Returns false when zip is missing or fails, and the caller then skips its test.
bool MakeEncrypted(EncryptedItem& item)
{
    if (!HaveTool("zip"))
        return false;
    TempDir dir;
    item.plain = PseudoText(5000);
    WriteFile(dir / "p.txt", item.plain);
    // -0 stores the text uncompressed, so decryption alone must give back the plain bytes.
    if (testsupport::Run("cd " + Quote(dir.path()) + " && zip -q -0 -P secret e.zip p.txt") != 0)
        return false;
    TFileStream zip(dir / "e.zip", fmOpenRead);
    TAbZipLocalFileHeader local;
    local.LoadFromStream(zip);
    // The compressed size covers the 12-byte encryption header too, and the data follow directly
    // after the local header just loaded.
    item.cipher.resize(local.CompressedSize);
    zip.ReadBuffer(item.cipher.data(), local.CompressedSize);
    // With bit 3 set the CRC is not known when the header is written, so the file time takes its
    // place, shifted so that its high byte becomes the top byte of the value.
    item.check = (local.GeneralPurposeBitFlag & 8) ? local.LastModFileTime << 16 : local.CRC32;
    return true;
}

}  // namespace

TEST(DecryptStream, WrongPasswordRewindsAndRightOneDecodesInAnyPieces)
{
    EncryptedItem item;
    if (!MakeEncrypted(item))
        GTEST_SKIP() << "zip missing";
    ziptest::Mem source(item.cipher);

    // A password whose header check fails (the check byte is one of 256 values, so find one).
    std::string wrong;
    for (int i = 0; wrong.empty(); ++i) {
        // A new engine for each candidate keeps one attempt from influencing the next.
        TAbZipDecryptEngine engine;
        const std::string candidate = "wrong" + std::to_string(i);
        if (!engine.VerifyHeader(reinterpret_cast<const std::uint8_t*>(item.cipher.data()),
                                 candidate, item.check))
            wrong = candidate;
    }
    {
        TAbDfDecryptStream bad(&source, wrong, item.check);
        EXPECT_FALSE(bad.CheckHeader());
        // The stream made next starts from the header without a reposition of its own, so it
        // relies on this rewind.
        EXPECT_EQ(source.Position(), 0);
    }

    TAbDfDecryptStream whole(&source, "secret", item.check);
    ASSERT_TRUE(whole.CheckHeader());
    std::string all(item.plain.size(), '\0');
    EXPECT_EQ(whole.Read(all.data(), static_cast<std::int64_t>(all.size())),
              static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(all, item.plain);

    // A successful pass leaves the source after the data, so it is rewound by hand here.
    source.SetPosition(0);
    TAbDfDecryptStream pieces(&source, "secret", item.check);
    ASSERT_TRUE(pieces.CheckHeader());
    std::string joined;
    // An odd piece size: the cipher's keys depend on every byte decoded before, so they must carry
    // over correctly from one read to the next.
    char buf[97];
    EXPECT_EQ(pieces.Read(buf, 0), 0);  // an empty read leaves the cipher where it was
    for (std::int64_t got; (got = pieces.Read(buf, sizeof buf)) > 0;)
        joined.append(buf, static_cast<std::size_t>(got));
    EXPECT_EQ(joined, item.plain);
}

TEST(DecryptStream, MisuseIsAnAssertion)
{
    // 20 bytes are enough for the header, so the read below fails because CheckHeader has not run,
    // not for lack of data.
    ziptest::Mem source(std::string(20, 'x'));
    TAbDfDecryptStream s(&source, "pw", 0);
    char c;
    EXPECT_THROW(s.Read(&c, 1), EAssertionFailed);
    EXPECT_THROW(s.Write(&c, 1), EAssertionFailed);
    TAbZipDecryptEngine engine;
    EXPECT_THROW(engine.Decode(&c, 1), EAssertionFailed);
    const std::uint8_t header[12] = {};
    EXPECT_THROW(engine.VerifyHeader(header, "", 0), EAssertionFailed);
    // Fewer than the 12 header bytes is a fault of the data and not of the caller, hence a read
    // error instead of an assertion.
    ziptest::Mem tooShort(std::string(5, 'x'));
    TAbDfDecryptStream shortHeader(&tooShort, "pw", 0);
    EXPECT_THROW(shortHeader.CheckHeader(), EReadError);
}
