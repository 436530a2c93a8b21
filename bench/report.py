#!/usr/bin/env python3
"""Turns the suite's JSON output into the target lines.

    report.py SPEED_JSON HEAP_JSON [SUMMARY_MD]

Every figure is the fastest repetition's CPU time of the benchmark thread (user and kernel time, so
system calls and page-cache copies count, while time spent waiting for the shared CPU does not).
Each target is a ratio of two figures from the same run, a library figure against a floor or a
reference measured beside it, so that it means the same on any machine. Where the two are close
(opening, get_file, decompress_lrs), the target reads the paired benchmark (`pair/...`, see
bench/support/paired.hpp): both sides timed one right after the other in every iteration, the
median of the per-pair ratios in each repetition, and the median of those over the repetitions; ratios against the literal
patterns move with the cost of a system call, and those against LZ4 and zlib with how those formats
differ from this one, so they are shown for information only. Prints the
measurements, the information ratios, one line per target and "N of M targets met"; writes the
same as Markdown tables to SUMMARY_MD.
"""

import json
import statistics
import re
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    with open(path) as f:
        return json.load(f)["benchmarks"]


def base_name(benchmark):
    """The name a benchmark was registered under, without the suffixes Google Benchmark adds for
    its settings (/iterations:N, /real_time, /min_time:S)."""
    return re.sub(r"/(iterations:\d+|real_time|min_time:[0-9.]+s?)", "", benchmark.get("run_name", benchmark["name"]))


def fastest(benchmarks):
    """name -> (cpu ns of the fastest repetition, that run's entry); errors keep their message."""
    best = {}
    for b in benchmarks:
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = base_name(b)
        if b.get("error_occurred"):
            best[name] = (None, b)
            continue
        ns = b["cpu_time"] * UNIT_NS[b.get("time_unit", "ns")]
        if name not in best or (best[name][0] is not None and ns < best[name][0]):
            best[name] = (ns, b)
    return best


def paired_ratios(benchmarks):
    """pair name -> median over the repetitions of each repetition's median per-pair ratio."""
    ratios = {}
    for b in benchmarks:
        name = base_name(b)
        if not name.startswith("pair/") or b.get("run_type", "iteration") != "iteration":
            continue
        if b.get("error_occurred") or "ratio" not in b:
            ratios.setdefault(name, [])
            continue
        ratios.setdefault(name, []).append(b["ratio"])
    return {name: (statistics.median(values) if values else None) for name, values in ratios.items()}


