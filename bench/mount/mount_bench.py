#!/usr/bin/env python3
"""The mount's targets: the archive through `fenwhistle-dat mount` against an extracted copy.

    mount_bench.py TOOL SCAN_WRITER WORK_DIR --floor FLOOR_SERVER [--repetitions N] [--only-floor]

TOOL is the fenwhistle-dat executable, SCAN_WRITER the bench helper that writes the suite's
100 000-file archive (`SCAN_WRITER write ARCHIVE`), FLOOR_SERVER the no-op FUSE server the reads of
one large file are judged against (floor_bench.py; --only-floor measures those alone). Everything is made under WORK_DIR, so the
extracted copies sit on the same disk as the archives. Prints the measurements, one line per target
and "N of M mount targets met". Skips, saying why, when /dev/fuse cannot be used.

Both sides start from the same state: the bytes they serve from (the archive, the extracted copy)
are read once just before each timed pass, so both are in the page cache, while the side read
through the mount is always a fresh mount (nothing of it in the kernel yet: its names, attributes
and pages all come through FUSE). Each figure is the fastest repetition. The targets read CPU time,
as the speed suite does: the reading process's (ls's for ls -lR) plus, on the mount's side, the
mount process's (every thread's time on a CPU, from /proc), so that a machine loaded by others does
not count. Wall-clock time is shown beside it. Mounting is a wait (until the mount answers), so it
is judged by wall-clock time. The reads of one 64 MiB file are judged against the floor measured
beside each sample instead, by the median ratio (floor_bench.py).
"""

import argparse
import json
import mmap
import os
import resource
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import floor_bench  # noqa: E402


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


def warm(path):
    """Reads the file at path once, so that its bytes are in the page cache."""
    read_one(path)


def children_cpu_ns():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return int((usage.ru_utime + usage.ru_stime) * 1e9)


def process_cpu_ns(pid):
    """CPU time of every thread of process pid so far (each thread's time on a CPU, in ns)."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def serving_pid(tool, mountpoint):
    """The process serving the mount at mountpoint: `TOOL mount ARCHIVE MOUNTPOINT`."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if len(words) > 3 and words[0] == str(tool).encode() and words[1] == b"mount" \
                and os.path.realpath(os.fsdecode(words[3])) == os.path.realpath(mountpoint):
            return int(name)
    return None


def measured(fn, server=None, child=False):
    """Runs fn; returns (wall ns, CPU ns, fn's result). CPU: this process's, or its children's
    when `child` (a command it runs), plus the mount process's when `server` is its pid."""
    own = children_cpu_ns if child else time.process_time_ns
    cpu0, served0 = own(), process_cpu_ns(server) if server else 0
    wall, result = timed(fn)
    cpu = own() - cpu0 + (process_cpu_ns(server) - served0 if server else 0)
    return wall, cpu, result


def read_ns(path, direct, count=2000):
    """Wall time of one 4 KiB read at offset 0 of path; `direct`: bypassing the page cache
    (O_DIRECT), which through a mount makes each read a request to the mount."""
    fd = os.open(path, os.O_RDONLY | (os.O_DIRECT if direct else 0))
    buffer = mmap.mmap(-1, 4096)
    try:
        os.preadv(fd, [buffer], 0)
        start = time.perf_counter_ns()
        for _ in range(count):
            os.preadv(fd, [buffer], 0)
        return (time.perf_counter_ns() - start) / count
    finally:
        os.close(fd)


class Mounted:
    """A background mount of archive at mountpoint for the duration of a with block."""

    def __init__(self, tool, archive, mountpoint):
        self.tool, self.archive, self.mountpoint = tool, archive, mountpoint

    def __enter__(self):
        self.mountpoint.mkdir(exist_ok=True)
        # A log file, so that no warning about syslog's socket interrupts the figures.
        log = self.mountpoint.parent / "mount.log"
        self.ns, _ = timed(lambda: run(self.tool, "mount", self.archive, self.mountpoint, "--log", log))
        self.pid = serving_pid(self.tool, self.mountpoint)
        if self.pid is None:
            raise RuntimeError(f"no process serving {self.mountpoint} found")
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


