// The archive kinds the engine knows: one row per kind with its extensions, its content check,
// the factory of its archive object and the method text its items show. Detection and the
// unzipper component read only this table, so a new format is its own unit plus one row.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "platform/Classes.h"

// The archive file is read while other programs may still read or write it.
constexpr std::uint16_t AbArchiveOpenMode = fmOpenRead | fmShareDenyNone;

// What a factory needs besides the file name. One factory may serve two kinds (gzip and gzipped
// tar), so it is told which one was detected.
struct TAbCreateOptions {
    TAbArchiveKind Kind = akUnknown;
    bool TarAutoHandle = false;
};

// Creates the archive object on a stream that it does not own and that can be read only once,
// forwards (standard input); never returns null.
using TAbStreamFactory = std::unique_ptr<TAbArchive> (*)(TStream* Stream,
                                                         const std::string& ArchiveName,
                                                         const TAbCreateOptions& Options);

// Creates the archive object for a file; never returns null.
using TAbArchiveFactory = std::unique_ptr<TAbArchive> (*)(const std::string& FileName,
                                                          const TAbCreateOptions& Options);
// A content check: the kind the stream holds, or akUnknown. It keeps the stream position.
using TAbKindCheck = TAbArchiveKind (*)(TStream& Stream);

struct TAbKindRow {
    TAbArchiveKind Kind = akUnknown;
    // Upper-case, with the dot; the name's extension is upper-cased before it is compared.
    std::vector<std::string> Extensions = {};
    // Confirms the kind when the extension (or the caller) names it. Null: nothing confirms it
    // yet, so such a file is akUnknown.
    TAbKindCheck Check = nullptr;
    // Whether Check also runs when the extension says nothing. Off for a kind whose check is
    // another row's (a tarred gzip answers through the gzip check) or that answers itself.
    bool ByContent = false;
    // Null: the kind is recognised but not opened (EAbUnhandledType).
    TAbArchiveFactory Create = nullptr;
    // For a kind whose items are all read in one forward pass (tar, gzip, bzip2): the archive
    // on a stream read once. Null for the others (a ZIP's directory is at its end).
    TAbStreamFactory CreateOnStream = nullptr;
    // ZIP archives take the unzipper's whole InitArchive; the others only the browser's part.
    bool FullInit = false;
    // The method shown for an item of this format that keeps no method number; null: "-".
    const char* ItemMethod = nullptr;
    // Names a method number, for the formats that keep one per item.
    std::string (*MethodName)(std::uint8_t Method) = nullptr;
    // The format's name as messages give it ("damaged tar header"); null for none.
    const char* Name = nullptr;
};

// The rows, in the order the content checks run when the extension says nothing.
std::span<const TAbKindRow> AbArchiveKinds();
// The row of a kind; null for akUnknown and for values outside the enumeration.
const TAbKindRow* AbFindKind(TAbArchiveKind Kind);
// The method text of an item: its method number named by its format's row, else the row's
// ItemMethod; the archive's kind stands in for an item that names no format of its own.
std::string AbItemMethodText(const TAbArchiveItem& Item, TAbArchiveKind ArchiveKind);
// The name of the item's format for messages ("tar"); empty when it has none.
std::string AbItemFormatName(const TAbArchiveItem& Item);
// The kind that the extension of the name's last component says (ASCII case ignored), or
// akUnknown.
TAbArchiveKind AbKindOfExtension(const std::string& FileName);

// The kind of an archive file: a guess from the extension, confirmed (or replaced, when the
// extension says nothing) by the first bytes. A file whose content contradicts its extension
// comes back as akUnknown. A missing or empty file gives the extension's guess.
TAbArchiveKind DetectArchiveKind(const std::string& FileName, TAbArchiveKind Initial = akUnknown);
// The kind of the content at the start of a stream that can be read only forwards, among the
// kinds that have a CreateOnStream: the checks read only its first bytes. akUnknown for any
// other content. The stream position is kept.
TAbArchiveKind DetectForwardKind(TStream& Stream);
// The first non-zero answer of the content checks, in the order self-extracting ZIP, ZIP, tar,
// gzip, bzip2, cabinet; akUnknown when none answers. The stream position is kept.
TAbArchiveKind DetectKindByContent(TStream& Stream);
