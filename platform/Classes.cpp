/*
 * Owns components in parent and child lists and moves bytes through streams held in files or in
 * memory. The base stream builds its exact-count and copying helpers on Read, Write and Seek: Read
 * may return a short count, while ReadBuffer and WriteBuffer turn a shortfall into an exception. A
 * file opened by name for reading only goes through a private buffer and pread; other file streams
 * use the handle's own offset and keep FPosition in step with it. Both kinds of stream accept a
 * position beyond the end, where a read gives nothing.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FaultPoint.h"

TComponent::TComponent(TComponent* AOwner)
{
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // Free what we own; each child removes itself from our list as it goes.
    while (!FComponents.empty())
        delete FComponents.back();
    // The owner is notified while this component is still in its list. Derived parts are already
    // destroyed by now, so the pointer serves to identify the component, not to use it as its full
    // type.
    if (FOwner) {
        FOwner->Notification(this);
        FOwner->RemoveComponent(this);
    }
}

// Does not detach AComponent from an earlier owner, whose list would keep the pointer; remove it
// there first.
void TComponent::InsertComponent(TComponent* AComponent)
{
    AComponent->FOwner = this;
    FComponents.push_back(AComponent);
}

void TComponent::RemoveComponent(TComponent* AComponent)
{
    auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
    if (it != FComponents.end())
        FComponents.erase(it);
    AComponent->FOwner = nullptr;
}

// ---- TStream ----

std::int64_t TStream::Size()
{
    // Measures by seeking to the end, then restores the position, so a caller in the middle of
    // reading is not disturbed.
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t)
{
    throw EStreamError("Impossible de changer la taille de ce flux");
}

// On EReadError the bytes already delivered stay in Buffer and the position stays advanced.
void TStream::ReadBuffer(void* Buffer, std::int64_t Count)
{
    auto* p = static_cast<std::uint8_t*>(Buffer);
    // A stream may deliver less than asked before its end; keep asking until it gives nothing.
    while (Count > 0) {
        const std::int64_t got = Read(p, Count);
        if (got <= 0)
            throw EReadError();
        p += got;
        Count -= got;
    }
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return;
    // Unlike ReadBuffer, this asks only once, so a Write override has to do its own retrying and
    // return a short count only when it cannot go on.
    if (Write(Buffer, Count) != Count)
        throw EWriteError();
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count)
{
    // Zero means the whole source from its start; another count copies from the source's current
    // position. With 150000 bytes the loop moves 65536, 65536 and 18928. An empty source gives an
    // empty buffer and no pass through the loop.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    const std::int64_t total = Count;
    std::vector<std::uint8_t> buf(static_cast<size_t>(std::min<std::int64_t>(Count, 1 << 16)));
    while (Count > 0) {
        const std::int64_t n = std::min<std::int64_t>(Count, static_cast<std::int64_t>(buf.size()));
        Source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        Count -= n;
    }
    return total;
}

// ---- TFileStream ----

namespace {

// Large enough that reading an archive of small items costs a system call per few dozen items;
// a request at least this large skips the buffer and goes to the caller's memory directly.
constexpr std::int64_t kReadBufferSize = 256 * 1024;

std::int64_t ReadAt(int handle, std::uint8_t* buffer, std::int64_t count, std::int64_t offset)
{
    // Only an interrupted call is retried. The result may be short, is 0 at the end of the file
    // and negative on an error.
    for (;;) {
        const ssize_t got =
            ::pread(handle, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, std::uint16_t Mode) : FFileName(FileName)
{
    if (Mode == fmCreate || (Mode & 0xFF00) == fmCreate) {
        // Called ahead of each system call here that creates, writes or truncates a file; keep
        // that order when adding another.
        NoteFileSystemChange();
        FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0)
            throw EFCreateError(FileName, errno);
        return;
    }
    int flags = O_RDONLY;
    switch (Mode & 0x0003) {
    case fmOpenWrite: flags = O_WRONLY; break;
    case fmOpenReadWrite: flags = O_RDWR; break;
    default: break;
    }
    FHandle = ::open(FileName.c_str(), flags | O_CLOEXEC);
    if (FHandle < 0)
        throw EFOpenError(FileName, errno);
    // open accepts a directory for reading, and the failure would otherwise appear only at the
    // first read. The handle is closed by hand because a constructor that throws never reaches its
    // destructor.
    struct stat st {};
    if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError(FileName, EISDIR);
    }
    FBuffered = flags == O_RDONLY;
}

// Takes over AHandle: the destructor closes it.
TFileStream::TFileStream(int AHandle, const std::string& FileName)
    : FFileName(FileName), FHandle(AHandle)
{}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

bool TFileStream::FillBuffer()
{
    if (!FBuffer)
        FBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBufferSize);
    // The length is zeroed before reading, so a failed fill leaves an empty buffer, not old bytes
    // under a new start.
    FBufferStart = FPosition;
    FBufferLength = 0;
    const std::int64_t got = ReadAt(FHandle, FBuffer.get(), kReadBufferSize, FPosition);
    if (got <= 0)
        return false;
    FBufferLength = got;
    return true;
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count)
{
    auto* p = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    if (!FBuffered) {
        while (done < Count) {
            const ssize_t got = ::read(FHandle, p + done, static_cast<size_t>(Count - done));
            // An error ends the loop like the end of the file does: the caller sees a short count.
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (got == 0)
                break;
            done += got;
        }
        FPosition += done;
        return done;
    }
    // The buffered stream reads with pread at its own position and never moves the handle's.
    while (done < Count) {
        // Seek leaves the buffer alone, and this test decides whether it still covers the
        // position. With a start of 1000, a full 262144 bytes and position 1500, the offset is 500
        // and 261644 bytes can be copied.
        const std::int64_t offset = FPosition - FBufferStart;
        if (offset >= 0 && offset < FBufferLength) {
            const std::int64_t n = std::min(Count - done, FBufferLength - offset);
            std::memcpy(p + done, FBuffer.get() + offset, static_cast<size_t>(n));
            done += n;
            FPosition += n;
            continue;
        }
        // Judged on what remains: a request for 300000 bytes with 100 buffered copies those, then
        // reads 299900 straight into the caller's memory.
        if (Count - done >= kReadBufferSize) {
            const std::int64_t got = ReadAt(FHandle, p + done, Count - done, FPosition);
            if (got <= 0)
                break;
            done += got;
            FPosition += got;
            continue;
        }
        if (!FillBuffer())
            break;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count)
{
    // A buffered stream is open for reading only.
    if (FBuffered)
        return 0;
    const auto* p = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        NoteFileSystemChange();
        const ssize_t put = ::write(FHandle, p + done, static_cast<size_t>(Count - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            // The system's reason (a full disk, a size limit) is what the user needs to know,
            // and it is gone once the caller sees a short count.
            const int error = errno;
            // Counts the bytes written before the failure, so that FPosition still matches the
            // handle's offset.
            FPosition += done;
            throw EWriteError(error);
        }
        if (put == 0)
            break;
        done += put;
    }
    FPosition += done;
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    if (Origin == soCurrent && Offset == 0)
        return FPosition;
    // Only arithmetic on FPosition: in a file of 1000 bytes, -22 from the end gives 978, and -1001
    // is refused.
    if (FBuffered) {
        std::int64_t target = Offset;
        if (Origin == soCurrent) {
            target += FPosition;
        } else if (Origin == soEnd) {
            // The handle's own offset means nothing to a buffered stream, so it may move.
            const off_t size = ::lseek(FHandle, 0, SEEK_END);
            if (size < 0)
                return -1;
            target += static_cast<std::int64_t>(size);
        }
        if (target < 0)
            return -1;  // as lseek refuses it: the position stays
        FPosition = target;
        return FPosition;
    }
    int whence = SEEK_SET;
    if (Origin == soCurrent)
        whence = SEEK_CUR;
    else if (Origin == soEnd)
        whence = SEEK_END;
    const off_t pos = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
    if (pos < 0)
        return -1;
    FPosition = static_cast<std::int64_t>(pos);
    return FPosition;
}

std::int64_t TFileStream::Size()
{
    struct stat st {};
    if (::fstat(FHandle, &st) != 0)
        return TStream::Size();
    return static_cast<std::int64_t>(st.st_size);
}

void TFileStream::SetSize(std::int64_t NewSize)
{
    NoteFileSystemChange();
    if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
        throw EInOutError::OnPath(errno, FFileName);
    // Without this, the next write would start beyond the new end and leave a gap of zeros.
    if (Position() > NewSize)
        Seek(NewSize, soBeginning);
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count)
{
    // Negative when the position lies beyond the end, which then reads as nothing.
    const std::int64_t avail = static_cast<std::int64_t>(FData.size()) - FPosition;
    if (Count <= 0 || avail <= 0)
        return 0;
    const std::int64_t n = std::min(Count, avail);
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count)
{
    if (Count <= 0)
        return 0;
    // Writing beyond the end fills the gap with zeros through resize: with 10 bytes held and
    // position 15, writing 5 gives 20 bytes, of which 10 to 14 are zero.
    const std::int64_t end = FPosition + Count;
    if (end > static_cast<std::int64_t>(FData.size())) {
        // Grow geometrically so that many small writes stay linear.
        if (static_cast<size_t>(end) > FData.capacity())
            FData.reserve(std::max<size_t>(static_cast<size_t>(end), FData.capacity() * 2));
        FData.resize(static_cast<size_t>(end));
    }
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    std::int64_t base = 0;
    if (Origin == soCurrent)
        base = FPosition;
    else if (Origin == soEnd)
        base = static_cast<std::int64_t>(FData.size());
    const std::int64_t pos = base + Offset;
    if (pos < 0)
        return -1;
    FPosition = pos;
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t NewSize)
{
    if (NewSize < 0)
        throw EStreamError("Taille de flux incorrecte");
    // Growing adds zero bytes and leaves the position; shrinking pulls the position back to the
    // new end if needed.
    FData.resize(static_cast<size_t>(NewSize));
    if (FPosition > NewSize)
        FPosition = NewSize;
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName)
{
    // The file is opened before FData is touched, so a failed open leaves the old content in
    // place.
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    const std::int64_t n = f.Size();
    FData.resize(static_cast<size_t>(n));
    if (n > 0)
        f.ReadBuffer(FData.data(), n);
    FPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string& FileName)
{
    // Replaces an existing file with the whole content, whatever the position, which does not
    // move.
    TFileStream f(FileName, fmCreate);
    f.WriteBuffer(FData.data(), static_cast<std::int64_t>(FData.size()));
}