def floor_targets(floor):
    """The reads of one large file through the mount against the floor: speed, the median ratio."""
    ratio = floor_bench.median_ratio
    return [
        ("64 MiB sequential read through the mount vs the floor (CPU, speed)",
         ratio(floor["sequential"]["floor"], floor["sequential"]["mount"], 1), ">=", 0.8),
        (f"{floor_bench.RANDOM_READS:,} random 4 KiB reads through the mount vs the floor (CPU, speed)",
         ratio(floor["random"]["floor"], floor["random"]["mount"], 1), ">=", 0.8),
    ]


def print_floor_lines(floor):
    """The measurements of one large file read through the mount, the floor and the copy, and the
    ratios to the copy (no target)."""
    ms, ratio = floor_bench.median_ms, floor_bench.median_ratio
    passes = len(floor["sequential"]["mount"])
    print(f"One file read through a fresh mount, the floor server, the reading floor and the extracted copy "
          f"(medians of {passes} interleaved passes):")
    for kind, title in (("sequential", "64 MiB in order"),
                        ("random", f"{floor_bench.RANDOM_READS:,} reads of 4 KiB at random offsets")):
        sides = floor[kind]
        print(f"  {title}: mount CPU {ms(sides['mount'], 1):.1f} ms, wall {ms(sides['mount'], 0):.1f} ms"
              f"  [floor CPU {ms(sides['floor'], 1):.1f} ms, wall {ms(sides['floor'], 0):.1f} ms;"
              f" reading floor CPU {ms(sides['reading'], 1):.1f} ms, wall {ms(sides['reading'], 0):.1f} ms;"
              f" copy CPU {ms(sides['copy'], 1):.1f} ms, wall {ms(sides['copy'], 0):.1f} ms]")
    print("For information (no target), speed ratios to the extracted copy (CPU; wall):")
    for kind, title in (("sequential", "64 MiB in order"), ("random", "random 4 KiB reads")):
        sides = floor[kind]
        for name in ("mount", "floor"):
            print(f"  {title}, the {name} vs the copy: ratio {ratio(sides['copy'], sides[name], 1):.2f}; "
                  f"{ratio(sides['copy'], sides[name], 0):.2f}")
    print("For information (no target), what reading the archive costs and what the mount adds to it "
          "(CPU, speed):")
    for kind, title in (("sequential", "64 MiB in order"), ("random", "random 4 KiB reads")):
        sides = floor[kind]
        print(f"  {title}, the reading floor vs the floor: ratio {ratio(sides['floor'], sides['reading'], 1):.2f}; "
              f"the mount vs the reading floor: ratio {ratio(sides['reading'], sides['mount'], 1):.2f}")
    print()


