#include "archive/AbArcTyp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "archive/AbItemsAhead.h"
#include "archive/AbUtils.h"
#include "platform/FileSys.h"

namespace {

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equal with ASCII letters folded; every other byte compares exactly.
bool SameNameAscii(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

bool IsBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

std::string Trim(const std::string& s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlankOrControl(s[b]))
        ++b;
    while (e > b && IsBlankOrControl(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Stored names use "/" or "\" between components; both become this platform's "/".
std::string ToPlatformSeparators(std::string s)
{
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

std::string ProgramFolder()
{
    const std::string exe = ExecutablePath();
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

// The local date and time as the log shows it: short date, then long time.
std::string NowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
    return buf;
}

// A stored name (with "/" separators) without its drive ("C:") or network ("//server/share/")
// prefix.
std::string WithoutStoredPrefix(const std::string& stored)
{
    std::string name = stored;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        name.erase(0, 2);
    } else if (name.size() >= 2 && name[0] == '/' && name[1] == '/') {
        // "//server/share/rest": the server and share are no part of the stored path.
        size_t pos = 2;
        for (int part = 0; part < 2 && pos != std::string::npos; ++part) {
            pos = name.find('/', pos);
            if (pos != std::string::npos)
                ++pos;
        }
        name = pos == std::string::npos ? std::string() : name.substr(pos);
    }
    return name;
}

// Turns a stored name into a path relative to the base folder that cannot leave it: drive and
// network prefixes and leading separators go, empty and "." components are dropped (a doubled
// separator would otherwise read as a network path), and a name that leaves the base folder is
// refused. Answers false for a refused or empty result.
bool ConfineStoredPath(const std::string& stored, std::string& out)
{
    if (AbStoredNameLeavesBase(stored))
        return false;
    const std::string name = WithoutStoredPrefix(ToPlatformSeparators(stored));
    std::string result;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!result.empty())
                result += '/';
            result += part;
        }
        start = end + 1;
    }
    out = result;
    return !out.empty();
}

// Whether the folders of a relative name that already exist under the base folder lead back
// into it. A symbolic link among them (left by an earlier item, say) could otherwise carry the
// files below it anywhere on the disk.
bool FoldersStayInside(TOutputFolder& output, const std::string& base, const std::string& relative)
{
    const size_t lastSlash = relative.rfind('/');
    if (lastSlash == std::string::npos)
        return true;
    // Real folders all the way down, or down to the first one missing, cannot lead out; only a
    // link among them needs the resolution below. The walk leaves the folder open for the
    // items that follow in it.
    if (output.OpenBelow(base, relative.substr(0, lastSlash)) != TOutputFolder::wkOther)
        return true;
    const std::string baseDir = base.empty() ? std::string(".") : base;
    const std::string root = ResolvedPath(baseDir);
    if (root.empty())
        return false;
    // The deepest folder of the name that exists decides: whatever is created below it stays
    // below it.
    std::string deepest = baseDir;
    size_t start = 0;
    while (start < lastSlash) {
        const size_t end = relative.find('/', start);
        const std::string candidate = baseDir + "/" + relative.substr(0, end);
        if (!EntryExists(candidate))
            break;
        deepest = candidate;
        start = end + 1;
    }
    const std::string real = ResolvedPath(deepest);
    if (real.empty())
        return false;
    return real == root ||
           (real.compare(0, root.size(), root) == 0 && (root == "/" || real[root.size()] == '/'));
}

// Whether a link target, followed from Folder, stays inside Base, as the system will follow it.
// The walk starts in Folder resolved; a ".." climbs from a real folder (never past Base), and a
// ".." that would climb out of a name that is no real folder on the disk (a link, or nothing
// yet) is refused: where it leads depends on what that name becomes. Names below stay below:
// every link among them passed this same rule when it was written.
bool LinkTargetStaysInside(const std::string& Target, const std::string& Base,
                           const std::string& Folder)
{
    if (Target.empty() || Target[0] == '/' || Target.find('\0') != std::string::npos)
        return false;
    const std::string root = ResolvedPath(Base.empty() ? std::string(".") : Base);
    std::string here = ResolvedPath(Folder.empty() ? std::string(".") : Folder);
    if (root.empty() || here.empty())
        return false;
    const auto inside = [&](const std::string& p) {
        return p == root ||
               (p.compare(0, root.size(), root) == 0 && (root == "/" || p[root.size()] == '/'));
    };
    if (!inside(here))
        return false;
    // The names taken since the last real folder was left: ".." may only undo real folders.
    std::vector<bool> names;
    bool allReal = true;
    for (size_t start = 0, end; start <= Target.size(); start = end + 1) {
        end = std::min(Target.find('/', start), Target.size());
        const std::string part = Target.substr(start, end - start);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!names.empty()) {
                if (!names.back())
                    return false;
                names.pop_back();
            } else if (here == root) {
                return false;
            }
            here = here.substr(0, std::max<size_t>(here.rfind('/'), 1));
            allReal = true;
            for (const bool real : names)
                allReal = allReal && real;
            continue;
        }
        const bool real = allReal && IsRealFolder(here + (here == "/" ? "" : "/") + part);
        names.push_back(real);
        if (real)
            here += (here == "/" ? "" : "/") + part;
        allReal = allReal && real;
    }
    return true;
}

