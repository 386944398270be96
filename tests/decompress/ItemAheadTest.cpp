// Large ZIP items decoded on a worker thread while the calling thread writes them, against the
// same items decoded on the calling thread: the same bytes, progress and failures; and no
// worker with one usable CPU.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "../zip/ZipBuilder.h"
#include "LegacyCodec.h"
#include "RawDeflate.h"
#include "archive/AbExcept.h"
#include "decompress/AbUnzOutStm.h"
#include "decompress/AbUnzPrc.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

using testsupport::Quote;
using testsupport::TempDir;

namespace {

// The archive's bytes, noting the threads that read them.
class TWatchedStream : public ziptest::Mem {
public:
    using ziptest::Mem::Mem;
    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        {
            std::lock_guard lock(FMutex);
            FReaders.insert(std::this_thread::get_id());
        }
        return ziptest::Mem::Read(Buffer, Count);
    }
    std::set<std::thread::id> Readers()
    {
        std::lock_guard lock(FMutex);
        return FReaders;
    }
    void Forget()
    {
        std::lock_guard lock(FMutex);
        FReaders.clear();
    }

private:
    std::mutex FMutex;
    std::set<std::thread::id> FReaders;
};

struct Outcome {
    std::string bytes;
    std::vector<int> percents;
    std::string error;
    bool readElsewhere = false;  // the item's data were read by another thread than the caller

    bool operator==(const Outcome& o) const
    {
        return bytes == o.bytes && percents == o.percents && error == o.error;
    }
};

// Extracts item Index of Zip into memory, on the calling thread or with a worker when Ahead;
// the progress handler aborts once AbortAt percent is reached.
Outcome Extract(const std::string& Zip, int Index, bool Ahead, int AbortAt = 101,
                const std::string& Password = "")
{
    TWatchedStream stream(Zip);
    TAbZipArchive archive(&stream, "ahead.zip");
    archive.Load();
    archive.DecodeAhead = Ahead;
    archive.Password = Password;
    Outcome o;
    const std::thread::id caller = std::this_thread::get_id();
    archive.OnProgress = [&](std::uint8_t percent, bool& abort) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        o.percents.push_back(percent);
        abort = percent >= AbortAt;
    };
    stream.Forget();
    // A destination that already holds bytes: the legacy decoders address it from its start.
    TMemoryStream out;
    out.WriteBuffer("earlier", 7);
    try {
        ExtractZipItemToStream(&archive, archive.Items(Index), &out);
    } catch (const Exception& e) {
        o.error = std::string(typeid(e).name()) + " " + e.Message;
    }
    o.bytes.assign(out.Data().begin(), out.Data().end());
    const std::set<std::thread::id> readers = stream.Readers();
    o.readElsewhere = std::any_of(readers.begin(), readers.end(),
                                  [&](std::thread::id id) { return id != caller; });
    return o;
}

// One CPU for the calling thread while it lives, then the mask it had.
class TOneCpu {
public:
    TOneCpu()
    {
        sched_getaffinity(0, sizeof FSaved, &FSaved);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &FSaved)) {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~TOneCpu() { sched_setaffinity(0, sizeof FSaved, &FSaved); }

private:
    cpu_set_t FSaved;
};

}  // namespace

