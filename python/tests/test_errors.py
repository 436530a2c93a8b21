"""Damaged archives and truncated records raise DatError or DecodeError: str() is the one line the
tool prints for the same failure, `.debug` the library's debug form the tool prints under --debug
(and the distribution check prints); nothing crashes. Failures the operating system reports are
also the matching OSError subclasses."""

import errno
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

import fenwhistle_dat
from conftest import (BLOCK_SIZE_AT, HEADER, open_error, plain, put_entry_field, put_u32, run_check, run_tool,
                      run_tool_on_terminal, scramble, tool_errors, tool_messages, tool_sentences_by_id)

ROOT_OFFSET_AT = HEADER + 32
EXTRACT_ERRORS_SHOWN = 20  # extract's error lines about single files, before one line counts the rest
ENTRY_COUNT_IN_NODE = 4 + 62 * 4  # after the block link and the 62 branch positions


def root(data):
    return struct.unpack_from("<I", data, ROOT_OFFSET_AT)[0]


def first_region_entry(data, field, value):
    """Sets one field of the first Region's directory entry (found in the node bytes)."""
    dat = fenwhistle_dat.open(SAMPLE[0])
    put_entry_field(data, dat.files[0x13000001], field, value)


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

# Rows whose damage leaves a file readable but damaged: the ids a strict fetch refuses.
STRICTLY_DAMAGED = {
    "entry offset 3": {0x13000001},
    "compressed flag on a stored file": {0x13000001},
}


def assert_behaves_as_the_tool(path, tmp_path):
    """Opening and fetching every file give the tool's bytes and the tool's error texts: str() its
    one-line message, .debug its --debug text; a strict fetch of a file the tool warns about as
    damaged raises DamagedFileError with the warning's words, of any other the same bytes. Returns
    ("open", kind, None) when opening fails, else ("fetch", kinds of the failed fetches, ids found
    damaged) or ("ok", None, ids found damaged)."""
    tool_open_error = open_error(run_tool("--debug", "info", path, check=False).stderr, path)
    if tool_open_error is not None:
        with pytest.raises(fenwhistle_dat.DatError) as raised:
            fenwhistle_dat.open(path)
        assert plain(raised.value.debug) == tool_open_error
        assert [str(raised.value)] == tool_messages(run_tool("info", path, check=False).stderr)
        assert raised.value.kind == re.match(r"\w+", tool_open_error).group()
        return "open", raised.value.kind, None

    dat = fenwhistle_dat.open(path)
    out = tmp_path / "extracted"
    extract = run_tool("--debug", "extract", path, out, check=False)
    tool_failures = tool_errors(extract.stderr, path, "file")
    again = run_tool("extract", path, tmp_path / "again", check=False).stderr
    tool_sentences = tool_sentences_by_id(again)
    # The files the tool warns about as damaged: {id: its line after "warning: "}.
    warned = {int(m.group(1), 16): m.group(0)[len("warning: "):] for line in tool_messages(again)
              if (m := re.fullmatch(r"warning: file 0x([0-9A-F]{8}) in .* is damaged: .*", line))}
    failures = {}
    damaged = {}
    for file_id in dat.files:
        try:
            data = dat.get_file(file_id)
        except fenwhistle_dat.DatError as error:
            assert error.id == file_id
            failures[file_id] = error
            continue
        assert data == (out / f"{file_id >> 24:02X}" / f"{file_id:08X}.bin").read_bytes(), f"{file_id:#010x}"
        # Strictly, the same file reads alike or is damaged in the tool's words.
        try:
            assert dat.get_file(file_id, strict=True) == data, f"{file_id:#010x}"
        except fenwhistle_dat.DamagedFileError as error:
            assert error.id == file_id
            damaged[file_id] = str(error)
    # extract names the first EXTRACT_ERRORS_SHOWN failures, in ascending id order, then counts the rest.
    shown = dict(sorted(failures.items())[:EXTRACT_ERRORS_SHOWN])
    assert {i: plain(e.debug) for i, e in shown.items()} == tool_failures
    assert {i: str(e) for i, e in shown.items()} == tool_sentences
    held_back = len(failures) - len(shown)
    count_lines = [m for m in tool_messages(extract.stderr) if " not shown (" in m and not m.startswith("warning: ")]
    if held_back:
        noun = "error" if held_back == 1 else "errors"
        assert count_lines == [f"{held_back} more {noun} not shown ({len(failures)} in all)"]
    else:
        assert count_lines == []
    assert damaged == {i: line for i, line in warned.items() if i not in failures}
    for error in failures.values():
        assert error.kind == re.match(r"\w+", error.debug).group()
    if not failures:
        return "ok", None, set(damaged)
    return "fetch", {e.kind for e in failures.values()}, set(damaged)


