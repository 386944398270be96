// Inflate on arbitrary bytes. The first byte picks the mode; the rest is the compressed stream.
// Any outcome but a return or EAbInflateError is a finding, and so is a source left beyond its
// end. Plain Deflate is also decoded by zlib, and the two must agree: the same bytes, the same
// checksum and the same end of the stream when zlib ends it, a failure when zlib finds the data
// bad or cut short.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decompress/AbDfDec.h"

namespace {

enum class TZlibEnd { Complete, Bad, Truncated };

struct TZlibResult {
    TZlibEnd End = TZlibEnd::Bad;
    std::vector<std::uint8_t> Output;
    std::int64_t InputUsed = 0;
    std::string Message;  // zlib's reason when the data is bad
};

TZlibResult ZlibInflate(const std::uint8_t* Data, std::size_t Size)
{
    TZlibResult result;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        std::abort();
    z.next_in = const_cast<Bytef*>(Data);
    z.avail_in = static_cast<uInt>(Size);
    int rc = Z_OK;
    std::uint8_t chunk[65536];
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        result.Output.insert(result.Output.end(), chunk, z.next_out);
        // Z_BUF_ERROR: no progress is possible, so all the input was taken without an end.
    }
    result.End = rc == Z_STREAM_END  ? TZlibEnd::Complete
                 : rc == Z_BUF_ERROR ? TZlibEnd::Truncated
                                     : TZlibEnd::Bad;
    result.InputUsed = static_cast<std::int64_t>(z.total_in);
    if (z.msg)
        result.Message = z.msg;
    inflateEnd(&z);
    return result;
}

std::uint32_t Checksum(const std::vector<std::uint8_t>& Bytes, bool Adler)
{
    const uInt size = static_cast<uInt>(Bytes.size());
    return static_cast<std::uint32_t>(Adler ? adler32(1, Bytes.data(), size)
                                            : crc32(0, Bytes.data(), size));
}

// Code sets that zlib refuses and Inflate takes as they are: an incomplete or over-subscribed
// code (only the low bits of each code count), a repeat of the code-length code that has no
// previous length or runs past the count, and a literal/length code without an end of block
// (Inflate fails on reaching the end of the data, unless the output limit comes first). Inflate
// may then decode what follows.
bool CodeSetRefused(const std::string& Message)
{
    return Message == "invalid code lengths set" || Message == "invalid bit length repeat" ||
           Message == "invalid literal/lengths set" || Message == "invalid distances set" ||
           Message == "invalid code -- missing end-of-block";
}

[[noreturn]] void Finding(const char* What)
{
    std::fprintf(stderr, "inflate_fuzz: %s\n", What);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1)
        return 0;
    const std::uint8_t mode = Data[0];
    const std::uint8_t* stream = Data + 1;
    const std::int64_t streamSize = static_cast<std::int64_t>(Size - 1);
    TMemoryStream source;
    source.WriteBuffer(stream, streamSize);
    source.SetPosition(0);
    TMemoryStream sink;
    TAbDeflateHelper helper;
    std::int32_t flags = helper.Flags();
    const bool deflate64 = (mode & 1) != 0;
    const bool adler = (mode & 2) != 0;
    const bool countOnly = (mode & 4) != 0;
    const bool limited = (mode & 8) != 0;
    if (deflate64)
        flags |= FlagDeflate64;
    if (adler)
        flags |= FlagAdler32;
    if (countOnly)
        flags |= FlagCountOnly;
    helper.SetFlags(flags);
    if (limited)
        helper.SetOutputLimit(512);
    bool failed = false;
    std::uint32_t checksum = 0;
    try {
        checksum = Inflate(&source, &sink, &helper);
    } catch (const EAbInflateError&) {
        failed = true;
    }
    if (source.Position() > streamSize)
        Finding("source left beyond its end");
    if (deflate64)
        return 0;

    const TZlibResult zlib = ZlibInflate(stream, Size - 1);
    const bool complete = zlib.End == TZlibEnd::Complete;
    if (failed) {
        if (complete)
            Finding("zlib completes the stream, Inflate fails");
        return 0;
    }
    const std::vector<std::uint8_t>& ours = sink.Data();
    if (countOnly && !ours.empty())
        Finding("count-only output written");
    if (zlib.End == TZlibEnd::Bad && CodeSetRefused(zlib.Message)) {
        // What came before the block with that code set must still be the same.
        const std::size_t common = std::min(ours.size(), zlib.Output.size());
        const bool shorter = ours.size() < zlib.Output.size() && !(limited && ours.size() >= 512);
        if (!countOnly &&
            (shorter || !std::equal(ours.begin(), ours.begin() + common, zlib.Output.begin())))
            Finding("output before a code set that zlib refuses differs");
        return 0;
    }
    if (limited) {
        // Decoding may stop once 512 bytes are out (later for stored data), before any fault.
        if (countOnly) {
            if (!complete && zlib.Output.size() < 512)
                Finding("count-only stopped at the limit before zlib faulted");
            return 0;
        }
        if (ours.size() > zlib.Output.size() ||
            !std::equal(ours.begin(), ours.end(), zlib.Output.begin()))
            Finding("limited output differs from zlib");
        if (ours.size() < 512 && (!complete || ours.size() != zlib.Output.size()))
            Finding("limited output too short");
        return 0;
    }
    if (!complete)
        Finding("Inflate ends a stream that zlib finds bad or cut short");
    if (source.Position() != zlib.InputUsed)
        Finding("the stream ends elsewhere than zlib's");
    if (checksum != Checksum(zlib.Output, adler))
        Finding("checksum differs from zlib's");
    if (countOnly ? helper.OutputProduced() != static_cast<std::int64_t>(zlib.Output.size())
                  : ours != zlib.Output)
        Finding("output differs from zlib");
    return 0;
}