def main():
    speed_runs = load(sys.argv[1])
    speed = fastest(speed_runs)
    pairs = paired_ratios(speed_runs)
    heap = fastest(load(sys.argv[2]))
    summary_path = sys.argv[3] if len(sys.argv) > 3 else None

    problems = []

    def t(name):
        entry = speed.get(name)
        if entry is None:
            problems.append(f"{name}: not measured")
            return None
        if entry[0] is None:
            problems.append(f"{name}: {entry[1].get('error_message', 'error')}")
        return entry[0]

    def pair(name, inverted=False):
        """The paired ratio library/baseline, or baseline/library when the bound reads that way."""
        ratio = pairs.get(f"pair/{name}")
        if ratio is None:
            problems.append(f"pair/{name}: not measured")
            return None
        return 1 / ratio if inverted and ratio else ratio

    def counter(table, name, key):
        entry = table.get(name)
        if entry is None or entry[1].get("error_occurred"):
            problems.append(f"{name}: not measured")
            return None
        return entry[1].get(key)

    def div(a, b):
        return None if a is None or b is None or b == 0 else a / b

    def ms(ns):
        return "n/a" if ns is None else f"{ns / 1e6:.3f} ms"

    def rate(ns, size):
        return "n/a" if ns is None else f"{size / ns:.2f} GB/s"

    rows = []  # (what, library, baseline(s))
    targets = []  # (name, ratio, op, bound): ratios against baselines measured in the same run
    info = []  # (name, ratio): ratios shown for information, with no target

    # 1. Opening directories.
    per_entry = {}
    floor_per_entry = {}
    for n in (10_000, 100_000, 1_000_000):
        lib, floor, lit = t(f"open/library/{n}"), t(f"open/floor/{n}"), t(f"open/literal/{n}")
        nodes, reserved, grown = t(f"open/floor_mapped_nodes/{n}"), t(f"open/map_reserved/{n}"), t(f"open/map_grown/{n}")
        per_entry[n] = div(lib, n)
        floor_per_entry[n] = div(floor, n)
        rows.append((f"open, {n:,} entries", ms(lib),
                     f"floor {ms(floor)} (mapped node bytes {ms(nodes)}, reserved map {ms(reserved)}); "
                     f"literal {ms(lit)}; grown map alone {ms(grown)}"))
        targets.append((f"open {n:,} entries vs floor", pair(f"open/{n}"), "<=", 1.3))
        info.append((f"open {n:,} entries, literal pattern vs open", div(lit, lib)))
    rows.append(("open, time per entry", " / ".join(
        "n/a" if per_entry[n] is None else f"{per_entry[n]:.0f} ns" for n in per_entry) + " (10k/100k/1M)",
        "floor " + " / ".join("n/a" if floor_per_entry[n] is None else f"{floor_per_entry[n]:.0f} ns"
                              for n in floor_per_entry)))
    targets.append(("open time per entry, 1,000,000 vs 10,000 entries",
                    pair("open_per_entry/1000000_vs_10000"), "<=", 2.0))

    # 2. Fetching uncompressed files.
    for size in (65536, 4194304):
        read, fresh = t(f"get_file/read/{size}"), t(f"get_file/read_fresh/{size}")
        span = t(f"get_file/floor/span_copy/{size}")
        for where in ("contiguous", "scattered"):
            lib, lit = t(f"get_file/library/{where}/{size}"), t(f"get_file/literal/{where}/{size}")
            blocks = t(f"get_file/pread_blocks/{where}/{size}")
            floors = f"one read of the span and one copy of the payloads {rate(span, size)}; " if where == "contiguous" else ""
            rows.append((f"get_file {size // 1024} KiB {where}", rate(lib, size),
                         f"{floors}one positional read per block {rate(blocks, size)}; literal {rate(lit, size)}; "
                         f"read() {rate(read, size)}; read() into a new buffer {rate(fresh, size)}"))
    big = 4194304
    lib_c, lib_s = t(f"get_file/library/contiguous/{big}"), t(f"get_file/library/scattered/{big}")
    # Every block starts with its 4-byte link, so no reader can hand out the payloads without
    # copying them out of what it read: the floor is one read of the chain's span and that copy.
    targets.append(("get_file 4 MiB contiguous vs one read of the span and one copy of the payloads",
                    pair(f"get_file/contiguous/{big}", inverted=True), ">=", 0.8))
    info.append(("get_file 4 MiB contiguous vs read() into a new buffer", div(t(f"get_file/read_fresh/{big}"), lib_c)))
    info.append(("get_file 64 KiB contiguous vs one read of the span and one copy of the payloads",
                 div(t("get_file/floor/span_copy/65536"), t("get_file/library/contiguous/65536"))))
    targets.append(("get_file 4 MiB scattered vs one positional read per block",
                     pair(f"get_file/scattered/{big}", inverted=True), ">=", 0.8))
    info.append(("get_file 4 MiB contiguous, literal pattern vs get_file", div(t(f"get_file/literal/contiguous/{big}"), lib_c)))
    info.append(("get_file 4 MiB scattered, literal pattern vs get_file", div(t(f"get_file/literal/scattered/{big}"), lib_s)))
    info.append(("get_file 64 KiB scattered, literal pattern vs get_file",
                 div(t("get_file/literal/scattered/65536"), t("get_file/library/scattered/65536"))))

    # 3. LRS decompression, 16 MiB outputs.
    out = 16 * 1024 * 1024
    identical = 0
    # Walking the tokens alone (control bits and lengths, nothing written) is the floor under any
    # decoder of the format; text and records are judged against it, LZ4 and zlib are information.
    for kind, walk_bound, lz4_bound in (("text", 2.2, None), ("records", 2.2, None), ("runs", None, 0.33),
                                        ("random", None, None)):
        lib, lit = t(f"lrs/library/{kind}"), t(f"lrs/literal/{kind}")
        lz4, zlib = t(f"lrs/lz4/{kind}"), t(f"lrs/zlib/{kind}")
        if counter(speed, f"lrs/library/{kind}", "identical") == 1:
            identical += 1
        walk, moves = t(f"lrs/floor/tokens/{kind}"), t(f"lrs/floor/moves/{kind}")
        rows.append((f"decompress_lrs {kind}", rate(lib, out),
                     f"byte-by-byte decoder {rate(lit, out)}; LZ4 {rate(lz4, out)}; zlib {rate(zlib, out)}; "
                     f"floors: token walk alone {rate(walk, out)}, one 16-byte move per token alone {rate(moves, out)}"))
        if walk_bound is not None:
            targets.append((f"decompress_lrs {kind} vs the token walk alone", pair(f"lrs/{kind}"), "<=", walk_bound))
            info.append((f"decompress_lrs {kind} vs LZ4", div(lz4, lib)))
            info.append((f"decompress_lrs {kind} vs the byte-by-byte decoder", div(lit, lib)))
            # What a decoder making one 16-byte move per token could reach at best, and what
            # reading the tokens alone allows.
            info.append((f"decompress_lrs {kind}, LZ4 vs one 16-byte move per token alone", div(lz4, moves)))
            info.append((f"decompress_lrs {kind}, LZ4 vs the token walk alone", div(lz4, walk)))
        elif lz4_bound is not None:
            targets.append((f"decompress_lrs {kind} vs LZ4", pair(f"lrs/{kind}", inverted=True), ">=", lz4_bound))
            info.append((f"decompress_lrs {kind} vs the byte-by-byte decoder", div(lit, lib)))
        else:
            targets.append((f"decompress_lrs {kind} vs the byte-by-byte decoder", pair(f"lrs/{kind}", inverted=True), ">=", 1.8))
            info.append((f"decompress_lrs {kind} vs LZ4", div(lz4, lib)))
    rows.append(("memcpy of a 16 MiB output", rate(t("lrs/memcpy"), out), ""))
    info.append(("decompress_lrs text vs zlib", div(t("lrs/zlib/text"), t("lrs/library/text"))))
    targets.append(("decompress_lrs output byte-identical (inputs of 4)", float(identical), ">=", 4.0))

    # 4. Region decoding.
    unpack, words = t("region/unpack"), t("region/words")
    record = counter(speed, "region/unpack", "record_bytes")
    rows.append(("Region::unpack", rate(unpack, record) if record else "n/a", f"word loop {rate(words, record) if record else 'n/a'}"))
    targets.append(("Region::unpack vs word-reading loop", div(words, unpack), ">=", 0.5))

    # 5. The whole scan, and every file of the same archive.
    rows.append(("distribution scan, 100,000 files", ms(t("scan/open_and_survey")),
                 f"open {ms(t('scan/open'))}; survey {ms(t('scan/survey'))}"))
    reusing, allocating = t("scan/fetch_all/reusing"), t("scan/fetch_all/allocating")
    if counter(speed, "scan/fetch_all/reusing", "checksum") != counter(speed, "scan/fetch_all/allocating", "checksum"):
        problems.append("scan/fetch_all: the reusing and the allocating loop fetched different bytes")
    rows.append(("get_file of every file, 100,000 files, one reused buffer", ms(reusing),
                 f"a new buffer per file {ms(allocating)}"))
    info.append(("get_file of every file, new buffers vs one reused buffer", div(allocating, reusing)))

    # 5b. verify over the same archive, against opening it and fetching every file.
    verify, every = t("verify/archive_100k"), t("verify/open_and_get_file_every_file_100k")
    rows.append(("verify, 100,000 files", ms(verify), f"open and get_file every file {ms(every)}"))
    targets.append(("verify 100,000 files vs open and get_file every file", div(verify, every), "<=", 1.5))

    # 5c. diff of two 100,000-file archives that differ in one file, against reading every file of both.
    diff, both = t("diff/default_100k"), t("diff/get_file_both_100k")
    rows.append(("diff, two archives of 100,000 files differing in one", ms(diff),
                 f"get_file every file of both {ms(both)}"))
    targets.append(("diff 2 x 100,000 files vs get_file every file of both", div(diff, both), "<=", 1.5))

    # 6. Peak heap.
    open_peak = counter(heap, "heap/open/1000000", "peak_bytes")
    map_peak = counter(heap, "heap/map_reserved/1000000", "peak_bytes")
    grown_peak = counter(heap, "heap/map_grown/1000000", "peak_bytes")
    mib = lambda b: "n/a" if b is None else f"{b / 2**20:.1f} MiB"
    rows.append(("peak heap, open 1,000,000 entries", mib(open_peak),
                 f"reserved map {mib(map_peak)}; grown map {mib(grown_peak)}"))
    targets.append(("peak heap of open, 1,000,000 entries, vs reserved map", div(open_peak, map_peak), "<=", 1.5))

    # 7. Python: every file of the 100,000-file scan archive through the module and through the C++
    # loop (figures from bench/python/read_all.py, appended to the suite's output).
    py_cpp, py_py = t("python/read_all/cpp"), t("python/read_all/python")
    rows.append(("read every file of 100,000 from Python", ms(py_py), f"C++ loop {ms(py_cpp)}"))
    targets.append(("Python reading every file vs the C++ loop", div(py_py, py_cpp), "<=", 1.3))

    # 8. Python: a member as a file object (bench/python/member_reads.py), against get_file.
    open_4m, get_4m = t("python/member/open_read_4m"), t("python/member/get_file_4m")
    rows.append(("open(id).read() of a 4 MiB stored file", ms(open_4m), f"get_file {ms(get_4m)}"))
    targets.append(("open(id).read() of 4 MiB stored vs get_file", div(open_4m, get_4m), "<=", 1.2))
    random_open, random_get = t("python/member/open_random_1000"), t("python/member/get_file_slice_1000")
    rows.append(("1,000 random 4 KiB reads of a 64 MiB stored file through open", ms(random_open),
                 f"get_file + slice each {ms(random_get)}"))
    targets.append(("get_file + slice vs open for 1,000 random 4 KiB reads (speed-up)", div(random_get, random_open),
                    ">=", 20))

    def is_met(ratio, op, bound):
        return ratio is not None and (ratio <= bound if op == "<=" else ratio >= bound)

    def shown(ratio):
        return "n/a" if ratio is None else f"{ratio:.2f}"

    print("Measurements (fastest repetition, CPU time):")
    for what, lib, base in rows:
        print(f"  {what}: {lib}" + (f"  [{base}]" if base else ""))
    for p in problems:
        print(f"  problem: {p}")
    print()
    print("For information (no target):")
    for name, ratio in info:
        print(f"  {name}: ratio {shown(ratio)}")
    print()
    met = 0
    for name, ratio, op, bound in targets:
        ok = is_met(ratio, op, bound)
        met += ok
        sign = "≤" if op == "<=" else "≥"
        print(f"{name}: ratio {shown(ratio)} (target {sign} {bound:g}) {'met' if ok else 'NOT MET'}")
    print(f"{met} of {len(targets)} targets met")

    if summary_path:
        with open(summary_path, "w") as f:
            f.write("| Measurement | Library | Baselines |\n|---|---|---|\n")
            for what, lib, base in rows:
                f.write(f"| {what} | {lib} | {base} |\n")
            f.write("\n| Target | Ratio | Bound | |\n|---|---|---|---|\n")
            for name, ratio, op, bound in targets:
                sign = "≤" if op == "<=" else "≥"
                f.write(f"| {name} | {shown(ratio)} | {sign} {bound:g} | "
                        f"{'met' if is_met(ratio, op, bound) else 'not met'} |\n")
            f.write(f"\n{met} of {len(targets)} targets met.\n")
            f.write("\n| For information | Ratio |\n|---|---|\n")
            for name, ratio in info:
                f.write(f"| {name} | {shown(ratio)} |\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
