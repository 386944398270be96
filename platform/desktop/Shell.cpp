/*
 * Finds the user's desktop folder, writes desktop entries there and starts programs with
 * posix_spawn, directly on Linux interfaces. The free functions do the work; the THostShell
 * methods forward to them, and HostShell picks the installed object or the real one, so callers
 * that go through it can be redirected. A shortcut's program path passes through quoting, percent
 * doubling and value escaping before the entry is written to a temporary file and renamed.
 * Failures come back as empty strings, false or -1, not as exceptions. The installed shell is a
 * plain global pointer without locking.
 */
#include "platform/desktop/Shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/FileSys.h"
#include "platform/desktop/XWindows.h"

extern char** environ;

namespace {

std::string EnvOr(const char* name, const std::string& fallback)
{
    // A variable set to an empty string counts as unset.
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// The value of XDG_DESKTOP_DIR in user-dirs.dirs: a quoted path, absolute or "$HOME/...", with
// backslash escapes. Empty when the file or the line is missing or malformed.
std::string DesktopFromUserDirs(const std::string& home)
{
    const std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        std::string_view rest(line);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        constexpr std::string_view key = "XDG_DESKTOP_DIR=";
        if (rest.substr(0, key.size()) != key)
            continue;
        rest.remove_prefix(key.size());
        if (rest.size() < 2 || rest.front() != '"')
            continue;
        rest.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // The escaped character is taken literally, so \" does not end the value. A backslash
            // that ends the line is kept as text, and the line is then dropped as unclosed.
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        if (!closed)
            continue;
        // With home /home/u, "$HOME/Bureau" gives /home/u/Bureau. "$HOMEX/Bureau" is not expanded,
        // and is then rejected because it does not start with a slash.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            value = home + value.substr(5);
        else if (value.empty() || value.front() != '/')
            continue;
        found = value;  // the last assignment wins, as when the file is sourced
    }
    return found;
}

// The umask, read without changing it (setting it would race with other threads).
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel prints the mask in octal after a tab, which strtoul skips: "0022" gives 022.
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

// Failures are not reported here; a program that still cannot be executed makes the spawn in
// StartProgram fail.
void AddExecuteBits(const std::string& program)
{
    struct stat st;
    if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Mode 0644 under umask 022 becomes 0755; under umask 077 only the owner's bit is added,
    // giving 0744.
    const mode_t wanted = st.st_mode | (0111 & ~CurrentUmask());
    if ((wanted & 07777) != (st.st_mode & 07777))
        chmod(program.c_str(), wanted & 07777);
}

// Inside a quoted Exec argument these four characters take a backslash.
std::string QuoteExecArgument(const std::string& arg)
{
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The escapes of a desktop-entry string value; "%" is doubled as a field code would be read.
std::string EscapeValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// gShell stays null while the real shell is in use.
THostShell gRealShell;
THostShell* gShell = nullptr;

}  // namespace

std::string DesktopFolder()
{
    const std::string home = EnvOr("HOME", "");
    if (home.empty())
        return {};
    std::string desktop = DesktopFromUserDirs(home);
    if (desktop.empty())
        desktop = home + "/Desktop";
    // Stops at one character so that "/" itself survives.
    while (desktop.size() > 1 && desktop.back() == '/')
        desktop.pop_back();
    return DirectoryExists(desktop) ? desktop : std::string();
}

// The order mirrors how a reader undoes it: value escapes first, then quoting and field codes. For
// /a$b%c, quoting gives "/a\$b%c", doubling gives "/a\$b%%c", and escaping gives "/a\\$b%%c".
std::string DesktopExecValue(const std::string& program)
{
    std::string quoted = QuoteExecArgument(program);
    std::string withPercent;
    for (char c : quoted) {
        withPercent += c;
        if (c == '%')
            withPercent += '%';
    }
    return EscapeValue(withPercent);
}

bool WriteDesktopEntry(const std::string& path, const std::string& name, const std::string& program)
{
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=" +
                                EscapeValue(name) +
                                "\n"
                                "Comment=\n"
                                "Exec=" +
                                DesktopExecValue(program) + "\n";
    // Written beside the target and renamed over it: a link standing at the name is replaced,
    // and a reader never sees half an entry.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    // The same folder as the target, because rename cannot cross file systems.
    std::string temp = folder + "/.VELDO-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file with mode 0600; fchmod sets the exact mode regardless of the
    // umask.
    bool ok = fchmod(fd, 0755) == 0;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may be partial, so the loop continues from done; a result of zero counts as
        // failure, which keeps the loop from spinning.
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // close comes first in the expression so that the descriptor is released even after a failed
    // write. Its own error also prevents the rename.
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

pid_t StartProgram(const std::string& program, const std::string& argument)
{
    AddExecuteBits(program);
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return -1;
    // A session of its own: the new version outlives the updater and its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // argv needs writable strings, hence the copies. An empty argument is still passed, as an
    // empty string.
    std::string arg0 = program;
    std::string arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so rc is tested and errno is not consulted.
    const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

bool ProgramEnded(pid_t pid, int& status)
{
    int got = 0;
    pid_t rc;
    do {
        rc = waitpid(pid, &got, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    // waitpid gives 0 while the child runs and -1 when it is not a child to wait for. Success
    // reaps the child, so a later call for the same pid returns false: the caller must keep the
    // first answer.
    if (rc != pid)
        return false;
    status = got;
    return true;
}

std::string THostShell::ExeName()
{
    return ExecutablePath();
}

// Waits up to the default timeout of five seconds for the window to go, and drops the result.
void THostShell::CloseWindowByTitle(const std::string& title)
{
    ::CloseWindowByTitle(title);
}

std::string THostShell::DesktopFolder()
{
    // The leading :: selects the free function; without it the method would call itself endlessly.
    return ::DesktopFolder();
}

bool THostShell::CreateShortcut(const std::string& shortcutPath, const std::string& name,
                                const std::string& program)
{
    return WriteDesktopEntry(shortcutPath, name, program);
}

pid_t THostShell::ShellExecute(const std::string& program, const std::string& parameters)
{
    return StartProgram(program, parameters);
}

THostShell& HostShell()
{
    return gShell ? *gShell : gRealShell;
}

// Ownership stays with the caller, who must keep the object alive while it is installed. The
// result is null when the real shell was in use, so passing it back restores the earlier state.
THostShell* SetHostShell(THostShell* shell)
{
    THostShell* previous = gShell;
    gShell = shell;
    return previous;
}
