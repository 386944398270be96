#include "zip/AbSpanSt.h"

#include <utility>

#include "archive/AbBytes.h"
#include "platform/FileSys.h"
#include "platform/SysUtils.h"

EAbSpanImageInvalid::EAbSpanImageInvalid(const std::string& ImageName, const std::string& Why)
    : EAbZipInvalid(Msg(AbErrInvalidZip) + ": " + PrintableName(ImageName) + " " + Why,
                    AbErrInvalidZip),
      Image(ImageName)
{}

EAbSpanImageInvalid::EAbSpanImageInvalid(const std::string& ImageName, const std::string& Message,
                                         TWholeMessage)
    : EAbZipInvalid(Message, AbErrInvalidZip), Image(ImageName)
{}

EAbSpanImageMissing::EAbSpanImageMissing(const std::string& ImageName, std::int32_t Number)
    : EAbSpanImageInvalid(ImageName,
                          PrintableName(ImageName) + ": part " + std::to_string(Number) +
                              " of the split archive is missing",
                          TWholeMessage{})
{}

std::string AbSpanImageName(const std::string& ArchiveFileName, std::int32_t N)
{
    const std::size_t slash = ArchiveFileName.rfind('/');
    std::size_t dot = ArchiveFileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = ArchiveFileName.size();
    const std::string ext = ArchiveFileName.substr(dot);
    const std::string digits = Format("%.2d", N);
    const std::string newExt = ext.size() >= 2 ? ext.substr(0, 2) + digits : "." + digits;
    return ArchiveFileName.substr(0, dot) + newExt;
}

std::string TAbSpanBaseStream::ImageName(std::int32_t N)
{
    std::string name = AbSpanImageName(ArchiveFileName, N);
    if (FOnRequestImage) {
        bool abort = false;
        Raise([&] { FOnRequestImage(this, N, name, abort); });
        if (abort)
            throw EAbUserAbort();
    }
    return name;
}

void TAbSpanBaseStream::Raise(const std::function<void()>& Event)
{
    if (RaiseEvent)
        RaiseEvent(Event);
    else
        Event();
}

TAbSpanReadStream::TAbSpanReadStream(const std::string& AArchiveFileName, std::uint32_t ImageIndex,
                                     std::unique_ptr<TStream> Stream)
    : TAbSpanBaseStream(AArchiveFileName), FOpenImageIndex(ImageIndex), FLastImageIndex(ImageIndex),
      FImageStream(std::move(Stream)), FImageName(AArchiveFileName)
{
    FImageSize = FImageStream ? FImageStream->Size() : 0;
    DecideLayout();
}

void TAbSpanReadStream::SetOnRequestImage(TAbRequestImageEvent Value)
{
    FOnRequestImage = std::move(Value);
    DecideLayout();
}

void TAbSpanReadStream::DecideLayout()
{
    // A first image next to the archive means files in a folder, whatever the drive; without
    // one, only a removable drive can hold the rest of the set.
    FIsSplitLayout = FileExists(ImageName(1)) || !DriveIsRemovable(ArchiveFileName);
}

std::int64_t TAbSpanReadStream::Read(void* Buffer, std::int64_t Count)
{
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count && FImageStream) {
        const std::int64_t got = FImageStream->Read(out + done, Count - done);
        if (got > 0)
            done += got;
        if (done == Count)
            break;
        if (got <= 0) {
            if (FOpenImageIndex >= FLastImageIndex)
                break;
            OpenImage(FOpenImageIndex + 1);
        }
    }
    return done;
}

std::int64_t TAbSpanReadStream::Write(const void*, std::int64_t)
{
    throw EAbException("TAbSpanReadStream.Write unsupported");
}

std::int64_t TAbSpanReadStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    if (!FImageStream)
        return 0;
    if (Origin == soCurrent && Offset == 0)
        return FImageStream->Position();
    throw EAbException("TAbSpanReadStream.Seek unsupported");
}

