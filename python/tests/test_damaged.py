"""Damaged files: get_file and iter_files give the bytes the reading rules give, or with strict=True
raise DamagedFileError naming the archive, the id and what the fetch met, in the words the tool
warns with. Every error about one file carries its id as `.id`."""

import json
import struct

import pytest

import fenwhistle_dat
from conftest import put_entry_field, run_tool, tool_messages

BLOCK_SIZE = 64
PAYLOAD = BLOCK_SIZE - 4

# Ids of the small archive: a stored victim and a compressed one, with clean files on either side.
CLEAN_LOW = 0x06000001
STORED = 0x06000002
CLEAN_COMPRESSED = 0x06000003
COMPRESSED = 0x06000004
CLEAN_HIGH = 0x13000001


def content(seed, length):
    """`length` bytes that do not compress (no two neighbours repeat a pattern)."""
    return bytes((seed * 131 + i * 97 + (i * i) % 251) & 0xFF for i in range(length))


CONTENT = {
    CLEAN_LOW: content(1, 3 * PAYLOAD + 7),
    STORED: content(2, 5 * PAYLOAD + 11),
    # Compressed files of several blocks: a part that does not compress, then repeats of it.
    CLEAN_COMPRESSED: content(4, 2 * PAYLOAD) * 3,
    COMPRESSED: content(5, 4 * PAYLOAD) * 3,
    CLEAN_HIGH: content(3, 2 * PAYLOAD),
}
FILES = {
    CLEAN_LOW: {"data": CONTENT[CLEAN_LOW], "compressed": False},
    STORED: {"data": CONTENT[STORED], "compressed": False},
    CLEAN_COMPRESSED: {"data": CONTENT[CLEAN_COMPRESSED], "compressed": True},
    COMPRESSED: {"data": CONTENT[COMPRESSED], "compressed": True},
    CLEAN_HIGH: {"data": CONTENT[CLEAN_HIGH], "compressed": False},
}


@pytest.fixture(scope="module")
def clean_archive(tmp_path_factory):
    path = tmp_path_factory.mktemp("clean") / "clean.dat"
    fenwhistle_dat.build(path, FILES, block_size=BLOCK_SIZE)
    return path


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def chain(data, entry):
    """The positions of the blocks that hold `entry`'s stored bytes, following the links."""
    blocks = [entry.offset]
    while len(blocks) * PAYLOAD < entry.size:
        blocks.append(u32(data, blocks[-1]))
    return blocks


def by_the_rules(data, entry):
    """The content the reading rules give for `entry` in the archive bytes `data`: each block's
    payload in link order (a link back into the chain followed like any other), and a link of 0
    before the end read on right after the last payload; compressed data decoded as it is."""
    stored = bytearray()
    block = entry.offset
    while len(stored) < entry.size:
        take = min(PAYLOAD, entry.size - len(stored))
        stored += data[block + 4:block + 4 + take]
        block, end = u32(data, block), block + 4 + take
        if block == 0:
            stored += data[end:end + entry.size - len(stored)]
    return fenwhistle_dat.decompress_lrs(stored) if entry.is_compressed else bytes(stored)


def link_loop(data, entry):
    # The third block links back to the second.
    blocks = chain(data, entry)
    struct.pack_into("<I", data, blocks[2], blocks[1])


def early_end(data, entry):
    struct.pack_into("<I", data, entry.offset, 0)


def offset_zero(data, entry):
    put_entry_field(data, entry, "offset", 0)


def declares_more(data, entry):
    # The compressed data's 4-byte length, the first of its stored bytes, raised by 100.
    struct.pack_into("<I", data, entry.offset + 4, u32(data, entry.offset + 4) + 100)


def loop_in_compressed(data, entry):
    # The second block links back to the first, so the stored bytes repeat and decode wrongly.
    blocks = chain(data, entry)
    struct.pack_into("<I", data, blocks[1], blocks[0])


# name, victim, mutate(archive bytes, victim's entry), the report's line (given the victim's clean entry).
DAMAGE = [
    ("looping links", STORED, link_loop, lambda e: "its block chain's links loop back to a block already read"),
    ("link 0 before the end", STORED, early_end,
     lambda e: f"its block chain ends with {e.size - PAYLOAD} bytes still missing (read on from the last block)"),
    ("entry offset 0", STORED, offset_zero,
     lambda e: "its block chain uses offset 0, inside the archive's 400 leading bytes (zero filler and header); "
               f"its block chain ends with {e.size - PAYLOAD} bytes still missing (read on from the last block)"),
    ("compressed data declaring more than it holds", COMPRESSED, declares_more,
     lambda e: f"its compressed data decodes to {len(CONTENT[COMPRESSED])} of the {len(CONTENT[COMPRESSED]) + 100} "
               "bytes it declares"),
    ("looping links in compressed data", COMPRESSED, loop_in_compressed, None),
]
DAMAGE_IDS = [row[0] for row in DAMAGE]


