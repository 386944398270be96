/*
 * Runs Inflate through AbDecodeAhead, which passes the decoded bytes and progress marks on to the
 * caller's stream and handler, then copies the results into the caller's helper. Count-only runs
 * and single-CPU machines call Inflate directly.
 */
#include "decompress/AbInflateAhead.h"

#include "decompress/AbDecodeAhead.h"
#include "decompress/AbDfDec.h"
#include "platform/SysUtils.h"

std::uint32_t InflateAhead(TStream* Source, TStream* Dest, TAbDeflateHelper* Helper)
{
    if ((Helper && (Helper->Flags() & FlagCountOnly) != 0) || UsableCpuCount() < 2)
        return Inflate(Source, Dest, Helper);

    // The decoder gets its own helper, so the caller's is not changed while decoding runs.
    TAbDeflateHelper work;
    if (Helper)
        work.CopySettingsFrom(*Helper);
    const bool reports = Helper && Helper->OnReadProgress();
    std::uint32_t checksum = 0;
    const auto decode = [&](TAbAheadOutput& output) {
        // Inflate reports at every read of its input; the caller hears of changes only.
        if (reports)
            work.SetOnReadProgress([&output, last = -1](std::int32_t percent) mutable {
                // Starting from -1 lets a first report of 0 through.
                if (percent != last)
                    output.Mark(last = percent);
            });
        checksum = Inflate(Source, &output, &work);
    };
    std::int64_t written = 0;
    try {
        if (!AbDecodeAhead(decode, *Dest, reports ? Helper->OnReadProgress() : TAbAheadMark(),
                           &written))
            return Inflate(Source, Dest, Helper);
    } catch (const EAbAbortProgress&) {
        // Counts the bytes written, since the decoder's own count may be ahead of Dest.
        Helper->SetOutputProduced(written);
        return 0;
    }
    if (Helper) {
        Helper->SetInputUsed(work.InputUsed());
        Helper->SetOutputProduced(work.OutputProduced());
    }
    return checksum;
}
