/*
 * Keeps a browser's settings, meters and archive in step and recognises cabinet headers. A setter
 * stores its value and also passes it to an open archive; InitArchive replays the stored values
 * into a new one and hooks up its events. From then on the archive calls a lambda, which calls a
 * virtual Do... method, which drives the meter and then the user's handler. Browser and meter
 * point at each other, and Hold keeps both sides matched.
 */
#include "archive/AbBrowse.h"

#include <algorithm>
#include <cstring>

#include "archive/AbBytes.h"

// ---------------------------------------------------------------------------------------------
// Progress meters

IAbProgressMeter::~IAbProgressMeter()
{
    // A browser forgets the meter as it is told; copy first, the list shrinks meanwhile.
    const std::vector<TAbBaseBrowser*> holders = FHolders;
    // A browser that holds this meter in both slots is listed twice. Its first MeterGone clears
    // both slots, and the second finds nothing left to do.
    for (TAbBaseBrowser* b : holders)
        b->MeterGone(this);
}

// ---------------------------------------------------------------------------------------------
// TAbBaseBrowser

TAbBaseBrowser::TAbBaseBrowser(TComponent* AOwner) : TAbBaseComponent(AOwner) {}

// The archive goes first because its events call back into this object and its meters. Leaving the
// meters then takes this browser out of their FHolders; otherwise a meter destroyed later would
// call MeterGone on a dead browser.
TAbBaseBrowser::~TAbBaseBrowser()
{
    FArchive.reset();
    Hold(FItemProgressMeter, nullptr);
    Hold(FArchiveProgressMeter, nullptr);
}

// The one place that changes a meter slot. FHolders lists a browser once for each slot holding the
// meter, so just one entry is erased here: with the same meter in both slots, clearing one leaves
// the entry for the other. Setting the same meter again removes and re-adds the entry.
void TAbBaseBrowser::Hold(IAbProgressMeter*& Slot, IAbProgressMeter* Value)
{
    if (Slot) {
        auto& holders = Slot->FHolders;
        auto it = std::find(holders.begin(), holders.end(), this);
        if (it != holders.end())
            holders.erase(it);
    }
    Slot = Value;
    if (Value)
        Value->FHolders.push_back(this);
}

void TAbBaseBrowser::MeterGone(IAbProgressMeter* Meter)
{
    // Both slots are tested, with no else, since one meter may serve as item and archive meter at
    // once.
    if (FItemProgressMeter == Meter)
        Hold(FItemProgressMeter, nullptr);
    if (FArchiveProgressMeter == Meter)
        Hold(FArchiveProgressMeter, nullptr);
}

void TAbBaseBrowser::SetArchiveProgressMeter(IAbProgressMeter* Value)
{
    Hold(FArchiveProgressMeter, Value);
}

void TAbBaseBrowser::SetItemProgressMeter(IAbProgressMeter* Value)
{
    Hold(FItemProgressMeter, Value);
}

// Meters need no handling here, as their own destructor reaches this browser through MeterGone.
void TAbBaseBrowser::Notification(TComponent* AComponent)
{
    TAbBaseComponent::Notification(AComponent);
}

void TAbBaseBrowser::Loaded()
{
    DoChange();
}

void TAbBaseBrowser::SetBaseDirectory(const std::string& Value)
{
    if (FArchive) {
        // The archive is asked first: if it raises, FBaseDirectory has not been touched yet.
        FArchive->SetBaseDirectory(Value);
        FBaseDirectory = FArchive->BaseDirectory();
    } else {
        FBaseDirectory = Value;
    }
}

void TAbBaseBrowser::SetLogFile(const std::string& Value)
{
    FLogFile = Value;
    if (FArchive)
        FArchive->SetLogFile(Value);
    // This overrides an earlier SetLogging. To keep a log file name with logging off, call
    // SetLogging(false) after SetLogFile; InitArchive hands over the two stored values separately,
    // so that choice survives.
    SetLogging(!Value.empty());
}

void TAbBaseBrowser::SetLogging(bool Value)
{
    FLogging = Value;
    if (FArchive)
        FArchive->SetLogging(Value);
}

