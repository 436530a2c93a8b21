#!/usr/bin/env python3
"""Reading a member through DatDatabase.open against get_file.

    member_reads.py BUILD_DIR [SPEED_JSON] [--repetitions N]

Writes (through the module) an archive holding a 4 MiB and a 64 MiB stored file, then alternates
the sides of each comparison so that both meet the same load on a shared machine:
  - db.open(id).read() of the 4 MiB file against db.get_file(id);
  - 1,000 reads of 4 KiB at random offsets of the 64 MiB file through one db.open(id) against
    get_file(id) plus a slice for each read (timed over a sample of the reads and scaled to 1,000).
Each figure is the median over the repetitions of the CPU time of the reading thread (for the 4 MiB
pair, each repetition's fastest of ten turns). With SPEED_JSON, the
figures are appended to that suite output as "python/member/..." where report.py finds them.
"""

import argparse
import json
import random
import statistics
import sys
import tempfile
import time
from pathlib import Path

SMALL, LARGE = 0x06000001, 0x06000002
READS, READ_SIZE, SLICE_SAMPLE = 1000, 4096, 20


def timed(action):
    start = time.thread_time_ns()
    action()
    return time.thread_time_ns() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("speed_json", type=Path, nargs="?")
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()

    sys.path.insert(0, str(args.build_dir / "python"))
    import fenwhistle_dat

    rng = random.Random(1)
    figures = {"open_read_4m": [], "get_file_4m": [], "open_random_1000": [], "get_file_slice_1000": []}
    with tempfile.TemporaryDirectory() as tmp:
        archive = Path(tmp) / "members.dat"
        fenwhistle_dat.build(archive, {SMALL: {"data": rng.randbytes(4 << 20), "compressed": False},
                                       LARGE: {"data": rng.randbytes(64 << 20), "compressed": False}})
        offsets = [rng.randrange((64 << 20) - READ_SIZE) for _ in range(READS)]
        with fenwhistle_dat.open(archive) as dat:
            assert dat.open(SMALL).read() == dat.get_file(SMALL)

            def random_reads():
                with dat.open(LARGE) as member:
                    for offset in offsets:
                        member.seek(offset)
                        member.read(READ_SIZE)

            def sliced_reads():
                for offset in offsets[:SLICE_SAMPLE]:
                    dat.get_file(LARGE)[offset:offset + READ_SIZE]

            for _ in range(args.repetitions):
                # The two sides take turns, each keeping its fastest of ten.
                pairs = [(timed(lambda: dat.open(SMALL).read()), timed(lambda: dat.get_file(SMALL))) for _ in range(10)]
                figures["open_read_4m"].append(min(p[0] for p in pairs))
                figures["get_file_4m"].append(min(p[1] for p in pairs))
                figures["open_random_1000"].append(timed(random_reads))
                figures["get_file_slice_1000"].append(timed(sliced_reads) * READS // SLICE_SAMPLE)

    median = {name: statistics.median(values) for name, values in figures.items()}
    print(f"4 MiB stored: open().read() {median['open_read_4m'] / 1e6:.2f} ms, get_file "
          f"{median['get_file_4m'] / 1e6:.2f} ms, ratio {median['open_read_4m'] / median['get_file_4m']:.2f}; "
          f"1,000 random 4 KiB reads of 64 MiB: open {median['open_random_1000'] / 1e6:.1f} ms, get_file+slice "
          f"{median['get_file_slice_1000'] / 1e6:.0f} ms, speed-up "
          f"{median['get_file_slice_1000'] / median['open_random_1000']:.0f}", file=sys.stderr)
    if args.speed_json:
        suite = json.loads(args.speed_json.read_text())
        for name, ns in median.items():
            full = f"python/member/{name}"
            suite["benchmarks"].append({"name": full, "run_name": full, "run_type": "iteration", "cpu_time": ns,
                                        "real_time": ns, "time_unit": "ns", "iterations": 1})
        args.speed_json.write_text(json.dumps(suite, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
