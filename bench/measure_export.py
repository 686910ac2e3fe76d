#!/usr/bin/env python3
"""Measures `tarvelin-relatorio exporta` over a generated school year.

    python3 bench/measure_export.py [BIN_DIR] [COUNT]

BIN_DIR defaults to build/release/bin (cmake -DCMAKE_BUILD_TYPE=Release);
COUNT to 10000. Writes COUNT archives with make_archives into a temporary
directory, then exports them as CSV (and once as JSON) with 1, 2, 4 and
8 and every core (-j), best of three runs each, and prints archives per second,
per core, and the speed-up over one core; JSON (with the reasons of the five
first places) on one core and on every core. Also times one PDF.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/bin")
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
TOOL = os.path.join(BIN, "tarvelin-relatorio")
RUNS = 3


def best_time(args, cwd):
    best = None
    for _ in range(RUNS):
        start = time.perf_counter()
        done = subprocess.run([TOOL, *args], cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"{' '.join(args)}: exit {done.returncode}: {done.stderr.decode()[:500]}")
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    cores = len(os.sched_getaffinity(0))
    work = tempfile.mkdtemp(prefix="measure-export-")
    try:
        archives = os.path.join(work, "turma")
        os.mkdir(archives)
        subprocess.run([os.path.join(BIN, "make_archives"), str(COUNT), archives, "2026"], check=True)
        print(f"{COUNT} archives, {cores} cores available")
        print(f"{'cores':>5} {'seconds':>8} {'archives/s':>11} {'per core':>9} {'speed-up':>9}")
        one = None
        for n in sorted({1, 2, 4, min(8, cores), cores}):
            t = best_time(["-j", str(n), "exporta", "--formato", "csv", archives], work)
            rate = COUNT / t
            one = one or rate
            print(f"{n:>5} {t:>8.3f} {rate:>11.0f} {rate / n:>9.0f} {rate / one:>8.2f}x")
        t = best_time(["-j", "1", "exporta", "--formato", "json", archives], work)
        print(f"json, one core: {t:.3f} s, {COUNT / t:.0f} archives/s")
        t = best_time(["exporta", "--formato", "json", archives], work)
        print(f"json, every core: {t:.3f} s, {COUNT / t:.0f} archives/s")
        pdf_dir = os.path.join(work, "pdf")
        os.mkdir(pdf_dir)
        t = best_time(["-j", "1", "pdf", os.path.join(archives, "aluno1.krk"), "-o", pdf_dir], work)
        print(f"one PDF, whole program run: {t * 1000:.1f} ms")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
