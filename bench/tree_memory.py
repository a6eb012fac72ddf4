#!/usr/bin/python3
"""Runs a command once and prints the peak, over its run, of the memory
summed over all its processes (the command, its children and theirs), in
KiB: PSS, where a page that several of them share counts once, divided
among them, and RSS, where it counts in each. Standard output goes to
/dev/null, and standard error too.

  bench/tree_memory.py COMMAND [ARGS...]   prints "PSS_KIB RSS_KIB"
"""
import os
import subprocess
import sys
import time

_EVERY = 0.01  # seconds between samples


def _children():
    """Each process's children, from /proc."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name, "rb") as f:
                    parent = int(f.read().rsplit(b")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(name))
    return children


def _sample(root):
    """The PSS and RSS of root and all below it, summed."""
    children, pss, rss = _children(), 0, 0
    todo = [root]
    while todo:
        pid = todo.pop()
        todo += children.get(pid, [])
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    key, value = line.split()[:2]
                    if key == "Pss:":
                        pss += int(value)
                    elif key == "Rss:":
                        rss += int(value)
        except (OSError, ValueError):
            pass
    return pss, rss


def main():
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(sys.argv[1:], stdout=null, stderr=null)
        peak_pss = peak_rss = 0
        while p.poll() is None:
            pss, rss = _sample(p.pid)
            peak_pss, peak_rss = max(peak_pss, pss), max(peak_rss, rss)
            time.sleep(_EVERY)
    if p.returncode != 0:
        sys.stderr.write("%s failed\n" % sys.argv[1])
        return 1
    print(peak_pss, peak_rss)
    return 0


if __name__ == "__main__":
    sys.exit(main())
