// WavPack audio items (ZIP method 97) through libwavpack: the item's data are a WavPack file
// whose stored RIFF header and trailer come back around the decoded samples, so the output is
// the original WAV file.
#pragma once

#include <cstdint>

#include "platform/Classes.h"

class TAbZipArchive;
class TAbZipItem;

// Data that the library cannot open as a WavPack file.
class EAbWavPackError : public Exception {
public:
    using Exception::Exception;
};

// Decodes the WavPack file in Source into Dest: wrapper header, samples packed as little-endian
// integers of the stored width (8-bit samples unsigned), wrapper trailer. Data the library cannot
// open raise Exception "WavPack decompression failed: " with the library's text; damage inside
// the samples shows only in the CRC check of the item. DeclaredSize, the size the output should
// have (negative: unknown, the RIFF header's own size then stands), decides whether an odd-sized
// data chunk is followed by its pad byte.
void DecompressWavPack(TStream& Source, TStream& Dest, std::int64_t DeclaredSize = -1);

// Method 97.
void DecompressWavPackItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Input,
                           TStream& Output);
