// ZIP method 98: the parameter word, the byte reader and the output loop around the PPMd
// variant I decoder.
#pragma once

#include <cstdint>

#include "platform/Classes.h"

class TAbZipArchive;
class TAbZipItem;

// Reads the parameter word from Source, then decodes symbols into Dest in pieces of 4,096 bytes
// until the end mark or the first decoding error (which the caller's CRC check then reports).
// Parameters that cannot be decoded raise EAbPPMdError before anything is written; input that
// ends before the end mark raises EAbReadError. With Limit >= 0 decoding also stops once Limit + 1
// bytes have come out: a damaged stream cannot write far past the size the item declares.
void DecompressPPMd(TStream& Source, TStream& Dest, std::int64_t Limit = -1);

// The method-table row: the item's uncompressed size is the limit.
void DecompressPPMdItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Input, TStream& Output);
