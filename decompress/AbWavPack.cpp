#include "decompress/AbWavPack.h"

#include "zip/AbZipTyp.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>
#include <wavpack/wavpack.h>

namespace {

constexpr std::size_t OutputSize = 262144;
constexpr std::uint32_t FramesPerCall = 4096;
constexpr int ErrorTextSize = 80;

// What the library's callbacks work on: the source and a one-byte push-back slot. A failure of
// the source cannot travel through the library's C frames: the callback keeps it and answers
// as a failed read or seek would, and it is raised again once the library returns.
struct TWavPackSource {
    TStream* Source = nullptr;
    bool Held = false;
    std::uint8_t Byte = 0;
    std::exception_ptr Failure;

    void Rethrow()
    {
        if (Failure)
            std::rethrow_exception(std::exchange(Failure, nullptr));
    }
};

template <class F, class R>
R Guarded(void* id, R onFailure, F&& body)
{
    auto* src = static_cast<TWavPackSource*>(id);
    if (src->Failure)
        return onFailure;
    try {
        return body(*src);
    } catch (...) {
        src->Failure = std::current_exception();
        return onFailure;
    }
}

std::int32_t ReadBytes(void* id, void* data, std::int32_t count)
{
    return Guarded(id, std::int32_t{0}, [&](TWavPackSource& s) -> std::int32_t {
        if (count <= 0)
            return 0;
        auto* out = static_cast<std::uint8_t*>(data);
        if (!s.Held)
            return static_cast<std::int32_t>(s.Source->Read(out, count));
        s.Held = false;
        out[0] = s.Byte;
        if (count == 1)
            return 1;
        return static_cast<std::int32_t>(s.Source->Read(out + 1, count - 1)) + 1;
    });
}

std::int32_t WriteBytes(void* id, void* data, std::int32_t count)
{
    return Guarded(id, std::int32_t{0}, [&](TWavPackSource& s) {
        return static_cast<std::int32_t>(s.Source->Write(data, count));
    });
}

std::int64_t GetPos(void* id)
{
    return Guarded(id, std::int64_t{-1}, [](TWavPackSource& s) { return s.Source->Position(); });
}

int SetPosAbs(void* id, std::int64_t pos)
{
    return Guarded(id, -1, [&](TWavPackSource& s) {
        s.Source->SetPosition(pos);
        return 0;
    });
}

int SetPosRel(void* id, std::int64_t delta, int mode)
{
    return Guarded(id, -1, [&](TWavPackSource& s) {
        s.Source->Seek(delta, static_cast<TSeekOrigin>(std::clamp(mode, 0, 2)));
        return 1;
    });
}

int PushBackByte(void* id, int c)
{
    return Guarded(id, -1, [&](TWavPackSource& s) {
        // The library reads ahead by one byte at most.
        AbAssert(!s.Held, "Echec de l'assertion");
        s.Held = true;
        s.Byte = static_cast<std::uint8_t>(c);
        return 1;
    });
}

std::int64_t GetLength(void* id)
{
    return Guarded(id, std::int64_t{0}, [](TWavPackSource& s) { return s.Source->Size(); });
}

int CanSeek(void*)
{
    return 1;
}

int TruncateHere(void*)
{
    return -1;
}

int Close(void*)
{
    return 0;
}

WavpackStreamReader64 Reader = {ReadBytes,    WriteBytes, GetPos,  SetPosAbs,    SetPosRel,
                                PushBackByte, GetLength,  CanSeek, TruncateHere, Close};

// The context, closed on every path.
struct TWavPackContext {
    WavpackContext* Context = nullptr;
    TWavPackContext() = default;
    TWavPackContext(const TWavPackContext&) = delete;
    TWavPackContext& operator=(const TWavPackContext&) = delete;
    ~TWavPackContext()
    {
        if (Context)
            WavpackCloseFile(Context);
    }
};

// Takes the wrapper data the library holds now (and frees them).
std::string TakeWrapper(WavpackContext* context)
{
    const std::uint32_t size = WavpackGetWrapperBytes(context);
    std::string data(reinterpret_cast<const char*>(WavpackGetWrapperData(context)), size);
    WavpackFreeWrapper(context);
    return data;
}

// The whole file's size as its RIFF header states it, or -1.
std::int64_t RiffFileSize(const std::string& header)
{
    if (header.size() < 8 || header.compare(0, 4, "RIFF") != 0)
        return -1;
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i)
        size = size << 8 | static_cast<std::uint8_t>(header[4 + static_cast<size_t>(i)]);
    return std::int64_t{size} + 8;
}

