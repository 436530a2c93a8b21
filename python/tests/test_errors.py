"""Damaged archives and truncated records raise DatError or DecodeError with the library's own text,
exactly as the tool reports the same failures; nothing crashes."""

import random
import re
import struct

import pytest

import fenwhistle_dat
from conftest import entry_position, open_error, plain, run_tool, run_tool_on_terminal, tool_errors

HEADER = 320
BLOCK_SIZE_AT = HEADER + 4
ROOT_OFFSET_AT = HEADER + 32
ENTRY_COUNT_IN_NODE = 4 + 62 * 4  # after the block link and the 62 branch positions


def put_u32(data, at, value):
    data[at:at + 4] = struct.pack("<I", value)


def root(data):
    return struct.unpack_from("<I", data, ROOT_OFFSET_AT)[0]


def first_region_entry(data, field, value):
    """Sets one field of the first Region's directory entry (found in the node bytes)."""
    dat = fenwhistle_dat.DatDatabase.open(SAMPLE[0])
    at = entry_position(bytes(data), dat.files[0x13000001])
    put_u32(data, at + 4 * ["bit_flags", "id", "offset", "size", "timestamp", "version"].index(field), value)


def scramble(seed, start, length, count):
    def mutate(data):
        rng = random.Random(seed)
        for _ in range(count):
            data[rng.randrange(start, start + length)] = rng.randrange(256)
    return mutate


SAMPLE = []  # the sample archive's path, for mutations that need to read it

