// ZIP method 12: the decoder of one item, on one thread or, for large items, block by block on
// several.
#pragma once

#include "platform/Classes.h"

class TAbZipArchive;
class TAbZipItem;

// Decodes exactly the item's uncompressed size; a stream that ends early raises the stream read
// error. Large items are decoded block by block on several threads (AbBzip2Blocks.h), with the
// same output and errors.
void DecompressBzip2Item(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Input, TStream& Output);
