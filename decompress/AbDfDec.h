// Inflate: decodes one Deflate or Deflate64 stream.
#pragma once

#include <cstdint>

#include "decompress/AbDfBase.h"
#include "platform/Classes.h"

class TAbDfInBitStream;
class TAbDfOutputWindow;
struct TAbDfFastTable;

// Decodes from Source's current position into Dest's current position and returns the checksum
// of the output (CRC-32, or Adler-32 with FlagAdler32); 0 when decoding stopped at the output
// limit or on an abort from OnReadProgress. Source is left on the first byte after the
// compressed data. Helper may be null (defaults, no results). Corrupted data raises
// EAbInflateError.
std::uint32_t Inflate(TStream* Source, TStream* Dest, TAbDeflateHelper* Helper);

// The block readers, in the order the block loop calls them. They raise
// EAbInternalInflateError on bad data; Inflate turns that into EAbInflateError.
void InflateStoredBlock(TAbDfInBitStream& Bits, TAbDfOutputWindow& Window);
void InflateFixedBlock(TAbDfInBitStream& Bits, TAbDfOutputWindow& Window, bool Deflate64);
void InflateDynamicBlock(TAbDfInBitStream& Bits, TAbDfOutputWindow& Window, bool Deflate64);
// Reads Count code lengths into Lengths with the code-length code.
void ReadLitDistCodeLengths(TAbDfInBitStream& Bits, const TAbDfFastTable& CodeLengthTree,
                            std::uint8_t* Lengths, int Count);
// Decodes literals and matches up to the end of the block.
void DecodeData(TAbDfInBitStream& Bits, TAbDfOutputWindow& Window, const TAbDfFastTable& LitLen,
                bool Deflate64, const TAbDfFastTable& Distance);
