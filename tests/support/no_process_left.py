#!/usr/bin/env python3
"""Run after every other test: fails naming each process that the suite left
behind, and ends it.

A process is the suite's when its executable lives in the build tree, or when
its working directory is a removed directory under the tests' temporary
directory (what a test made and deleted while something still ran in it).

usage: no_process_left.py BUILD_DIR TESTS_TMPDIR
"""
import os
import signal
import sys
import time


def link(pid, what):
    try:
        return os.readlink(f"/proc/{pid}/{what}")
    except OSError:
        return None


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


def left_behind(build, tmp):
    mine = {os.getpid(), os.getppid()}
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in mine:
            continue
        pid = int(name)
        exe, cwd = link(pid, "exe"), link(pid, "cwd")
        if exe is None and cwd is None:
            continue  # another user's, or gone
        exe_path = (exe or "").removesuffix(" (deleted)")
        deleted_temporary = cwd is not None and cwd.endswith(" (deleted)") and under(cwd.removesuffix(" (deleted)"), tmp)
        if under(exe_path, build) or deleted_temporary:
            found.append((pid, exe, cwd, parent(pid)))
    return found


def main():
    build, tmp = (os.path.realpath(p) for p in sys.argv[1:3])
    found = left_behind(build, tmp)
    for pid, exe, cwd, ppid in found:
        print(f"processo deixado pela suíte: pid {pid}, exe {exe}, cwd {cwd}, pai {ppid}")
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid, *_ in found:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        if sig == signal.SIGTERM:
            time.sleep(0.5)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