void TAbBaseBrowser::SetTempDirectory(const std::string& Value)
{
    FTempDirectory = Value;
    if (FArchive)
        FArchive->TempDirectory = Value;
}

void TAbBaseBrowser::SetSpanningThreshold(std::int32_t Value)
{
    FSpanningThreshold = Value;
    if (FArchive)
        FArchive->SetSpanningThreshold(Value);
}

void TAbBaseBrowser::SetOnRequestImage(const TAbRequestImageEvent& Value)
{
    FOnRequestImage = Value;
    if (FArchive)
        FArchive->OnRequestImage = Value;
}

void TAbBaseBrowser::ResetMeters()
{
    if (FArchiveProgressMeter)
        FArchiveProgressMeter->Reset();
    if (FItemProgressMeter)
        FItemProgressMeter->Reset();
}

void TAbBaseBrowser::DoArchiveItemProgress(TObject*, TAbArchiveItem* Item, std::uint8_t Progress,
                                           bool& Abort)
{
    // Without a handler the answer stays false, so only the user's handler can stop the work. The
    // meter is updated before the handler runs.
    Abort = false;
    if (FItemProgressMeter)
        FItemProgressMeter->DoProgress(Progress);
    if (OnArchiveItemProgress)
        OnArchiveItemProgress(this, Item, Progress, Abort);
}

void TAbBaseBrowser::DoArchiveProgress(TObject*, std::uint8_t Progress, bool& Abort)
{
    Abort = false;
    if (FArchiveProgressMeter)
        FArchiveProgressMeter->DoProgress(Progress);
    if (OnArchiveProgress)
        OnArchiveProgress(this, Progress, Abort);
}

void TAbBaseBrowser::DoChange()
{
    if (OnChange)
        OnChange(this);
}

void TAbBaseBrowser::DoConfirmProcessItem(TObject*, TAbArchiveItem* Item,
                                          TAbProcessType ProcessType, bool& Confirm)
{
    // Items are processed unless the handler says no. The item meter restarts here because this
    // event comes before the item's own progress.
    Confirm = true;
    if (FItemProgressMeter)
        FItemProgressMeter->Reset();
    if (OnConfirmProcessItem)
        OnConfirmProcessItem(this, Item, ProcessType, Confirm);
}

void TAbBaseBrowser::DoLoad(TObject*)
{
    if (OnLoad)
        OnLoad(this);
}

void TAbBaseBrowser::DoProcessItemFailure(TObject*, TAbArchiveItem* Item,
                                          TAbProcessType ProcessType, TAbErrorClass ErrorClass,
                                          std::int32_t ErrorCode)
{
    if (OnProcessItemFailure)
        OnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}

// Runs after SetArchive. The meters are reset even when there is no archive. An OnItemLoaded
// handler first set after this call stays unseen until the next InitArchive, unlike the other
// forwarded events, whose handlers are looked up when they fire.
void TAbBaseBrowser::InitArchive()
{
    ResetMeters();
    if (!FArchive)
        return;
    TAbArchive& a = *FArchive;
    a.SetSpanningThreshold(FSpanningThreshold);
    a.SetLogFile(FLogFile);
    a.SetLogging(FLogging);
    a.TempDirectory = FTempDirectory;
    // Through the setter, so that the archive's base folder becomes the component's (an empty
    // one stays empty) and the component keeps the stored form.
    SetBaseDirectory(FBaseDirectory);
    // The lambdas capture this, which holds good because the browser owns the archive. They call
    // the virtual methods, so an override in a derived class takes effect.
    a.OnArchiveProgress = [this](TObject* s, std::uint8_t p, bool& abort) {
        DoArchiveProgress(s, p, abort);
    };
    a.OnArchiveItemProgress = [this](TObject* s, TAbArchiveItem* item, std::uint8_t p,
                                     bool& abort) { DoArchiveItemProgress(s, item, p, abort); };
    a.OnConfirmProcessItem = [this](TObject* s, TAbArchiveItem* item, TAbProcessType pt,
                                    bool& confirm) { DoConfirmProcessItem(s, item, pt, confirm); };
    a.OnLoad = [this](TObject* s) { DoLoad(s); };
    // Set only when the user's is, so that the archive knows whether anybody takes its items.
    if (OnItemLoaded)
        a.OnItemLoaded = [this](TObject*, int index) { OnItemLoaded(this, index); };
    a.OnProcessItemFailure = [this](TObject* s, TAbArchiveItem* item, TAbProcessType pt,
                                    TAbErrorClass ec, std::int32_t code) {
        DoProcessItemFailure(s, item, pt, ec, code);
    };
    // A plain copy, which is why SetOnRequestImage must also update the open archive.
    a.OnRequestImage = FOnRequestImage;
}

