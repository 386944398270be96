/*
 * Talks to the user: questions go through /dev/tty, the progress bar goes to standard error.
 * Signals are handled in two ways. After RzCatchInterrupts they are only noted in a flag, which
 * ReadLine polls; while AskSecret has echo off, a second handler restores the terminal and lets
 * the signal end the program. The bar draws only between Start and Finish, from the item sizes and
 * percentages it is fed, and Clear takes it off the line until the next draw.
 */
#include "tools/RzTerminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Gives up silently on an error: a prompt or a bar that cannot be shown is no reason to stop.
void WriteAll(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Zero until a signal comes, then its number. A handler may write this type without the main code
// seeing half a value.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void NoteInterrupt(int sig)
{
    // The first signal is kept, so a later one does not change what RzInterruptSignal reports.
    if (g_interrupted == 0)
        g_interrupted = sig;
}

// While echo is off, a Ctrl-C must not leave the user's terminal silent.
int g_echoFd = -1;
struct termios g_savedMode;

// With the default action back in place, the raised signal ends the process as if it had never
// been caught, so a shell sees the true cause.
extern "C" void RestoreEchoAndDie(int sig)
{
    if (g_echoFd >= 0)
        ::tcsetattr(g_echoFd, TCSAFLUSH, &g_savedMode);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Display width of UTF-8 text, counting each code point as one column.
size_t Columns(const std::string& s)
{
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a code point and are skipped: "é" is two bytes but one
    // column.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// The last `columns` columns of s, cut on a code point boundary.
std::string Tail(const std::string& s, size_t columns)
{
    size_t have = Columns(s);
    size_t i = 0;
    while (have > columns && i < s.size()) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        --have;
    }
    return s.substr(i);
}

}  // namespace

// From here on these signals no longer end the program; long work has to ask RzInterrupted and
// stop by itself.
void RzCatchInterrupts()
{
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = NoteInterrupt;
    ::sigemptyset(&act.sa_mask);
    // No SA_RESTART: a question waiting on the terminal must give up at once.
    ::sigaction(SIGINT, &act, nullptr);
    ::sigaction(SIGTERM, &act, nullptr);
    ::sigaction(SIGHUP, &act, nullptr);
}

bool RzInterrupted()
{
    return g_interrupted != 0;
}

int RzInterruptSignal()
{
    return g_interrupted;
}

TRzTerminal::~TRzTerminal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TRzTerminal::Available()
{
    // Tried once, and a failure is remembered too. /dev/tty is the controlling terminal even when
    // standard input and output are redirected.
    if (!tried_) {
        tried_ = true;
        fd_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    }
    return fd_ >= 0;
}

// An empty string means that Enter alone was pressed; nullopt means no answer, because of a noted
// signal, or an error or end of input before any character.
std::optional<std::string> TRzTerminal::ReadLine()
{
    std::string line;
    for (;;) {
        // A signal that came just before the read would not interrupt it: the wait is cut into
        // short slices so that the flag is seen at once all the same.
        struct pollfd wait = {fd_, POLLIN, 0};
        if (RzInterrupted())
            return std::nullopt;
        const int ready = ::poll(&wait, 1, 100);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        char c;
        // Read byte by byte, so that nothing after the newline is taken from the next question.
        const ssize_t n = ::read(fd_, &c, 1);
        if (n < 0 && errno == EINTR && !RzInterrupted())
            continue;
        if (n <= 0)
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n')
            break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::optional<std::string> TRzTerminal::Ask(const std::string& prompt)
{
    if (!Available())
        return std::nullopt;
    WriteAll(fd_, prompt);
    return ReadLine();
}

std::optional<std::string> TRzTerminal::AskSecret(const std::string& prompt)
{
    if (!Available())
        return std::nullopt;
    struct termios mode;
    const bool isTty = ::tcgetattr(fd_, &mode) == 0;
    struct sigaction oldInt, oldTerm, oldHup, act;
    if (isTty) {
        // The order matters: the saved mode is filled in before g_echoFd announces it, and both
        // are set before the handler that uses them is installed and echo goes off. Afterwards the
        // mode is restored before the old handlers return.
        g_savedMode = mode;
        g_echoFd = fd_;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = RestoreEchoAndDie;
        ::sigemptyset(&act.sa_mask);
        ::sigaction(SIGINT, &act, &oldInt);
        ::sigaction(SIGTERM, &act, &oldTerm);
        ::sigaction(SIGHUP, &act, &oldHup);
        struct termios quiet = mode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        // The Enter that ends the secret is still echoed, so the next output starts on a new line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd_, TCSAFLUSH, &quiet);
    }
    WriteAll(fd_, prompt);
    auto line = ReadLine();
    if (isTty) {
        ::tcsetattr(fd_, TCSAFLUSH, &g_savedMode);
        g_echoFd = -1;
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGTERM, &oldTerm, nullptr);
        ::sigaction(SIGHUP, &oldHup, nullptr);
    }
    return line;
}

namespace {

// The steady clock is not moved by changes to the system time, which would upset the rate and the
// redraw interval.
std::int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Rate(double bytesPerSecond)
{
    static const char* const units[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
    int u = 0;
    // Stops at the last unit: 1536 becomes "1.5 KiB/s", and anything huge stays in GiB/s.
    while (bytesPerSecond >= 1024 && u < 3) {
        bytesPerSecond /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", bytesPerSecond, units[u]);
    return buf;
}

// 75 gives "1:15" and 3725 gives "1:02:05".
std::string Duration(std::int64_t seconds)
{
    char buf[32];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return buf;
}

// Rate and time left are guesses until the run has lasted this long.
constexpr std::int64_t kSettleMs = 1000;
// Between two draws with the same percentage, so that the rate stays readable.
constexpr std::int64_t kRedrawMs = 250;

}  // namespace

// With standard error sent to a file or a pipe nothing is drawn, which keeps control sequences out
// of it.
TRzProgress::TRzProgress(bool enabled) : enabled_(enabled && ::isatty(STDERR_FILENO)) {}

TRzProgress::~TRzProgress()
{
    Clear();
}

// A negative total means that it is unknown; the bar then follows SetArchivePercent.
void TRzProgress::Start(std::int64_t totalBytes)
{
    total_ = totalBytes;
    done_ = 0;
    itemSize_ = 0;
    itemPercent_ = 0;
    archivePercent_ = 0;
    running_ = true;
    startMs_ = NowMs();
}

void TRzProgress::SetItem(const std::string& name, std::int64_t size)
{
    // The previous item counts in full from now on, whatever percentage it last reported, so
    // skipped items also move the bar forward.
    done_ += itemSize_;
    item_ = name;
    itemSize_ = size;
    itemPercent_ = 0;
    Draw(true);
}

void TRzProgress::SetItemPercent(std::uint8_t percent)
{
    itemPercent_ = percent;
    Draw(false);
}

void TRzProgress::SetArchivePercent(std::uint8_t percent)
{
    archivePercent_ = percent;
    if (total_ < 0)
        Draw(false);
}

void TRzProgress::Finish()
{
    Clear();
    running_ = false;
}

// To be called before other text goes to the same terminal line. The bar keeps running, and with
// shown_ false the next Draw is not held back.
void TRzProgress::Clear()
{
    if (enabled_ && shown_) {
        WriteAll(STDERR_FILENO, "\r\033[K");
        shown_ = false;
    }
}

void TRzProgress::Draw(bool force)
{
    if (!enabled_ || !running_)
        return;
    // With 1000 bytes done, a 500-byte item at 40% makes 1200; of a total of 4000 that is 30%. The
    // cap at 100 covers items that exceed the total.
    const std::int64_t done = done_ + itemSize_ * itemPercent_ / 100;
    const int percent = total_ < 0 ? archivePercent_
                        : total_ == 0
                            ? 0
                            : static_cast<int>(std::min<std::int64_t>(100, done * 100 / total_));
    const std::int64_t now = NowMs();
    // A changed percentage is drawn at once; an unchanged one waits for kRedrawMs, unless the item
    // is new or the bar was cleared.
    if (!force && shown_ && percent == drawnPercent_ && now - drawnMs_ < kRedrawMs)
        return;
    drawnPercent_ = percent;
    drawnMs_ = now;

    struct winsize ws;
    size_t width = 80;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        width = ws.ws_col;
    // Leave the last column free: writing there makes some terminals wrap early.
    if (width > 1)
        --width;

    constexpr size_t kBar = 20;
    // Rounds down: 47% fills 9 of the 20 cells, and only 100% fills them all.
    const size_t filled = kBar * static_cast<size_t>(percent) / 100;
    char pct[16];
    std::snprintf(pct, sizeof pct, "%3d%% ", percent);
    std::string head = pct;
    head += '[';
    head.append(filled, '#');
    head.append(kBar - filled, '-');
    head += "] ";
    const std::int64_t elapsed = now - startMs_;
    if (elapsed >= kSettleMs && done > 0) {
        const double rate = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsed);
        head += Rate(rate);
        // Never true for an unknown, negative total, so only the rate is shown then.
        if (done < total_) {
            // Rounded up: "0:00 left" while work remains reads as a hang.
            const auto left =
                static_cast<std::int64_t>(std::ceil(static_cast<double>(total_ - done) / rate));
            head += ", " + Duration(left) + " left";
        }
        head += "  ";
    }
    std::string line = "\r";
    std::string name = item_;
    if (Columns(head) < width) {
        const size_t room = width - Columns(head);
        // The end of a long path is kept, as it holds the file name: with room for 20 columns,
        // "..." is followed by the last 17.
        if (Columns(name) > room)
            name = room > 3 ? "..." + Tail(name, room - 3) : "";
        line += head + name;
    } else {
        line += Tail(head, width);
    }
    // Erases what a longer earlier draw left to the right.
    line += "\033[K";
    WriteAll(STDERR_FILENO, line);
    shown_ = true;
}
