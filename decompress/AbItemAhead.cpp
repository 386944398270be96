#include "decompress/AbItemAhead.h"

#include <cstdint>
#include <functional>

#include "archive/AbExcept.h"
#include "decompress/AbDecodeAhead.h"
#include "decompress/AbUnzOutStm.h"
#include "decompress/AbZipMethods.h"
#include "platform/SysUtils.h"
#include "zip/AbSpanSt.h"
#include "zip/AbZipTyp.h"

namespace {

// Below this a thread costs more than the overlap of decoding and writing saves.
constexpr std::int64_t AheadMinimum = 1 << 20;

bool WorthAWorker(TAbZipArchive& Archive, TAbZipItem& Item, const TAbZipMethodRow& Method)
{
    // Large bzip2 items spread their blocks over every CPU already.
    return Archive.DecodeAhead && Method.Method != zmBzip2 &&
           Item.UncompressedSize() >= AheadMinimum && UsableCpuCount() > 1;
}

}  // namespace

void DecodeZipItem(TAbZipArchive& Archive, TAbZipItem& Item, const TAbZipMethodRow& Method,
                   TStream& Input, TAbUnzipOutputStream& Output, bool MayUseWorker)
{
    if (!MayUseWorker || !WorthAWorker(Archive, Item, Method)) {
        Method.Decode(Archive, Item, Input, Output);
        return;
    }
    TStream* dest = Output.Dest();
    const TAbPercentEvent onPercent = Output.OnPercent;
    // The parts of a split or spanned set are read by the decoder; what they ask for is asked
    // on the calling thread, in turn with the progress.
    auto* span = dynamic_cast<TAbSpanBaseStream*>(Archive.Stream);
    const auto decode = [&](TAbAheadOutput& ahead) {
        Output.SetDest(&ahead);
        // A new percent is passed on behind the bytes before it; the caller's handler decides.
        if (onPercent)
            Output.OnPercent = [&ahead](std::uint8_t percent, bool&) { ahead.Mark(percent); };
        if (span)
            span->RaiseEvent = [&ahead](const std::function<void()>& Event) { ahead.Call(Event); };
        Method.Decode(Archive, Item, Input, Output);
    };
    const auto report = [&](std::int32_t percent) {
        bool abort = false;
        onPercent(static_cast<std::uint8_t>(percent), abort);
        if (abort)
            throw EAbUserAbort();
    };
    struct TRestore {
        TAbUnzipOutputStream& Output;
        TStream* Dest;
        const TAbPercentEvent& OnPercent;
        TAbSpanBaseStream* Span;
        ~TRestore()
        {
            Output.SetDest(Dest);
            Output.OnPercent = OnPercent;
            if (Span)
                Span->RaiseEvent = nullptr;
        }
    } restore{Output, dest, onPercent, span};
    if (!AbDecodeAhead(decode, *dest, onPercent ? TAbAheadMark(report) : TAbAheadMark()))
        Method.Decode(Archive, Item, Input, Output);
}
