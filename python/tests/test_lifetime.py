"""DatDatabase has a file's lifetime: opened by its constructor or open(), closed by close() or at the
end of a with block, ValueError on any use after close, and never a crash when it is closed while
other threads read."""

import sys
import threading
import time

import pytest

import fenwhistle_dat
from conftest import run_tool

CLOSED = "I/O operation on a closed archive"


def same_archive(a, b):
    """True when two open databases show the same header, directory and content."""
    return (a.header == b.header and a.archive_length == b.archive_length and a.files == b.files
            and all(a.get_file(i) == b.get_file(i) for i in a.files))


def test_the_constructor_and_open_give_the_same_database(sample_archive):
    by_constructor = fenwhistle_dat.DatDatabase(sample_archive)
    by_open = fenwhistle_dat.open(sample_archive)
    assert type(by_constructor) is type(by_open) is fenwhistle_dat.DatDatabase
    assert same_archive(by_constructor, by_open)
    assert repr(by_constructor) == repr(by_open)
    assert fenwhistle_dat.DatDatabase(path=sample_archive).path == by_open.path == sample_archive


def test_a_with_block_closes_the_archive(sample_archive):
    with fenwhistle_dat.DatDatabase(sample_archive) as db:
        assert not db.closed
        assert len(db.files) == 3008 and db.get_file(0x13000001)
    assert db.closed


def test_a_with_block_closes_the_archive_when_its_body_raises(sample_archive):
    with pytest.raises(KeyError):
        with fenwhistle_dat.DatDatabase(sample_archive) as db:
            raise KeyError("inside")
    assert db.closed


# Every use of a closed archive, and of what it handed out before it was closed.
USES_AFTER_CLOSE = [
    ("get_file", lambda db, files: db.get_file(0x13000001)),
    ("get_file by keyword", lambda db, files: db.get_file(id=0x13000001)),
    ("read_file_data", lambda db, files: db.read_file_data(1024, 4)),
    ("header", lambda db, files: db.header),
    ("files", lambda db, files: db.files),
    ("archive_length", lambda db, files: db.archive_length),
    ("iter_files", lambda db, files: db.iter_files()),
    ("with", lambda db, files: db.__enter__()),
    ("survey", lambda db, files: fenwhistle_dat.survey(db)),
    ("verify", lambda db, files: fenwhistle_dat.verify(db)),
    ("diff", lambda db, files: fenwhistle_dat.diff(db, db)),
    ("len(files)", lambda db, files: len(files)),
    ("files[id]", lambda db, files: files[0x13000001]),
    ("id in files", lambda db, files: 0x13000001 in files),
    ("files.get", lambda db, files: files.get(0x13000001)),
    ("iter(files)", lambda db, files: iter(files)),
    ("files.items", lambda db, files: list(files.items())),
    ("files.values", lambda db, files: list(files.values())),
]


@pytest.mark.parametrize("name, use", USES_AFTER_CLOSE, ids=[row[0] for row in USES_AFTER_CLOSE])
def test_any_use_after_close_is_a_value_error(sample_archive, name, use):
    db = fenwhistle_dat.DatDatabase(sample_archive)
    files = db.files
    use(db, files)  # works while open
    db.close()
    with pytest.raises(ValueError) as raised:
        use(db, files)
    assert str(raised.value) == CLOSED


def test_an_iterator_made_before_close_stops_with_a_value_error(sample_archive):
    db = fenwhistle_dat.DatDatabase(sample_archive)
    files = db.iter_files()
    assert next(files)[0] == min(db.files)
    db.close()
    with pytest.raises(ValueError, match=CLOSED):
        next(files)


def test_close_is_idempotent_and_repr_says_so(sample_archive):
    db = fenwhistle_dat.DatDatabase(str(sample_archive))
    assert repr(db) == f"<DatDatabase {str(sample_archive)!r}, 3008 files, open>"
    db.close()
    db.close()
    assert db.closed
    assert repr(db) == f"<DatDatabase {str(sample_archive)!r}, 3008 files, closed>"
    with db.__class__(sample_archive) as again:
        pass
    again.close()
    assert again.closed


def test_repr_of_files_after_close(sample_archive):
    db = fenwhistle_dat.DatDatabase(sample_archive)
    files = db.files
    assert repr(files) == "<FileMap with 3008 files>"
    db.close()
    assert repr(files) == "<FileMap of a closed archive>"


