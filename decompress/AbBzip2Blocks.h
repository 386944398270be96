// bzip2 blocks decoded on several threads.
//
// A bzip2 stream is a header ("BZh" and the block size digit), blocks that each open with a
// 48-bit magic and their CRC, and an end mark (another 48-bit magic and the CRC of the whole
// stream). Blocks are not byte-aligned, but each one decodes on its own: cut out at its magic,
// shifted to a byte boundary and closed by an end mark that carries the block's CRC as the stream
// CRC, it is a valid one-block stream for libbz2.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Classes.h"

// Decodes Size bytes of the bzip2 stream that starts at Input's position into Output exactly as
//     TBZDecompressionStream bz(&Input); CopyExactly(bz, Output, Size);
// does: the same bytes, written in the same pieces, and the same exception after the same
// pieces. Blocks are decoded on Threads threads. A piece of output is written only once the
// blocks that one decoder would have looked at while producing it have decoded; on anything
// unexpected (a block that fails alone, which is also what a false magic inside a block gives, a
// missing or wrong end mark, a stream shorter or longer than Size, a failing read) the one-stream
// decoder starts over on the bytes read so far, drops what was already written and takes over.
// Every byte read is therefore kept until the call returns. Returns whether the blocks did it all
// (false: the one-stream decoder took over).
bool AbBzip2CopyBlocks(TStream& Input, TStream& Output, std::int64_t Size, unsigned Threads);

// Told the input position reached while a stream is decoded; it may raise (an abort, say).
using TAbBzip2Progress = std::function<void(std::int64_t InputPosition)>;

// Decodes the bzip2 stream that starts at Input's position, up to its end mark, into Output as
//     TBZDecompressionStream bz(&Input); bz.StopAtEnd = true;
//     while (!bz.EndOfStream()) { n = bz.Read(piece, 61440); if (n <= 0) break; write n bytes }
//     if (!bz.EndOfStream()) throw EReadError();
// does, but for the first Skip bytes (a multiple of 61440), which are decoded and dropped.
// Progress, when set, hears the decoder's input position after each step. Returns the position
// just past the stream, where Input is left.
std::int64_t AbBzip2CopyOneStream(TStream& Input, TStream& Output, std::int64_t Skip,
                                  const TAbBzip2Progress& Progress);

// The same output, pieces and errors as AbBzip2CopyOneStream(Input, Output, 0, Progress), with
// the blocks decoded on Threads threads and at most a few of them in memory at a time. Progress
// then hears how far the input was read. On any doubt the one-stream decoder starts over from
// the stream's start, which Input must be able to go back to, and drops the pieces already
// written. ByBlocks, when given, tells whether the blocks did it all.
std::int64_t AbBzip2CopyStream(TStream& Input, TStream& Output, unsigned Threads,
                               const TAbBzip2Progress& Progress, bool* ByBlocks = nullptr);
