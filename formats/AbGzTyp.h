// Gzip files: one item that stands for the first member's data, inflated by the engine's own
// Inflate; or, with TarAutoHandle on and a tar archive inside, the tar items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/AbTarTyp.h"
#include "zip/AbZipTyp.h"

// Header flag bits.
constexpr std::uint8_t AbGzFlagText = 0x01;
constexpr std::uint8_t AbGzFlagHeaderCrc = 0x02;
constexpr std::uint8_t AbGzFlagExtra = 0x04;
constexpr std::uint8_t AbGzFlagName = 0x08;
constexpr std::uint8_t AbGzFlagComment = 0x10;
// Reserved; a member that sets it is reported as encrypted.
constexpr std::uint8_t AbGzFlagEncrypted = 0x20;

class TAbGzipItem;

// The extra field of a member header: FEXTRA follows whether it holds bytes.
class TAbGzipExtraField : public TAbExtraField {
public:
    explicit TAbGzipExtraField(TAbGzipItem& Owner) : FOwner(Owner) {}

protected:
    void NotifyChanged() override;

private:
    TAbGzipItem& FOwner;
};

class TAbGzipItem : public TAbArchiveItem {
public:
    TAbGzipItem();

    std::uint32_t ExternalFileAttributes() const override { return 0; }
    bool IsEncrypted() const override { return (Flags & AbGzFlagEncrypted) != 0; }
    std::uint16_t LastModFileDate() const override;
    std::uint16_t LastModFileTime() const override;
    void SetExternalFileAttributes(std::uint32_t) override {}
    void SetIsEncrypted(bool) override {}
    TDateTime LastModTimeAsDateTime() const override;
    TAbArchiveKind FormatKind() const override { return akGzip; }
    // Read from a stream read once, a file's trailer and size are not known before its data is
    // decoded: its CRC-32 and packed size are then none.
    bool HasCrc32() const override { return TrailerKnown; }
    bool HasPackedSize() const override { return TrailerKnown; }
    std::optional<std::int64_t> UtcModTime(bool) const override;

    // Reads the member header at the stream's position; a header that does not start 1F 8B 08
    // stops after its first 10 bytes. The stream is left on the first byte of the data.
    void ReadGzipHeader(TStream& Stream);
    // Whether the header bytes start 1F 8B 08.
    bool HasGzipSignature() const;

    std::uint8_t ID1 = 0x1F;
    std::uint8_t ID2 = 0x8B;
    std::uint8_t CompressionMethod = 8;
    std::uint8_t Flags = 0;
    std::uint32_t MTime = 0;
    std::uint8_t ExtraFlags = 2;
    std::uint8_t OS = 0;
    TAbGzipExtraField ExtraField{*this};
    std::string Comment;
    // The name as stored (FileName is its decoded form).
    std::string StoredName;
    bool TrailerKnown = true;
};

// Reads member headers and trailers and inflates the first member.
class TAbGzipStreamHelper : public TAbArchiveStreamHelper {
public:
    explicit TAbGzipStreamHelper(TStream* AStream) : TAbArchiveStreamHelper(AStream) {}

    // Inflates the first member into Target (count-only into a discarding stream); the helper's
    // item gets the CRC-32 and the size of what was decoded. The stream is left on the trailer.
    void CopyItemData(TStream* Target) override;
    // Inflates the member whose data starts at the stream's position, reads its trailer and
    // checks the data against it (EAbGzipBadCRC, EAbGzipBadFileSize; EAbGzipDamaged for a
    // member cut before its trailer). The stream is left after the trailer.
    void DecodeMember(TStream* Target);
    // After a member: false at the end of the stream; true when another member starts there,
    // whose header is then read (the stream stands on its data); EAbGzipDamaged when the bytes
    // that follow are no member.
    bool NextMember();
    bool FirstItem() override;
    bool NextItem() override { return false; }
    void ReadArchiveHeader() override;
    // Reads the 8-byte trailer at the stream's position.
    void ReadArchiveTail() override;
    bool GoToItem(int Index) override { return Index < 1 && FirstItem(); }
    void WriteHeader() override;
    void WriteItem(TStream* Source) override;
    void WriteTail() override;
    std::int32_t ItemCount() override { return 1; }

    // Seeks to 0 and reads the header: the stream stands on the compressed data.
    void RewindToData();

    TAbGzipItem& Item() { return FItem; }
    std::uint32_t TrailerCRC32 = 0;
    std::uint32_t TrailerSize = 0;
    // Item progress while inflating (percent of the compressed data read).
    TAbProgressEvent OnProgress;

private:
    // Inflates the data at the stream's position into Target; the stream is left after it.
    void InflateData(TStream* Target);

    TAbGzipItem FItem;
};

// akGzip for a gzip stream, akGzippedTar when its decoded content starts with a tar header,
// else akUnknown. A damaged first block raises EAbInflateError. The position is kept.
TAbArchiveKind DetectGzipArchive(TStream& Stream);

class TAbGzipArchive : public TAbCompressedTarArchive {
public:
    TAbGzipArchive(const std::string& FileName, std::uint16_t Mode);
    TAbGzipArchive(TStream* AStream, const std::string& AArchiveName);

    void LoadArchive() override;

    bool IsGzippedTar() const { return FIsTar; }
    void SetIsGzippedTar(bool Value) { FIsTar = Value; }

protected:
    // Inflates every member, one after the other as gzip does, and checks each against its
    // trailer: a damaged member is never written as if it were whole, and bytes after the last
    // member that are no member are reported, not passed over.
    void DecodeItem(TStream& Target, const TAbProgressEvent& Progress) override;
    void StampItem(TFileStream& File) override;
    void TestItem() override;
};
