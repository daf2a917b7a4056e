"""Runs a program on a pseudo-terminal and types answers to its prompts.

Arguments: a file holding one answer per line, then the program and its arguments.
Each answer is typed once the program shows a new prompt (text ending with ": ").
Prints everything the terminal showed, and exits with the program's exit code.
"""

import os
import pty
import select
import sys

TIMEOUT = 20


def read_more(fd, shown):
    ready, _, _ = select.select([fd], [], [], TIMEOUT)
    if not ready:
        raise TimeoutError("the program showed nothing for %d s" % TIMEOUT)
    try:
        chunk = os.read(fd, 4096)
    except OSError:  # the program has closed the terminal
        chunk = b""
    return shown + chunk, bool(chunk)


def main():
    with open(sys.argv[1], encoding="utf-8") as answers_file:
        answers = answers_file.read().splitlines()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(sys.argv[2], sys.argv[2:])
    shown = b""
    answered_up_to = 0
    open_terminal = True
    for answer in answers:
        while open_terminal and not (len(shown) > answered_up_to and shown.endswith(b": ")):
            shown, open_terminal = read_more(fd, shown)
        answered_up_to = len(shown)
        os.write(fd, answer.encode("utf-8") + b"\n")
    while open_terminal:
        shown, open_terminal = read_more(fd, shown)
    _, status = os.waitpid(pid, 0)
    sys.stdout.write(shown.decode("utf-8", "replace"))
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
