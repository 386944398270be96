#include "tools/RzTerminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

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

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void NoteInterrupt(int)
{
    g_interrupted = 1;
}

// While echo is off, a Ctrl-C must not leave the user's terminal silent.
int g_echoFd = -1;
struct termios g_savedMode;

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

TRzTerminal::~TRzTerminal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TRzTerminal::Available()
{
    if (!tried_) {
        tried_ = true;
        fd_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    }
    return fd_ >= 0;
}

std::optional<std::string> TRzTerminal::ReadLine()
{
    std::string line;
    for (;;) {
        char c;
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

TRzProgress::TRzProgress(bool enabled) : enabled_(enabled && ::isatty(STDERR_FILENO)) {}

TRzProgress::~TRzProgress()
{
    Clear();
}

void TRzProgress::SetItem(const std::string& name)
{
    item_ = name;
    itemPercent_ = -1;
    Draw();
}

void TRzProgress::SetItemPercent(std::uint8_t percent)
{
    if (percent == itemPercent_ && shown_)
        return;
    itemPercent_ = percent;
    Draw();
}

void TRzProgress::SetArchivePercent(std::uint8_t percent)
{
    if (percent == archivePercent_ && shown_)
        return;
    archivePercent_ = percent;
    Draw();
}

void TRzProgress::Clear()
{
    if (enabled_ && shown_) {
        WriteAll(STDERR_FILENO, "\r\033[K");
        shown_ = false;
    }
}

void TRzProgress::Draw()
{
    if (!enabled_)
        return;
    struct winsize ws;
    size_t width = 80;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        width = ws.ws_col;
    // Leave the last column free: writing there makes some terminals wrap early.
    if (width > 1)
        --width;

    constexpr size_t kBar = 20;
    const size_t filled = kBar * static_cast<size_t>(archivePercent_) / 100;
    std::string line = "\r";
    char pct[16];
    std::snprintf(pct, sizeof pct, "%3d%% ", archivePercent_);
    std::string head = pct;
    head += '[';
    head.append(filled, '#');
    head.append(kBar - filled, '-');
    head += "] ";
    std::string tail;
    if (itemPercent_ >= 0) {
        char ip[16];
        std::snprintf(ip, sizeof ip, " %3d%%", itemPercent_);
        tail = ip;
    }
    std::string name = item_;
    if (Columns(head) + Columns(tail) < width) {
        const size_t room = width - Columns(head) - Columns(tail);
        if (Columns(name) > room)
            name = room > 3 ? "..." + Tail(name, room - 3) : "";
        line += head + name + tail;
    } else {
        line += Tail(head, width);
    }
    line += "\033[K";
    WriteAll(STDERR_FILENO, line);
    shown_ = true;
}
