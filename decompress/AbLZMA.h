// LZMA data through liblzma's raw LZMA1 decoder (ZIP method 14), with the decoder's results
// reported under the codes and messages of the LZMA SDK's result codes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"

class TAbZipArchive;
class TAbZipItem;

// The message of an LZMA result code (0 is success and has none).
std::string AbLzmaMessage(int Code);

// Decodes the LZMA stream that follows in Source into Dest. Properties are the lc/lp/pb byte and
// the 32-bit dictionary size (fewer than 5 bytes: code 4). With a known UncompressedSize (not -1)
// decoding stops once that many bytes are out, end marker or not; input that ends earlier is no
// error here (the CRC check finds it). Failures raise EAbLZMAException.
void DecompressLzma(const std::uint8_t* Properties, std::int64_t PropertiesLength, TStream& Source,
                    std::int64_t UncompressedSize, TStream& Dest);

// Method 14: the 4-byte ZIP LZMA header (version, properties length), the properties, the stream.
void DecompressLzmaItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Input, TStream& Output);
