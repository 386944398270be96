/*
 * Keeps the ZIP-only settings in the browser's own fields and copies them to the archive when that
 * is a ZIP archive. A setter stores first and forwards second, so a value set without an open ZIP
 * archive is not lost: InitArchive hands the stored values over.
 */
#include "archive/AbZBrows.h"

namespace {

TAbZipArchive* AsZip(TAbArchive* archive)
{
    // Null for a null archive too, so callers need one test.
    return dynamic_cast<TAbZipArchive*>(archive);
}

}  // namespace

void TAbCustomZipBrowser::SetPassword(const std::string& Value)
{
    FPassword = Value;
    if (TAbZipArchive* zip = AsZip(Archive()))
        zip->Password = Value;
}

void TAbCustomZipBrowser::SetOnRequestLastDisk(const TAbRequestDiskEvent& Value)
{
    FOnRequestLastDisk = Value;
    if (TAbZipArchive* zip = AsZip(Archive()))
        zip->OnRequestLastDisk = Value;
}

void TAbCustomZipBrowser::SetOnRequestNthDisk(const TAbRequestNthDiskEvent& Value)
{
    FOnRequestNthDisk = Value;
    if (TAbZipArchive* zip = AsZip(Archive()))
        zip->OnRequestNthDisk = Value;
}

void TAbCustomZipBrowser::InitArchive()
{
    TAbBaseBrowser::InitArchive();
    if (TAbZipArchive* zip = AsZip(Archive())) {
        zip->Password = FPassword;
        zip->OnRequestLastDisk = FOnRequestLastDisk;
        zip->OnRequestNthDisk = FOnRequestNthDisk;
    }
}

TAbArchiveItem* TAbCustomZipBrowser::GetItem(int Index) const
{
    if (!Archive())
        throw EAbNoArchive();
    return Archive()->ItemList->Get(Index);
}
