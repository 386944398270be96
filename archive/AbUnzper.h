// The unzipper component: give it an archive file name (which opens and loads the archive), a
// base folder and masks, and it extracts the matching items.
//
//   TAbUnZipper unzipper(owner);
//   unzipper.SetFileName("/path/update.zip");   // EAbFileNotFound, EAbBadStream, EAbUnhandledType
//   unzipper.SetBaseDirectory("/path/app");     // EAbNoSuchDirectory
//   unzipper.ExtractFiles("*.*");               // EAbNoArchive without a file
//
// With the default options ([eoCreateDirs]) every file item lands directly in the base folder
// under the last component of its stored name and folder items are skipped; with eoRestorePath
// as well the stored folders are recreated under the base folder, never outside it. An item that
// fails is reported to OnProcessItemFailure and skipped; the loop goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/AbKinds.h"
#include "archive/AbZBrows.h"

class TAbCustomUnZipper : public TAbCustomZipBrowser {
public:
    explicit TAbCustomUnZipper(TComponent* AOwner = nullptr);

    TAbExtractOptions ExtractOptions() const { return FExtractOptions; }
    // Reaches the open archive, whatever its kind.
    void SetExtractOptions(TAbExtractOptions Value);
    std::uint8_t PasswordRetries() const { return FPasswordRetries; }
    // Passed on only to a ZIP archive.
    void SetPasswordRetries(std::uint8_t Value);
    // Off by default: see TAbArchive::UseExactTimes. Reaches the open archive, whatever its kind.
    bool UseExactTimes() const { return FUseExactTimes; }
    void SetUseExactTimes(bool Value);

    // Opens the archive: EAbFileNotFound for a missing file, EAbBadStream for an empty one (the
    // stored name unchanged in both cases), EAbUnhandledType for a file of no known kind; a
    // loader's failure passes on and leaves the archive in place. An empty name closes it.
    void SetFileName(const std::string& Value) override;

    // Opens the archive held in Stream, which can be read only once, forwards (standard input),
    // and which must outlive the archive: its kind is told from its first bytes, and only the
    // kinds whose items are all read in one forward pass open (tar, gzip, bzip2).
    // EAbUnhandledType for any other content, which a caller reads from a file instead; the
    // stream then still holds its first bytes, from its start. Name stands for the archive's
    // file name in what the archive shows (a bzip2 file's one item is named after it).
    void OpenForwardStream(TStream& Stream, const std::string& Name);
    // Extracts the items matching a ";"-separated mask list; EAbNoArchive without an archive.
    void ExtractFiles(const std::string& Masks);

    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbNeedPasswordEvent OnNeedPassword;

    void InitArchive() override;
    // Confirm := true, then OnConfirmOverwrite when set.
    virtual void DoConfirmOverwrite(std::string& Name, bool& Confirm);
    // Only with OnNeedPassword set: asks it, then takes the answer as Password.
    virtual void DoNeedPassword(TObject* Sender, std::string& NewPassword);

protected:
    // The end of an opening: the row's part of InitArchive, the load, the kind kept.
    void InitAndLoad(const TAbKindRow& Row);

    TAbExtractOptions FExtractOptions{eoCreateDirs};
    std::uint8_t FPasswordRetries = 3;
    bool FUseExactTimes = false;
};

class TAbUnZipper : public TAbCustomUnZipper {
public:
    explicit TAbUnZipper(TComponent* AOwner = nullptr) : TAbCustomUnZipper(AOwner) {}
};