void TAbSpanReadStream::SeekImage(std::uint32_t ImageIndex, std::int64_t Offset)
{
    FImagesSinceSeek.clear();
    if (ImageIndex > FLastImageIndex)
        throw EAbSpanImageInvalid(ArchiveFileName,
                                  "has no image " + std::to_string(ImageIndex + 1));
    // After an image that could not be opened, the next item's image is opened all the same: a
    // part that is missing or no file costs the items that need it, not every later one.
    if (ImageIndex != FOpenImageIndex || !FImageStream)
        OpenImage(ImageIndex);
    else
        FImagesSinceSeek.push_back(FImageName);
    // An offset past the end means a cut image, or the image of another set under this name;
    // reading on would take the next image's bytes for this one's.
    if (Offset < 0 || Offset > FImageSize)
        throw EAbSpanImageInvalid(FImageName, "ends before offset " + std::to_string(Offset) +
                                                  " (truncated, or not of this set)");
    FImageStream->SetPosition(Offset);
}

void TAbSpanReadStream::OpenImage(std::uint32_t Index)
{
    FImageStream.reset();
    FImageName.clear();
    FImageSize = 0;
    FOpenImageIndex = Index;

    std::string name = ArchiveFileName;
    if (FIsSplitLayout) {
        if (Index != FLastImageIndex)
            name = ImageName(static_cast<std::int32_t>(Index) + 1);
    } else {
        if (!OnRequestNthDisk)
            throw EAbUserAbort();
        std::string folder = AbsolutePath(name);
        folder.erase(folder.rfind('/') == 0 ? 1 : folder.rfind('/'));
        std::int64_t freeBytes = 0;
        do {
            bool abort = false;
            Raise([&] { OnRequestNthDisk(this, static_cast<std::uint8_t>(Index + 1), abort); });
            if (abort)
                throw EAbUserAbort();
        } while (!GetDiskFreeSpace(folder, freeBytes));
    }

    // A part must be a plain file: a FIFO would block the open, a folder or a device would be
    // read as garbage and blamed on another part.
    if (FIsSplitLayout && !EntryExists(name))
        throw EAbSpanImageMissing(name, static_cast<std::int32_t>(Index) + 1);
    if (EntryExists(name) && !RegularFileExists(name))
        throw EAbSpanImageInvalid(name, "is not a regular file (a folder, a FIFO or a device)");
    auto image = std::make_unique<TFileStream>(name, fmOpenRead | fmShareDenyWrite);
    const std::int64_t size = image->Size();
    if (Index == 0) {
        // Every writer starts a set with the spanning marker; without it this file is another
        // image, or another archive, put where the first image belongs.
        std::uint8_t sig[4] = {};
        const std::int64_t got = image->Read(sig, 4);
        const std::uint32_t marker =
            got == 4 ? TAbByteCursor(sig, AbRaise<EAbZipInvalid>).U32() : 0;
        if (marker != Ab_ZipSpannedSetSignature && marker != Ab_ZipPossiblySpannedSignature)
            throw EAbSpanImageInvalid(name, "is not the first image of a split or spanned set");
        image->SetPosition(0);
    }
    FImageStream = std::move(image);
    FImageName = name;
    FImageSize = size;
    FImagesSinceSeek.push_back(name);
}

TAbSpanPlace TAbSpanReadStream::Place() const
{
    return {FImageStream != nullptr, FOpenImageIndex, FImageName, FImagesSinceSeek};
}

void TAbSpanReadStream::MoveTo(const TAbSpanPlace& Place)
{
    FImagesSinceSeek = Place.Images;
    if (Place.Open && FImageStream && FOpenImageIndex == Place.Index && FImageName == Place.Name)
        return;
    FImageStream.reset();
    FImageName.clear();
    FImageSize = 0;
    FOpenImageIndex = Place.Index;
    if (!Place.Open)
        return;
    try {
        auto image = std::make_unique<TFileStream>(Place.Name, fmOpenRead | fmShareDenyWrite);
        FImageSize = image->Size();
        FImageStream = std::move(image);
        FImageName = Place.Name;
    } catch (const std::exception&) {
        FImageSize = 0;
    }
}
