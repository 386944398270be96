// A test's way to stop this process at a chosen change of the file system.
#pragma once

// Called just before each change that the program makes to the file system: a file created,
// written, truncated, stamped, renamed or removed, a folder made or removed. When the variable
// REZ_KILL_BEFORE_CHANGE of the environment holds a number k, the k-th call kills the process
// with SIGKILL, as a crash or a power cut would stop it at that point; otherwise a call only
// counts. Only a test sets the variable.
void NoteFileSystemChange();
