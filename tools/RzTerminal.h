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

// One line on stderr: archive percentage, a bar, the current item and its own percentage.
// Draws only when stderr is a terminal; every other output clears it first.
class TRzProgress {
public:
    explicit TRzProgress(bool enabled);
    ~TRzProgress();

    bool Enabled() const { return enabled_; }
    void SetItem(const std::string& name);
    void SetItemPercent(std::uint8_t percent);
    void SetArchivePercent(std::uint8_t percent);
    // Erases the line so that a message can be written; the next update draws it again.
    void Clear();

private:
    void Draw();
    bool enabled_;
    bool shown_ = false;
    std::string item_;
    int itemPercent_ = -1;
    int archivePercent_ = 0;
};