std::string FolderOf(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : Path.substr(0, slash);
}

}  // namespace

bool AbStoredNameLeavesBase(const std::string& Stored)
{
    // A ".." anywhere counts, in a network prefix too ("//../x"): such a name is made to look
    // like something it is not.
    const std::string full = ToPlatformSeparators(Stored);
    const std::string name = WithoutStoredPrefix(full);
    if (name.find(':') != std::string::npos)
        return true;
    if (full.size() != name.size())
        for (size_t start = 0, end; start < full.size(); start = end + 1) {
            end = std::min(full.find('/', start), full.size());
            if (full.compare(start, end - start, "..") == 0)
                return true;
        }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// TAbArchiveItem

std::uint32_t TAbArchiveItem::NativeFileAttributes() const
{
    return IsDirectory() ? faDirectoryAttr : 0;
}

TDateTime TAbArchiveItem::LastModTimeAsDateTime() const
{
    return AbDosDateTimeToDateTime(LastModFileDate(), LastModFileTime());
}

void TAbArchiveItem::SetLastModTimeAsDateTime(TDateTime Value)
{
    const std::uint32_t d = AbDateTimeToDosDateTime(Value);
    SetLastModFileTime(static_cast<std::uint16_t>(d & 0xFFFF));
    SetLastModFileDate(static_cast<std::uint16_t>(d >> 16));
}

bool TAbArchiveItem::MatchesMask(const std::string& Mask) const
{
    std::string drive, folder, name;
    AbParseFileName(ToPlatformSeparators(Mask), drive, folder, name);
    std::string n = ToPlatformSeparators(FileName());
    if (IsDirectory() && !n.empty() && n.back() == '/')
        n.pop_back();
    return AbMatchFileName(n, folder + name);
}

bool TAbArchiveItem::MatchesMaskList(const std::string& Masks) const
{
    if (Masks.empty())
        return false;
    size_t start = 0;
    while (true) {
        const size_t semi = Masks.find(';', start);
        const std::string piece =
            Masks.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (MatchesMask(Trim(piece)))
            return true;
        if (semi == std::string::npos)
            return false;
        start = semi + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// TAbArchiveList

// ---------------------------------------------------------------------------------------------
// TAbItemText

std::size_t TAbItemText::Length() const
{
    if (FBlock == nullptr)
        return 0;
    std::uint32_t n;
    std::memcpy(&n, FBlock, sizeof n);
    return n;
}

void TAbItemText::Assign(std::string_view Text)
{
    if (Text.empty())
        return;
    const auto n = static_cast<std::uint32_t>(Text.size());
    FBlock = new char[sizeof n + n + 1];
    std::memcpy(FBlock, &n, sizeof n);
    std::memcpy(FBlock + sizeof n, Text.data(), n);
    FBlock[sizeof n + n] = '\0';
}

TAbItemText& TAbItemText::operator=(const TAbItemText& Other)
{
    return *this = Other.View();
}

TAbItemText& TAbItemText::operator=(TAbItemText&& Other) noexcept
{
    if (this != &Other) {
        delete[] FBlock;
        FBlock = Other.FBlock;
        Other.FBlock = nullptr;
    }
    return *this;
}

TAbItemText& TAbItemText::operator=(std::string_view Text)
{
    // Text may lie in this very block.
    char* old = FBlock;
    FBlock = nullptr;
    Assign(Text);
    delete[] old;
    return *this;
}

TAbArchiveList::TAbArchiveList(bool AOwnsItems) : FOwnsItems(AOwnsItems) {}

TAbArchiveList::~TAbArchiveList()
{
    Clear();
}

int TAbArchiveList::Hash(const std::string& Name)
{
    // ELF hash of the upper-cased name. Upper-casing folds ASCII letters only, exactly as the name
    // comparison does, so names that compare equal always share a bucket.
    std::uint32_t h = 0;
    for (char ch : Name) {
        h = (h << 4) + static_cast<unsigned char>(AsciiUpper(ch));
        const std::uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    return static_cast<int>(h % HashSize);
}

int TAbArchiveList::Add(TAbArchiveItem* Item)
{
    if (FOwnsItems) {
        TAbArchiveItem*& head = HashTable[static_cast<size_t>(Hash(Item->FileName()))];
        Item->HashNext = head;
        head = Item;
        Item->FListIndex = static_cast<std::int32_t>(Items.size());
    }
    Items.push_back(Item);
    return static_cast<int>(Items.size()) - 1;
}

int TAbArchiveList::PositionOf(const TAbArchiveItem* Item) const
{
    const std::int32_t at = Item->FListIndex;
    if (at >= 0 && at < Count() && Items[static_cast<size_t>(at)] == Item)
        return at;
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i] == Item)
            return static_cast<int>(i);
    return -1;
}

TAbArchiveItem* TAbArchiveList::Get(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError(Index);
    return Items[static_cast<size_t>(Index)];
}

int TAbArchiveList::IndexOf(const std::string& Name) const
{
    if (FOwnsItems) {
        for (TAbArchiveItem* p = HashTable[static_cast<size_t>(Hash(Name))]; p; p = p->HashNext) {
            if (SameNameAscii(p->FileName(), Name))
                return PositionOf(p);
        }
        return -1;
    }
    for (size_t i = 0; i < Items.size(); ++i)
        if (SameNameAscii(Items[i]->FileName(), Name))
            return static_cast<int>(i);
    return -1;
}

bool TAbArchiveList::IsActiveDuplicate(const std::string& Name) const
{
    if (FOwnsItems) {
        for (TAbArchiveItem* p = HashTable[static_cast<size_t>(Hash(Name))]; p; p = p->HashNext)
            if (p->Action != aaDelete && SameNameAscii(p->FileName(), Name))
                return true;
        return false;
    }
    for (TAbArchiveItem* p : Items)
        if (p->Action != aaDelete && SameNameAscii(p->FileName(), Name))
            return true;
    return false;
}

namespace {

bool UnlinkFromChain(TAbArchiveItem*& head, TAbArchiveItem* item)
{
    for (TAbArchiveItem** link = &head; *link; link = &(*link)->HashNext) {
        if (*link == item) {
            *link = item->HashNext;
            item->HashNext = nullptr;
            return true;
        }
    }
    return false;
}

}  // namespace

void TAbArchiveList::Delete(int Index)
{
    TAbArchiveItem* item = Get(Index);
    if (FOwnsItems) {
        // A name changed behind the list's back would leave the item in another chain; look
        // everywhere rather than keep a pointer to a freed item.
        if (!UnlinkFromChain(HashTable[static_cast<size_t>(Hash(item->FileName()))], item))
            for (TAbArchiveItem*& head : HashTable)
                if (UnlinkFromChain(head, item))
                    break;
        delete item;
    }
    Items.erase(Items.begin() + Index);
    if (FOwnsItems)
        for (size_t i = static_cast<size_t>(Index); i < Items.size(); ++i)
            Items[i]->FListIndex = static_cast<std::int32_t>(i);
}

void TAbArchiveList::Clear()
{
    if (FOwnsItems)
        for (TAbArchiveItem* p : Items)
            delete p;
    Items.clear();
    HashTable.fill(nullptr);
}

void TAbArchiveList::UpdateName(TAbArchiveItem* Item, const std::string& OldName)
{
    if (!FOwnsItems)
        return;
    UnlinkFromChain(HashTable[static_cast<size_t>(Hash(OldName))], Item);
    TAbArchiveItem*& head = HashTable[static_cast<size_t>(Hash(Item->FileName()))];
    Item->HashNext = head;
    head = Item;
}

// ---------------------------------------------------------------------------------------------
// Log texts

const char* const AbLogTexts[8] = {
    " added ", " deleted ",  " extracted ", " freshened ",
    " moved ", " replaced ", " logging ",   "Unhandled Entity",
};

int AbLogKindOf(TAbProcessType ProcessType)
{
    switch (ProcessType) {
    case ptAdd: return 0;
    case ptDelete: return 1;
    case ptExtract: return 2;
    case ptFreshen: return 3;
    case ptMove: return 4;
    case ptReplace: return 5;
    case ptFoundUnhandled: return 7;
    }
    return 7;
}

// ---------------------------------------------------------------------------------------------
// TAbArchive

TAbArchive::TAbArchive(const std::string& FileName, std::uint16_t AMode)
{
    auto file = std::make_unique<TFileStream>(FileName, AMode);
    BaseInit();
    ArchiveName = FileName;
    SetOwnedStream(std::move(file));
    Mode = AMode;
}

TAbArchive::TAbArchive(TStream* AStream, const std::string& AArchiveName)
{
    BaseInit();
    ArchiveName = AArchiveName;
    SetBorrowedStream(AStream);
}

void TAbArchive::BaseInit()
{
    IsDirty = false;
    AutoSave = false;
    ItemList = std::make_unique<TAbArchiveList>(true);
    StoreOptions = 0;
    ExtractOptions = TAbExtractOptions();
    Status = stIdle;
    OnProgress = [this](std::uint8_t Progress, bool& Abort) { DoProgress(Progress, Abort); };
    try {
        SetBaseDirectory(ProgramFolder());
    } catch (const EAbNoSuchDirectory&) {
        // The program's folder vanished under us: relative names then go to the current folder.
    }
}

TAbArchive::~TAbArchive()
{
    ItemList.reset();
    FOwnedStream.reset();
    Stream = nullptr;
    LogStream.reset();
}

std::unique_ptr<TStream> TAbArchive::SetOwnedStream(std::unique_ptr<TStream> AStream)
{
    std::unique_ptr<TStream> previous = std::move(FOwnedStream);
    FOwnedStream = std::move(AStream);
    Stream = FOwnedStream.get();
    OwnsStream = true;
    return previous;
}

std::unique_ptr<TStream> TAbArchive::SetBorrowedStream(TStream* AStream)
{
    std::unique_ptr<TStream> previous = std::move(FOwnedStream);
    Stream = AStream;
    OwnsStream = false;
    return previous;
}

void TAbArchive::DoProcessItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                      TAbErrorClass ErrorClass, std::int32_t ErrorCode)
{
    if (OnProcessItemFailure)
        OnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}

void TAbArchive::DoArchiveSaveProgress(std::uint8_t Progress, bool& Abort)
{
    Abort = false;
    if (OnArchiveSaveProgress)
        OnArchiveSaveProgress(this, Progress, Abort);
}

void TAbArchive::DoArchiveProgress(std::uint8_t Progress, bool& Abort)
{
    Abort = false;
    if (OnArchiveProgress)
        OnArchiveProgress(this, Progress, Abort);
}

void TAbArchive::DoArchiveItemProgress(TAbArchiveItem* Item, std::uint8_t Progress, bool& Abort)
{
    Abort = false;
    if (OnArchiveItemProgress)
        OnArchiveItemProgress(this, Item, Progress, Abort);
}

void TAbArchive::DoConfirmOverwrite(std::string& Name, bool& Confirm)
{
    Confirm = true;
    if (OnConfirmOverwrite)
        OnConfirmOverwrite(Name, Confirm);
}

void TAbArchive::DoConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                      bool& Confirm)
{
    Confirm = true;
    if (OnConfirmProcessItem)
        OnConfirmProcessItem(this, Item, ProcessType, Confirm);
    if (Confirm && FLogging)
        WriteLogLine(Item->FileName(), AbLogKindOf(ProcessType));
}

