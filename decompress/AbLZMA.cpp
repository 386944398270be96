#include "decompress/AbLZMA.h"

#include <algorithm>
#include <lzma.h>
#include <vector>

#include "archive/AbExcept.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr std::size_t BufferSize = 65536;
constexpr std::uint32_t LzmaLargestDictionary = 0x60000000;

// The LZMA SDK's result codes that can come out of decoding here.
enum : int {
    LzmaOk = 0,
    LzmaDataError = 1,
    LzmaMemError = 2,
    LzmaUnsupported = 4,
    LzmaParamError = 5,
    LzmaWriteError = 9,
};

int CodeOf(lzma_ret Result)
{
    switch (Result) {
    case LZMA_OK:
    case LZMA_STREAM_END: return LzmaOk;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR: return LzmaMemError;
    case LZMA_OPTIONS_ERROR: return LzmaUnsupported;
    case LZMA_DATA_ERROR:
    case LZMA_FORMAT_ERROR:
    case LZMA_BUF_ERROR: return LzmaDataError;
    default: return LzmaParamError;
    }
}

[[noreturn]] void Fail(int Code)
{
    throw EAbLZMAException(AbLzmaMessage(Code));
}

// The decoder's state, ended on every path.
struct TLzmaDecoder {
    lzma_stream Stream = LZMA_STREAM_INIT;
    TLzmaDecoder() = default;
    TLzmaDecoder(const TLzmaDecoder&) = delete;
    TLzmaDecoder& operator=(const TLzmaDecoder&) = delete;
    ~TLzmaDecoder() { lzma_end(&Stream); }
};

}  // namespace

std::string AbLzmaMessage(int Code)
{
    switch (Code) {
    case 1: return "LZMA Data Error.";
    case 2: return "LZMA Memory Error.";
    case 3: return "LZMA CRC Error.";
    case 4: return "LZMA \"Unsupported\" Error.";
    case 5: return "LZMA Parameter Error.";
    case 6: return "LZMA Input EOF Error.";
    case 7: return "LZMA Output EOF Error.";
    case 8: return "LZMA Read Error.";
    case 9: return "LZMA Write Error.";
    case 10: return "LZMA Progress Error.";
    case 11: return "LZMA \"Fail\" Error.";
    case 12: return "LZMA Thread Error.";
    case 16: return "LZMA Archive Error.";
    case 17: return "LZMA \"No Archive\" Error.";
    default: return Format("Unknown LZMA error (%d)", Code);
    }
}

void DecompressLzma(const std::uint8_t* Properties, std::int64_t PropertiesLength, TStream& Source,
                    std::int64_t UncompressedSize, TStream& Dest)
{
    if (PropertiesLength < 5)
        Fail(LzmaUnsupported);
    unsigned d = Properties[0];
    if (d >= 9 * 5 * 5)
        Fail(LzmaUnsupported);
    lzma_options_lzma options{};
    options.lc = d % 9;
    d /= 9;
    options.lp = d % 5;
    options.pb = d / 5;
    std::uint32_t dictionary = Properties[1] | Properties[2] << 8 | Properties[3] << 16 |
                               static_cast<std::uint32_t>(Properties[4]) << 24;
    const bool known = UncompressedSize != -1;
    // Nothing refers back further than the output reaches, so a window larger than the item is
    // never used: capping it keeps a forged header from taking gigabytes for a small item.
    if (known && UncompressedSize < dictionary)
        dictionary = static_cast<std::uint32_t>(UncompressedSize);
    // Writers of LZMA items stop at 1.5 GiB; a larger window would be allocated whole before the
    // first byte decodes, so it is refused instead of trusted.
    if (dictionary > LzmaLargestDictionary)
        Fail(LzmaUnsupported);
    options.dict_size = std::max<std::uint32_t>(dictionary, LZMA_DICT_SIZE_MIN);
    // Writers put an end marker after the last byte or not; both are fine once the size is out.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    const std::uint64_t size = known ? static_cast<std::uint64_t>(UncompressedSize) : UINT64_MAX;
    options.ext_size_low = static_cast<std::uint32_t>(size);
    options.ext_size_high = static_cast<std::uint32_t>(size >> 32);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    TLzmaDecoder decoder;
    lzma_stream& s = decoder.Stream;
    if (const lzma_ret r = lzma_raw_decoder(&s, filters); r != LZMA_OK)
        Fail(CodeOf(r));

    std::vector<std::uint8_t> in(BufferSize);
    std::vector<std::uint8_t> out(BufferSize);
    std::int64_t remaining = UncompressedSize;
    int result = LzmaOk;
    for (;;) {
        if (s.avail_in == 0) {
            const std::int64_t got = Source.Read(in.data(), BufferSize);
            // Input that ends early is not this loop's error: the CRC check reports it.
            if (got <= 0)
                break;
            s.next_in = in.data();
            s.avail_in = static_cast<std::size_t>(got);
        }
        if (known && remaining == 0)
            break;
        const std::size_t limit =
            known ? static_cast<std::size_t>(std::min<std::int64_t>(remaining, BufferSize))
                  : BufferSize;
        s.next_out = out.data();
        s.avail_out = limit;
        const std::size_t offered = s.avail_in;
        const lzma_ret r = lzma_code(&s, LZMA_RUN);
        const std::size_t consumed = offered - s.avail_in;
        const std::size_t produced = limit - s.avail_out;
        remaining -= static_cast<std::int64_t>(produced);
        if (Dest.Write(out.data(), static_cast<std::int64_t>(produced)) !=
            static_cast<std::int64_t>(produced)) {
            result = LzmaWriteError;
            break;
        }
        // Once the item's size is out the item is complete, whatever the decoder makes of the
        // bytes after it (an end marker, or the next thing in the data).
        if (known && remaining == 0)
            break;
        result = CodeOf(r);
        if (result != LzmaOk || r == LZMA_STREAM_END)
            break;
        if (consumed == 0 && produced == 0) {
            result = LzmaDataError;
            break;
        }
    }
    if (result != LzmaOk)
        Fail(result);
}

void DecompressLzmaItem(TAbZipArchive&, TAbZipItem& Item, TStream& Input, TStream& Output)
{
    std::uint8_t header[4];
    Input.ReadBuffer(header, 4);
    const int length = header[2] | header[3] << 8;
    std::vector<std::uint8_t> properties(static_cast<std::size_t>(std::max(length, 1)));
    Input.ReadBuffer(properties.data(), length);
    DecompressLzma(properties.data(), length, Input, Item.UncompressedSize(), Output);
}
