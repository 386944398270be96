// The ZIP browser: the settings that only a ZIP archive takes (password, disk requests) and the
// item access of the unzipper.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/AbBrowse.h"
// TAbRequestDiskEvent, TAbRequestNthDiskEvent and TAbNeedPasswordEvent come with the ZIP archive.
#include "zip/AbZipTyp.h"

class TAbCustomZipBrowser : public TAbBaseBrowser {
public:
    explicit TAbCustomZipBrowser(TComponent* AOwner = nullptr) : TAbBaseBrowser(AOwner) {}

    // Passed on only to a ZIP archive.
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& Value);
    const TAbRequestDiskEvent& OnRequestLastDisk() const { return FOnRequestLastDisk; }
    void SetOnRequestLastDisk(const TAbRequestDiskEvent& Value);
    const TAbRequestNthDiskEvent& OnRequestNthDisk() const { return FOnRequestNthDisk; }
    void SetOnRequestNthDisk(const TAbRequestNthDiskEvent& Value);
    // Given to gzip and bzip2 archives when they are created.
    bool TarAutoHandle() const { return FTarAutoHandle; }
    void SetTarAutoHandle(bool Value) { FTarAutoHandle = Value; }

    void InitArchive() override;

    // The item at Index of the open archive; EAbNoArchive without one, EListError out of range.
    virtual TAbArchiveItem* GetItem(int Index) const;
    TAbArchiveItem* operator[](int Index) const { return GetItem(Index); }

protected:
    // A slot kept for the shape of the operation table; it does nothing.
    virtual void ReservedSlot() {}

    std::string FPassword;
    TAbRequestDiskEvent FOnRequestLastDisk;
    TAbRequestNthDiskEvent FOnRequestNthDisk;
    bool FTarAutoHandle = false;
};
