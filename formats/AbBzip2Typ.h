// Bzip2 files: one item, the whole decoded file named after the archive; or, with TarAutoHandle
// on and a tar archive inside, the tar items.
#pragma once

#include <cstdint>
#include <string>

#include "formats/AbTarTyp.h"

// A bzip2 item carries nothing but its name: a bzip2 file stores no name, size or time.
class TAbBzip2Item : public TAbArchiveItem {
public:
    TAbArchiveKind FormatKind() const override { return akBzip2; }
    // bzip2 checks its data with CRCs of its own, not a CRC-32.
    bool HasCrc32() const override { return false; }
};

// Whether the first 10 bytes open a bzip2 stream with at least one block: "BZh", a block size
// digit 1 to 9, and the block magic "1AY&SY".
bool IsBzip2Signature(const std::uint8_t* Bytes, std::size_t Count);

// akBzip2 for a bzip2 stream (its header and the magic of its first block), akBzippedTar when
// its decoded content starts with a tar header, akUnknown otherwise. Damaged data raises the
// decoder's error. The position is kept.
TAbArchiveKind DetectBzip2Archive(TStream& Stream);

class TAbBzip2Archive : public TAbCompressedTarArchive {
public:
    TAbBzip2Archive(const std::string& FileName, std::uint16_t Mode);
    TAbBzip2Archive(TStream* AStream, const std::string& AArchiveName);

    void LoadArchive() override;

    bool IsBzippedTar() const { return FIsTar; }
    void SetIsBzippedTar(bool Value) { FIsTar = Value; }

    // Decodes the whole file into Destination: every bzip2 stream in it, one after the other,
    // as bzip2 itself does with concatenated streams. A file cut short raises the stream read
    // error; damaged data the decoder's error; bytes after the last stream that are no stream
    // EBZCompressionError "error -1", the library's answer to a step after a stream's end.
    // Progress gets the percent of the file read; null: the archive's OnProgress.
    void DecompressToStream(TStream& Destination, const TAbProgressEvent* Progress = nullptr);

protected:
    void DecodeItem(TStream& Target, const TAbProgressEvent& Progress) override
    {
        DecompressToStream(Target, &Progress);
    }
    // A bzip2 file keeps no time or attributes: the file keeps those of its creation.
    void StampItem(TFileStream&) override {}
    void TestItem() override;
};

// The name of the one item of a bzip2 file: x.tbz and x.tbz2 give x.tar, x.tar.bz2 gives
// x.tar, x.bz2 gives x; an empty name gives "unknown".
std::string AbBzip2ItemName(const std::string& ArchiveName);