void TAbArchive::DoConfirmSave(bool& Confirm)
{
    Confirm = true;
    if (OnConfirmSave)
        OnConfirmSave(this, Confirm);
}

void TAbArchive::DoLoad()
{
    if (OnLoad)
        OnLoad(this);
}

void TAbArchive::DoProgress(std::uint8_t Progress, bool& Abort)
{
    Abort = false;
    DoArchiveItemProgress(CurrentItem, Progress, Abort);
}

void TAbArchive::DoSave()
{
    if (OnSave)
        OnSave(this);
}

std::string TAbArchive::FixName(const std::string& Value) const
{
    // Short (8.3) names do not exist on this platform, so DOSMode changes nothing here.
    std::string name = ToPlatformSeparators(Value);
    if (StoreOptions & soStripDrive) {
        std::string drive, folder, last;
        AbParseFileName(name, drive, folder, last);
        name = folder + last;
    }
    if (StoreOptions & soStripPath) {
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            name.erase(0, slash + 1);
    }
    if (StoreOptions & soRemoveDots)
        while (name.compare(0, 3, "../") == 0)
            name.erase(0, 3);
    while (!name.empty() && name[0] == '/')
        name.erase(0, 1);
    return name;
}

void TAbArchive::Add(TAbArchiveItem* Item)
{
    std::unique_ptr<TAbArchiveItem> owned(Item);
    CheckValid();
    if (ItemList->IsActiveDuplicate(Item->FileName())) {
        DoProcessItemFailure(Item, ptAdd, ecRezireri, AbErrDuplicateName);
        return;
    }
    Item->Action = aaAdd;
    ItemList->Add(owned.release());
    IsDirty = true;
}

