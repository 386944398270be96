// The ZIP compression methods the engine knows: one row per method number with the name the tool
// lists and the decoder that extraction calls. A new method is its own unit plus one row.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/Classes.h"

class TAbZipArchive;
class TAbZipItem;

// Decodes an item's data from Input (bounded and already decrypted) into Output, which counts
// the CRC-32; the caller compares it afterwards.
using TAbZipDecoder = void (*)(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Input,
                               TStream& Output);

struct TAbZipMethodRow {
    std::uint8_t Method;
    const char* Name;
    // Null: the method is known by name but not decoded (EAbZipInvalidMethod).
    TAbZipDecoder Decode;
};

std::span<const TAbZipMethodRow> AbZipMethods();
// The row of a method number; null for numbers the table does not hold.
const TAbZipMethodRow* AbFindZipMethod(std::uint8_t Method);
// The name the tool lists: the row's, or "Unk:N".
std::string AbZipMethodName(std::uint8_t Method);

// Copies exactly Size bytes; input that ends early raises the stream read error.
void CopyExactly(TStream& Input, TStream& Output, std::int64_t Size);

// Method 0.
void CopyStoredItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Input, TStream& Output);
// Methods 8 and 9.
void InflateItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Input, TStream& Output);