def test_close_while_four_threads_read(sample_archive):
    """Four threads fetch every file in a loop while the main thread closes the archive: no crash,
    each fetch returns the right bytes or raises ValueError, and once close() has returned every
    fetch raises ValueError."""
    db = fenwhistle_dat.DatDatabase(sample_archive)
    ids = sorted(db.files)
    expected = {i: db.get_file(i) for i in ids}
    started = threading.Barrier(5)
    results = [{"ok": 0, "closed": 0, "other": []} for _ in range(4)]
    closed_returned = threading.Event()
    late_successes = []

    def reader(n):
        started.wait()
        for round_ in range(1000):
            for i in ids[n::4]:
                after_close = closed_returned.is_set()
                try:
                    data = db.get_file(i) if round_ % 2 == 0 else db.read_file_data(db.files[i].offset, 0) + \
                        db.get_file(i)
                except ValueError as error:
                    assert str(error) == CLOSED
                    results[n]["closed"] += 1
                    return
                except Exception as error:  # noqa: BLE001 -- collected and reported below
                    results[n]["other"].append(repr(error))
                    return
                if data != expected[i]:
                    results[n]["other"].append(f"wrong bytes for {i:#010x}")
                if after_close:
                    late_successes.append(i)
                results[n]["ok"] += 1

    threads = [threading.Thread(target=reader, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    started.wait()
    # Let the readers get going (each has fetched something), then close under them.
    while sum(r["ok"] for r in results) < 200:
        pass
    db.close()
    closed_returned.set()
    for t in threads:
        t.join(timeout=120)
        assert not t.is_alive()
    assert [r["other"] for r in results] == [[], [], [], []]
    assert all(r["closed"] == 1 for r in results), results
    assert late_successes == []
    with pytest.raises(ValueError, match=CLOSED):
        db.get_file(ids[0])


def test_files_iterate_in_ascending_id_order(sample_archive, extracted):
    db = fenwhistle_dat.DatDatabase(sample_archive)
    ids = list(db.files)
    assert ids == sorted(extracted) and len(ids) == 3008
    assert list(db.files.keys()) == ids
    assert [e.id for e in db.files.values()] == ids
    assert [i for i, _ in db.files.items()] == ids
    assert all(i == e.id for i, e in db.files.items())


def test_files_iterate_as_the_tool_lists_them(sample_archive):
    listed = [int(line, 16) for line in run_tool("ls", sample_archive).stdout.decode().split()]
    assert list(fenwhistle_dat.DatDatabase(sample_archive).files) == listed


@pytest.mark.parametrize("file_type", [None, 0x13, 0x01, 0x06, 0xFF, 0])
def test_iter_files_yields_every_file_of_a_type_in_ascending_order(sample_archive, extracted, file_type):
    db = fenwhistle_dat.DatDatabase(sample_archive)
    expected = [(i, extracted[i]) for i in sorted(extracted) if file_type is None or i >> 24 == file_type]
    assert list(db.iter_files(file_type)) == expected
    assert list(db.iter_files(type=file_type)) == expected
    assert list(db.iter_files(file_type, strict=True)) == expected
    if file_type == 0x13:
        assert len(expected) == 8


@pytest.mark.parametrize("bad, error", [(-1, ValueError), (256, ValueError), ("0x13", TypeError), (1.0, TypeError),
                                        (True, TypeError)])
def test_iter_files_rejects_a_type_outside_a_byte(sample_archive, bad, error):
    with pytest.raises(error):
        fenwhistle_dat.DatDatabase(sample_archive).iter_files(bad)


def test_iter_files_takes_strict_by_keyword_only(sample_archive):
    with pytest.raises(TypeError):
        fenwhistle_dat.DatDatabase(sample_archive).iter_files(0x13, True)


def test_iter_files_releases_the_gil_for_each_fetch(sample_archive):
    """While one thread walks every file, another thread's counter must keep moving: it can only
    run when the walker lets go of the GIL."""
    db = fenwhistle_dat.DatDatabase(sample_archive)
    ticks = []
    done = threading.Event()

    def counter():
        while not done.is_set():
            ticks.append(1)
            time.sleep(0.0001)  # lets go of the GIL; getting it back needs the walker to let go

    interval = sys.getswitchinterval()
    sys.setswitchinterval(10.0)  # the interpreter would not switch threads on its own during the walk
    try:
        t = threading.Thread(target=counter)
        t.start()
        before = len(ticks)
        # On a loaded machine the counter may get no CPU during one walk of 3,008 files, so the walks
        # go on until it has moved, for at most 5 s: less than the switch interval, so a walker
        # that kept the GIL would leave it at 0 however long this runs.
        counts = []
        deadline = time.monotonic() + 5.0
        while True:
            counts.append(sum(1 for _ in db.iter_files()))
            during = len(ticks) - before
            if during > 0 or time.monotonic() > deadline:
                break
        done.set()
        t.join()
    finally:
        sys.setswitchinterval(interval)
    assert set(counts) == {3008}
    assert during > 0