@pytest.mark.parametrize("name, mutate, where, kind", DAMAGED, ids=[row[0] for row in DAMAGED])
def test_damaged_archive(sample_archive, damaged_copy, tmp_path, name, mutate, where, kind):
    SAMPLE[:] = [sample_archive]
    path = damaged_copy(name.replace(" ", "-"), mutate)
    seen_where, seen_kind, seen_damaged = assert_behaves_as_the_tool(path, tmp_path)
    if name in STRICTLY_DAMAGED:
        assert seen_damaged == STRICTLY_DAMAGED[name]
    if where is not None:
        assert seen_where == where
    if kind is not None:
        assert seen_kind == kind if where == "open" else seen_kind == {kind}


def test_a_missing_archive_is_a_path_error(tmp_path):
    path = tmp_path / "absent.dat"
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.open(path)
    assert raised.value.kind == "PathError"
    assert raised.value.debug == (f'PathError {{ path: "{path}", source: Os {{ code: 2, kind: NotFound, '
                                  'message: "No such file or directory" } }')
    assert raised.value.debug == open_error(run_tool("--debug", "info", path, check=False).stderr, path)
    assert str(raised.value) == f'cannot open "{path}": No such file or directory'


def test_a_folder_is_not_an_archive(tmp_path):
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.open(tmp_path)
    assert plain(raised.value.debug) == open_error(run_tool("--debug", "info", tmp_path, check=False).stderr, tmp_path)
    assert [str(raised.value)] == tool_messages(run_tool("info", tmp_path, check=False).stderr)


