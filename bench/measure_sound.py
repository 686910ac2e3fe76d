#!/usr/bin/env python3
"""Measures the speaker on a machine without a sound card, through a
private PulseAudio server with a null sink (nothing is heard).

    apt-get install $(cat scripts/packages/measure-sound.txt)
    python3 bench/measure_sound.py [BIN_DIR]

BIN_DIR defaults to build/release/bin (cmake -DCMAKE_BUILD_TYPE=Release).
The server, ALSA's "default" device routed to it and a silent stream that
keeps its output running (as on a desktop) live in a temporary directory
and end with the script. Prints:
- speaker_bench: the delay from a tone to its samples in a TARVELIN_SOM
  recording; the CPU share of the speaker open with nothing to play and
  while a tone sounds; the delay from a tone to its sound in a recording of
  the server's output, and whether queued clicks join without a break;
- the CPU share of dalvo1 (all its threads) waiting in its start menu, and
  waiting at the last question while the clicks of 179 answers typed at
  once sound, with the sound device open and with the sound muted.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure_terminal import Pane  # noqa: E402

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/bin")


def cpu_share(pid, seconds):
    """CPU share of every thread of a process, from the scheduler's
    nanosecond counts (a tone's share is too small for clock ticks)."""
    def ns():
        total = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
        return total
    a, t0 = ns(), time.monotonic()
    time.sleep(seconds)
    b, t1 = ns(), time.monotonic()
    return 100.0 * (b - a) / 1e9 / (t1 - t0)


class SoundPane(Pane):
    """A pane on a tmux server of its own, one after another."""
    count = 0

    def __init__(self, command, workdir):
        SoundPane.count += 1
        self.sock = f"measure-sound-{os.getpid()}-{SoundPane.count}"
        self.conf = os.path.join(workdir, ".tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -s escape-time 0\nset -g remain-on-exit on\nset -g status off\n"
                    "set -g default-terminal screen-256color\n")
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-c", workdir, command)


def wait_for_file(path, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def start_server(home):
    """A PulseAudio server with a null sink, and the environment that
    routes ALSA's default device to it."""
    runtime = os.path.join(home, "pulse")
    os.makedirs(runtime)
    socket = os.path.join(runtime, "native")
    env = dict(os.environ, HOME=home, PULSE_RUNTIME_PATH=runtime, PULSE_STATE_PATH=runtime,
               PULSE_SERVER="unix:" + socket)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
         "-L", "module-null-sink", "-L", f"module-native-protocol-unix socket={socket} auth-anonymous=1"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for_file(socket):
        server.kill()
        sys.exit("pulseaudio did not start")
    # Silence playing all the time keeps the output running, so that its
    # recording keeps time between the tones.
    keep = subprocess.Popen(["pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=1"],
                            env=env, stdin=open("/dev/zero", "rb"), stdout=subprocess.DEVNULL)
    time.sleep(0.5)
    return env, [keep, server]


def menu_share(env, workdir, label):
    """CPU share of dalvo1 while its start menu waits for a key."""
    settings = " ".join(f"{k}='{v}'" for k, v in env.items() if k.startswith(("PULSE_", "HOME", "TARVELIN_")))
    pane = SoundPane(f"exec env {settings} {BIN}/tarvelin", workdir)
    try:
        pane.wait_for("PROFISSIONAL")
        pane.tmux("send-keys", "x")
        if not pane.wait_for("Deseja Teste:"):
            print(label, "the start menu did not come")
            pane.close()
            return None
        time.sleep(0.5)
        print(f"dalvo1 start menu waiting, {label}: {cpu_share(pane.pid(), 5):5.2f} % of a core")
        return pane
    except Exception:
        pane.close()
        raise


def last_question_share(pane, label):
    """CPU share of dalvo1 waiting at the last question while the clicks of
    the answers before it sound."""
    pane.tmux("send-keys", "-l", "~")
    pane.wait_for("Sexo:")
    pane.tmux("send-keys", "-l", "f")
    pane.wait_for("D: Detalhada")
    pane.tmux("send-keys", "-l", "d")
    pane.wait_for("1-Gosta de")
    # 179 answers at once (question 143 takes 1 to 3): 179 clicks of one
    # tick (9.8 s) queue up while the last question waits.
    pane.tmux("send-keys", "-l", "5" * 142 + "2" + "5" * 36)
    if not pane.wait_for("180-"):
        print("the last question did not come:\n" + pane.text())
        return
    time.sleep(0.5)
    print(f"dalvo1 last question waiting, clicks queued, {label}: {cpu_share(pane.pid(), 8):5.2f} % of a core")


def main():
    for tool in ("pulseaudio", "pacat"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: apt-get install $(cat scripts/packages/measure-sound.txt)")
    home = tempfile.mkdtemp(prefix="measure-sound-")
    env, processes = start_server(home)
    try:
        print("--- speaker_bench")
        subprocess.run([os.path.join(BIN, "speaker_bench")], env=env, check=False, timeout=120)

        print("--- the programs")
        for label, extra in (("sound device open", {}), ("sound muted (TARVELIN_SOM empty)", {"TARVELIN_SOM": ""})):
            pane = menu_share(dict(env, **extra), tempfile.mkdtemp(dir=home), label)
            if pane:
                try:
                    last_question_share(pane, label)
                finally:
                    pane.close()
    finally:
        for p in processes:
            p.terminate()
            p.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