void TAbArchive::Load()
{
    FHandsItems = false;
    FFoldersToStamp.clear();
    try {
        // The folders that OnItemLoaded extracted get their own times back, however the load
        // ends.
        TFolderStamping stamping{*this};
        LoadArchive();
        Status = stIdle;
    } catch (...) {
        DoLoad();
        throw;
    }
    DoLoad();
}

void TAbArchive::Move(TAbArchiveItem* Item, const std::string& NewName)
{
    CheckValid();
    const std::string oldName = Item->FileName();
    Item->SetFileName(NewName);
    ItemList->UpdateName(Item, oldName);
    Item->Action = aaMove;
    IsDirty = true;
}

void TAbArchive::Save()
{
    if (Status == stInvalid)
        return;
    if (!IsDirty && Count() > 0)
        return;
    bool confirm = true;
    DoConfirmSave(confirm);
    if (!confirm)
        return;
    SaveArchive();
    IsDirty = false;
    DoSave();
}

void TAbArchive::DoPercentHook(std::uint8_t Percent)
{
    bool abort = false;
    DoProgress(Percent, abort);
    if (abort)
        throw EAbAbortProgress();
}

void TAbArchive::DoPercentHook2(std::uint8_t Percent)
{
    DoPercentHook(Percent);
}

void TAbArchive::DoSpanningMediaRequest(bool&)
{
    throw EAbSpanningNotSupported();
}

