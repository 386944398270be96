/*
 * Takes an archive from its name or stream to extracted files: an opening finds the kind, has that
 * kind's row build the archive object, initialises it and loads it. Settings are stored in the
 * component, and a change is also passed to the archive that is open. ZIP archives get their
 * extraction code and password callback here as well, and those callbacks lead back into this
 * object.
 */
#include "archive/AbUnzper.h"

#include "archive/AbKinds.h"
#include "archive/AbUtils.h"
#include "decompress/AbUnzPrc.h"
#include "platform/FileSys.h"
#include "zip/AbZipTyp.h"

namespace {

// Null for another kind and also for a null archive, so callers can pass Archive() untested.
TAbZipArchive* AsZip(TAbArchive* archive)
{
    return dynamic_cast<TAbZipArchive*>(archive);
}

// Gives the ZIP archive the extraction code: the per-item extract, extract-to-stream and test,
// and the files decoded ahead on workers.
void InstallZipHooks(TAbZipArchive& zip)
{
    zip.ExtractHook = ExtractZipItemToFile;
    zip.ExtractAheadHook = StartZipExtractAhead;
    zip.ExtractToStreamHook = ExtractZipItemToStream;
    zip.TestHook = TestZipItem;
}

}  // namespace

TAbCustomUnZipper::TAbCustomUnZipper(TComponent* AOwner) : TAbCustomZipBrowser(AOwner)
{
    FExtractOptions = TAbExtractOptions{eoCreateDirs};
    FPasswordRetries = 3;
}

void TAbCustomUnZipper::SetExtractOptions(TAbExtractOptions Value)
{
    FExtractOptions = Value;
    if (Archive())
        Archive()->ExtractOptions = Value;
}

void TAbCustomUnZipper::SetUseExactTimes(bool Value)
{
    FUseExactTimes = Value;
    if (Archive())
        Archive()->UseExactTimes = Value;
}

void TAbCustomUnZipper::SetPasswordRetries(std::uint8_t Value)
{
    FPasswordRetries = Value;
    if (TAbZipArchive* zip = AsZip(Archive()))
        zip->PasswordRetries = Value;
}

void TAbCustomUnZipper::SetFileName(const std::string& Value)
{
    // Both refusals come before anything changes, so the archive that is already open stays open
    // too.
    if (!Value.empty()) {
        if (!FileExists(Value))
            throw EAbFileNotFound();
        if (AbFileSize(Value) <= 0)
            throw EAbBadStream();
    }
    StoreFileName(Value);

    if (Archive()) {
        // The reading road never changes an archive, so this saves nothing; a failure of the
        // writer must not keep the old archive open.
        try {
            Archive()->Save();
        } catch (const std::exception&) {}
        SetArchive(nullptr);
    }

    if (!FileName().empty() && FileExists(FileName())) {
        // A forced kind is taken as it is, without a look at the content.
        const TAbArchiveKind kind =
            ForceKind() ? ArchiveKind() : DetectArchiveKind(FileName(), akUnknown);
        const TAbKindRow* row = AbFindKind(kind);
        // A cabinet has a row but no factory, so it is refused here like an unknown file. The old
        // archive is already closed by then.
        if (!row || !row->Create)
            throw EAbUnhandledType();
        SetArchive(row->Create(FileName(), TAbCreateOptions{kind, TarAutoHandle()}));
        InitAndLoad(*row);
    }
    DoChange();
}

void TAbCustomUnZipper::OpenForwardStream(TStream& Stream, const std::string& Name)
{
    // Closes the open archive and clears the file name. This runs DoChange as well, so a
    // successful opening calls it twice.
    SetFileName("");
    const TAbArchiveKind kind = DetectForwardKind(Stream);
    const TAbKindRow* row = AbFindKind(kind);
    if (!row || !row->CreateOnStream)
        throw EAbUnhandledType();
    SetArchive(row->CreateOnStream(&Stream, Name, TAbCreateOptions{kind, TarAutoHandle()}));
    InitAndLoad(*row);
    DoChange();
}

void TAbCustomUnZipper::InitAndLoad(const TAbKindRow& Row)
{
    // The unqualified call reaches the most derived override; the qualified one below skips the
    // overrides, this class's included.
    if (Row.FullInit)
        InitArchive();
    else
        TAbBaseBrowser::InitArchive();
    Archive()->Load();
    // Reached only when Load has not thrown.
    SetArchiveKind(Row.Kind);
}

void TAbCustomUnZipper::ExtractFiles(const std::string& Masks)
{
    if (!Archive())
        throw EAbNoArchive();
    Archive()->ExtractFiles(Masks);
}

void TAbCustomUnZipper::InitArchive()
{
    TAbCustomZipBrowser::InitArchive();
    TAbArchive* archive = Archive();
    if (!archive)
        return;
    archive->ExtractOptions = FExtractOptions;
    archive->UseExactTimes = FUseExactTimes;
    // The callbacks hold this component, so it must outlive their use. They read the event when
    // called, so a handler set after the opening still counts.
    archive->OnConfirmOverwrite = [this](std::string& name, bool& confirm) {
        DoConfirmOverwrite(name, confirm);
    };
    if (TAbZipArchive* zip = AsZip(archive)) {
        zip->PasswordRetries = FPasswordRetries;
        zip->OnNeedPassword = [this](TObject* sender, std::string& password) {
            DoNeedPassword(sender, password);
        };
        InstallZipHooks(*zip);
    }
}

void TAbCustomUnZipper::DoConfirmOverwrite(std::string& Name, bool& Confirm)
{
    // Without a handler the answer stays yes.
    Confirm = true;
    if (OnConfirmOverwrite)
        OnConfirmOverwrite(Name, Confirm);
}

void TAbCustomUnZipper::DoNeedPassword(TObject*, std::string& NewPassword)
{
    // Without a handler the stored password is left as it was.
    if (!OnNeedPassword)
        return;
    OnNeedPassword(this, NewPassword);
    SetPassword(NewPassword);
}
