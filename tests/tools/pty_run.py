# Runs a program on a new pseudo-terminal (its controlling terminal and its stderr), answers
# prompts, and prints everything the terminal showed; exits with the program's status.
#   python3 pty_run.py PROMPT ANSWER [PROMPT ANSWER ...] -- PROGRAM ARGS...
# Each answer is sent once the text shown so far contains its prompt; an answer "!SIGTERM" (any
# signal's name) sends that signal to the program instead.
import os
import pty
import select
import signal
import sys
import time

sep = sys.argv.index("--")
pairs = sys.argv[1:sep]
argv = sys.argv[sep + 1:]
script = [(pairs[i].encode(), pairs[i + 1].encode() + b"\n") for i in range(0, len(pairs), 2)]

pid, fd = pty.fork()
if pid == 0:
    os.execv(argv[0], argv)

seen = b""
step = 0
# A program stuck on a question nobody answers must fail the test, not hang it.
deadline = time.monotonic() + 60
while True:
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([fd], [], [], left)[0]:
        os.kill(pid, signal.SIGKILL)
        seen += b"\n[pty_run: timed out waiting for the program]\n"
        break
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    while step < len(script) and script[step][0] in seen:
        answer = script[step][1]
        if answer.startswith(b"!SIG"):
            os.kill(pid, getattr(signal, answer[1:].strip().decode()))
        else:
            os.write(fd, answer)
        # Later prompts must appear after this answer, not match what came before.
        seen = seen.replace(script[step][0], b"<answered>", 1)
        step += 1

_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(seen)
sys.exit(os.waitstatus_to_exitcode(status))