void TAbArchive::CheckValid() const
{
    if (Status == stInvalid)
        throw EAbNoArchive();
}

int TAbArchive::FindItem(TAbArchiveItem* Item) const
{
    return ItemList->IndexOf(Item->FileName());
}

void TAbArchive::SetBaseDirectory(const std::string& Value)
{
    std::string dir = Value;
    // One trailing separator goes; the root "/" (and a drive root "C:/") keep theirs.
    if (dir.size() > 1 && dir.back() == '/' && dir[dir.size() - 2] != ':')
        dir.pop_back();
    if (!dir.empty() && !DirectoryExists(dir))
        throw EAbNoSuchDirectory();
    FBaseDirectory = dir;
}

void TAbArchive::SetLogging(bool Value)
{
    FLogging = Value;
    LogStream.reset();
    if (FLogging && !FLogFile.empty()) {
        try {
            LogStream = std::make_unique<TFileStream>(FLogFile, fmCreate);
            WriteLogLine(ArchiveName, AbLogKindLogging);
        } catch (const Exception&) {
            LogStream.reset();
            throw EAbException("Error creating Log File");
        }
    }
}

void TAbArchive::WriteLogLine(const std::string& Name, int LogKind)
{
    if (!LogStream)
        return;
    const std::string line = Name + AbLogTexts[LogKind] + NowText() + "\r\n";
    LogStream->WriteBuffer(line.data(), static_cast<std::int64_t>(line.size()));
}

