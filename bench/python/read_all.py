#!/usr/bin/env python3
"""Reading every file of a 100 000-file archive from Python against the same loop in C++.

    read_all.py BUILD_DIR [SPEED_JSON] [--repetitions N]

Writes the suite's scan archive through the C++ helper, then alternates: the helper times the C++
loop over every file (a few passes in one process), this interpreter times
`for file_id in dat.files: dat.get_file(file_id)` on the same file (as many passes). Alternating
lets both sides meet the same load on a shared machine. Each figure is the fastest pass's CPU time
of the reading thread. With SPEED_JSON, the two figures are
appended to that suite output as "python/read_all/cpp" and "python/read_all/python", where
report.py finds them.
"""

import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("speed_json", type=Path, nargs="?")
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()

    sys.path.insert(0, str(args.build_dir / "python"))
    import fenwhistle_dat

    passes = 3
    with tempfile.TemporaryDirectory() as tmp:
        archive = Path(tmp) / "scan.dat"
        helper = args.build_dir / "bench" / "fenwhistle_python_read_all"
        subprocess.run([helper, "write", archive], check=True)
        dat = fenwhistle_dat.open(archive)
        cpp_ns = fastest = None
        for _ in range(args.repetitions):
            out = subprocess.run([helper, "time", archive, str(passes)], check=True, capture_output=True, text=True)
            fields = out.stdout.split()
            ns, cpp_files, cpp_bytes = int(fields[1]), int(fields[3]), int(fields[5])
            cpp_ns = ns if cpp_ns is None else min(cpp_ns, ns)
            for _ in range(passes):
                total = 0
                start = time.thread_time_ns()
                for file_id in dat.files:
                    total += len(dat.get_file(file_id))
                elapsed = time.thread_time_ns() - start
                fastest = elapsed if fastest is None else min(fastest, elapsed)
            if (len(dat.files), total) != (cpp_files, cpp_bytes):
                sys.exit(f"Python read {len(dat.files)} files, {total} bytes; C++ {cpp_files} files, {cpp_bytes} bytes")

    print(f"read every file of {cpp_files:,}: C++ {cpp_ns / 1e6:.1f} ms, Python {fastest / 1e6:.1f} ms, "
          f"ratio {fastest / cpp_ns:.2f}", file=sys.stderr)
    if args.speed_json:
        suite = json.loads(args.speed_json.read_text())
        for name, ns in (("python/read_all/cpp", cpp_ns), ("python/read_all/python", fastest)):
            suite["benchmarks"].append({"name": name, "run_name": name, "run_type": "iteration",
                                        "cpu_time": ns, "real_time": ns, "time_unit": "ns", "iterations": 1,
                                        "files": cpp_files})
        args.speed_json.write_text(json.dumps(suite, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
