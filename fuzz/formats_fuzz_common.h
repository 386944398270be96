// Shared by the tar, gzip and bzip2 fuzz targets: loads an archive of the format from the input
// bytes, then tests and extracts every item to memory. Engine and platform errors (all derived
// from Exception) are expected outcomes; anything else, a failed assertion included, is a finding,
// and so are the sanitizers' reports.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "archive/AbArcTyp.h"
#include "platform/SysUtils.h"

namespace formatsfuzz {

inline void Expected(const Exception& E)
{
    if (dynamic_cast<const EAssertionFailed*>(&E) != nullptr)
        std::abort();
}

// Drops the output; a bomb of a stream costs time, not memory.
class TSinkStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t Count) override
    {
        FPos += Count;
        return Count;
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        FPos = Origin == soBeginning ? Offset : FPos + Offset;
        return FPos;
    }

private:
    std::int64_t FPos = 0;
};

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
            TSinkStream out;
            Archive.ExtractItemToStreamAt(i, &out);
        } catch (const Exception& e) {
            Expected(e);
        }
    }
}

}  // namespace formatsfuzz