namespace {

// The workers of an extraction loop where ExtractWorkers leaves them open: the number that
// REZ_EXTRACT_WORKERS of the environment gives, no more than the usable CPUs, else none. On a
// two-CPU machine busy with other work they made small files slower (the files without a name
// cost the file system more, and the threads wait on each other) and gained little on large
// ones, so the engine leaves them to the caller: rezireri asks for one per usable CPU.
int WorkersWanted(int ExtractWorkers)
{
    if (ExtractWorkers >= 0)
        return ExtractWorkers;
    const char* value = std::getenv("REZ_EXTRACT_WORKERS");
    if (value == nullptr || *value == '\0')
        return 0;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (*end != '\0' || n < 0)
        return 0;
    return static_cast<int>(std::min<long>(n, UsableCpuCount()));
}

bool MasksTakeAll(const std::string& Masks)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t semi = Masks.find(';', start);
        const std::string piece =
            Trim(Masks.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (piece == "*" || piece == "*.*")
            return true;
        if (semi == std::string::npos)
            return false;
        start = semi + 1;
    }
}

}  // namespace

void TAbArchive::ExtractFilesEx(const std::string& Masks, const std::string& Exclusions)
{
    ExtractFilesWhere([&](TAbArchiveItem* item) {
        // No mask picks an item without a name (a damaged tar header, say); it is taken with
        // the masks that take everything, so that its failure is reported, not passed over.
        const bool selected =
            item->FileName().empty() ? MasksTakeAll(Masks) : item->MatchesMaskList(Masks);
        return selected && !item->MatchesMaskList(Exclusions);
    });
}

void TAbArchive::ExtractFilesWhere(const std::function<bool(TAbArchiveItem*)>& Selected)
{
    CheckValid();
    const int n = Count();
    if (n == 0)
        return;
    FFoldersToStamp.clear();
    // Whatever ends the loop, the folders written so far get their own times back.
    TFolderStamping stamping{*this};
    const auto chosen = [&](TAbArchiveItem* item) {
        return Selected(item) && (ExtractOptions.Contains(eoCreateDirs) || !item->IsDirectory());
    };
    // Workers need the whole selection up front; without them it is asked item by item.
    std::vector<char> plan;
    if (ExtractAheadHook && WorkersWanted(ExtractWorkers) > 1) {
        plan.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            plan[static_cast<std::size_t>(i)] = chosen(ItemList->Get(i));
    }
    // Destroyed before the folders are stamped: whatever ends the loop, its workers have
    // stopped and their unnamed files are gone before this returns.
    const std::unique_ptr<TAbExtractAhead> ahead = plan.empty() ? nullptr : StartAhead(plan);
    bool abort = false;
    for (int i = 0; i < n; ++i) {
        if (plan.empty() ? chosen(ItemList->Get(i)) : plan[static_cast<std::size_t>(i)] != 0)
            ExtractOne(i, std::string(), ahead.get());
        DoArchiveProgress(static_cast<std::uint8_t>(AbPercentage(i + 1, Count())), abort);
        if (abort)
            throw EAbUserAbort();
    }
    DoArchiveProgress(100, abort);
}

