"""Shared fixtures: the command-line tool, archives it writes, and the module under test.

The tests compare the module with the tool: both are built from the same library, and the tool's
output (bytes, JSON, error texts) is what Python must reproduce exactly.
"""

import os
import random
import re
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

TOOL = os.environ.get("FENWHISTLE_DAT_TOOL", "")


def run_tool(*args, check=True):
    """Runs the tool with `args`; returns the CompletedProcess with stdout and stderr as bytes."""
    result = subprocess.run([TOOL, *map(str, args)], capture_output=True, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError(f"fenwhistle-dat {' '.join(map(str, args))} failed:\n{result.stderr.decode()}")
    return result


def run_tool_on_terminal(*args):
    """Runs the tool with its stderr on a pseudo-terminal (where it keeps the library's styling) and
    returns what it wrote there as bytes, line ends as the tool wrote them."""
    import pty

    master, slave = pty.openpty()
    env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    try:
        process = subprocess.Popen([TOOL, *map(str, args)], stdout=subprocess.DEVNULL, stderr=slave, env=env)
    finally:
        os.close(slave)
    chunks = []
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the tool has exited and closed the terminal
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(master)
    process.wait(timeout=120)
    return b"".join(chunks).replace(b"\r\n", b"\n")


def tool_errors(stderr, archive, what):
    """The per-id error texts of `extract` (what="file") or `region` (what="Region") from their stderr:
    {id: text}. A text may span several lines (a decode backtrace)."""
    text = stderr.decode()
    prefix = re.escape(f'fenwhistle-dat: "{archive}": {what} 0x')
    pattern = prefix + r"([0-9A-F]{8})(?::| does not decode:) (.*?)\n(?=fenwhistle-dat: |\Z)"
    return {int(m.group(1), 16): m.group(2) for m in re.finditer(pattern, text, re.S)}


def tool_messages(stderr):
    """The tool's one-line messages on stderr, without the program name in front."""
    prefix = "fenwhistle-dat: "
    return [line[len(prefix):] for line in stderr.decode().splitlines() if line.startswith(prefix)]


def tool_sentences_by_id(stderr):
    """{id: line} for the tool's one-line error messages that name a file id ("... file 0x13000001 ...");
    warnings (a damaged file whose bytes were still written) are not errors and are left out."""
    found = {}
    for line in tool_messages(stderr):
        if line.startswith("warning: "):
            continue
        m = re.search(r"(?:file|Region) 0x([0-9A-F]{8})", line)
        if m:
            found[int(m.group(1), 16)] = line
    return found


def run_check(archive):
    """Runs the distribution check on `archive` and returns the debug form it prints when opening
    fails (bytes as printed, styling included), or None when it opened the archive."""
    check = os.environ.get("FENWHISTLE_DISTRIBUTION_CHECK", "")
    if not check:
        pytest.fail("FENWHISTLE_DISTRIBUTION_CHECK is not set (run the tests through ctest)")
    env = dict(os.environ, FENWHISTLE_PORTAL_DAT=str(archive))
    out = subprocess.run([check], capture_output=True, timeout=120, env=env).stdout.decode()
    m = re.search(r"^open retail portal\.dat: (.*?)\n\[  FAILED  \]", out, re.S | re.M)
    return m.group(1) if m else None


def plain(text):
    """A library error text as the tool prints it on a pipe: without the bold on/off escapes."""
    return text.replace("\x1b[1m", "").replace("\x1b[22m", "")


def open_error(stderr, archive):
    """The debug text after "cannot open archive" in the tool's stderr, or None."""
    m = re.search(r'cannot open archive "' + re.escape(str(archive)) + r'": (.*)\n', stderr.decode(), re.S)
    return m.group(1) if m else None


@pytest.fixture(scope="session")
def sample_archive(tmp_path_factory):
    """The tool's synthetic sample archive (3008 files, 8 Regions, some compressed)."""
    if not TOOL:
        pytest.fail("FENWHISTLE_DAT_TOOL is not set (run the tests through ctest)")
    path = tmp_path_factory.mktemp("sample") / "sample.dat"
    run_tool("sample", path)
    return path


@pytest.fixture(scope="session")
def extracted(sample_archive, tmp_path_factory):
    """{id: bytes} of every file of the sample archive, as the tool's `extract` writes them."""
    out = tmp_path_factory.mktemp("extracted")
    run_tool("extract", sample_archive, out)
    files = {}
    for path in out.glob("*/*.bin"):
        files[int(path.stem, 16)] = path.read_bytes()
    return files


@pytest.fixture
def damaged_copy(sample_archive, tmp_path):
    """Returns a function that writes a damaged copy of the sample archive and gives its path:
    damaged_copy(name, mutate) where mutate(bytearray) changes the bytes in place."""

    def make(name, mutate):
        data = bytearray(sample_archive.read_bytes())
        mutate(data)
        path = tmp_path / f"{name}.dat"
        path.write_bytes(bytes(data))
        return path

    return make


# Archive bytes the damage helpers change: the header's first byte and its block size field, and a
# directory entry's six u32 fields in the order they are stored.
HEADER = 320
BLOCK_SIZE_AT = HEADER + 4
ENTRY_FIELDS = ["bit_flags", "id", "offset", "size", "timestamp", "version"]


def put_u32(data, at, value):
    """Writes `value` as a little-endian u32 at byte `at` of the bytearray `data`."""
    data[at:at + 4] = struct.pack("<I", value)


def entry_position(archive_bytes, entry):
    """The byte position of `entry`'s 24 bytes inside the archive (its directory node), asserting
    that they occur exactly once."""
    packed = struct.pack("<6I", *(getattr(entry, field) for field in ENTRY_FIELDS))
    at = archive_bytes.find(packed)
    assert at >= 0, f"entry {entry.id:#010x} not found in the archive bytes"
    assert archive_bytes.find(packed, at + 1) < 0, f"entry {entry.id:#010x} occurs twice"
    return at


def put_entry_field(data, entry, field, value):
    """Sets one field (a name from ENTRY_FIELDS) of `entry`'s 24 bytes in the archive bytes `data`,
    found in its directory node."""
    put_u32(data, entry_position(bytes(data), entry) + 4 * ENTRY_FIELDS.index(field), value)


def scramble(seed, start, length, count):
    """A mutation that overwrites `count` bytes in [start, start + length) with random values, the
    same ones for the same seed."""
    def mutate(data):
        rng = random.Random(seed)
        for _ in range(count):
            data[rng.randrange(start, start + length)] = rng.randrange(256)
    return mutate
