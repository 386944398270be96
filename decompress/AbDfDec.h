// Inflate: decodes one Deflate or Deflate64 stream.
#pragma once

#include <cstdint>

#include "decompress/AbDfBase.h"
#include "platform/Classes.h"

// Decodes from Source's current position into Dest's current position and returns the checksum
// of the output (CRC-32, or Adler-32 with FlagAdler32); 0 when decoding stopped at the output
// limit or on an abort from OnReadProgress. Source is left on the first byte after the
// compressed data. Helper may be null (defaults, no results). Corrupted data raises
// EAbInflateError.
std::uint32_t Inflate(TStream* Source, TStream* Dest, TAbDeflateHelper* Helper);
