"""Opening an archive, its header and directory, and fetching files, against the tool."""

import collections.abc
import os
import re
from pathlib import Path

import pytest

import fenwhistle_dat
from conftest import run_tool, tool_errors, tool_messages


@pytest.fixture(scope="module")
def dat(sample_archive):
    return fenwhistle_dat.open(sample_archive)


class PathLikeOnly:
    """An os.PathLike that is not a str or a pathlib.Path."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return str(self.path)


@pytest.mark.parametrize("make_path", [str, Path, PathLikeOnly, os.fsencode], ids=["str", "Path", "PathLike", "bytes"])
def test_open_accepts_every_path_form(sample_archive, make_path):
    dat = fenwhistle_dat.open(make_path(sample_archive))
    assert len(dat.files) == 3008
    assert dat.archive_length == sample_archive.stat().st_size


def test_open_rejects_a_non_path():
    with pytest.raises(TypeError):
        fenwhistle_dat.open(42)


def test_the_constructor_needs_a_path():
    with pytest.raises(TypeError):
        fenwhistle_dat.DatDatabase()


def test_header_has_every_field_of_the_tools_info(dat, sample_archive):
    info = run_tool("info", sample_archive).stdout.decode()
    fields = dict(re.findall(r"^  (\w+) += (\d+) \(0x[0-9A-F]{8}\)$", info, re.M))
    assert len(fields) == 16, info
    for name, value in fields.items():
        assert getattr(dat.header, name) == int(value), name
    hex_bytes = re.search(r"version_string  = hex ((?:[0-9a-f]{2} ?){16})", info).group(1).split()
    assert dat.header.version_string == bytes(int(b, 16) for b in hex_bytes)
    assert dat.header.block_size == 1024
    assert dat.header.file_size == dat.archive_length


def test_files_are_the_tools_long_listing(dat, sample_archive):
    listing = run_tool("ls", sample_archive, "--long").stdout.decode().splitlines()
    names = listing[0].split()  # the columns by their heading
    assert listing[-1].startswith("total: 3008 files, ")  # the total line closes the listing
    rows = [dict(zip(names, line.split())) for line in listing[1:-1]]
    assert len(rows) == len(dat.files) == 3008
    for row in rows:
        file_id, flags, stored, offset, timestamp, version = (
            row[name] for name in ("id", "flags", "stored", "offset", "timestamp", "version"))
        entry = dat.files[int(file_id, 16)]
        assert (entry.id, entry.bit_flags, entry.size, entry.offset, entry.timestamp, entry.version) == (
            int(file_id, 16), int(flags, 16), int(stored), int(offset, 16), int(timestamp), int(version))
        assert entry.is_compressed == bool(entry.bit_flags & 1)
    assert sum(e.is_compressed for e in dat.files.values()) == 633


def test_files_is_a_read_only_mapping(dat):
    files = dat.files
    assert isinstance(files, collections.abc.Mapping)
    assert not isinstance(files, collections.abc.MutableMapping)
    some_id = next(iter(files))
    assert some_id in files and 5 not in files and "x" not in files and -1 not in files and 2**40 not in files
    assert files.get(5) is None and files.get(5, "fallback") == "fallback"
    assert files.get(some_id) == files[some_id]
    for absent in (5, -1, 2**32, 2**70, "x", 1.5, None):
        assert absent not in files and files.get(absent) is None
        with pytest.raises(KeyError):
            files[absent]
    with pytest.raises(TypeError):
        files[some_id] = files[some_id]
    assert set(files.keys()) == set(iter(files)) and len(set(files)) == len(files)
    assert dict(files.items()) == dict(zip(files.keys(), files.values()))
    assert files == dict(files.items())
    with pytest.raises(AttributeError):
        files[some_id].size = 1


def test_files_outlives_its_database(sample_archive):
    files = fenwhistle_dat.open(sample_archive).files
    ids = iter(fenwhistle_dat.open(sample_archive).files)
    assert len(files) == 3008 and len(list(ids)) == 3008


def test_get_file_equals_the_tools_extract_for_every_id(dat, extracted):
    assert set(extracted) == set(dat.files)
    for file_id, expected in extracted.items():
        assert dat.get_file(file_id) == expected, f"{file_id:#010x}"
        # No file of an intact archive is damaged, compressed ones included.
        assert dat.get_file(file_id, strict=True) == expected, f"{file_id:#010x}"


def test_get_file_equals_the_tools_cat(dat, sample_archive):
    # Every Region, and compressed and stored files of other types.
    others = sorted(i for i in dat.files if i >> 24 != 0x13)
    compressed = [i for i in others if dat.files[i].is_compressed][:3]
    stored = [i for i in others if not dat.files[i].is_compressed][:3]
    regions = sorted(i for i in dat.files if i >> 24 == 0x13)
    for file_id in regions + compressed + stored:
        data = dat.get_file(file_id)
        assert type(data) is bytes
        assert data == run_tool("cat", sample_archive, hex(file_id)).stdout, f"{file_id:#010x}"
        entry = dat.files[file_id]
        raw = dat.read_file_data(entry.offset, entry.size)
        assert raw == run_tool("cat", sample_archive, hex(file_id), "--raw").stdout, f"{file_id:#010x}"
        assert len(raw) == entry.size
        assert fenwhistle_dat.decompress_lrs(raw) == data if entry.is_compressed else raw == data


def test_missing_id_is_a_dat_error_not_found_with_the_tools_text(dat, sample_archive):
    for missing in (5, 0, 0xFFFFFFFF):
        with pytest.raises(fenwhistle_dat.DatError) as raised:
            dat.get_file(missing)
        assert isinstance(raised.value, KeyError)  # MissingFileError, also caught as a KeyError
        assert raised.value.kind == "NotFound"
        assert raised.value.debug == f"NotFound({missing})"
        assert str(raised.value) == f'no file 0x{missing:08X} in "{sample_archive}"'
        failed = run_tool("--debug", "cat", sample_archive, hex(missing), check=False)
        assert tool_errors(failed.stderr, sample_archive, "file") == {missing: raised.value.debug}
        assert tool_messages(run_tool("cat", sample_archive, hex(missing), check=False).stderr) == [str(raised.value)]


class Index:
    """An integer type other than int (as numpy's are): usable through __index__."""

    def __index__(self):
        return 0x13000001


def test_get_file_arguments(dat):
    expected = dat.get_file(0x13000001)
    assert dat.get_file(id=0x13000001) == expected
    assert dat.get_file(0x13000001, strict=True) == expected
    assert dat.get_file(strict=False, id=0x13000001) == expected
    assert dat.get_file(Index()) == expected
    assert fenwhistle_dat.DatDatabase.get_file(dat, 0x13000001) == expected


@pytest.mark.parametrize("args, kwargs", [
    ((-1,), {}),  # ids are 32-bit unsigned
    ((2**32,), {}),
    ((2**64,), {}),
    (("0x13000001",), {}),  # not an integer
    ((1.0,), {}),
    ((True,), {}),
    ((), {}),  # exactly one argument
    ((1, 2), {}),
    ((), {"file_id": 1}),
    ((1,), {"id": 1}),
    ((1, True), {}),  # strict by keyword only
    ((), {"strict": True}),
    ((1,), {"strict": True, "file_id": 1}),
    ((), {"id": 1, "strict": True, "extra": 0}),
], ids=["negative", "2**32", "2**64", "str", "float", "bool", "none", "two", "wrong-keyword", "twice",
        "strict-by-position", "strict-alone", "strict-and-wrong-keyword", "third-keyword"])
def test_get_file_rejects_bad_arguments(dat, args, kwargs):
    with pytest.raises(TypeError):
        dat.get_file(*args, **kwargs)


def test_get_file_on_an_instance_never_opened_is_a_type_error():
    class Sub(fenwhistle_dat.DatDatabase):
        pass

    with pytest.raises(TypeError):
        Sub.__new__(Sub).get_file(1)
    with pytest.raises(TypeError):
        fenwhistle_dat.DatDatabase.get_file(5, 1)


def test_ids_outside_32_bits_are_type_errors(dat):
    for bad in (-1, 2**32):
        with pytest.raises(TypeError):
            dat.read_file_data(bad, 0)


def test_read_file_data_past_the_end_is_an_io_error(dat):
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        dat.read_file_data(dat.archive_length - 10, 100)
    assert raised.value.kind == "Io"
    assert raised.value.debug == 'Io(Custom { kind: UnexpectedEof, error: "failed to fill whole buffer" })'
    assert "\n" not in str(raised.value) and str(dat.path) in str(raised.value)
    assert dat.read_file_data(dat.files[0x13000001].offset, 0) == b""
