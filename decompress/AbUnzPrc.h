// Extraction of one ZIP item: local header, bounded data, decryption, method dispatch, CRC check.
//
// The unzipper component installs these three as the ZIP archive's extract, extract-to-stream and
// test hooks; the archive calls them with itself as Sender.
#pragma once

#include <string>

#include "platform/Classes.h"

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