// Whether a stored header is that of a RIFF WAVE file whose samples follow as its data chunk.
bool EndsWithDataChunk(const std::uint8_t* header, std::uint32_t size)
{
    return size >= 20 && std::memcmp(header, "RIFF", 4) == 0 &&
           std::memcmp(header + 8, "WAVE", 4) == 0 &&
           std::memcmp(header + size - 8, "data", 4) == 0;
}

// Samples to little-endian bytes of Width bytes each (8-bit samples are unsigned in WAV files).
// A fixed width lets the compiler unroll the loop over the bytes of a sample.
template <int Width>
void PackSamples(const std::int32_t* Samples, std::size_t Count, std::uint8_t* Out)
{
    for (std::size_t i = 0; i < Count; ++i) {
        const auto v = static_cast<std::uint32_t>(Samples[i]) + (Width == 1 ? 128u : 0u);
        for (int b = 0; b < Width; ++b)
            Out[i * Width + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
}

}  // namespace

void DecompressWavPack(TStream& Source, TStream& Dest, std::int64_t DeclaredSize)
{
    TWavPackSource source;
    source.Source = &Source;
    char error[ErrorTextSize + 1] = {};
    TWavPackContext wpc;
    wpc.Context = WavpackOpenFileInputEx64(&Reader, &source, nullptr, error, OPEN_WRAPPER, 0);
    source.Rethrow();
    if (!wpc.Context)
        throw EAbWavPackError("WavPack decompression failed: " +
                              std::string(error, strnlen(error, 80)));
    WavpackContext* context = wpc.Context;

    const std::string header = TakeWrapper(context);
    const bool oddDataMayBePadded =
        EndsWithDataChunk(reinterpret_cast<const std::uint8_t*>(header.data()),
                          static_cast<std::uint32_t>(header.size()));
    Dest.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));

    const int channels = WavpackGetNumChannels(context);
    const int width = WavpackGetBytesPerSample(context);
    if (channels <= 0 || width < 1 || width > 4)
        throw EAbWavPackError("WavPack decompression failed: invalid sample format");
    const std::size_t frame = static_cast<std::size_t>(channels) * static_cast<std::size_t>(width);
    std::vector<std::uint8_t> out(OutputSize);
    std::vector<std::int32_t> samples(static_cast<std::size_t>(channels) * FramesPerCall);
    std::size_t used = 0;
    std::uint64_t audioBytes = 0;
    for (;;) {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::size_t>((OutputSize - used) / frame, 4096));
        const std::uint32_t n = WavpackUnpackSamples(context, samples.data(), count);
        source.Rethrow();
        std::uint8_t* const p = out.data() + used;
        const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
        switch (width) {
        case 1: PackSamples<1>(samples.data(), values, p); break;
        case 2: PackSamples<2>(samples.data(), values, p); break;
        case 3: PackSamples<3>(samples.data(), values, p); break;
        default: PackSamples<4>(samples.data(), values, p); break;
        }
        used += values * static_cast<std::size_t>(width);
        audioBytes += values * static_cast<std::size_t>(width);
        if (n == 0 || OutputSize - used < frame) {
            Dest.WriteBuffer(out.data(), static_cast<std::int64_t>(used));
            used = 0;
        }
        if (n == 0)
            break;
    }

    std::string trailer;
    while (WavpackGetWrapperBytes(context) > 0) {
        trailer += TakeWrapper(context);
        WavpackUnpackSamples(context, samples.data(), 1);
        source.Rethrow();
    }

    // RIFF chunks start on even offsets, so an odd-sized data chunk is followed by a pad byte,
    // which the encoder keeps in neither the header nor the trailer. Writers that leave it out
    // exist too (python's wave module): the size the file should have tells the two apart.
    const std::int64_t expected = DeclaredSize >= 0 ? DeclaredSize : RiffFileSize(header);
    const auto unpadded = static_cast<std::int64_t>(header.size() + audioBytes + trailer.size());
    if (oddDataMayBePadded && audioBytes % 2 == 1 && expected == unpadded + 1)
        Dest.WriteBuffer("", 1);
    Dest.WriteBuffer(trailer.data(), static_cast<std::int64_t>(trailer.size()));
}

void DecompressWavPackItem(TAbZipArchive&, TAbZipItem& Item, TStream& Input, TStream& Output)
{
    DecompressWavPack(Input, Output, static_cast<std::int64_t>(Item.UncompressedSize()));
}
