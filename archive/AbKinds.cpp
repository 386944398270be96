/*
 * Turns a file name or a stream's content into an archive kind, and a kind into the factory that
 * builds its archive object. It all rests on one static table: the detectors walk its rows and
 * call their checks, and a caller then fetches the row of the kind found and calls its factory.
 * The order of the rows decides results, because the first check that answers wins. The factories
 * only build and configure the object; loading it is left to the caller.
 */
#include "archive/AbKinds.h"

#include "archive/AbBrowse.h"
#include "archive/AbUtils.h"
#include "decompress/AbZipMethods.h"
#include "formats/AbBzip2Typ.h"
#include "formats/AbGzTyp.h"
#include "formats/AbTarTyp.h"
#include "platform/FileSys.h"
#include "zip/AbZipTyp.h"

namespace {

// Serves the plain, self-extracting and spanned ZIP rows alike. The options are not passed on, so
// the object is built the same way for all three.
std::unique_ptr<TAbArchive> CreateZipArchive(const std::string& FileName, const TAbCreateOptions&)
{
    return std::make_unique<TAbZipArchive>(FileName, AbArchiveOpenMode);
}

std::unique_ptr<TAbArchive> CreateTarArchive(const std::string& FileName, const TAbCreateOptions&)
{
    return std::make_unique<TAbTarArchive>(FileName, AbArchiveOpenMode);
}

std::unique_ptr<TAbArchive> CreateGzipArchive(const std::string& FileName,
                                              const TAbCreateOptions& Options)
{
    auto archive = std::make_unique<TAbGzipArchive>(FileName, AbArchiveOpenMode);
    archive->SetTarAutoHandle(Options.TarAutoHandle);
    // The gzip check may have answered either kind, so the flag is set from the detected kind and
    // not from the file's extension: akGzippedTar stores true, akGzip false.
    archive->SetIsGzippedTar(Options.Kind == akGzippedTar);
    return archive;
}

std::unique_ptr<TAbArchive> CreateBzip2Archive(const std::string& FileName,
                                               const TAbCreateOptions& Options)
{
    auto archive = std::make_unique<TAbBzip2Archive>(FileName, AbArchiveOpenMode);
    archive->SetTarAutoHandle(Options.TarAutoHandle);
    archive->SetIsBzippedTar(Options.Kind == akBzippedTar);
    return archive;
}

std::unique_ptr<TAbArchive> TarOnStream(TStream* Stream, const std::string& Name,
                                        const TAbCreateOptions&)
{
    auto archive = std::make_unique<TAbTarArchive>(Stream, Name);
    // The tar factory for files leaves this flag alone; here the stream can be read only once, and
    // the archive has to be told.
    archive->ReadOnce = true;
    return archive;
}

std::unique_ptr<TAbArchive> GzipOnStream(TStream* Stream, const std::string& Name,
                                         const TAbCreateOptions& Options)
{
    auto archive = std::make_unique<TAbGzipArchive>(Stream, Name);
    archive->SetTarAutoHandle(Options.TarAutoHandle);
    archive->SetIsGzippedTar(Options.Kind == akGzippedTar);
    return archive;
}

std::unique_ptr<TAbArchive> Bzip2OnStream(TStream* Stream, const std::string& Name,
                                          const TAbCreateOptions& Options)
{
    auto archive = std::make_unique<TAbBzip2Archive>(Stream, Name);
    archive->SetTarAutoHandle(Options.TarAutoHandle);
    archive->SetIsBzippedTar(Options.Kind == akBzippedTar);
    return archive;
}

// A spanned set is only ever named by the caller: its first disk has no end record for the ZIP
// check to find, and the ZIP check already answers akSpannedZip for a last disk.
TAbArchiveKind SpannedAnswersItself(TStream&)
{
    // The answer does not depend on the stream, so the row must leave ByContent off: in a content
    // walk it would claim whatever the ZIP checks had passed over, tar and gzip included.
    return akSpannedZip;
}

// Answers the extension with its dot, or an empty string. Only the last dot counts, and only
// behind the last separator of either style: "x.tar.gz" gives ".GZ", while "/a.b/file" has its dot
// at 2 and its last slash at 4 and gives nothing. Only a to z are changed, so the result does not
// depend on the locale.
std::string UpperExtension(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of("/\\");
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = fileName.substr(dot);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

}  // namespace

// The rows are built on the first call and live until the program ends, so the row pointers that
// AbFindKind hands out stay valid.
std::span<const TAbKindRow> AbArchiveKinds()
{
    // A self-extractor is a ZIP file too, so its check must run before the plain ZIP check or
    // every one of them would open as akZip.
    static const TAbKindRow rows[] = {
        {.Kind = akSelfExtractingZip,
         .Extensions = {".EXE"},
         .Check = DetectSelfExtractingZip,
         .ByContent = true,
         .Create = CreateZipArchive,
         .FullInit = true,
         .MethodName = AbZipMethodName,
         .Name = "ZIP"},
        {.Kind = akZip,
         .Extensions = {".ZIP", ".JAR"},
         .Check = DetectZipArchive,
         .ByContent = true,
         .Create = CreateZipArchive,
         .FullInit = true,
         .MethodName = AbZipMethodName,
         .Name = "ZIP"},
        {.Kind = akSpannedZip,
         .Check = SpannedAnswersItself,
         .Create = CreateZipArchive,
         .FullInit = true,
         .MethodName = AbZipMethodName,
         .Name = "ZIP"},
        {.Kind = akTar,
         .Extensions = {".TAR"},
         .Check = DetectTarArchive,
         .ByContent = true,
         .Create = CreateTarArchive,
         .CreateOnStream = TarOnStream,
         .ItemMethod = "Tar",
         .Name = "tar"},
        // The gzip check answers both gzip kinds; a .tgz that holds no tar opens as akGzip.
        {.Kind = akGzip,
         .Extensions = {".GZ"},
         .Check = DetectGzipArchive,
         .ByContent = true,
         .Create = CreateGzipArchive,
         .CreateOnStream = GzipOnStream,
         .ItemMethod = "Gzip",
         .Name = "gzip"},
        {.Kind = akGzippedTar,
         .Extensions = {".TGZ"},
         .Check = DetectGzipArchive,
         .Create = CreateGzipArchive,
         .CreateOnStream = GzipOnStream,
         .ItemMethod = "Gzip",
         .Name = "gzip"},
        {.Kind = akBzip2,
         .Extensions = {".BZ2"},
         .Check = DetectBzip2Archive,
         .ByContent = true,
         .Create = CreateBzip2Archive,
         .CreateOnStream = Bzip2OnStream,
         .ItemMethod = "BZip2",
         .Name = "bzip2"},
        {.Kind = akBzippedTar,
         .Extensions = {".TBZ"},
         .Check = DetectBzip2Archive,
         .Create = CreateBzip2Archive,
         .CreateOnStream = Bzip2OnStream,
         .ItemMethod = "BZip2",
         .Name = "bzip2"},
        // Recognised only to be refused: nothing reads a cabinet.
        {.Kind = akCab, .Extensions = {".CAB"}, .Check = DetectCabinet, .ByContent = true},
    };
    return rows;
}

std::string AbItemMethodText(const TAbArchiveItem& Item, TAbArchiveKind ArchiveKind)
{
    const TAbArchiveKind own = Item.FormatKind();
    const TAbKindRow* row = AbFindKind(own != akUnknown ? own : ArchiveKind);
    if (!row)
        return "-";
    // A negative number means that the item keeps none. It has to be turned away before the cast,
    // which would make 255 of -1. The ZIP rows set no ItemMethod, so such a ZIP item ends as "-".
    if (row->MethodName && Item.MethodNumber() >= 0)
        return row->MethodName(static_cast<std::uint8_t>(Item.MethodNumber()));
    return row->ItemMethod ? row->ItemMethod : "-";
}

std::string AbItemFormatName(const TAbArchiveItem& Item)
{
    const TAbKindRow* row = AbFindKind(Item.FormatKind());
    // The cabinet row has no name, and a std::string must not be built from a null pointer, so the
    // row and its name are both tested.
    return row && row->Name ? row->Name : "";
}

// Each kind has one row, so the order of the table does not matter for this search.
const TAbKindRow* AbFindKind(TAbArchiveKind Kind)
{
    for (const TAbKindRow& row : AbArchiveKinds())
        if (row.Kind == Kind)
            return &row;
    return nullptr;
}

TAbArchiveKind AbKindOfExtension(const std::string& FileName)
{
    // Only the last extension is seen: "a.tar.gz" is looked up as ".GZ" and gives akGzip. That the
    // gzip holds a tar is for the content check to find out.
    const std::string ext = UpperExtension(FileName);
    if (ext.empty())
        return akUnknown;
    for (const TAbKindRow& row : AbArchiveKinds())
        for (const std::string& known : row.Extensions)
            if (ext == known)
                return row.Kind;
    return akUnknown;
}

TAbArchiveKind DetectKindByContent(TStream& Stream)
{
    for (const TAbKindRow& row : AbArchiveKinds()) {
        if (!row.ByContent || !row.Check)
            continue;
        // The checks share one stream, so each must put the position back; otherwise the next one
        // would look for its signature in the wrong place.
        const TAbArchiveKind kind = row.Check(Stream);
        if (kind != akUnknown)
            return kind;
    }
    return akUnknown;
}

TAbArchiveKind DetectForwardKind(TStream& Stream)
{
    // An empty stream is no archive, as an empty file is none.
    const std::int64_t start = Stream.Position();
    std::uint8_t first = 0;
    const std::int64_t got = Stream.Read(&first, 1);
    // The probed byte is given back before any check runs, and also when the answer is akUnknown,
    // so the caller finds the stream as it was. Even a stream that is otherwise read forwards must
    // therefore allow this short step back.
    Stream.Seek(start, soBeginning);
    if (got <= 0)
        return akUnknown;
    for (const TAbKindRow& row : AbArchiveKinds()) {
        // Asking for CreateOnStream leaves out the ZIP rows and the cabinet. A ZIP check looks for
        // the end record, which cannot be reached here without using up the stream.
        if (!row.ByContent || !row.Check || !row.CreateOnStream)
            continue;
        const TAbArchiveKind kind = row.Check(Stream);
        if (kind != akUnknown)
            return kind;
    }
    return akUnknown;
}

TAbArchiveKind DetectArchiveKind(const std::string& FileName, TAbArchiveKind Initial)
{
    TAbArchiveKind kind = Initial;
    // A kind named by the caller goes before the extension, which is then not looked at.
    if (kind == akUnknown)
        kind = AbKindOfExtension(FileName);
    // With no bytes to check the guess stands, so "new.zip" gives akZip before the file exists.
    if (!FileExists(FileName) || AbFileSize(FileName) <= 0)
        return kind;

    TFileStream stream(FileName, AbArchiveOpenMode);
    if (kind == akUnknown)
        return DetectKindByContent(stream);
    const TAbKindRow* row = AbFindKind(kind);
    // The check's answer is returned, not the guess: a ".gz" file guessed as akGzip may come back
    // as akGzippedTar. Only this one row is asked, so ZIP data named "a.tar" is not searched for
    // among the other kinds.
    return row && row->Check ? row->Check(stream) : akUnknown;
}
