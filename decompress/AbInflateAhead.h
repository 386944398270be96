// Inflate on a worker thread, a few buffers ahead of the thread that writes its output.
#pragma once

#include <cstdint>

#include "decompress/AbDfBase.h"
#include "platform/Classes.h"

// Does what Inflate(Source, Dest, Helper) does, with the decoding on a worker thread: Dest gets
// the same bytes (in pieces of up to 256 KiB), Helper the same results, and the caller the
// same checksum or the same exception after the same bytes. The worker reads Source, which the
// caller leaves alone until the call returns; Dest is written, and Helper's OnReadProgress
// called, on the calling thread only, each percent once and after the bytes decoded before the
// read that reached it. An EAbAbortProgress from OnReadProgress stops the worker and returns 0,
// as Inflate does; any other exception (from Dest, say) stops the worker and passes on, when
// Dest may hold less than Inflate would have written before it. Nothing is left running when
// the call returns. A count-only Helper, or a machine of one core, gets Inflate itself.
std::uint32_t InflateAhead(TStream* Source, TStream* Dest, TAbDeflateHelper* Helper);
