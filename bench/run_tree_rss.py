#!/usr/bin/env python3
"""Runs one command and prints "SECONDS PEAK_RSS_KIB EXIT" on one line.

   run_tree_rss.py OUT_FILE COMMAND [ARGS...]

The peak is that of the whole run: the resident sizes of the command and
of every process under it (its dumpers) added up, sampled every 20 ms, so
that several dumpers at once count together (ru_maxrss gives the largest
one alone). Standard output of the command goes to OUT_FILE, standard input
and standard error to /dev/null.
"""
import os
import subprocess
import sys
import time


def tree(pid):
    """pid and every process under it, from /proc/PID/task/*/children."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return found


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    out_name, command = sys.argv[1], sys.argv[2:]
    with open(out_name, "wb") as out, open(os.devnull, "rb") as null_in, \
            open(os.devnull, "wb") as null_err:
        start = time.monotonic()
        child = subprocess.Popen(command, stdin=null_in, stdout=out, stderr=null_err)
        peak = 0
        while child.poll() is None:
            peak = max(peak, sum(rss_kib(p) for p in tree(child.pid)))
            time.sleep(0.02)
        seconds = time.monotonic() - start
    print(f"{seconds:.3f} {peak} {child.returncode}")


if __name__ == "__main__":
    main()
