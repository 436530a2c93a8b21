"""The mount against FUSE's own floor, for mount_bench.py.

The floor is a no-op FUSE server (floor_server.cpp) holding the file in memory and answering each
read with one reply, over the mount's own libfuse options and request loop. The reading floor is the
same server reading the file from the archive as any server of it must: the file's chain walked once,
at the first read, and each request's bytes read from the archive through the library. The same file
is read through `fenwhistle-dat mount` of an archive holding it stored, through both floors, and as
the extracted copy: 64 MiB in order, and 2,000 reads of 4 KiB at random offsets (the same offsets on
every side). Every pass through FUSE is a fresh mount, so nothing of the file is in the kernel yet.

The machine may be shared, so the floors are measured beside each sample: the floor, the reading
floor and the mount take turns, pass by pass (which goes first rotates), each pass of the mount and
the floor next to it gives a ratio, and the target reads the median of the ratios. Times are CPU
time, the reader's plus the serving process's (every thread's, from /proc), as for the other mount
targets; wall-clock time is shown beside it.
"""

import os
import random
import statistics
import subprocess
import time
import zlib

RANDOM_READS = 2000
RANDOM_SIZE = 4096


def read_in_order(path):
    """Reads the file at path from start to end; returns (bytes, CRC-32 of them)."""
    fd = os.open(path, os.O_RDONLY)
    total = crc = 0
    try:
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                return total, crc
            total += len(chunk)
            crc = zlib.crc32(chunk, crc)
    finally:
        os.close(fd)


def read_at(path, offsets):
    """One read of RANDOM_SIZE bytes at each offset of the file at path; returns (bytes, CRC-32)."""
    fd = os.open(path, os.O_RDONLY)
    total = crc = 0
    try:
        for offset in offsets:
            chunk = os.pread(fd, RANDOM_SIZE, offset)
            total += len(chunk)
            crc = zlib.crc32(chunk, crc)
    finally:
        os.close(fd)
    return total, crc


def process_serving(program, mountpoint):
    """The process `program ... MOUNTPOINT` whose last word is mountpoint, or None."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                words = f.read().split(b"\0")[:-1]
        except OSError:
            continue
        if len(words) > 1 and words[0] == str(program).encode() \
                and os.path.realpath(os.fsdecode(words[-1])) == os.path.realpath(mountpoint):
            return int(name)
    return None


def running(pid):
    """Whether process pid still runs (an ended one may linger as a zombie)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class Floor:
    """The floor server serving `source` at mountpoint/relative for the duration of a with block:
    the file itself, or, with `archive`, the archive holding the file at the extracted path
    `relative` (the reading floor). Like `fenwhistle-dat mount`, it returns once mounted and serves
    from the background."""

    def __init__(self, server, source, relative, mountpoint, archive=False):
        self.server, self.relative, self.mountpoint = server, relative, mountpoint
        self.source = ["--archive", str(source)] if archive else [str(source)]

    def __enter__(self):
        self.mountpoint.mkdir(exist_ok=True)
        subprocess.run([str(self.server), *self.source, str(self.relative), str(self.mountpoint)], check=True)
        self.pid = process_serving(self.server, self.mountpoint)
        if self.pid is None:
            self.__exit__()
            raise RuntimeError(f"no floor server serving {self.mountpoint} found")
        return self

    def __exit__(self, *exc):
        if os.path.ismount(self.mountpoint):
            command = ["umount", str(self.mountpoint)] if os.geteuid() == 0 else \
                ["fusermount3", "-u", str(self.mountpoint)]
            subprocess.run(command, check=False)
        # Unmounted, the server ends; wait for it before the next one takes the folder.
        for _ in range(2000):
            if self.pid is None or not running(self.pid):
                break
            time.sleep(0.005)


def measure(tool, floor_server, archive, copy, relative, mnt, pairs, measured, warm, Mounted):
    """Measures the floor, the reading floor (of the file at `relative` in `archive`), the mount and
    the copy, `pairs` times each, for both reads; returns {"sequential"|"random": {"floor"|"reading"|
    "mount"|"copy": [(wall ns, CPU ns), ...]}} in pass order."""
    size = copy.stat().st_size
    rng = random.Random(31)
    offsets = [rng.randrange(0, size - RANDOM_SIZE + 1) for _ in range(RANDOM_READS)]
    reads = {"sequential": read_in_order, "random": lambda path: read_at(path, offsets)}
    results = {kind: {"floor": [], "reading": [], "mount": [], "copy": []} for kind in reads}
    expected = {kind: read(copy) for kind, read in reads.items()}

    def through_floor(read):
        warm(copy)
        with Floor(floor_server, copy, relative, mnt) as f:
            return measured(lambda: read(mnt / relative), server=f.pid)

    def through_reading_floor(read):
        warm(archive)
        with Floor(floor_server, archive, relative, mnt, archive=True) as f:
            return measured(lambda: read(mnt / relative), server=f.pid)

    def through_mount(read):
        warm(archive)
        with Mounted(tool, archive, mnt) as m:
            return measured(lambda: read(mnt / relative), server=m.pid)

    for i in range(pairs):
        for kind, read in reads.items():
            sides = [("floor", through_floor), ("reading", through_reading_floor), ("mount", through_mount)]
            sides = sides[i % 3:] + sides[:i % 3]
            for name, through in sides:
                wall, cpu, got = through(read)
                assert got == expected[kind], (name, kind, got, expected[kind])
                results[kind][name].append((wall, cpu))
            warm(copy)
            wall, cpu, got = measured(lambda: read(copy))
            assert got == expected[kind]
            results[kind]["copy"].append((wall, cpu))
    return results


def median_ratio(numerators, denominators, which):
    """The median over pairs of numerator / denominator, of wall (which=0) or CPU (which=1) time."""
    return statistics.median(n[which] / d[which] for n, d in zip(numerators, denominators))


def median_ms(samples, which):
    return statistics.median(s[which] for s in samples) / 1e6
