// Helpers of the bzip2, LZMA and WavPack tests: files for the peer tools to pack, one item
// decoded from an archive in memory, and a one-item archive around raw method data.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../zip/ZipBuilder.h"
#include "decompress/AbUnzPrc.h"
#include "support/TestSupport.h"
#include "zip/AbZipTyp.h"

namespace libmethods {

// Contents worth packing: text, a file of one byte value (long runs), bytes of every value, and
// an empty file. The 2.5 MB text spans several bzip2 blocks of 900 kB.
inline std::map<std::string, std::string> SampleFiles()
{
    std::string binary;
    std::uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245u + 12345u;
        binary.push_back(static_cast<char>(x >> 24));
    }
    return {
        {"text.txt", testsupport::PseudoText(2500000, 7)},
        {"runs.bin", std::string(300000, 'A') + std::string(5000, '\0')},
        {"noise.bin", binary},
        {"empty.txt", ""},
    };
}

// Writes the files into a folder.
inline void WriteFiles(const std::string& folder, const std::map<std::string, std::string>& files)
{
    for (const auto& [name, data] : files)
        testsupport::WriteFile(folder + "/" + name, data);
}

// The decoded bytes of one item, through the extraction of a ZIP item into a stream (so with the
// CRC check).
inline std::string Extract(TAbZipArchive& archive, TAbZipItem* item)
{
    TMemoryStream out;
    ExtractZipItemToStream(&archive, item, &out);
    return std::string(out.Data().begin(), out.Data().end());
}

// Every file item of an archive in memory with the given method, by name, decoded.
inline std::map<std::string, std::string> ExtractMethod(const std::string& zipBytes, int method,
                                                        const std::string& label = "archive")
{
    ziptest::Mem file(zipBytes);
    TAbZipArchive archive(&file, label);
    archive.Load();
    std::map<std::string, std::string> items;
    for (int i = 0; i < archive.Count(); ++i) {
        TAbZipItem* item = archive.Items(i);
        if ((item->CompressionMethod() & 0x7F) != method || item->IsDirectory())
            continue;
        SCOPED_TRACE(item->FileName());
        items[item->FileName()] = Extract(archive, item);
    }
    return items;
}

// A one-item archive whose data are Packed with the given method and decode to Plain (which gives
// the CRC-32 and the uncompressed size of the records).
inline std::string OneItem(int method, const std::string& packed, const std::string& plain)
{
    ziptest::Entry e = ziptest::E("item", packed);
    e.method = static_cast<std::uint16_t>(method);
    e.decoded = plain;
    ziptest::Archive z;
    z.entries.push_back(e);
    return z.Build();
}

// Decodes the single item of OneItem(...) bytes; exceptions pass.
inline std::string ExtractOnly(const std::string& zipBytes)
{
    ziptest::Mem file(zipBytes);
    TAbZipArchive archive(&file, "one.zip");
    archive.Load();
    return Extract(archive, archive.Items(0));
}

}  // namespace libmethods
