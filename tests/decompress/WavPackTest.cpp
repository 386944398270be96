// WavPack: WAV files made here, packed by the wavpack encoder and wrapped as method-97 items,
// come back byte for byte (header, samples, trailer); lossy and damaged data fail the CRC or the
// opening, and a failing source passes its own error through the library.
#include <gtest/gtest.h>

#include <cmath>

#include "LibMethodsSupport.h"
#include "archive/AbExcept.h"
#include "decompress/AbWavPack.h"

using namespace testsupport;
using libmethods::ExtractOnly;
using libmethods::OneItem;

namespace {

struct WavShape {
    const char* name;
    int channels;
    int bits;
    int rate;
    int frames;
    bool trailer;     // a LIST chunk after the samples
    bool pad = true;  // the pad byte after an odd-sized data chunk (python's wave leaves it out)
};

// A PCM WAV file of the shape: a tone with some noise, so that the encoder has work to do.
std::string MakeWav(const WavShape& w)
{
    const int width = w.bits / 8;
    std::string samples;
    std::uint32_t noise = 99;
    for (int i = 0; i < w.frames; ++i) {
        for (int c = 0; c < w.channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double tone = std::sin(i * (0.01 + 0.013 * c)) * 0.6;
            const double value = tone + static_cast<double>(noise >> 16) / 65536.0 * 0.1;
            const auto full =
                static_cast<std::int32_t>(value * static_cast<double>((1LL << (w.bits - 1)) - 1));
            // 8-bit WAV samples are unsigned, wider ones signed.
            const auto stored = static_cast<std::uint32_t>(w.bits == 8 ? full + 128 : full);
            for (int b = 0; b < width; ++b)
                samples.push_back(static_cast<char>(stored >> (8 * b)));
        }
    }
    std::string fmt;
    ziptest::Put16(fmt, 1);
    ziptest::Put16(fmt, static_cast<std::uint32_t>(w.channels));
    ziptest::Put32(fmt, static_cast<std::uint32_t>(w.rate));
    ziptest::Put32(fmt, static_cast<std::uint32_t>(w.rate * w.channels * width));
    ziptest::Put16(fmt, static_cast<std::uint32_t>(w.channels * width));
    ziptest::Put16(fmt, static_cast<std::uint32_t>(w.bits));
    std::string body = "WAVE";
    body += "fmt ";
    ziptest::Put32(body, static_cast<std::uint32_t>(fmt.size()));
    body += fmt + "data";
    ziptest::Put32(body, static_cast<std::uint32_t>(samples.size()));
    body += samples;
    if (samples.size() % 2 && w.pad)
        body.push_back('\0');
    if (w.trailer) {
        const std::string info = std::string("INFOICMT") + "\x0A\0\0\0" + "made here" + '\0';
        body += "LIST";
        ziptest::Put32(body, static_cast<std::uint32_t>(info.size()));
        body += info;
    }
    std::string wav = "RIFF";
    ziptest::Put32(wav, static_cast<std::uint32_t>(body.size()));
    return wav + body;
}

// Packs a WAV file with the wavpack encoder and the given options.
std::string Pack(const TempDir& dir, const std::string& wav, const std::string& options)
{
    WriteFile(dir / "in.wav", wav);
    std::remove((dir / "out.wv").c_str());
    EXPECT_EQ(testsupport::Run("wavpack -q -y " + options + " " + Quote(dir / "in.wav") + " -o " +
                               Quote(dir / "out.wv")),
              0);
    return ReadFile(dir / "out.wv");
}

// Reads like a memory stream until Limit bytes have gone, then fails as a damaged disk would.
class TFailingStream : public ziptest::Mem {
public:
    TFailingStream(const std::string& bytes, std::int64_t limit) : Mem(bytes), FLimit(limit) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        if (Position() + Count > FLimit)
            throw EInOutError(5);
        return Mem::Read(Buffer, Count);
    }

private:
    std::int64_t FLimit;
};

}  // namespace

TEST(WavPack, EncodedWavFilesComeBackExactly)
{
    if (!HaveTool("wavpack"))
        GTEST_SKIP() << "wavpack missing";
    TempDir dir;
    const WavShape shapes[] = {
        {"16-bit stereo", 2, 16, 44100, 60000, false},
        {"8-bit mono", 1, 8, 8000, 20001, false},
        {"24-bit mono with a trailer", 1, 24, 48000, 30000, true},
        // An odd count of sample bytes: the RIFF pad byte after them comes back too.
        {"8-bit mono, odd, with a trailer", 1, 8, 8000, 999, true},
        {"8-bit mono, odd, unpadded", 1, 8, 8000, 999, false, false},
        {"16-bit, six channels", 6, 16, 22050, 10000, false},
        {"32-bit stereo", 2, 32, 96000, 8000, false},
    };
    for (const WavShape& w : shapes) {
        SCOPED_TRACE(w.name);
        const std::string wav = MakeWav(w);
        const std::string packed = Pack(dir, wav, "");
        ASSERT_GT(packed.size(), 32u);
        ASSERT_LT(packed.size(), wav.size());
        const std::string out = ExtractOnly(OneItem(97, packed, wav));
        EXPECT_EQ(out.size(), wav.size());
        EXPECT_TRUE(out == wav);
    }
}

// Lossy (hybrid without its correction file) and damaged data decode to other samples: the CRC
// check of the item reports them. Data that are no WavPack at all fail at the opening.
TEST(WavPack, LossyDamagedAndForeignData)
{
    if (!HaveTool("wavpack"))
        GTEST_SKIP() << "wavpack missing";
    TempDir dir;
    const std::string wav = MakeWav({"16-bit stereo", 2, 16, 44100, 40000, false});
    EXPECT_THROW(ExtractOnly(OneItem(97, Pack(dir, wav, "-b3"), wav)), EAbZipBadCRC);

    const std::string packed = Pack(dir, wav, "");
    std::string damaged = packed;
    damaged[packed.size() / 2] = static_cast<char>(damaged[packed.size() / 2] ^ 0x10);
    EXPECT_THROW(ExtractOnly(OneItem(97, damaged, wav)), EAbZipBadCRC);

    for (const std::string& foreign : {std::string("not audio at all"), packed.substr(0, 20)}) {
        try {
            ExtractOnly(OneItem(97, foreign, wav));
            ADD_FAILURE() << "opened";
        } catch (const EAbException&) {
            ADD_FAILURE() << "an engine error instead of the library's";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message.rfind("WavPack decompression failed: ", 0), 0u) << e.Message;
            EXPECT_GT(e.Message.size(), 30u) << "without the library's text";
        }
    }
}

// An error of the source inside a library callback comes out unchanged.
TEST(WavPack, SourceErrorsPassThroughTheLibrary)
{
    if (!HaveTool("wavpack"))
        GTEST_SKIP() << "wavpack missing";
    TempDir dir;
    const std::string packed = Pack(dir, MakeWav({"mono", 1, 16, 8000, 50000, false}), "");
    for (std::int64_t limit : {std::int64_t{0}, std::int64_t{10000}}) {
        SCOPED_TRACE(limit);
        TFailingStream in(packed, limit);
        TMemoryStream out;
        EXPECT_THROW(DecompressWavPack(in, out), EInOutError);
    }
}
