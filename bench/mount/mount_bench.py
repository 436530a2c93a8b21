#!/usr/bin/env python3
"""The mount's targets: the archive through `fenwhistle-dat mount` against an extracted copy.

    mount_bench.py TOOL SCAN_WRITER WORK_DIR [--repetitions N]

TOOL is the fenwhistle-dat executable, SCAN_WRITER the bench helper that writes the suite's
100 000-file archive (`SCAN_WRITER write ARCHIVE`). Everything is made under WORK_DIR, so the
extracted copies sit on the same disk as the archives. Prints the measurements, one line per target
and "N of M mount targets met". Each figure is the fastest repetition's wall-clock time, because the
work of a mount happens in its own process; the side read through the mount is always a fresh
mount (nothing in the kernel's page cache yet), while the extracted copy was just written (in the
page cache), so the ratios are the worst case for the mount. Skips, saying why, when /dev/fuse
cannot be used.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, **kwargs)


def read_tree(root):
    """Reads every file under root; returns (files, bytes)."""
    files = total = 0
    stack = [root]
    while stack:
        for entry in os.scandir(stack.pop()):
            if entry.is_dir(follow_symlinks=False):
                stack.append(entry.path)
                continue
            fd = os.open(entry.path, os.O_RDONLY)
            while True:
                chunk = os.read(fd, 1 << 20)
                if not chunk:
                    break
                total += len(chunk)
            os.close(fd)
            files += 1
    return files, total


def read_one(path):
    with open(path, "rb", buffering=0) as f:
        total = 0
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return total
            total += len(chunk)


def timed(fn):
    start = time.perf_counter_ns()
    result = fn()
    return time.perf_counter_ns() - start, result


class Mounted:
    """A background mount of archive at mountpoint for the duration of a with block."""

    def __init__(self, tool, archive, mountpoint):
        self.tool, self.archive, self.mountpoint = tool, archive, mountpoint

    def __enter__(self):
        self.mountpoint.mkdir(exist_ok=True)
        self.ns, _ = timed(lambda: run(self.tool, "mount", self.archive, self.mountpoint))
        return self

    def __exit__(self, *exc):
        subprocess.run([str(self.tool), "unmount", str(self.mountpoint)], check=False)
        # Wait until the mount has left the table before the next one takes the folder.
        for _ in range(1000):
            if not os.path.ismount(self.mountpoint):
                break
            time.sleep(0.005)


def fuse_problem():
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        return f"/dev/fuse: {e.strerror}"
    if os.geteuid() != 0 and shutil.which("fusermount3") is None:
        return "not root and no fusermount3"
    return None


def build_big_archive(tool, work, size):
    """An archive holding one uncompressed file of `size` bytes, built from a folder by `build`."""
    tiny = work / "tiny.dat"
    if not tiny.exists():
        run(tool, "sample", tiny)
    big = work / "big.dat"
    if big.exists():
        return big
    folder = work / "big"
    shutil.rmtree(folder, ignore_errors=True)
    run(tool, "extract", tiny, work / "tiny-extracted", stderr=subprocess.DEVNULL)
    index = json.loads((work / "tiny-extracted" / "index.json").read_text())
    (folder / "0F").mkdir(parents=True)
    (folder / "0F" / "0F000001.bin").write_bytes(os.urandom(size))
    index["files"] = [{"id": "0x0F000001", "bit_flags": 0, "timestamp": 0, "version": 0, "compressed": False}]
    (folder / "index.json").write_text(json.dumps(index))
    run(tool, "build", folder, big, "--compress", "none", stderr=subprocess.DEVNULL)
    return big


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool", type=Path)
    parser.add_argument("scan_writer", type=Path)
    parser.add_argument("work", type=Path)
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()
    tool, work = args.tool.resolve(), args.work.resolve()

    problem = fuse_problem()
    if problem:
        print(f"mount targets skipped: {problem}")
        return 0
    work.mkdir(parents=True, exist_ok=True)
    mnt = work / "mnt"
    # A mount left behind by an interrupted run would make the folder unusable.
    if os.path.ismount(mnt):
        subprocess.run([str(tool), "unmount", str(mnt)], check=False)

    scan = work / "scan.dat"
    if not scan.exists():
        run(args.scan_writer, "write", scan)
    extracted = work / "scan-extracted"
    if not extracted.exists():
        run(tool, "extract", scan, extracted, stderr=subprocess.DEVNULL)
    big_size = 64 << 20
    big = build_big_archive(tool, work, big_size)
    big_extracted = work / "big" / "0F" / "0F000001.bin"
    tiny = work / "tiny.dat"

    best = {}

    def keep(name, ns):
        best[name] = min(ns, best.get(name, ns))

    for _ in range(args.repetitions):
        # Reading every file, and ls -lR, of the 100 000-file archive: a fresh mount for each.
        ns, copy_counts = timed(lambda: read_tree(extracted))
        keep("read_all/extracted", ns)
        with Mounted(tool, scan, mnt) as m:
            keep("mount/scan", m.ns)
            ns, mount_counts = timed(lambda: read_tree(mnt))
            keep("read_all/mount", ns)
        assert mount_counts == copy_counts, (mount_counts, copy_counts)
        ls = ["ls", "-lR", "--time-style=+%s"]
        ns, _ = timed(lambda: run(*ls, extracted, stdout=subprocess.DEVNULL))
        keep("ls/extracted", ns)
        with Mounted(tool, scan, mnt):
            ns, _ = timed(lambda: run(*ls, mnt, stdout=subprocess.DEVNULL))
            keep("ls/mount", ns)
        # One 64 MiB stored file read from start to end.
        ns, n = timed(lambda: read_one(big_extracted))
        keep("big/extracted", ns)
        with Mounted(tool, big, mnt):
            ns, n_mount = timed(lambda: read_one(mnt / "0F" / "0F000001.bin"))
            keep("big/mount", ns)
        assert n == n_mount == big_size
        # Opening alone (a command that opens and lists nothing), for the 100 000 files and for a
        # small archive; mounting the small one gives the fixed cost of the FUSE handshake.
        for name, archive in (("scan", scan), ("tiny", tiny)):
            ns, _ = timed(lambda: run(tool, "ls", archive, "--type", "0xFE", stdout=subprocess.DEVNULL))
            keep(f"open/{name}", ns)
        with Mounted(tool, tiny, mnt) as m:
            keep("mount/tiny", m.ns)

    def ms(ns):
        return f"{ns / 1e6:.1f} ms"

    handshake = max(0, best["mount/tiny"] - best["open/tiny"])
    print("Mount measurements (fastest repetition, wall-clock time):")
    print(f"  read every file of 100,000 through a fresh mount: {ms(best['read_all/mount'])}"
          f"  [extracted copy {ms(best['read_all/extracted'])}]")
    print(f"  ls -lR of the mounted 100,000 files: {ms(best['ls/mount'])}  [extracted tree {ms(best['ls/extracted'])}]")
    mount_rate = big_size / best["big/mount"] * 1e9 / (1 << 20)
    copy_rate = big_size / best["big/extracted"] * 1e9 / (1 << 20)
    print(f"  64 MiB stored file read sequentially through the mount: {mount_rate:.0f} MiB/s"
          f"  [extracted copy {copy_rate:.0f} MiB/s]")
    print(f"  mount of 100,000 files until ready: {ms(best['mount/scan'])}  [open {ms(best['open/scan'])}]")
    print(f"  FUSE handshake (mount minus open of a 3008-file archive): {ms(handshake)}"
          f"  [mount {ms(best['mount/tiny'])}, open {ms(best['open/tiny'])}]")
    print()
    targets = [
        ("reading every file through the mount vs the extracted copy", best["read_all/mount"] / best["read_all/extracted"], "<=", 3),
        ("64 MiB sequential read through the mount vs the extracted copy", mount_rate / copy_rate, ">=", 0.5),
        ("ls -lR of the mount vs the extracted tree", best["ls/mount"] / best["ls/extracted"], "<=", 3),
        ("mount time vs open, after the handshake", (best["mount/scan"] - handshake) / best["open/scan"], "<=", 1.5),
    ]
    met = 0
    for name, ratio, op, bound in targets:
        ok = ratio <= bound if op == "<=" else ratio >= bound
        met += ok
        sign = "≤" if op == "<=" else "≥"
        print(f"{name}: ratio {ratio:.2f} (target {sign} {bound:g}) {'met' if ok else 'NOT MET'}")
    print(f"{met} of {len(targets)} mount targets met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
