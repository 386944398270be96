// Runs a ZIP item's decoder, on a worker thread of its own for a large item.
#pragma once

class TAbZipArchive;
class TAbZipItem;
class TStream;
class TAbUnzipOutputStream;
struct TAbZipMethodRow;

// Decodes Item's data from Input into Output with Method's decoder. A large item, when the
// archive allows it and more than one CPU is usable, decodes on a worker thread: Output counts
// the CRC-32 and applies its limit there, as the bytes are produced, while the calling thread
// writes them into Output's destination and raises the progress events. The bytes, the events
// and the failures are those of a decoder on the calling thread. MayUseWorker false keeps the
// decoder on the calling thread (itself a worker where items decode side by side).
void DecodeZipItem(TAbZipArchive& Archive, TAbZipItem& Item, const TAbZipMethodRow& Method,
                   TStream& Input, TAbUnzipOutputStream& Output, bool MayUseWorker = true);
