// The user's terminal: questions asked on /dev/tty (so they work while stdout is redirected),
// and the progress bar drawn on stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// From now on Ctrl-C (and SIGTERM, SIGHUP) only raise a flag, which the work loops poll so that
// they can stop cleanly: the engine then removes the file it was writing.
void RzCatchInterrupts();
bool RzInterrupted();
// The signal that raised the flag (the first one); 0 while none has.
int RzInterruptSignal();

// Questions go to the controlling terminal. Without one (a pipe, cron, setsid) nobody can
// answer and every question comes back empty-handed.
class TRzTerminal {
public:
    TRzTerminal() = default;
    ~TRzTerminal();
    TRzTerminal(const TRzTerminal&) = delete;
    TRzTerminal& operator=(const TRzTerminal&) = delete;

    bool Available();
    // Shows prompt and reads one line without its end of line; none when nobody answers.
    std::optional<std::string> Ask(const std::string& prompt);
    // The same with echo off, for passwords.
    std::optional<std::string> AskSecret(const std::string& prompt);

private:
    std::optional<std::string> ReadLine();
    int fd_ = -1;
    bool tried_ = false;
};

// One line on stderr: the share of the selected bytes handled so far (each item weighs its
// uncompressed size), a bar, the rate and the time left once the run has lasted a moment, and
// the current item. Draws only when stderr is a terminal, and only between Start and Finish, so
// that loading the archive shows nothing; every other output clears it first.
class TRzProgress {
public:
    explicit TRzProgress(bool enabled);
    ~TRzProgress();

    bool Enabled() const { return enabled_; }
    void Start(std::int64_t totalBytes);
    // The item before counts as done, whatever became of it.
    void SetItem(const std::string& name, std::int64_t size);
    void SetItemPercent(std::uint8_t percent);
    // The share of the archive read, which the bar follows when the total is unknown
    // (Start(-1): the items are extracted as the archive is read).
    void SetArchivePercent(std::uint8_t percent);
    // Removes the bar for good.
    void Finish();
    // Erases the line so that a message can be written; the next update draws it again.
    void Clear();

private:
    void Draw(bool force);
    bool enabled_;
    bool running_ = false;
    bool shown_ = false;
    std::string item_;
    std::int64_t total_ = 0;
    std::int64_t done_ = 0;  // bytes of the items before the current one
    std::int64_t itemSize_ = 0;
    int itemPercent_ = 0;
    int archivePercent_ = 0;
    int drawnPercent_ = -1;
    std::int64_t startMs_ = 0;
    std::int64_t drawnMs_ = 0;
};
