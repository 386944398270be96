// Inflate on a worker thread against Inflate itself: the same bytes, results and errors, and
// nothing left running after an abort or a failing destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "RawDeflate.h"
#include "archive/AbExcept.h"
#include "decompress/AbDfBase.h"
#include "decompress/AbDfDec.h"
#include "decompress/AbInflateAhead.h"
#include "support/TestSupport.h"

using testsupport::Quote;
using testsupport::TempDir;

namespace {

// A memory stream that fails once more than Limit bytes were written to it.
class TFullDisk : public TMemoryStream {
public:
    explicit TFullDisk(std::int64_t limit) : FLimit(limit) {}
    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        if (FLimit >= 0 && Size() + Count > FLimit)
            throw EWriteError();
        return TMemoryStream::Write(Buffer, Count);
    }

private:
    std::int64_t FLimit;
};

struct Outcome {
    std::string bytes;
    std::uint32_t crc = 0;
    std::int64_t produced = -1;
    std::int64_t used = -1;
    std::int64_t sourceAt = -1;
    std::string error;

    bool operator==(const Outcome&) const = default;
};

Outcome Decode(const std::string& packed, bool ahead, std::int64_t diskLimit = -1)
{
    TMemoryStream in;
    in.WriteBuffer(packed.data(), static_cast<std::int64_t>(packed.size()));
    in.SetPosition(0);
    TFullDisk out(diskLimit);
    TAbDeflateHelper helper;
    Outcome o;
    try {
        o.crc = ahead ? InflateAhead(&in, &out, &helper) : Inflate(&in, &out, &helper);
        o.produced = helper.OutputProduced();
        o.used = helper.InputUsed();
        o.sourceAt = in.Position();
    } catch (const Exception& e) {
        o.error = std::string(typeid(e).name()) + " " + e.Message;
    }
    o.bytes.assign(out.Data().begin(), out.Data().end());
    return o;
}

void ExpectSame(const std::string& packed, std::int64_t diskLimit = -1)
{
    const Outcome direct = Decode(packed, false, diskLimit);
    const Outcome ahead = Decode(packed, true, diskLimit);
    EXPECT_TRUE(direct == ahead) << "Inflate: " << direct.bytes.size() << " bytes, '"
                                 << direct.error << "'; ahead: " << ahead.bytes.size()
                                 << " bytes, '" << ahead.error << "'";
}

}  // namespace

// Whole, damaged and cut data, and data followed by more bytes: the same output, checksum,
// counts and source position, or the same error after the same bytes.
TEST(InflateAhead, MatchesInflate)
{
    const std::string plain = testsupport::MixedText(5 << 20, 3);
    const std::string packed = Deflate(plain);
    const Outcome whole = Decode(packed + "trailer!", true);
    EXPECT_TRUE(whole.bytes == plain);
    EXPECT_EQ(whole.sourceAt, static_cast<std::int64_t>(packed.size()));
    ExpectSame(packed + "trailer!");
    ExpectSame(Deflate(""));
    ExpectSame(Deflate(std::string(20 << 20, 'a')));

    for (const double where : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(where);
        const auto at = static_cast<std::size_t>(static_cast<double>(packed.size()) * where);
        std::string bad = packed;
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        ExpectSame(bad);
        ExpectSame(packed.substr(0, at));
    }
    ExpectSame(std::string("\xff\xff\xff", 3));
}

// A destination that fails: the same error, after a start of the output (written in larger
// pieces, so perhaps less of it), with the worker stopped.
TEST(InflateAhead, AFailingDestinationStopsTheWorker)
{
    const std::string plain = testsupport::MixedText(6 << 20, 4);
    const std::string packed = Deflate(plain);
    for (const std::int64_t limit :
         {std::int64_t{0}, std::int64_t{100000}, std::int64_t{3 << 20}}) {
        SCOPED_TRACE(limit);
        const Outcome direct = Decode(packed, false, limit);
        const Outcome ahead = Decode(packed, true, limit);
        EXPECT_NE(ahead.error, "");
        EXPECT_EQ(ahead.error, direct.error);
        EXPECT_LE(ahead.bytes.size(), static_cast<std::size_t>(limit));
        EXPECT_TRUE(ahead.bytes == plain.substr(0, ahead.bytes.size()));
    }
}

// An abort from the progress callback returns 0 at once, as Inflate does; the callback runs on
// the calling thread, with percents that only grow.
TEST(InflateAhead, AbortFromTheProgressCallback)
{
    const std::string plain = testsupport::MixedText(6 << 20, 5);
    const std::string packed = Deflate(plain);
    TMemoryStream in;
    in.WriteBuffer(packed.data(), static_cast<std::int64_t>(packed.size()));
    in.SetPosition(0);
    TMemoryStream out;
    TAbDeflateHelper helper;
    helper.SetInputSize(static_cast<std::int64_t>(packed.size()));
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::int32_t> seen;
    helper.SetOnReadProgress([&](std::int32_t percent) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.push_back(percent);
        if (percent >= 40)
            throw EAbAbortProgress();
    });
    EXPECT_EQ(InflateAhead(&in, &out, &helper), 0u);
    ASSERT_FALSE(seen.empty());
    EXPECT_GE(seen.back(), 40);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LT(out.Size(), static_cast<std::int64_t>(plain.size()));
    EXPECT_EQ(helper.OutputProduced(), out.Size());
    EXPECT_TRUE(std::string(out.Data().begin(), out.Data().end()) ==
                plain.substr(0, static_cast<std::size_t>(out.Size())));
}