@pytest.fixture
def damaged(clean_archive, tmp_path):
    """damaged(victim, mutate) -> the path of a copy of the clean archive with `mutate` applied."""

    def make(victim, mutate):
        entry = fenwhistle_dat.DatDatabase(clean_archive).files[victim]
        data = bytearray(clean_archive.read_bytes())
        mutate(data, entry)
        path = tmp_path / "damaged.dat"
        path.write_bytes(bytes(data))
        return path

    return make


def test_the_clean_archive_reads_back_strictly(clean_archive):
    with fenwhistle_dat.DatDatabase(clean_archive) as db:
        assert [db.files[i].is_compressed for i in sorted(FILES)] == [False, False, True, True, False]
        assert all(len(chain(clean_archive.read_bytes(), db.files[i])) >= 2 for i in FILES)
        for file_id, data in CONTENT.items():
            assert db.get_file(file_id, strict=True) == data
        assert dict(db.iter_files(strict=True)) == CONTENT


@pytest.mark.parametrize("name, victim, mutate, report", DAMAGE, ids=DAMAGE_IDS)
def test_strict_get_file_raises_damaged_file_error(clean_archive, damaged, name, victim, mutate, report):
    clean_entry = fenwhistle_dat.DatDatabase(clean_archive).files[victim]
    path = damaged(victim, mutate)
    db = fenwhistle_dat.DatDatabase(path)
    with pytest.raises(fenwhistle_dat.DamagedFileError) as raised:
        db.get_file(victim, strict=True)
    e = raised.value
    assert isinstance(e, fenwhistle_dat.DatError) and not isinstance(e, OSError)
    assert e.id == victim and e.kind == "Damaged"
    if report is not None:
        assert e.report == report(clean_entry)
    assert e.report and "\n" not in e.report
    assert str(e) == f'file 0x{victim:08X} in "{path}" is damaged: {e.report}'
    assert e.debug == f'Damaged {{ id: {victim}, report: "{e.report}" }}'
    # The tool's cat writes the same bytes the lenient fetch returns, and warns in the same words
    # (its exit status is the tool's own business).
    cat = run_tool("cat", path, hex(victim), check=False)
    assert tool_messages(cat.stderr) == [f"warning: {e}"]
    lenient = db.get_file(victim)
    assert lenient == db.get_file(victim, strict=False) == cat.stdout
    assert lenient == by_the_rules(path.read_bytes(), db.files[victim])
    # The files the damage does not touch read as written, strictly too.
    for file_id in FILES.keys() - {victim}:
        assert db.get_file(file_id, strict=True) == CONTENT[file_id], f"{file_id:#010x}"


@pytest.mark.parametrize("name, victim, mutate, report", DAMAGE, ids=DAMAGE_IDS)
def test_strict_iter_files_raises_at_the_damaged_file_and_goes_on(damaged, name, victim, mutate, report):
    path = damaged(victim, mutate)
    db = fenwhistle_dat.DatDatabase(path)
    lenient = dict(db.iter_files())
    assert lenient.keys() == FILES.keys() and lenient[victim] == db.get_file(victim)
    for type_ in (None, victim >> 24):
        ids = sorted(i for i in FILES if type_ is None or i >> 24 == type_)
        files = db.iter_files(type_, strict=True)
        seen = []
        with pytest.raises(fenwhistle_dat.DamagedFileError) as raised:
            for file_id, data in files:
                assert data == CONTENT[file_id]
                seen.append(file_id)
        assert raised.value.id == victim
        assert seen == ids[:ids.index(victim)]
        # The iterator goes on with the file after the damaged one.
        assert [file_id for file_id, _ in files] == ids[ids.index(victim) + 1:]