std::unique_ptr<TAbExtractAhead> TAbArchive::StartAhead(const std::vector<char>& Chosen)
{
    std::vector<int> files;
    for (std::size_t i = 0; i < Chosen.size(); ++i)
        if (Chosen[i] && !ItemList->Get(static_cast<int>(i))->IsDirectory())
            files.push_back(static_cast<int>(i));
    // One file gains nothing from a worker.
    if (files.size() < 2)
        return nullptr;
    const int workers = std::min(WorkersWanted(ExtractWorkers), static_cast<int>(files.size()));
    return ExtractAheadHook(*this, files, workers);
}

void TAbArchive::StampFolders() noexcept
{
    for (const auto& [index, name] : FFoldersToStamp) {
        try {
            StampFolderAt(index, name);
        } catch (...) {}
    }
    FFoldersToStamp.clear();
}

void TAbArchive::ExtractAt(int Index, const std::string& UseName)
{
    ExtractOne(Index, UseName, nullptr);
}

void TAbArchive::ExtractOne(int Index, const std::string& UseName, TAbExtractAhead* Ahead)
{
    CheckValid();
    TAbArchiveItem* item = ItemList->Get(Index);
    SaveIfChanged(item);
    bool confirm = true;
    DoConfirmProcessItem(item, ptExtract, confirm);
    if (!confirm)
        return;
    const auto fail = [&](const std::exception& E) {
        const TAbErrorInfo info = AbClassifyException(E);
        DoProcessItemFailure(item, ptExtract, info.ErrorClass, info.ErrorCode);
    };
    // A name refused for safety, or a folder of this item's path that cannot be made (a file
    // stands in its place, the path is too long), is the item's own failure, reported with its
    // reason: the items after it do not depend on it.
    std::string name;
    try {
        if (!BuildOutputName(item, UseName, name))
            return;
    } catch (const EAbUnsafeName& E) {
        fail(E);
        return;
    } catch (const EInOutError& E) {
        fail(E);
        return;
    }
    CurrentItem = item;
    try {
        if (Ahead == nullptr || !Ahead->ExtractItemAt(Index, name))
            ExtractItemAt(Index, name);
        if (item->IsDirectory())
            FFoldersToStamp.emplace_back(Index, name);
    } catch (const std::exception& E) {
        // Any failure of one item is that item's: running out of memory on a damaged size, say,
        // skips the item like a damaged stream does instead of ending the whole extraction.
        fail(E);
        // The folders made for it alone would stay behind empty.
        AbRemoveEmptyFolders(FCreatedFolders);
    }
    FCreatedFolders.clear();
}

void TAbArchive::SaveIfChanged(TAbArchiveItem* Item)
{
    if (Item->Action != aaNone)
        Save();
}