// ---------------------------------------------------------------------------------------------
// Detection

namespace {

// Reads up to count bytes, as many as the stream gives.
std::int64_t ReadUpTo(TStream& stream, std::uint8_t* buf, std::int64_t count)
{
    // One Read may give less than was asked for, so reading goes on until count is reached or a
    // read yields nothing. Judging a short total is left to the caller.
    std::int64_t total = 0;
    while (total < count) {
        const std::int64_t got = stream.Read(buf + total, count - total);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

}  // namespace

TAbArchiveKind DetectCabinet(TStream& Stream)
{
    // The fixed cabinet header: "MSCF", reserved 0, cabinet size, reserved 0, offset of the
    // first file entry, reserved 0, version minor 3 / major 1, folder and file counts, flags,
    // set id, index in set; with flag 4 a reserve block follows (its sizes in 4 more bytes).
    constexpr std::size_t kFixed = 36;
    constexpr std::uint16_t kFlagReserve = 0x0004;

    // The header is looked for at the current position, not at 0, so the sizes below are compared
    // with the bytes from there to the end.
    const std::int64_t start = Stream.Position();
    std::uint8_t h[kFixed + 4] = {};
    const std::int64_t available = Stream.Size() - start;
    const auto got = static_cast<std::size_t>(ReadUpTo(Stream, h, sizeof h));
    // Restored before the first return, so each answer leaves the stream where it was.
    Stream.SetPosition(start);
    if (got < kFixed || std::memcmp(h, "MSCF", 4) != 0)
        return akUnknown;
    // A check answers "not mine" rather than failing, so every read below is known to fit.
    TAbByteCursor c({h, got}, AbRaise<EAbBadStream>);
    // The reads must follow the header's order: 4 signature bytes, five 4-byte fields, 2 version
    // bytes, 4 skipped, 2 of flags and 4 skipped make exactly 36, which leaves the cursor at the
    // reserve sizes.
    c.Skip(4);
    const std::uint32_t reserved1 = c.U32();
    const std::uint32_t cabinetSize = c.U32();
    const std::uint32_t reserved2 = c.U32();
    const std::uint32_t filesOffset = c.U32();
    const std::uint32_t reserved3 = c.U32();
    const std::uint8_t versionMinor = c.U8();
    const std::uint8_t versionMajor = c.U8();
    c.Skip(4);  // folder and file counts
    const std::uint16_t flags = c.U16();
    c.Skip(4);  // set id, index in set
    std::int64_t headerSize = kFixed;
    if (flags & kFlagReserve) {
        if (c.Remaining() < 4)
            return akUnknown;
        // Only the first size, that of the header's own reserve, lengthens the header: a value of
        // 20 gives 36 + 4 + 20 = 60, so the first file entry may not start before 60.
        headerSize += 4 + c.U16();
    }
    const bool reservedClear = reserved1 == 0 && reserved2 == 0 && reserved3 == 0;
    const bool version13 = versionMinor == 3 && versionMajor == 1;
    // Bytes after the cabinet are accepted, a cut-off cabinet is not: a stated size of 1000 passes
    // with 1200 bytes available and fails with 900.
    const bool sizesFit = cabinetSize >= headerSize && cabinetSize <= available &&
                          filesOffset >= headerSize && filesOffset <= cabinetSize;
    return reservedClear && version13 && sizesFit ? akCab : akUnknown;
}
