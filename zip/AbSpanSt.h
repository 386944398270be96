// A ZIP archive cut into images, read as one sequential stream.
//
// Two layouts: a spanned archive lies on removable disks, every disk holding a file of the
// archive's name; a split archive lies in one folder as update.z01, update.z02, ..., with the
// last image under the archive's own name (update.zip). Local headers are addressed by (image,
// offset in that image), so the stream can only be positioned through SeekImage; it reads
// forward across image ends, which is how records and data that straddle two images come out
// whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbExcept.h"
#include "platform/Classes.h"
#include "zip/AbZipTyp.h"

// An image that cannot belong where the directory puts it (not the first image of a set, shorter
// than an offset it must hold). It is an invalid archive, with the image named in the message.
class EAbSpanImageInvalid : public EAbZipInvalid {
public:
    EAbSpanImageInvalid(const std::string& ImageName, const std::string& Why);
    // The image at fault.
    std::string Image;

protected:
    struct TWholeMessage {};
    EAbSpanImageInvalid(const std::string& ImageName, const std::string& Message, TWholeMessage);
};

// A part of a split set that is not in its folder, after the application had its say on the
// name. It costs the items whose data lie in it; only a directory in it costs the archive.
class EAbSpanImageMissing : public EAbSpanImageInvalid {
public:
    // Number counts the parts from 1, as their names do.
    EAbSpanImageMissing(const std::string& ImageName, std::int32_t Number);
};

// The name of image N (counted from 1) of a split archive: the extension's first two characters
// (dot included) followed by N in at least two digits. update.zip gives update.z01 ... update.z99,
// update.z100; a name without a usable extension gets ".01".
std::string AbSpanImageName(const std::string& ArchiveFileName, std::int32_t N);

class TAbSpanBaseStream : public TStream {
public:
    explicit TAbSpanBaseStream(std::string AArchiveFileName)
        : ArchiveFileName(std::move(AArchiveFileName))
    {}

    // The name of the last image, and on removable disks the name of every image.
    const std::string ArchiveFileName;

    const TAbRequestImageEvent& OnRequestImage() const { return FOnRequestImage; }

    // Raises the image and disk requests when set, else they are raised where the reading is:
    // a decoder reading on a thread of its own hands them to the thread that raises the events.
    std::function<void(const std::function<void()>& Event)> RaiseEvent;

protected:
    // The name of image N, as the application wants it; EAbUserAbort when it aborts.
    std::string ImageName(std::int32_t N);
    void Raise(const std::function<void()>& Event);

    TAbRequestImageEvent FOnRequestImage;
};

// Where a span stream stands between two items: the image open (none after a change of image
// failed) and the files read since the last SeekImage.
struct TAbSpanPlace {
    bool Open = false;
    std::uint32_t Index = 0;
    std::string Name;
    std::vector<std::string> Images;
};

class TAbSpanReadStream : public TAbSpanBaseStream {
public:
    // Stream is the open file of the last image, ImageIndex; the span stream takes it over.
    TAbSpanReadStream(const std::string& AArchiveFileName, std::uint32_t ImageIndex,
                      std::unique_ptr<TStream> Stream);

    // Reads across image ends; short only at the end of the last image, or when no image is open.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // Always EAbException "TAbSpanReadStream.Write unsupported".
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // Only the position query (0 from the current position) is answered: the position inside
    // the open image. Anything else is EAbException "TAbSpanReadStream.Seek unsupported", and so
    // is the size. With no image open every answer is 0.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // Opens image ImageIndex unless it is the open one, and goes to Offset in it. Does nothing
    // once a change of image has failed.
    void SeekImage(std::uint32_t ImageIndex, std::int64_t Offset);

    // Installing the image request decides the layout again, asking it for image 1's name.
    void SetOnRequestImage(TAbRequestImageEvent Value);
    TAbRequestNthDiskEvent OnRequestNthDisk;

    bool IsSplitLayout() const { return FIsSplitLayout; }
    std::uint32_t OpenImageIndex() const { return FOpenImageIndex; }
    std::uint32_t LastImageIndex() const { return FLastImageIndex; }
    bool HasOpenImage() const { return FImageStream != nullptr; }
    const std::string& OpenImageName() const { return FImageName; }
    // The files read from since the last SeekImage, in order: what a failure of the item being
    // read can be blamed on.
    const std::vector<std::string>& ImagesSinceSeek() const { return FImagesSinceSeek; }

    TAbSpanPlace Place() const;
    // Stands where another stream on the same set stood (its Place), opening that image without
    // asking for its name: it was asked for already, in turn. An image that cannot be opened
    // again is left closed, and the next SeekImage opens it as usual.
    void MoveTo(const TAbSpanPlace& Place);

private:
    void DecideLayout();
    void OpenImage(std::uint32_t Index);

    std::uint32_t FOpenImageIndex;
    bool FIsSplitLayout = true;
    std::uint32_t FLastImageIndex;
    std::unique_ptr<TStream> FImageStream;
    std::string FImageName;
    std::int64_t FImageSize = 0;
    std::vector<std::string> FImagesSinceSeek;
};
