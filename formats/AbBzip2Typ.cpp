#include "formats/AbBzip2Typ.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "decompress/AbBitBkt.h"
#include "decompress/AbBzip2.h"
#include "decompress/AbBzip2Blocks.h"
#include "platform/SysUtils.h"

namespace {

// Decoded bytes that detection looks at for a tar header: enough for a PAX header and its
// records before the first file's own header.
constexpr std::int64_t kTarProbeSize = 1 << 16;

bool EndsWithNoCase(const std::string& s, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

// Whether a further bzip2 stream starts at the stream's position (which is kept).
bool AnotherStreamFollows(TStream& Stream)
{
    const std::int64_t at = Stream.Position();
    std::uint8_t head[10];
    std::int64_t got = 0;
    while (got < 10) {
        const std::int64_t n = Stream.Read(head + got, 10 - got);
        if (n <= 0)
            break;
        got += n;
    }
    Stream.SetPosition(at);
    return IsBzip2Signature(head, static_cast<std::size_t>(got));
}

}  // namespace

bool IsBzip2Signature(const std::uint8_t* Bytes, std::size_t Count)
{
    return Count >= 10 && std::memcmp(Bytes, "BZh", 3) == 0 && Bytes[3] >= '1' && Bytes[3] <= '9' &&
           std::memcmp(Bytes + 4, "1AY&SY", 6) == 0;
}

std::string AbBzip2ItemName(const std::string& ArchiveName)
{
    const std::size_t slash = ArchiveName.find_last_of("/\\");
    std::string name = slash == std::string::npos ? ArchiveName : ArchiveName.substr(slash + 1);
    if (name.empty())
        return "unknown";
    const std::size_t dot = name.rfind('.');
    if (EndsWithNoCase(name, ".tbz") || EndsWithNoCase(name, ".tbz2"))
        return name.substr(0, dot) + ".tar";
    return dot == std::string::npos ? name : name.substr(0, dot);
}

TAbArchiveKind DetectBzip2Archive(TStream& Stream)
{
    const std::int64_t start = Stream.Position();
    TAbArchiveKind kind = akUnknown;
    try {
        Stream.SetPosition(0);
        std::uint8_t head[10];
        Stream.ReadBuffer(head, sizeof head);
        // The stream header and the first block's magic say bzip2, however little the stream
        // holds; the content is looked at only for a tar header, across streams (a file of
        // many small ones holds its tar header in pieces).
        if (IsBzip2Signature(head, sizeof head)) {
            kind = akBzip2;
            std::vector<std::uint8_t> content(static_cast<std::size_t>(kTarProbeSize));
            std::int64_t got = 0;
            std::int64_t at = 0;
            while (got < kTarProbeSize) {
                Stream.SetPosition(at);
                TBZDecompressionStream bz(&Stream);
                bz.StopAtEnd = true;
                while (got < kTarProbeSize && !bz.EndOfStream()) {
                    const std::int64_t n = bz.Read(content.data() + got, kTarProbeSize - got);
                    if (n <= 0)
                        break;
                    got += n;
                }
                if (!bz.EndOfStream())
                    break;
                at = bz.InnerPosition();
                Stream.SetPosition(at);
                if (!AnotherStreamFollows(Stream))
                    break;
            }
            TMemoryStream probe;
            probe.WriteBuffer(content.data(), got);
            probe.SetPosition(0);
            if (DetectTarArchive(probe) == akTar)
                kind = akBzippedTar;
        }
    } catch (const EReadError&) {
        kind = akUnknown;
    } catch (...) {
        Stream.SetPosition(start);
        throw;
    }
    Stream.SetPosition(start);
    return kind;
}

// ---------------------------------------------------------------------------------------------
// TAbBzip2Archive

TAbBzip2Archive::TAbBzip2Archive(const std::string& FileName, std::uint16_t Mode)
    : TAbCompressedTarArchive(FileName, Mode)
{}

TAbBzip2Archive::TAbBzip2Archive(TStream* AStream, const std::string& AArchiveName)
    : TAbCompressedTarArchive(AStream, AArchiveName)
{}

void TAbBzip2Archive::DecompressToStream(TStream& Destination, const TAbProgressEvent* Progress)
{
    const TAbProgressEvent& report = Progress ? *Progress : OnProgress;
    TStream& source = *CompressedStream();
    // Always from the start: a second extraction must not find the stream where the first one
    // left it.
    source.SetPosition(0);
    const std::int64_t total = source.Size();
    const unsigned threads = UsableCpuCount();
    std::uint8_t lastPercent = 0;
    const TAbBzip2Progress progress = [&](std::int64_t position) {
        const auto percent = static_cast<std::uint8_t>(AbPercentage(position, total));
        // Never backwards: a decoder that starts a stream over reads its start again.
        if (percent <= lastPercent || !report)
            return;
        lastPercent = percent;
        bool abort = false;
        report(percent, abort);
        if (abort)
            throw EAbUserAbort();
    };
    for (;;) {
        // Leaves the source just past the stream.
        AbBzip2CopyStream(source, Destination, threads, progress);
        if (!AnotherStreamFollows(source))
            break;
    }
    // Bytes after the last stream that start no stream: the library answers a step asked of it
    // after a stream's end with its sequence error, and that is what they are reported as,
    // never passed over.
    std::uint8_t after = 0;
    if (source.Read(&after, 1) == 1)
        throw EBZCompressionError(::Format("error %d", BZ_SEQUENCE_ERROR));
}

void TAbBzip2Archive::LoadArchive()
{
    if (CompressedStream()->Size() == 0)
        return;
    if (TarHandled()) {
        LoadTarView();
    } else {
        SwitchToCompressedView();
        auto item = std::make_unique<TAbBzip2Item>();
        item->Action = aaNone;
        item->SetFileName(AbBzip2ItemName(ArchiveName));
        item->DiskFileName = item->FileName();
        ItemList->Add(item.release());
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
    IsDirty = false;
}

void TAbBzip2Archive::TestItem()
{
    const TAbArchiveKind kind = DetectBzip2Archive(*CompressedStream());
    if (kind != akBzip2 && kind != akBzippedTar)
        throw EAbGzipInvalid();
    TAbBitBucketStream bucket(1024);
    DecompressToStream(bucket);
}
