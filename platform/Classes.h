// Objects, components and byte streams of the platform.
//
// TStream is the one stream abstraction of the program: archive, output and decoding streams all
// derive from it. Positions and sizes are 64-bit. ReadBuffer and WriteBuffer are the exact forms:
// they raise EReadError / EWriteError when fewer bytes move.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

// The common base of everything that sends events; events carry it as their Sender.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component may have an owner; an owner frees the components it still owns when it is freed.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }

protected:
    // Called on an owner when a component it owns is being freed.
    virtual void Notification(TComponent* AComponent) { (void)AComponent; }

private:
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
};

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
constexpr TSeekOrigin soBeginning = TSeekOrigin::soBeginning;
constexpr TSeekOrigin soCurrent = TSeekOrigin::soCurrent;
constexpr TSeekOrigin soEnd = TSeekOrigin::soEnd;

class TStream : public TObject {
public:
    // Moves up to Count bytes; returns how many moved (0 at the end of a readable stream).
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    // Returns the new position.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

    // The size; the default measures it by seeking to the end and back.
    virtual std::int64_t Size();
    // Changes the size where the stream allows it; the default refuses with EStreamError.
    virtual void SetSize(std::int64_t NewSize);

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t Pos) { Seek(Pos, soBeginning); }

    // Exact read and write.
    void ReadBuffer(void* Buffer, std::int64_t Count);
    void WriteBuffer(const void* Buffer, std::int64_t Count);

    // Copies Count bytes from Source's current position; Count 0 copies the whole Source from
    // its beginning. Returns the number of bytes copied.
    std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

// Open modes of TFileStream. Sharing flags are accepted and have no meaning on this platform.
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;
constexpr std::uint16_t fmCreate = 0xFF00;

class TFileStream : public TStream {
public:
    // fmCreate creates the file or truncates an existing one (EFCreateError on failure); the
    // other modes open an existing file (EFOpenError on failure).
    TFileStream(const std::string& FileName, std::uint16_t Mode);
    // Takes over a file already open for reading and writing at its start (see OutputFolder.h);
    // FileName is kept for messages.
    TFileStream(int AHandle, const std::string& FileName);
    ~TFileStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // A write that the system refuses raises EWriteError with its reason; a stream open for
    // reading only takes nothing and answers 0.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t NewSize) override;

    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }

private:
    // Fills the read buffer from FPosition; false at the end of the file or on an error.
    bool FillBuffer();

    std::string FFileName;
    int FHandle = -1;
    // The position of the stream, kept here so that asking for it costs no system call.
    std::int64_t FPosition = 0;
    // A file opened read-only is read through one large buffer: an archive is read in many
    // small pieces (headers, names, small items), and a system call for each of them cost more
    // than the decoding of a small item. FBuffer holds the bytes from FBufferStart on; it is
    // allocated at the first read and never cleared, since reads fill what is used of it.
    bool FBuffered = false;
    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::int64_t FBufferStart = 0;
    std::int64_t FBufferLength = 0;
};

// Takes every byte written and drops it, keeping only the position (which some decoders seek):
// where decoded data are checked, counted or timed but not kept.
class TNullStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t Count) override
    {
        FPosition += Count;
        return Count;
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        FPosition = Origin == soBeginning ? Offset : FPosition + Offset;
        return FPosition;
    }

private:
    std::int64_t FPosition = 0;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t NewSize) override;

    std::uint8_t* Memory() { return FData.data(); }
    const std::vector<std::uint8_t>& Data() const { return FData; }
    void Clear();
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};