// Every way an item can fail while it decodes, on a worker and on the calling thread: the same
// bytes reach the destination, the same percents reach the handler, and the same exception
// (class and message: a CRC failure names both values) ends the extraction.
TEST(ItemAhead, SameBytesProgressAndFailuresAsOneThread)
{
    const std::string plain = testsupport::MixedText(3 << 20, 7);
    const std::string packed = Deflate(plain);
    std::string damaged = packed;
    damaged[packed.size() / 2] = static_cast<char>(damaged[packed.size() / 2] ^ 0x5A);

    auto deflated = [&](const std::string& name, const std::string& data) {
        ziptest::Entry e = ziptest::E(name, data);
        e.method = 8;
        e.decoded = plain;
        return e;
    };
    struct Case {
        const char* what;
        ziptest::Entry entry;
        int abortAt = 101;
        bool fails = true;
    };
    std::vector<Case> cases;
    cases.push_back({"deflated", deflated("good.txt", packed), 101, false});
    cases.push_back({"stored", ziptest::E("stored.txt", plain), 101, false});
    Case crc{"CRC mismatch", deflated("crc.txt", packed)};
    crc.entry.badCrc = true;
    cases.push_back(crc);
    cases.push_back({"damaged data", deflated("damaged.txt", damaged)});
    cases.push_back({"cut data", deflated("cut.txt", packed.substr(0, packed.size() / 3))});
    Case shorter{"declared longer than the data", deflated("longer.txt", packed)};
    shorter.entry.decoded = plain + "and more";
    cases.push_back(shorter);
    Case longer{"data longer than declared", deflated("shorter.txt", packed)};
    longer.entry.decoded = plain.substr(0, plain.size() - 100000);
    cases.push_back(longer);
    cases.push_back({"abort from progress", deflated("abort.txt", packed), 40});
    // The legacy decoders position their destination: the seeks reach it in order.
    ziptest::Entry reduced = ziptest::E("reduced.txt", legacytest::Reduce(plain, 4));
    reduced.method = 5;
    reduced.decoded = plain;
    cases.push_back({"reduced", reduced, 101, false});

    ziptest::Archive z;
    for (const Case& c : cases)
        z.entries.push_back(c.entry);
    const std::string zip = z.Build();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const Outcome one = Extract(zip, static_cast<int>(i), false, c.abortAt);
        const Outcome ahead = Extract(zip, static_cast<int>(i), true, c.abortAt);
        EXPECT_EQ(one.error.empty(), !c.fails) << one.error;
        if (!c.fails) {
            ASSERT_GE(one.bytes.size(), plain.size());
            EXPECT_TRUE(one.bytes.substr(one.bytes.size() - plain.size()) == plain);
        }
        EXPECT_FALSE(one.readElsewhere);
        EXPECT_EQ(ahead.readElsewhere, UsableCpuCount() > 1);
        EXPECT_FALSE(one.percents.empty());
        if (c.abortAt <= 100) {
            // On one thread the decoder still writes out the window it holds after the abort,
            // and the handler may hear of that; the worker stops at the abort itself.
            EXPECT_EQ(ahead.error, one.error);
            ASSERT_FALSE(ahead.percents.empty());
            EXPECT_GE(ahead.percents.back(), c.abortAt);
            ASSERT_GE(one.percents.size(), ahead.percents.size());
            EXPECT_TRUE(
                std::equal(ahead.percents.begin(), ahead.percents.end(), one.percents.begin()));
            EXPECT_TRUE(ahead.bytes.substr(7) == plain.substr(0, ahead.bytes.size() - 7));
            EXPECT_GE(ahead.bytes.size(), plain.size() * 40 / 100);
            continue;
        }
        EXPECT_TRUE(one == ahead) << "one thread: " << one.bytes.size() << " bytes, "
                                  << one.percents.size() << " percents, '" << one.error
                                  << "'; ahead: " << ahead.bytes.size() << " bytes, "
                                  << ahead.percents.size() << " percents, '" << ahead.error << "'";
    }
}

// An encrypted item decrypts on the worker with the right password; a wrong one fails before
// any decoding, as on one thread.
TEST(ItemAhead, EncryptedItems)
{
    if (!testsupport::HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    TempDir t;
    const std::string plain = testsupport::MixedText(2 << 20, 8);
    testsupport::WriteFile(t / "secret.txt", plain);
    ASSERT_EQ(testsupport::Run("cd " + Quote(t.path()) + " && zip -q -P right e.zip secret.txt"),
              0);
    const std::string zip = testsupport::ReadFile(t / "e.zip");
    for (const char* password : {"right", "wrong"}) {
        SCOPED_TRACE(password);
        const Outcome one = Extract(zip, 0, false, 101, password);
        const Outcome ahead = Extract(zip, 0, true, 101, password);
        EXPECT_TRUE(one == ahead) << "'" << one.error << "' against '" << ahead.error << "'";
        if (std::string(password) == "right") {
            EXPECT_TRUE(ahead.bytes == "earlier" + plain);
            EXPECT_EQ(ahead.readElsewhere, UsableCpuCount() > 1);
        } else {
            EXPECT_NE(ahead.error.find("EAbZipInvalidPassword"), std::string::npos) << ahead.error;
        }
    }
}

// With one usable CPU the item decodes on the calling thread; so does a small item.
TEST(ItemAhead, NoWorkerWithOneCpuOrForASmallItem)
{
    const std::string plain = testsupport::MixedText(2 << 20, 9);
    ziptest::Entry large = ziptest::E("large.txt", Deflate(plain));
    large.method = 8;
    large.decoded = plain;
    ziptest::Archive z;
    z.entries.push_back(large);
    z.entries.push_back(ziptest::E("small.txt", plain.substr(0, 100000)));
    const std::string zip = z.Build();

    EXPECT_FALSE(Extract(zip, 1, true).readElsewhere);
    TOneCpu one;
    ASSERT_EQ(UsableCpuCount(), 1u);
    const Outcome o = Extract(zip, 0, true);
    EXPECT_FALSE(o.readElsewhere);
    EXPECT_TRUE(o.bytes == "earlier" + plain);
}
