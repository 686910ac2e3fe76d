#!/usr/bin/env python3
"""Measures the programs in a real terminal (an 80x25 tmux pane).

    python3 bench/measure_terminal.py [BIN_DIR]

BIN_DIR defaults to build/release/bin (build it with scripts/start.sh or
cmake -DCMAKE_BUILD_TYPE=Release). Prints:
- start-up time of tarvelin to its first frame,
- CPU share during the start logo and the length of one vertical and one
  horizontal logo step (hence of a whole cycle),
- CPU share while dalvo1's start menu waits for a key, during the
  information screen's label loop and while a question waits for its key,
- the time from a key press to the next question drawn (as seen through
  tmux, so it includes tmux's own round trip),
- CPU share while dalvo2's results menu waits for a key.
"""
import os
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/bin")
HZ = os.sysconf("SC_CLK_TCK")


class Pane:
    def __init__(self, command, workdir):
        self.sock = f"measure-{os.getpid()}"
        self.conf = os.path.join(workdir, ".tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -s escape-time 0\nset -g remain-on-exit on\nset -g status off\n"
                    "set -g default-terminal screen-256color\n")
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-c", workdir, command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.sock, "-f", self.conf, *args],
                              capture_output=True, text=True).stdout

    def text(self):
        return self.tmux("capture-pane", "-p")

    def pid(self):
        return int(self.tmux("display-message", "-p", "#{pane_pid}").strip())

    def wait_for(self, needle, timeout=20.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if needle in self.text():
                return True
            time.sleep(0.002)
        return False

    def close(self):
        self.tmux("kill-server")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / HZ


def cpu_share(pid, seconds):
    a, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    b, t1 = cpu_seconds(pid), time.monotonic()
    return 100.0 * (b - a) / (t1 - t0)


def logo_steps(pane, samples=400):
    """Times between changes of the red boxes' top row (vertical steps) and
    of the blue boxes' left column (horizontal steps)."""
    def state():
        rows = pane.text().split("\n")
        for r, line in enumerate(rows[:24]):
            if line[3:4] == "┌" and line[30:31] == "┐":
                return ("v", r)
        top = rows[1] if len(rows) > 1 else ""
        c = top.find("┌")
        return ("h", c)
    changes = {"v": [], "h": []}
    last = None
    for _ in range(samples):
        s = state()
        now = time.monotonic()
        if last and s != last[0] and s[0] == last[0][0]:
            changes[s[0]].append(now - last[1])
        if not last or s != last[0]:
            last = (s, now)
        time.sleep(0.001)
    return changes


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2] if xs else float("nan")


def main():
    with tempfile.TemporaryDirectory() as work:
        t0 = time.monotonic()
        pane = Pane(f"exec {BIN}/tarvelin", work)
        try:
            pane.wait_for("TARVELIN")
            print(f"tarvelin start-up to first frame: {1000 * (time.monotonic() - t0):.0f} ms "
                  "(including the tmux server start)")
            pid = pane.pid()
            print(f"CPU share during the start logo (10 s): {cpu_share(pid, 10):.2f} %")
            steps = logo_steps(pane, samples=3000)
            v, h = median(steps["v"][1:]), median(steps["h"][1:])
            print(f"vertical logo step: {1000 * v:.1f} ms (median of {len(steps['v'])}), "
                  f"horizontal step: {1000 * h:.1f} ms (median of {len(steps['h'])})")
            print(f"one logo cycle (37 vertical + 119 horizontal steps): {37 * v + 119 * h:.2f} s")
            pane.tmux("send-keys", "x")
            pane.wait_for("Deseja Teste:")
            time.sleep(0.5)
            print(f"CPU share while dalvo1's start menu waits for a key (10 s): {cpu_share(pid, 10):.2f} %")

            pane.tmux("send-keys", "i")
            pane.wait_for("(Enter: Continua)")
            pane.tmux("send-keys", "Enter")
            pane.wait_for("( Lorvanes )")
            print(f"CPU share during the information screen's label loop (10 s): {cpu_share(pid, 10):.2f} %")
            pane.tmux("send-keys", "x")
            pane.wait_for("Deseja Teste:")

            pane.tmux("send-keys", "~")
            pane.wait_for("Sexo:")
            pane.tmux("send-keys", "m")
            pane.wait_for("ANALISE")
            pane.tmux("send-keys", "d")
            pane.wait_for("1-Gosta de Matem")
            time.sleep(0.5)
            print(f"CPU share while a question waits for its key (10 s): {cpu_share(pid, 10):.2f} %")
            delays = []
            for q in range(1, 41):
                t = time.monotonic()
                pane.tmux("send-keys", "7")
                pane.wait_for(f"R: {180 - q}\n", timeout=5)
                delays.append(time.monotonic() - t)
            print(f"key press to the next question drawn: median {1000 * median(delays):.1f} ms, "
                  f"max {1000 * max(delays):.1f} ms (40 questions, through tmux)")
            for _ in range(14):
                pane.tmux("send-keys", *(["7"] * 10))
                time.sleep(0.05)
            pane.wait_for("C -Capacidade")
            pane.tmux("send-keys", "c")
            pane.wait_for("Deseja Arquivar em Qual Nome:")
            pane.tmux("send-keys", "Enter")
            pane.wait_for("Qual Op")
            pane.tmux("send-keys", "v")
            pane.wait_for("I-Imprimir")
            time.sleep(0.5)
            print(f"CPU share while dalvo2's results menu waits for a key (10 s): {cpu_share(pid, 10):.2f} %")
        finally:
            pane.close()


if __name__ == "__main__":
    main()