# name, mutation, where the failure shows ("open": opening fails; "fetch": some files fail; "ok": every
# file fetches, to the tool's bytes), and the kind of the failure; None where either may happen.
DAMAGED = [
    ("empty", lambda d: d.clear(), "open", "BinRead"),
    ("header cut short", lambda d: d.__delitem__(slice(340, None)), "open", "BinRead"),
    ("directory cut short", lambda d: d.__delitem__(slice(1000, None)), "open", "Io"),
    ("second half missing", lambda d: d.__delitem__(slice(len(d) // 2, None)), "fetch", "Io"),
    ("block size 4", lambda d: put_u32(d, BLOCK_SIZE_AT, 4), "open", "Corruption"),
    ("block size 0", lambda d: put_u32(d, BLOCK_SIZE_AT, 0), "open", "Corruption"),
    ("block size beyond the file", lambda d: put_u32(d, BLOCK_SIZE_AT, 0x7FFFFFFF), "fetch", "Io"),
    ("root past the end", lambda d: put_u32(d, ROOT_OFFSET_AT, 0xFFFFFFF0), "open", "Io"),
    ("root node links to itself", lambda d: put_u32(d, root(d), root(d)), "ok", None),
    ("entry count 0xFFFFFFFF", lambda d: put_u32(d, root(d) + ENTRY_COUNT_IN_NODE, 0xFFFFFFFF), "open", "BinRead"),
    ("entry size 0xFFFFFFFF", lambda d: first_region_entry(d, "size", 0xFFFFFFFF), "fetch", "Io"),
    ("entry offset past the end", lambda d: first_region_entry(d, "offset", 0xFFFFFF00), "fetch", "Io"),
    ("entry offset 3", lambda d: first_region_entry(d, "offset", 3), "ok", None),
    ("compressed flag on a stored file", lambda d: first_region_entry(d, "bit_flags", 1), "ok", None),
    *[(f"random bytes in the directory, seed {seed}", scramble(seed, 400, 4000, 40), None, None) for seed in range(6)],
]


def assert_behaves_as_the_tool(path, tmp_path):
    """Opening and fetching every file give the tool's bytes and the tool's error texts. Returns
    ("open", kind) when opening fails, else ("fetch", kinds of the failed fetches) or ("ok", None)."""
    tool_open_error = open_error(run_tool("info", path, check=False).stderr, path)
    if tool_open_error is not None:
        with pytest.raises(fenwhistle_dat.DatError) as raised:
            fenwhistle_dat.DatDatabase.open(path)
        assert plain(str(raised.value)) == tool_open_error
        assert raised.value.kind == re.match(r"\w+", tool_open_error).group()
        return "open", raised.value.kind

    dat = fenwhistle_dat.DatDatabase.open(path)
    out = tmp_path / "extracted"
    extract = run_tool("extract", path, out, check=False)
    tool_failures = tool_errors(extract.stderr, path, "file")
    failures = {}
    for file_id in dat.files:
        try:
            data = dat.get_file(file_id)
        except fenwhistle_dat.DatError as error:
            failures[file_id] = error
            continue
        assert data == (out / f"{file_id >> 24:02X}" / f"{file_id:08X}.bin").read_bytes(), f"{file_id:#010x}"
    assert {i: plain(str(e)) for i, e in failures.items()} == tool_failures
    for error in failures.values():
        assert error.kind == re.match(r"\w+", str(error)).group()
    if not failures:
        return "ok", None
    return "fetch", {e.kind for e in failures.values()}


@pytest.mark.parametrize("name, mutate, where, kind", DAMAGED, ids=[row[0] for row in DAMAGED])
def test_damaged_archive(sample_archive, damaged_copy, tmp_path, name, mutate, where, kind):
    SAMPLE[:] = [sample_archive]
    path = damaged_copy(name.replace(" ", "-"), mutate)
    seen_where, seen_kind = assert_behaves_as_the_tool(path, tmp_path)
    if where is not None:
        assert seen_where == where
    if kind is not None:
        assert seen_kind == kind if where == "open" else seen_kind == {kind}


def test_a_missing_archive_is_a_path_error(tmp_path):
    path = tmp_path / "absent.dat"
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.DatDatabase.open(path)
    assert raised.value.kind == "PathError"
    assert str(raised.value) == (f'PathError {{ path: "{path}", source: Os {{ code: 2, kind: NotFound, '
                                 'message: "No such file or directory" } }')
    assert str(raised.value) == open_error(run_tool("info", path, check=False).stderr, path)


def test_a_folder_is_not_an_archive(tmp_path):
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.DatDatabase.open(tmp_path)
    assert plain(str(raised.value)) == open_error(run_tool("info", tmp_path, check=False).stderr, tmp_path)


@pytest.mark.parametrize("cut", ["0", "1", "3", "4", "120", "half", "all but 1"])
def test_truncated_regions_raise_decode_error_with_the_tools_text(sample_archive, damaged_copy, cut):
    """Each stored (uncompressed) Region's entry is given a shorter size, so the archive itself
    holds the truncated record: the tool's `region` and Region.unpack must fail alike."""
    dat = fenwhistle_dat.DatDatabase.open(sample_archive)
    regions = [e for i, e in sorted(dat.files.items()) if i >> 24 == 0x13 and not e.is_compressed]
    assert len(regions) >= 3
    full = {e.id: dat.get_file(e.id) for e in regions}
    length = {e.id: {"half": e.size // 2, "all but 1": e.size - 1}.get(cut) or int(cut) for e in regions}

    def shorten(data):
        for e in regions:
            put_u32(data, entry_position(bytes(data), e) + 12, length[e.id])

    path = damaged_copy(f"cut-{cut.replace(' ', '-')}", shorten)
    expected = tool_errors(run_tool("region", path, check=False).stderr, path, "Region")
    assert set(expected) == set(full)

    damaged = fenwhistle_dat.DatDatabase.open(path)
    for file_id, text in expected.items():
        data = damaged.get_file(file_id)
        assert data == full[file_id][: length[file_id]]
        for form in (data, bytearray(data), memoryview(full[file_id])[: length[file_id]]):
            with pytest.raises(fenwhistle_dat.DecodeError) as raised:
                fenwhistle_dat.Region.unpack(form)
            assert plain(str(raised.value)) == text, f"{file_id:#010x}"
            assert raised.value.kind == "UnexpectedEof"
            assert not isinstance(raised.value, fenwhistle_dat.DatError)


def test_texts_keep_the_librarys_styling(sample_archive, damaged_copy):
    """On a terminal the tool prints the library's texts unchanged, bold escapes included; str() of
    the exceptions is that same text."""
    empty = damaged_copy("empty", lambda d: d.clear())
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.DatDatabase.open(empty)
    assert "\x1b[1m" in str(raised.value)
    assert str(raised.value) == open_error(run_tool_on_terminal("info", empty), empty)

    dat = fenwhistle_dat.DatDatabase.open(sample_archive)
    entry = dat.files[0x13000001]
    assert not entry.is_compressed
    cut = damaged_copy("cut", lambda d: put_u32(d, entry_position(bytes(d), entry) + 12, 120))
    with pytest.raises(fenwhistle_dat.DecodeError) as raised:
        fenwhistle_dat.Region.unpack(dat.get_file(0x13000001)[:120])
    assert {0x13000001: str(raised.value)} == tool_errors(run_tool_on_terminal("region", cut, "0x13000001"), cut,
                                                          "Region")


def test_exception_classes():
    for cls in (fenwhistle_dat.DatError, fenwhistle_dat.DecodeError):
        assert issubclass(cls, Exception) and cls.__module__ == "fenwhistle_dat" and cls.__doc__
        assert not issubclass(cls, (KeyError, LookupError, OSError))
    assert not issubclass(fenwhistle_dat.DatError, fenwhistle_dat.DecodeError)
    assert not issubclass(fenwhistle_dat.DecodeError, fenwhistle_dat.DatError)