bool TAbArchive::BuildOutputName(TAbArchiveItem* Item, const std::string& UseName,
                                 std::string& Name)
{
    const bool restorePath = ExtractOptions.Contains(eoRestorePath);
    const bool createDirs = ExtractOptions.Contains(eoCreateDirs);
    const bool isDir = Item->IsDirectory();
    if (isDir && !(createDirs && restorePath))
        return false;
    // What the output folder held for the item before may have changed since: look again.
    OutputFolder.Expire();

    std::string name;
    if (!UseName.empty()) {
        // A name chosen by the caller is taken as given: relative to the base folder unless it
        // is absolute.
        name = UseName;
        if (AbGetPathType(name) != apAbsolute)
            name = AbWithBackslash(FBaseDirectory) + name;
    } else {
        std::string stored = ToPlatformSeparators(Item->FileName());
        if (isDir && !stored.empty() && stored.back() == '/')
            stored.pop_back();
        // A zero byte would cut the name short at the system call, past every check below.
        if (stored.find('\0') != std::string::npos)
            throw EAbUnsafeName(AbErrNameHasZeroByte);
        // The last component of a file's name names what is written: never the base folder
        // itself, its parent or a nameless entry. A folder's name is read whole ("x/." is x).
        const size_t slash = stored.rfind('/');
        const std::string last = slash == std::string::npos ? stored : stored.substr(slash + 1);
        if (!isDir && (last.empty() || last == "." || last == ".."))
            throw EAbUnsafeName(AbErrNameNamesNothing);
        std::string relative = last;
        if (restorePath) {
            if (AbStoredNameLeavesBase(stored))
                throw EAbUnsafeName(AbErrNameLeavesBase);
            if (!ConfineStoredPath(stored, relative)) {
                // "./", the first entry of every "tar -C dir .": the base folder itself, which
                // is there already.
                if (isDir)
                    return false;
                throw EAbUnsafeName(AbErrNameNamesNothing);
            }
            if (!FoldersStayInside(OutputFolder, FBaseDirectory, relative))
                throw EAbUnsafeName(AbErrNameThroughLink);
        }
        // A stored name is always placed under the base folder, whatever it holds ("C:x" is a
        // plain file name here, not a drive).
        name = AbWithBackslash(FBaseDirectory) + relative;
    }

    const size_t slash = name.rfind('/');
    std::string folder;
    if (slash == 0)
        folder = "/";
    else if (slash != std::string::npos)
        folder = name.substr(0, slash);
    FCreatedFolders.clear();
    if (!folder.empty() && !OutputFolder.HoldFolderOf(name)) {
        if (createDirs)
            AbCreateFolderTree(folder, &FCreatedFolders);
        else
            throw EAbNoSuchDirectory();
    }

    bool answer = true;
    if (!isDir && OutputFolder.NonFolderEntryExists(name)) {
        DoConfirmOverwrite(name, answer);
        // The handler may have changed anything on the disk (or the name) while it asked.
        OutputFolder.Expire();
    }
    Name = name;
    return answer;
}

// ---------------------------------------------------------------------------------------------
// TAbArchiveStreamHelper

TAbArchiveStreamHelper::TAbArchiveStreamHelper(TStream* AStream) : FStream(AStream)
{
    if (!AStream)
        throw Exception("nil stream");
}

// ---------------------------------------------------------------------------------------------
// Links

void TAbArchive::WriteSymbolicLink(const std::string& Name, const std::string& Target)
{
    if (!LinkTargetStaysInside(Target, FBaseDirectory, FolderOf(Name)))
        throw EAbUnsafeLink(AbErrLinkLeavesBase, Target);
    OutputFolder.CreateSymlink(Name, Target);
}

void TAbArchive::WriteHardLink(const std::string& Name, const std::string& Stored)
{
    std::string relative;
    if (AbStoredNameLeavesBase(Stored))
        throw EAbUnsafeLink(AbErrLinkLeavesBase, Stored);
    if (!ConfineStoredPath(Stored, relative))
        throw EAbUnsafeLink(AbErrLinkTargetMissing, Stored);
    // The earlier item of that name: a hard link names an entry that came before it.
    bool found = false;
    for (int i = 0; i < Count() && !found; ++i) {
        TAbArchiveItem* item = ItemList->Get(i);
        if (item == CurrentItem)
            break;
        std::string other;
        found =
            !item->IsDirectory() && ConfineStoredPath(item->FileName(), other) && other == relative;
    }
    if (!found)
        throw EAbUnsafeLink(AbErrLinkTargetMissing, Stored);
    if (ExtractOptions.Contains(eoRestorePath)) {
        if (!FoldersStayInside(OutputFolder, FBaseDirectory, relative))
            throw EAbUnsafeName(AbErrNameThroughLink);
    } else {
        relative = relative.substr(relative.rfind('/') + 1);
    }
    const std::string existing = AbWithBackslash(FBaseDirectory) + relative;
    if (existing == Name || !::NonFolderEntryExists(existing))
        throw EAbUnsafeLink(AbErrLinkTargetMissing, Stored);
    OutputFolder.CreateHardLink(Name, existing);
}