@pytest.mark.parametrize("name, victim, mutate, report", DAMAGE, ids=DAMAGE_IDS)
def test_diff_lists_the_damaged_file_with_what_its_fetch_met(clean_archive, damaged, name, victim, mutate, report):
    clean_entry = fenwhistle_dat.DatDatabase(clean_archive).files[victim]
    path = damaged(victim, mutate)
    result = fenwhistle_dat.diff(clean_archive, path)
    assert result == json.loads(run_tool("diff", clean_archive, path, "--format", "json", check=False).stdout)
    assert result["identical"] is False
    [listed] = result["damaged"]
    assert listed["id"] == f"0x{victim:08X}" and listed["archive"] == "b" and listed["readable"]
    with pytest.raises(fenwhistle_dat.DamagedFileError) as raised:
        fenwhistle_dat.DatDatabase(path).get_file(victim, strict=True)
    assert listed["message"] == str(raised.value)
    if report is not None:
        assert listed["message"] == f'file 0x{victim:08X} in "{path}" is damaged: {report(clean_entry)}'


def test_trailing_bytes_after_compressed_data_are_not_damage(clean_archive, tmp_path):
    # A stored size 5 bytes longer than the compressed data leaves bytes over once it decodes in full.
    entry = fenwhistle_dat.DatDatabase(clean_archive).files[CLEAN_COMPRESSED]
    data = bytearray(clean_archive.read_bytes())
    put_entry_field(data, entry, "size", entry.size + 5)
    path = tmp_path / "trailing.dat"
    path.write_bytes(bytes(data))
    assert fenwhistle_dat.DatDatabase(path).get_file(CLEAN_COMPRESSED, strict=True) == CONTENT[CLEAN_COMPRESSED]


@pytest.mark.parametrize("strict", [False, True])
def test_a_chain_past_the_end_fails_to_fetch_in_either_mode(clean_archive, damaged, strict):
    """The fetch itself fails, so its error is the failed fetch's (kind Io), strict or not."""
    path = damaged(STORED, lambda data, entry: struct.pack_into("<I", data, entry.offset, len(data) + 4096))
    db = fenwhistle_dat.DatDatabase(path)
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        db.get_file(STORED, strict=strict)
    e = raised.value
    assert type(e) is fenwhistle_dat.DatError and e.kind == "Io" and e.id == STORED
    assert str(e).startswith(f'cannot read file 0x{STORED:08X} from "{path}": ')
    failed = run_tool("cat", path, hex(STORED), check=False)
    assert failed.returncode != 0 and str(e) in tool_messages(failed.stderr)
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        dict(db.iter_files(strict=strict))
    assert raised.value.id == STORED and raised.value.kind == "Io"


def test_a_failed_fetch_in_diff_is_listed_with_the_id(clean_archive, damaged):
    path = damaged(STORED, lambda data, entry: struct.pack_into("<I", data, entry.offset, len(data) + 4096))
    result = fenwhistle_dat.diff(clean_archive, path, content=True)
    assert not result["identical"]
    [listed] = result["damaged"]
    assert listed["id"] == f"0x{STORED:08X}" and listed["archive"] == "b" and not listed["readable"]
    assert f"0x{STORED:08X}" in listed["message"] and str(path) in listed["message"]


@pytest.mark.parametrize("strict", [False, True])
@pytest.mark.parametrize("missing", [0, 0x06000005, 0xFFFFFFFF])
def test_not_found_carries_the_id(clean_archive, strict, missing):
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.DatDatabase(clean_archive).get_file(missing, strict=strict)
    e = raised.value
    assert type(e) is fenwhistle_dat.MissingFileError and e.kind == "NotFound" and e.id == missing
    assert str(e) == f'no file 0x{missing:08X} in "{clean_archive}"'


def test_errors_about_no_one_file_carry_no_id(tmp_path, clean_archive):
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.DatDatabase(tmp_path / "absent.dat")
    assert raised.value.id is None
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.DatDatabase(clean_archive).read_file_data(0, 1 << 30)
    assert raised.value.kind == "Io" and raised.value.id is None
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.build(clean_archive, {1: b"x"})
    assert raised.value.id is None


def test_damaged_file_error_class():
    cls = fenwhistle_dat.DamagedFileError
    assert issubclass(cls, fenwhistle_dat.DatError) and issubclass(cls, fenwhistle_dat.Error)
    assert not issubclass(cls, OSError) and cls.__module__ == "fenwhistle_dat" and cls.__doc__
    assert fenwhistle_dat.DatError.id is None


@pytest.mark.parametrize("strict, expected", [(0, False), (1, True), ("", False), ([0], True), (None, False)])
def test_strict_takes_any_truth_value(damaged, strict, expected):
    db = fenwhistle_dat.DatDatabase(damaged(STORED, early_end))
    for fetch in (lambda: db.get_file(STORED, strict=strict), lambda: dict(db.iter_files(strict=strict))):
        if expected:
            with pytest.raises(fenwhistle_dat.DamagedFileError):
                fetch()
        else:
            fetch()
