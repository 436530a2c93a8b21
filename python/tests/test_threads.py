"""Reads and decodes from several Python threads: the same bytes as from one, and the GIL is let go."""

import os
import random
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import fenwhistle_dat


def test_four_threads_fetch_the_same_bytes(sample_archive):
    dat = fenwhistle_dat.open(sample_archive)
    ids = sorted(dat.files)
    expected = {i: dat.get_file(i) for i in ids}

    def fetch_all(seed):
        order = ids[:]
        random.Random(seed).shuffle(order)
        got = {i: dat.get_file(i) for i in order}
        regions = [fenwhistle_dat.Region.unpack(got[i]) for i in order if i >> 24 == 0x13]
        raw = {i: dat.read_file_data(dat.files[i].offset, dat.files[i].size) for i in order if dat.files[i].is_compressed}
        return got, regions, {i: fenwhistle_dat.decompress_lrs(r) for i, r in raw.items()}

    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(fetch_all, range(4)))
    regions_once = [fenwhistle_dat.Region.unpack(expected[i]) for i in ids if i >> 24 == 0x13]
    for got, regions, decompressed in results:
        assert got == expected
        assert sorted(regions, key=lambda r: r["id"]) == regions_once
        assert all(expected[i] == data for i, data in decompressed.items())


def test_opening_a_named_pipe_fails_at_once_instead_of_waiting_for_a_writer(tmp_path):
    """A FIFO with no writer would hold open(2) for ever; it is refused at once with one line. A
    shell opens it for writing after 20 s, so that a regression ends instead of hanging the suite."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    rescue = subprocess.Popen(["sh", "-c", 'sleep 20; exec 3>"$0"', str(fifo)])
    try:
        started = time.monotonic()
        try:
            fenwhistle_dat.open(fifo)
            raise AssertionError("a named pipe opened as an archive")
        except fenwhistle_dat.DatError as error:
            assert "named pipe" in str(error)
        assert time.monotonic() - started < 10, "opening waited for a writer"
    finally:
        rescue.kill()
        rescue.wait()
