// One run of rezireri: the archive opened as the command line says, and the command (l, t or x)
// carried out on the items it selects. The class's parts live in files of their own: RzRun.cpp
// (opening, selection, failures), RzPrompts.cpp (questions on the terminal), RzList.cpp,
// RzTest.cpp and RzExtract.cpp (the commands).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbBrowse.h"
#include "archive/AbUnzper.h"
#include "platform/PipeStream.h"
#include "tools/RzOptions.h"
#include "tools/RzSources.h"
#include "tools/RzTerminal.h"

constexpr int kRzExitOk = 0;
constexpr int kRzExitItemFailed = 1;
constexpr int kRzExitFatal = 2;

// The status of a run stopped by a signal (SIGINT, SIGTERM, SIGHUP) after its clean-up: 128 plus
// the signal's number, as shells report a program that the signal ended.
int RzInterruptedStatus();

class TRzRun {
public:
    explicit TRzRun(const TRzOptions& opts);
    ~TRzRun();
    TRzRun(const TRzRun&) = delete;
    TRzRun& operator=(const TRzRun&) = delete;

    int Run();

private:
    // ---- Messages (RzRun.cpp)
    void Out(const std::string& line);
    void Err(const std::string& line);
    // A failure the engine reported for one item, under (class, code), with the exception
    // when there is one.
    void ReportFailure(TAbArchiveItem* item, TAbErrorClass cls, std::int32_t code,
                       const std::exception_ptr& ep);
    // The exit status of a run cut short, said on stderr: a part of the set out of reach, or a
    // signal. None when the run went to its end.
    std::optional<int> CutShort();
    // Prints one item's failure: its name, what went wrong, and under -v the engine's detail.
    void ItemFailed(const TAbArchiveItem* item, const std::string& message,
                    const std::string& detail);
    // The user's message for a failure: the plain one, or one that knows this run (the
    // password given or not).
    std::string FailureMessage(TAbArchiveItem* item, TAbErrorClass cls, std::int32_t code,
                               const std::exception_ptr& ep);
    // The parts of a split or spanned set that the failing item was read from, unless the
    // message names them already: a damaged or foreign part shows only as bad data.
    std::string ImagesRead(const std::string& message) const;
    // An entry of a type the engine does not read, met while loading: it is not listed (and
    // freed right after this call), so it is named here. Testing and extracting then report
    // that something was left out.
    void Unhandled(TAbArchiveItem* item);

    // ---- Questions on the terminal (RzPrompts.cpp)
    void InstallPrompts();
    void OnNeedPassword(std::string& password);
    void OnConfirmOverwrite(std::string& name, bool& confirm);
    // The item's line says that the file on the disk stays; the item's name is the one shown
    // for it everywhere.
    void Skipped(const std::string& name);
    void OnRequestImage(std::int32_t number, std::string& name, bool& abort);
    void AskForDisk(const std::string& what, bool& abort);
    // A disk of a spanned set is needed and nobody can be asked for it: nothing more can be read.
    void Unanswered(const std::string& what);

    // ---- Opening and selecting (RzRun.cpp)
    bool Open();
    // Opens and loads setName_, the file the archive is read through.
    bool Load();
    // Runs open, which opens and loads the archive, and says what stops it.
    bool Load(const std::function<void()>& open);
    // Whether a mask of the command line matches the item's whole stored path (a folder's with
    // or without its final "/").
    bool MaskMatches(const std::string& mask, const TAbArchiveItem* item) const;
    bool AnyMaskMatches(const std::vector<std::string>& masks, const TAbArchiveItem* item) const;
    // Whether an item is among those the command line selects.
    bool Selected(const TAbArchiveItem* item) const;
    bool WarnUnmatchedMasks();
    // What the bar weighs an item by: a folder weighs nothing.
    static std::int64_t ItemBytes(const TAbArchiveItem* item);
    std::int64_t SelectedBytes() const;

    // ---- l (RzList.cpp)
    int List();
    // l -1 and l --json: for scripts, on standard output whatever -q says.
    int ListForScripts(TAbArchiveKind kind);

    // ---- t (RzTest.cpp)
    int Test();

    // ---- x (RzExtract.cpp)
    // Called before each item is extracted; false leaves the item out.
    bool BeginItem(TAbArchiveItem* item);
    // The item's one line, once its fate is known: written, or (said already) kept or failed.
    void EndItem();
    // Readies the run for extraction, once: the destination folder made and handed to the
    // archive with the options, interrupts caught, the bar started. False (said) when the
    // destination cannot be made. While loading the bar follows the share of the archive read,
    // the total of the items being unknown.
    bool BeginExtraction(bool whileLoading);
    // The item the load has just listed, extracted there if it is selected: a tar (above all a
    // compressed one) is read once, its items written as the load reaches them.
    void ItemLoaded(int index);
    // x -p for one item: its data on standard output when it is selected. False (said) when
    // standard output cannot be written.
    bool ExtractToStdout(int index);
    // x -p: each selected item's data on standard output, one after the other, as unzip -p
    // writes them.
    int ExtractToStdout();
    int Extract();

    const TRzOptions& opts_;
    TRzTerminal term_;
    TRzProgress progress_;
    // Standard input, for an archive named "-": the archive reads it until it is freed.
    std::unique_ptr<TPipeStream> stdin_;
    TAbUnZipper zipper_;
    TAbArchive* archive_ = nullptr;
    TAbArchiveItem* current_ = nullptr;
    TAbArchiveItem* skipPasswordFor_ = nullptr;
    bool passwordAnswered_ = false;
    // The current item's line was written (it was kept as it stands on the disk).
    bool itemLinePrinted_ = false;
    // The user stopped the run at a question.
    bool stopped_ = false;
    int answerAll_ = -1;  // -1 ask, 0 none, 1 all
    std::set<const TAbArchiveItem*> failed_;
    int looseFailures_ = 0;
    // Set when a disk of a spanned set was needed and there was no terminal to ask.
    std::string unanswered_;
    // The file the archive was opened through: the last part of a split set named by a part.
    std::string setName_;
    // The unlinked copy of standard input, for an archive named "-".
    int spoolFd_ = -1;
    TRzStdoutStream stdout_;
    // BeginExtraction ran; it failed (and said why).
    bool extracting_ = false;
    bool fatal_ = false;
};
