"""Reads and decodes from several Python threads: the same bytes as from one, and the GIL is let go."""

import errno
import os
import random
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import fenwhistle_dat


def test_four_threads_fetch_the_same_bytes(sample_archive):
    dat = fenwhistle_dat.DatDatabase.open(sample_archive)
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


def test_open_lets_other_threads_run_while_it_waits(tmp_path):
    """Opening a FIFO waits in open(2) until a writer appears. The writer is this test's main
    thread: it can only run if the opening thread gave up the GIL. Should it not, a shell opens the
    FIFO after 20 s, and the main thread then finds its deadline passed."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    rescue = subprocess.Popen(["sh", "-c", 'sleep 20; exec 3>"$0"', str(fifo)])
    outcome = {}

    def reader():
        try:
            fenwhistle_dat.DatDatabase.open(fifo)
            outcome["opened"] = True
        except fenwhistle_dat.DatError as error:
            outcome["error"] = error

    thread = threading.Thread(target=reader)
    thread.start()
    writer = None
    deadline = time.monotonic() + 10
    try:
        while writer is None and time.monotonic() < deadline:
            try:
                writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as error:
                assert error.errno == errno.ENXIO  # no reader yet
                time.sleep(0.005)
        assert writer is not None, "the main thread did not run while the archive was being opened"
    finally:
        if writer is not None:
            os.close(writer)
        thread.join()
        rescue.kill()
        rescue.wait()
    # An empty pipe is no archive; the point is that it failed as a value, after the writer came.
    assert "error" in outcome and outcome["error"].kind in ("BinRead", "Io")
