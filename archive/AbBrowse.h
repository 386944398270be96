// The browser: the base of the components that open an archive. It owns the archive, detects
// the kind of an archive file, hands the archive its settings and routes the archive's events to
// its own, with itself as Sender.
//
// Properties are getter/setter pairs because setting most of them also reaches the open archive.
// Events that the browser forwards are plain std::function members; the user's handler is read
// at the moment the archive fires, so it may be set before or after FileName.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbBase.h"
#include "archive/AbKinds.h"
#include "platform/Classes.h"

class TAbBaseBrowser;

// A progress display that a browser drives: DoProgress(percent) and Reset before each item.
// A meter unhooks itself from every browser that holds it when it is destroyed, so a browser never
// calls a meter that is gone.
class IAbProgressMeter {
public:
    IAbProgressMeter() = default;
    IAbProgressMeter(const IAbProgressMeter&) = delete;
    IAbProgressMeter& operator=(const IAbProgressMeter&) = delete;
    virtual ~IAbProgressMeter();

    virtual void DoProgress(std::uint8_t Progress) = 0;
    virtual void Reset() = 0;

private:
    friend class TAbBaseBrowser;
    std::vector<TAbBaseBrowser*> FHolders;
};

class TAbBaseBrowser : public TAbBaseComponent {
public:
    explicit TAbBaseBrowser(TComponent* AOwner = nullptr);
    // Frees the archive without saving it.
    ~TAbBaseBrowser() override;

    // The open archive, or null. Owned.
    TAbArchive* Archive() const { return FArchive.get(); }
    TAbArchiveKind ArchiveKind() const { return FArchiveKind; }
    void SetArchiveKind(TAbArchiveKind Value) { FArchiveKind = Value; }
    // When true, SetFileName takes ArchiveKind as it stands instead of detecting it.
    bool ForceKind() const { return FForceKind; }
    void SetForceKind(bool Value) { FForceKind = Value; }
    // Number of items of the open archive (0 without one).
    int Count() const { return FArchive ? FArchive->Count() : 0; }

    const std::string& BaseDirectory() const { return FBaseDirectory; }
    // With an archive open the folder must exist (EAbNoSuchDirectory, the old value staying) and
    // the component keeps the archive's stored form (no trailing "/"); otherwise it keeps Value.
    void SetBaseDirectory(const std::string& Value);
    const std::string& FileName() const { return FFileName; }
    // Opens (detects, creates, loads) the archive; an empty name closes it.
    virtual void SetFileName(const std::string& Value) = 0;
    const std::string& LogFile() const { return FLogFile; }
    // Also turns logging on exactly when the name is not empty (with an archive open).
    void SetLogFile(const std::string& Value);
    bool Logging() const { return FLogging; }
    void SetLogging(bool Value);
    const std::string& TempDirectory() const { return FTempDirectory; }
    void SetTempDirectory(const std::string& Value);
    std::int32_t SpanningThreshold() const { return FSpanningThreshold; }
    void SetSpanningThreshold(std::int32_t Value);

    IAbProgressMeter* ArchiveProgressMeter() const { return FArchiveProgressMeter; }
    void SetArchiveProgressMeter(IAbProgressMeter* Value);
    IAbProgressMeter* ItemProgressMeter() const { return FItemProgressMeter; }
    void SetItemProgressMeter(IAbProgressMeter* Value);

    const TAbRequestImageEvent& OnRequestImage() const { return FOnRequestImage; }

    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TNotifyEvent OnChange;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbArchiveEvent OnLoad;
    // Handed each item as a load that reads forwards lists it (see TAbArchive::OnItemLoaded);
    // Archive() is the archive being loaded.
    TAbArchiveItemLoadedEvent OnItemLoaded;
    TAbArchiveItemFailureEvent OnProcessItemFailure;

    // ---- Virtual operations, in slot order ----
    virtual void ResetMeters();
    // Forwarders installed as the archive's events; each passes this component as Sender.
    virtual void DoArchiveItemProgress(TObject* Sender, TAbArchiveItem* Item, std::uint8_t Progress,
                                       bool& Abort);
    virtual void DoArchiveProgress(TObject* Sender, std::uint8_t Progress, bool& Abort);
    virtual void DoChange();
    virtual void DoConfirmProcessItem(TObject* Sender, TAbArchiveItem* Item,
                                      TAbProcessType ProcessType, bool& Confirm);
    virtual void DoLoad(TObject* Sender);
    virtual void DoProcessItemFailure(TObject* Sender, TAbArchiveItem* Item,
                                      TAbProcessType ProcessType, TAbErrorClass ErrorClass,
                                      std::int32_t ErrorCode);
    // Stores the event and gives it to the open archive as it is (no forwarder).
    virtual void SetOnRequestImage(const TAbRequestImageEvent& Value);
    // Hands a freshly created archive its settings and events (the browser's part).
    virtual void InitArchive();

    // What happens once the component's properties are all set: DoChange.
    virtual void Loaded();

protected:
    void Notification(TComponent* AComponent) override;

    // Swaps in a new archive (or none), freeing the old one.
    void SetArchive(std::unique_ptr<TAbArchive> Value) { FArchive = std::move(Value); }
    // Stored name without any check or side effect, for SetFileName.
    void StoreFileName(const std::string& Value) { FFileName = Value; }

    TAbRequestImageEvent FOnRequestImage;

private:
    friend class IAbProgressMeter;
    void MeterGone(IAbProgressMeter* Meter);
    void Hold(IAbProgressMeter*& Slot, IAbProgressMeter* Value);

    std::unique_ptr<TAbArchive> FArchive;
    std::int32_t FSpanningThreshold = 0;
    IAbProgressMeter* FItemProgressMeter = nullptr;
    IAbProgressMeter* FArchiveProgressMeter = nullptr;
    std::string FBaseDirectory;
    std::string FFileName;
    std::string FLogFile;
    bool FLogging = false;
    std::string FTempDirectory;
    TAbArchiveKind FArchiveKind = akUnknown;
    bool FForceKind = false;
};

// DetectArchiveKind and DetectKindByContent come with the kind table (archive/AbKinds.h).

// akCab for a cabinet header that a cabinet reader would accept, else akUnknown. The stream
// position is kept.
TAbArchiveKind DetectCabinet(TStream& Stream);
