// Extraction of one ZIP item: local header, bounded data, decryption, method dispatch, CRC check.
//
// The unzipper component installs these three as the ZIP archive's extract, extract-to-stream and
// test hooks; the archive calls them with itself as Sender.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/AbItemsAhead.h"
#include "platform/Classes.h"

class TAbArchive;
class TAbZipItem;

// Writes the item to the file TargetName (a directory item creates that folder chain), then sets
// the file's time stamp and attributes. A partly written file is deleted on failure.
void ExtractZipItemToFile(TObject* Sender, TAbZipItem* Item, const std::string& TargetName);

// Writes the item's decoded bytes at Target's current position. Sender must be the ZIP archive
// (EInvalidCast otherwise); a null Target raises EAbBadStream.
void ExtractZipItemToStream(TObject* Sender, TAbZipItem* Item, TStream* Target);

// Checks the local header against the central record, then decodes the item into a discarding
// stream with the same CRC check as an extraction.
void TestZipItem(TObject* Sender, TAbZipItem* Item);

// Starts decoding the file items at Indices of a ZIP archive on Workers threads, each reading the
// archive file through a stream of its own and writing a file without a name in the base folder;
// the extraction loop names each file in turn, where its item's file belongs, and raises its
// events. Null for an archive that workers cannot read (a spanned set, a stream that is no
// file), whose extraction is not ExtractZipItemToFile, or whose base folder takes no such files.
std::unique_ptr<TAbExtractAhead> StartZipExtractAhead(TAbArchive& Archive,
                                                      const std::vector<int>& Indices, int Workers);
