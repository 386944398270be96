// Shared by the tar, gzip and bzip2 fuzz targets: loads an archive of the format from the input
// bytes, then tests and extracts every item to memory. Engine and platform errors (all derived
// from Exception) are expected outcomes; anything else, a failed assertion included, is a finding,
// and so are the sanitizers' reports.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "archive/AbArcTyp.h"
#include "decompress/AbBitBkt.h"
#include "platform/SysUtils.h"

namespace formatsfuzz {

inline void Expected(const Exception& E)
{
    if (dynamic_cast<const EAssertionFailed*>(&E) != nullptr)
        std::abort();
}

inline void Source(TMemoryStream& Stream, const std::uint8_t* Data, std::size_t Size)
{
    if (Size > 0)
        Stream.WriteBuffer(Data, static_cast<std::int64_t>(Size));
    Stream.SetPosition(0);
}

// Loads, then tests and extracts each item.
inline void Exercise(TAbArchive& Archive)
{
    try {
        Archive.Load();
    } catch (const Exception& e) {
        Expected(e);
        return;
    }
    for (int i = 0; i < Archive.Count(); ++i) {
        try {
            Archive.TestItemAt(i);
        } catch (const Exception& e) {
            Expected(e);
        }
        try {
            // Drops the output: a bomb of a stream costs time, not memory.
            TAbBitBucketStream out(0);
            Archive.ExtractItemToStreamAt(i, &out);
        } catch (const Exception& e) {
            Expected(e);
        }
    }
}

}  // namespace formatsfuzz