def report_floor(floor):
    """--only-floor: the floor's lines and its two targets."""
    print_floor_lines(floor)
    for name, value, _, bound in floor_targets(floor):
        print(f"{name}: ratio {value:.2f} (target ≥ {bound:g}) {'met' if value >= bound else 'NOT MET'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool", type=Path)
    parser.add_argument("scan_writer", type=Path)
    parser.add_argument("work", type=Path)
    parser.add_argument("--floor", type=Path, required=True)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--only-floor", action="store_true")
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

    big_size = 64 << 20
    big = build_big_archive(tool, work, big_size)
    big_relative = Path("0F") / "0F000001.bin"
    big_extracted = work / "big" / big_relative
    # Three pairs of floor and mount passes per repetition: each pass is a few tens of milliseconds.
    floor = floor_bench.measure(tool, args.floor.resolve(), big, big_extracted, big_relative, mnt,
                                3 * args.repetitions, measured, warm, Mounted)
    if args.only_floor:
        report_floor(floor)
        return 0

    scan = work / "scan.dat"
    if not scan.exists():
        run(args.scan_writer, "write", scan)
    extracted = work / "scan-extracted"
    if not extracted.exists():
        run(tool, "extract", scan, extracted, stderr=subprocess.DEVNULL)
    tiny = work / "tiny.dat"

    best = {}

    def keep(name, ns):
        best[name] = min(ns, best.get(name, ns))

    def keep_both(name, wall, cpu):
        keep(f"{name}/wall", wall)
        keep(f"{name}/cpu", cpu)

    read_tree(extracted)
    small_file = next(p for p in sorted((extracted / "01").iterdir()) if p.stat().st_size > 0)
    for _ in range(args.repetitions):
        # Reading every file, and ls -lR, of the 100 000-file archive: a fresh mount for each.
        warm(scan)
        wall, cpu, copy_counts = measured(lambda: read_tree(extracted))
        keep_both("read_all/extracted", wall, cpu)
        warm(scan)
        with Mounted(tool, scan, mnt) as m:
            keep("mount/scan", m.ns)
            wall, cpu, mount_counts = measured(lambda: read_tree(mnt), server=m.pid)
            keep_both("read_all/mount", wall, cpu)
        assert mount_counts == copy_counts, (mount_counts, copy_counts)
        ls = ["ls", "-lR", "--time-style=+%s"]
        wall, cpu, _ = measured(lambda: run(*ls, extracted, stdout=subprocess.DEVNULL), child=True)
        keep_both("ls/extracted", wall, cpu)
        with Mounted(tool, scan, mnt) as m:
            wall, cpu, _ = measured(lambda: run(*ls, mnt, stdout=subprocess.DEVNULL), server=m.pid, child=True)
            keep_both("ls/mount", wall, cpu)
            # One request to the mount against the same read of the extracted copy.
            relative = small_file.relative_to(extracted)
            keep("round_trip/mount", read_ns(mnt / relative, direct=True))
            keep("round_trip/extracted", read_ns(small_file, direct=False))
        # Opening alone (a command that opens and lists nothing), for the 100 000 files and for a
        # small archive, each beside mounting the same archive; mounting the small one gives the
        # fixed cost of the FUSE handshake. Several samples: each is a few tens of milliseconds.
        for _ in range(3):
            for name, archive in (("scan", scan), ("tiny", tiny)):
                ns, _ = timed(lambda: run(tool, "ls", archive, "--type", "0xFE", stdout=subprocess.DEVNULL))
                keep(f"open/{name}", ns)
                with Mounted(tool, archive, mnt) as m:
                    keep(f"mount/{name}", m.ns)

    def ms(ns):
        return f"{ns / 1e6:.1f} ms"

    def both(name):
        return f"CPU {ms(best[name + '/cpu'])}, wall {ms(best[name + '/wall'])}"

    handshake = max(0, best["mount/tiny"] - best["open/tiny"])
    print("Mount measurements (fastest repetition; CPU: the reader's, plus the mount process's):")
    print(f"  read every file of 100,000 through a fresh mount: {both('read_all/mount')}"
          f"  [extracted copy {both('read_all/extracted')}]")
    print(f"  ls -lR of the mounted 100,000 files: {both('ls/mount')}  [extracted tree {both('ls/extracted')}]")
    print(f"  one request to the mount (an O_DIRECT read of a small file): {best['round_trip/mount'] / 1e3:.1f} us wall"
          f"  [the same read of the extracted copy, from the page cache: {best['round_trip/extracted'] / 1e3:.1f} us]")
    print(f"  mount of 100,000 files until ready: {ms(best['mount/scan'])} wall  [open {ms(best['open/scan'])}]")
    print(f"  FUSE handshake (mount minus open of a 3008-file archive): {ms(handshake)}"
          f"  [mount {ms(best['mount/tiny'])}, open {ms(best['open/tiny'])}]")
    print()
    print("For information (no target), wall-clock ratios:")
    print(f"  reading every file through the mount vs the extracted copy: "
          f"ratio {best['read_all/mount/wall'] / best['read_all/extracted/wall']:.2f}")
    print(f"  ls -lR of the mount vs the extracted tree: ratio {best['ls/mount/wall'] / best['ls/extracted/wall']:.2f}")
    print()
    targets = [
        ("reading every file through the mount vs the extracted copy (CPU)",
         best["read_all/mount/cpu"] / best["read_all/extracted/cpu"], "<=", 3),
        ("ls -lR of the mount vs the extracted tree (CPU)", best["ls/mount/cpu"] / best["ls/extracted/cpu"], "<=", 3),
        ("mount time vs open, after the handshake (wall)", (best["mount/scan"] - handshake) / best["open/scan"], "<=", 1.5),
    ]
    targets += floor_targets(floor)
    print_floor_lines(floor)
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
