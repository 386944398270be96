// The desktop shell: the user's desktop folder, desktop shortcuts and starting programs.
#pragma once

#include <sys/types.h>

#include <string>

// The user's desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs, else $HOME/Desktop. Empty
// when it cannot be told or does not exist.
std::string DesktopFolder();

// The Exec value of a desktop entry that starts `program` with no argument: quoted and escaped
// as that file format requires, so that any path comes back as one argument, unchanged.
std::string DesktopExecValue(const std::string& program);

// Writes a desktop entry at `path` (mode 0755) that starts `program`, replacing whatever stands
// there (a symbolic link is replaced, never followed). False when it cannot be written.
bool WriteDesktopEntry(const std::string& path, const std::string& name,
                       const std::string& program);

// Starts `program` with `argument` as its only argument, in a new session, without a shell.
// A program that lacks execute bits gets them first, as far as the umask allows. Returns the
// new process, or -1.
pid_t StartProgram(const std::string& program, const std::string& argument);

// Whether a program that this process started has ended, without waiting for it; `status` is
// then what waitpid reports. A process that cannot be waited for counts as not ended.
bool ProgramEnded(pid_t pid, int& status);

// The host operations that the update sequence calls, gathered in one object so that a test
// or a driver can watch or replace some of them. The defaults are the real operations.
class THostShell {
public:
    virtual ~THostShell() = default;
    // The full path of the running program.
    virtual std::string ExeName();
    virtual void CloseWindowByTitle(const std::string& title);
    virtual std::string DesktopFolder();
    virtual bool CreateShortcut(const std::string& shortcutPath, const std::string& name,
                                const std::string& program);
    // Starts the program: the new process, -1 when it could not be started, 0 when it was
    // started where this process cannot wait for it (a test's or a driver's stand-in).
    virtual pid_t ShellExecute(const std::string& program, const std::string& parameters);
};

THostShell& HostShell();
// Installs a shell (nullptr restores the real one) and returns the previous one.
THostShell* SetHostShell(THostShell* shell);