@pytest.mark.parametrize("cut", ["0", "1", "3", "4", "120", "half", "all but 1"])
def test_truncated_regions_raise_decode_error_with_the_tools_text(sample_archive, damaged_copy, cut):
    """Each stored (uncompressed) Region's entry is given a shorter size, so the archive itself
    holds the truncated record: the tool's `region` and Region.unpack must fail alike."""
    dat = fenwhistle_dat.open(sample_archive)
    regions = [e for i, e in sorted(dat.files.items()) if i >> 24 == 0x13 and not e.is_compressed]
    assert len(regions) >= 3
    full = {e.id: dat.get_file(e.id) for e in regions}
    length = {e.id: {"half": e.size // 2, "all but 1": e.size - 1}.get(cut) or int(cut) for e in regions}

    def shorten(data):
        for e in regions:
            put_entry_field(data, e, "size", length[e.id])

    path = damaged_copy(f"cut-{cut.replace(' ', '-')}", shorten)
    expected = tool_errors(run_tool("--debug", "region", path, check=False).stderr, path, "Region")
    assert set(expected) == set(full)
    # The tool names the Region and the archive in front of the decoder's one line.
    sentences = {i: line.split(" does not decode: ", 1)[1]
                 for i, line in tool_sentences_by_id(run_tool("region", path, check=False).stderr).items()}
    assert set(sentences) == set(full)

    damaged = fenwhistle_dat.open(path)
    for file_id, text in expected.items():
        data = damaged.get_file(file_id)
        assert data == full[file_id][: length[file_id]]
        for form in (data, bytearray(data), memoryview(full[file_id])[: length[file_id]]):
            with pytest.raises(fenwhistle_dat.DecodeError) as raised:
                fenwhistle_dat.Region.unpack(form)
            assert plain(raised.value.debug) == text, f"{file_id:#010x}"
            assert str(raised.value) == sentences[file_id], f"{file_id:#010x}"
            assert raised.value.kind == "UnexpectedEof"
            assert not isinstance(raised.value, fenwhistle_dat.DatError)


def test_debug_keeps_the_librarys_styling_and_str_is_one_plain_line(sample_archive, damaged_copy):
    """On a terminal the tool's --debug prints the library's texts unchanged, bold escapes included;
    .debug is that same text, while str() is one line without any escape."""
    empty = damaged_copy("empty", lambda d: d.clear())
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.open(empty)
    assert "\x1b[1m" in raised.value.debug
    assert raised.value.debug == open_error(run_tool_on_terminal("--debug", "info", empty), empty)
    assert "\x1b" not in str(raised.value) and "\n" not in str(raised.value)

    dat = fenwhistle_dat.open(sample_archive)
    entry = dat.files[0x13000001]
    assert not entry.is_compressed
    cut = damaged_copy("cut", lambda d: put_entry_field(d, entry, "size", 120))
    with pytest.raises(fenwhistle_dat.DecodeError) as raised:
        fenwhistle_dat.Region.unpack(dat.get_file(0x13000001)[:120])
    assert {0x13000001: raised.value.debug} == tool_errors(
        run_tool_on_terminal("--debug", "region", cut, "0x13000001"), cut, "Region")
    assert "\x1b" not in str(raised.value) and "\n" not in str(raised.value)


def test_exception_classes():
    for cls in (fenwhistle_dat.DatError, fenwhistle_dat.DecodeError):
        assert issubclass(cls, fenwhistle_dat.Error) and cls.__module__ == "fenwhistle_dat" and cls.__doc__
        assert not issubclass(cls, (KeyError, LookupError, OSError))
    assert issubclass(fenwhistle_dat.Error, Exception) and not issubclass(fenwhistle_dat.Error, OSError)
    assert not issubclass(fenwhistle_dat.DatError, fenwhistle_dat.DecodeError)
    assert not issubclass(fenwhistle_dat.DecodeError, fenwhistle_dat.DatError)


OS_CLASSES = [
    ("DatOSError", OSError),
    ("DatFileNotFoundError", FileNotFoundError),
    ("DatPermissionError", PermissionError),
    ("DatIsADirectoryError", IsADirectoryError),
    ("DatFileExistsError", FileExistsError),
]


@pytest.mark.parametrize("name, builtin", OS_CLASSES, ids=[row[0] for row in OS_CLASSES])
def test_os_backed_classes_are_both_dat_errors_and_os_errors(name, builtin):
    cls = getattr(fenwhistle_dat, name)
    assert issubclass(cls, fenwhistle_dat.DatError) and issubclass(cls, builtin) and issubclass(cls, OSError)
    assert cls.__module__ == "fenwhistle_dat" and cls.__doc__
    # Made by hand (as a user's test double would), it is still a working OSError.
    made = cls(errno.ENOENT, "No such file or directory", "x.dat")
    assert (made.errno, made.strerror, made.filename) == (errno.ENOENT, "No such file or directory", "x.dat")
    assert str(made) == "[Errno 2] No such file or directory: 'x.dat'"


def unreadable_file(tmp_path):
    """A file the current process cannot read, and the command prefix that opens it as a user who
    lacks the permission: the current user when it is not root, else "nobody" through a child
    process (root reads any file whatever its mode)."""
    if os.geteuid() != 0:
        path = tmp_path / "unreadable.dat"
        path.write_bytes(b"x" * 400)
        path.chmod(0)
        return path, None
    folder = Path(tempfile.mkdtemp(prefix="fenwhistle-unreadable-"))
    folder.chmod(0o755)
    path = folder / "unreadable.dat"
    path.write_bytes(b"x" * 400)
    path.chmod(0)
    return path, folder


OPEN_FAILURES = [
    # what, make(tmp_path) -> path, class, builtin, errno, kind
    ("missing path", lambda t: t / "absent.dat", "DatFileNotFoundError", FileNotFoundError, errno.ENOENT, "PathError"),
    ("missing folder", lambda t: t / "no" / "such.dat", "DatFileNotFoundError", FileNotFoundError, errno.ENOENT,
     "PathError"),
    ("a directory", lambda t: t, "DatIsADirectoryError", IsADirectoryError, errno.EISDIR, "BinRead"),
]


@pytest.mark.parametrize("what, make, name, builtin, code, kind", OPEN_FAILURES, ids=[r[0] for r in OPEN_FAILURES])
def test_open_failures_are_the_matching_os_errors(tmp_path, what, make, name, builtin, code, kind):
    path = make(tmp_path)
    for opener in (fenwhistle_dat.DatDatabase, fenwhistle_dat.open, fenwhistle_dat.survey):
        with pytest.raises(builtin) as raised:
            opener(path)
        e = raised.value
        assert type(e) is getattr(fenwhistle_dat, name)
        assert isinstance(e, fenwhistle_dat.DatError) and isinstance(e, fenwhistle_dat.Error)
        assert isinstance(e, OSError) and isinstance(e, builtin)
        assert e.errno == code and e.strerror == os.strerror(code) and e.filename == str(path)
        assert e.kind == kind
        assert "\n" not in str(e) and "\x1b" not in str(e) and str(path) in str(e)
        assert [str(e)] == tool_messages(run_tool("info", path, check=False).stderr)
        assert plain(e.debug) == open_error(run_tool("--debug", "info", path, check=False).stderr, path)


def test_an_unreadable_file_is_a_permission_error(tmp_path):
    path, folder = unreadable_file(tmp_path)
    try:
        if folder is None:
            with pytest.raises(PermissionError) as raised:
                fenwhistle_dat.DatDatabase(path)
            e = raised.value
            seen = (type(e).__name__, isinstance(e, fenwhistle_dat.DatError), e.errno, e.strerror, e.filename,
                    e.kind, str(e))
        else:
            # As root, open it from a child running as "nobody", which the file's mode keeps out.
            probe = (
                "import fenwhistle_dat, sys\n"
                "try:\n"
                "    fenwhistle_dat.DatDatabase(sys.argv[1])\n"
                "except PermissionError as e:\n"
                "    print(repr((type(e).__name__, isinstance(e, fenwhistle_dat.DatError), e.errno, e.strerror,"
                " e.filename, e.kind, str(e))))\n")
            # The build folder may lie where "nobody" cannot go: the child imports a copy of the package.
            shutil.copytree(Path(fenwhistle_dat.__file__).parent, folder / "fenwhistle_dat")
            for copied in [folder / "fenwhistle_dat", *(folder / "fenwhistle_dat").iterdir()]:
                copied.chmod(0o755)
            env = dict(os.environ, PYTHONPATH=str(folder))
            result = subprocess.run([sys.executable, "-c", probe, str(path)], capture_output=True, text=True,
                                    user="nobody", timeout=60, cwd="/", env=env)
            assert result.returncode == 0, result.stderr
            seen = eval(result.stdout)  # the repr of a tuple of str, bool and int
        assert seen == ("DatPermissionError", True, errno.EACCES, os.strerror(errno.EACCES), str(path), "PathError",
                        f'cannot open "{path}": {os.strerror(errno.EACCES)}')
    finally:
        if folder is not None:
            shutil.rmtree(folder)


@pytest.mark.parametrize("mutate, kind", [
    (lambda d: d.clear(), "BinRead"),
    (lambda d: d.__delitem__(slice(340, None)), "BinRead"),
    (lambda d: d.__delitem__(slice(1000, None)), "Io"),
    (lambda d: put_u32(d, BLOCK_SIZE_AT, 4), "Corruption"),
], ids=["empty", "header cut short", "directory cut short", "block size 4"])
def test_debug_is_what_the_distribution_check_prints(damaged_copy, mutate, kind):
    path = damaged_copy("check", mutate)
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.DatDatabase(path)
    assert raised.value.kind == kind
    assert not isinstance(raised.value, OSError)  # no error of the operating system behind these
    assert raised.value.debug == run_check(path)
    assert "\n" not in str(raised.value) and "\x1b" not in str(raised.value)


def test_the_check_debug_form_of_a_directory(tmp_path):
    with pytest.raises(IsADirectoryError) as raised:
        fenwhistle_dat.DatDatabase(tmp_path)
    assert raised.value.debug == run_check(tmp_path)


def outcome(dat):
    """{id: bytes or (kind, debug)} of every file of an open database."""
    files = {}
    for file_id in dat.files:
        try:
            files[file_id] = dat.get_file(file_id)
        except fenwhistle_dat.DatError as error:
            files[file_id] = (error.kind, error.debug)
    return files


@pytest.mark.parametrize("name, mutate, where, kind", DAMAGED, ids=[row[0] for row in DAMAGED])
def test_an_archive_in_memory_gives_the_files_and_errors_of_its_path(sample_archive, damaged_copy, name, mutate, where,
                                                                     kind):
    SAMPLE[:] = [sample_archive]
    path = damaged_copy(name.replace(" ", "-"), mutate)
    data = path.read_bytes()
    try:
        from_path = fenwhistle_dat.open(path)
    except fenwhistle_dat.DatError as error:
        for source in (data, bytearray(data), memoryview(data), io.BytesIO(data)):
            with pytest.raises(fenwhistle_dat.DatError) as raised:
                fenwhistle_dat.DatDatabase(source)
            assert (raised.value.kind, raised.value.debug) == (error.kind, error.debug)
            # The one line names the archive as "the archive" in place of its path.
            assert str(raised.value) == str(error).replace(f'"{path}"', "the archive")
        return
    expected = outcome(from_path)
    for source in (data, bytearray(data), memoryview(data), io.BytesIO(data)):
        with fenwhistle_dat.open(source) as dat:
            assert dat.path is None
            assert dat.header == from_path.header
            assert dat.files == from_path.files
            assert dat.archive_length == len(data)
            assert outcome(dat) == expected
