"""Entries and headers as values (pickle, copy, dicts, process pools), ids as any integer, one
exception class for a missing id, inspectable signatures and one-line argument errors."""

import concurrent.futures
import copy
import inspect
import os
import pickle
import subprocess
import sys
from pathlib import Path

import pytest

import fenwhistle_dat

MISSING = 0x99999999


class Index:
    """An integer-like object as numpy's integers are: only __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.fixture(scope="module")
def dat(sample_archive):
    return fenwhistle_dat.open(sample_archive)


def entry_type(entry):
    """Runs in a worker process."""
    return entry.type, entry._asdict()


def test_entries_and_headers_pickle_copy_and_turn_into_dicts(dat):
    entry = dat.files[0x13000001]
    as_dict = {"bit_flags": entry.bit_flags, "id": entry.id, "offset": entry.offset, "size": entry.size,
               "timestamp": entry.timestamp, "version": entry.version}
    assert entry._asdict() == dict(entry) == as_dict
    assert list(entry._asdict()) == list(as_dict)  # field order
    assert entry.type == 0x13
    header = dat.header
    assert dict(header)["block_size"] == header.block_size == header._asdict()["block_size"]
    assert dict(header)["version_string"] == header.version_string
    for value in (entry, header):
        for twin in (pickle.loads(pickle.dumps(value)), copy.copy(value), copy.deepcopy(value)):
            assert type(twin) is type(value) and twin == value and twin._asdict() == value._asdict()
    with pytest.raises(KeyError):
        entry["colour"]


def test_entries_pass_to_process_pools(dat):
    entries = [dat.files[i] for i in list(dat.files)[:3]]
    with concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool:
        assert list(pool.map(entry_type, entries)) == [(e.id >> 24, e._asdict()) for e in entries]


def test_the_declared_size_comes_without_fetching(dat):
    compressed = [i for i, e in dat.files.items() if e.is_compressed]
    stored = next(i for i, e in dat.files.items() if not e.is_compressed)
    assert compressed
    for file_id in compressed[:20] + [stored]:
        assert dat.declared_size(file_id) == len(dat.get_file(file_id))
    with pytest.raises(KeyError):
        dat.declared_size(MISSING)


def test_a_missing_id_raises_one_class_that_is_a_dat_error_and_a_key_error(dat, sample_archive):
    for fetch in (dat.get_file, dat.files.__getitem__, dat.open, dat.declared_size):
        with pytest.raises(fenwhistle_dat.MissingFileError) as raised:
            fetch(MISSING)
        assert isinstance(raised.value, KeyError) and isinstance(raised.value, fenwhistle_dat.DatError)
        assert str(raised.value) == f'no file 0x99999999 in "{sample_archive}"'
        assert (raised.value.kind, raised.value.id) == ("NotFound", MISSING)
    with pytest.raises(KeyError) as not_an_id:
        dat.files["13000001"]
    assert not isinstance(not_an_id.value, fenwhistle_dat.DatError)


def test_any_index_is_an_id_and_reversed_goes_down(dat):
    first = next(iter(dat.files))
    assert dat.files[Index(first)] == dat.files[first]
    assert Index(first) in dat.files
    assert dat.files.get(Index(first)) == dat.files[first]
    assert dat.get_file(Index(first)) == dat.get_file(first)
    assert dat.open(Index(first)).read() == dat.get_file(first)
    assert list(reversed(dat.files)) == sorted(dat.files, reverse=True)
    assert [i for i, _ in dat.iter_files(Index(0x13))] == sorted(i for i in dat.files if i >> 24 == 0x13)


# The signatures as inspect gives them for the module's functions and an open database's methods.
PUBLIC_CALLABLES = [
    ("open", "(path)"),
    ("get_file", "(id, *, strict=False)"),
    ("open", "(id)"),
    ("read_file_data", "(offset, size)"),
    ("iter_files", "(type=None, *, strict=False)"),
    ("declared_size", "(id)"),
    ("close", "()"),
    ("__exit__", "(exc_type, exc_value, traceback, /)"),
]


@pytest.mark.parametrize("name, signature", PUBLIC_CALLABLES,
                         ids=["module open"] + [row[0] for row in PUBLIC_CALLABLES[1:]])
def test_signatures_are_inspectable(dat, name, signature):
    owner = fenwhistle_dat if signature == "(path)" else dat
    assert str(inspect.signature(getattr(owner, name))) == signature


@pytest.mark.parametrize("call, error, message", [
    (lambda d: d.read_file_data(-1, 10), TypeError, r"read_file_data\(\): offset must be an int from 0 to 0xFFFFFFFF"),
    (lambda d: d.read_file_data(0, "10"), TypeError, r"read_file_data\(\): size must be an int from 0 to 0xFFFFFFFF"),
    (lambda d: fenwhistle_dat.DatDatabase(None), TypeError, r"DatDatabase\(\): archive must be a path, .* not NoneType"),
    (lambda d: fenwhistle_dat.open(42), TypeError, r"open\(\): archive must be a path, .* not int"),
    (lambda d: fenwhistle_dat.open("a\0b.dat"), ValueError, r"open\(\): path contains a NUL byte"),
    (lambda d: d.iter_files(256), ValueError, r"iter_files\(\): type must be an int from 0 to 255 or None"),
], ids=["negative-offset", "str-size", "none", "int", "nul", "type-256"])
def test_wrong_arguments_give_one_line_naming_the_argument(dat, call, error, message):
    with pytest.raises(error, match=f"^{message}$") as raised:
        call(dat)
    assert "\n" not in str(raised.value)


def test_the_readme_with_pattern_passes_mypy_strict(tmp_path):
    pytest.importorskip("mypy")
    script = tmp_path / "use.py"
    script.write_text(
        "import fenwhistle_dat\n"
        "def first(path: str) -> bytes:\n"
        "    with fenwhistle_dat.DatDatabase(path) as db:\n"
        "        with db.open(next(iter(db.files))) as member:\n"
        "            return member.read()\n")
    env = dict(os.environ, MYPYPATH=str(Path(fenwhistle_dat.__file__).parent.parent))
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), str(script)],
                            cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
