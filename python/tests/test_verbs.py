"""verify, diff, build and sample against the tool's JSON and the tool's archives, on clean and
damaged archives: the same library functions underneath, so the same answers byte for byte."""

import json
import os
import random

import pytest

import fenwhistle_dat
from conftest import BLOCK_SIZE_AT, put_entry_field, put_u32, run_tool, scramble, tool_messages

def set_entry_field(sample_archive, file_id, field, value):
    """A mutation that sets one field of `file_id`'s directory entry (found in the node bytes)."""
    entry = fenwhistle_dat.DatDatabase(sample_archive).files[file_id]
    return lambda data: put_entry_field(data, entry, field, value)


def damaged_archives(sample_archive):
    """name -> mutation: damage of every kind verify reports."""
    db = fenwhistle_dat.DatDatabase(sample_archive)
    stored = [i for i in db.files if not db.files[i].is_compressed and i >> 24 != 0x13]
    return {
        "empty": lambda d: d.clear(),
        "header cut short": lambda d: d.__delitem__(slice(340, None)),
        "second half missing": lambda d: d.__delitem__(slice(len(d) // 2, None)),
        "block size 4": lambda d: put_u32(d, BLOCK_SIZE_AT, 4),
        "cross link": set_entry_field(sample_archive, stored[5], "offset", db.files[stored[4]].offset),
        "offset past the end": set_entry_field(sample_archive, 0x13000001, "offset", 0xFFFFFF00),
        "offset inside the leading bytes": set_entry_field(sample_archive, 0x13000001, "offset", 3),
        "compressed flag on a stored file": set_entry_field(sample_archive, 0x13000001, "bit_flags", 1),
        "Region cut short": set_entry_field(sample_archive, 0x13000001, "size", 120),
        **{f"random directory bytes {seed}": scramble(seed, 400, 4000, 40) for seed in range(3)},
    }


DAMAGE = ["empty", "header cut short", "second half missing", "block size 4", "cross link", "offset past the end",
          "offset inside the leading bytes", "compressed flag on a stored file", "Region cut short",
          "random directory bytes 0", "random directory bytes 1", "random directory bytes 2"]


def tool_json(*args):
    return json.loads(run_tool(*args, check=False).stdout)


def test_verify_of_the_sample_equals_the_tools_json_and_finds_nothing(sample_archive):
    report = fenwhistle_dat.verify(str(sample_archive))
    assert report == tool_json("verify", sample_archive, "--format", "json")
    assert list(report) == ["archive", "archive_bytes", "header", "nodes", "files", "bytes", "errors", "warnings",
                            "findings"]
    assert report["findings"] == [] and report["errors"] == 0 and report["files"] == 3008
    assert report["header"]["block_size"] == 1024 and report["header"]["version_string"] == "0" * 32


@pytest.mark.parametrize("name", DAMAGE)
def test_verify_of_a_damaged_archive_equals_the_tools_json(sample_archive, damaged_copy, name):
    path = damaged_copy(name.replace(" ", "-"), damaged_archives(sample_archive)[name])
    expected = tool_json("verify", path, "--format", "json")
    assert fenwhistle_dat.verify(str(path)) == expected
    assert fenwhistle_dat.verify(path) == expected  # a pathlib.Path too
    if name != "random directory bytes 2":
        # Every damage above is found (the scrambles may happen to hit unused bytes).
        assert expected["errors"] + expected["warnings"] > 0


def test_verify_of_an_open_database_checks_its_file(sample_archive, damaged_copy):
    path = damaged_copy("cross", damaged_archives(sample_archive)["cross link"])
    with fenwhistle_dat.DatDatabase(str(path)) as db:
        report = fenwhistle_dat.verify(db)
    assert report == tool_json("verify", path, "--format", "json")
    assert [f["kind"] for f in report["findings"]] == ["cross_link"]
    finding = report["findings"][0]
    assert finding["severity"] == "error" and finding["id"].startswith("0x") and finding["node_offset"] is None


def test_verify_of_an_archive_in_memory_says_it_needs_a_file(sample_archive):
    # An archive given as bytes has no file to read again; it must not be taken for the path "".
    with fenwhistle_dat.open(sample_archive.read_bytes()) as db:
        with pytest.raises(ValueError, match="^verify needs an archive opened from a file, not from memory$"):
            fenwhistle_dat.verify(db)


def test_verify_of_a_missing_archive_raises_file_not_found(tmp_path):
    path = tmp_path / "absent.dat"
    with pytest.raises(FileNotFoundError) as raised:
        fenwhistle_dat.verify(path)
    assert isinstance(raised.value, fenwhistle_dat.DatError) and raised.value.filename == str(path)
    assert [str(raised.value)] == tool_messages(run_tool("verify", path, check=False).stderr)


def changed_copy(tmp_path, sample_archive, name, change):
    """An archive built from the sample's files with `change(specs)` applied to their specs."""
    db = fenwhistle_dat.DatDatabase(sample_archive)
    specs = {i: {"data": data, "bit_flags": db.files[i].bit_flags, "timestamp": db.files[i].timestamp,
                 "version": db.files[i].version, "compressed": db.files[i].is_compressed}
             for i, data in db.iter_files()}
    change(specs)
    path = tmp_path / f"{name}.dat"
    fenwhistle_dat.build(path, specs, header=db.header)
    return path


def drop_and_add(specs):
    del specs[0x13000002]
    specs[0x7F000001] = {"data": b"new file"}


def retouch(specs):
    specs[0x13000001]["timestamp"] += 1
    specs[0x13000003]["version"] = 99
    specs[0x13000004]["bit_flags"] = 0x10
    specs[0x13000005]["data"] = specs[0x13000005]["data"][:-1] + b"\x00"  # content only


CHANGES = {"same": lambda specs: None, "dropped and added": drop_and_add, "retouched": retouch}


@pytest.mark.parametrize("content", [False, True], ids=["entries", "content"])
@pytest.mark.parametrize("change", list(CHANGES))
def test_diff_equals_the_tools_json(sample_archive, tmp_path, change, content):
    other = changed_copy(tmp_path, sample_archive, change.replace(" ", "-"), CHANGES[change])
    args = ["diff", sample_archive, other, "--format", "json"] + ([] if content else ["--entries-only"])
    expected = tool_json(*args)
    result = fenwhistle_dat.diff(str(sample_archive), str(other), content=content)
    assert result == expected
    assert list(result) == list(expected)
    with fenwhistle_dat.DatDatabase(str(sample_archive)) as a, fenwhistle_dat.DatDatabase(str(other)) as b:
        assert fenwhistle_dat.diff(a, b, content=content) == expected
    if content:
        assert fenwhistle_dat.diff(str(sample_archive), str(other)) == expected, "the content is compared by default"
    assert result["identical"] == (content and change == "same")
    assert result["damaged"] == []
    if change == "retouched":
        changed = {d["id"] for d in result["differences"]}
        assert changed == ({"0x13000001", "0x13000003", "0x13000004", "0x13000005"} if content
                           else {"0x13000001", "0x13000003", "0x13000004"})


@pytest.mark.parametrize("damage", ["offset past the end", "offset inside the leading bytes"])
def test_diff_lists_a_damaged_file_as_the_tool_warns_about_it(sample_archive, damaged_copy, damage):
    path = damaged_copy(damage.replace(" ", "-"), damaged_archives(sample_archive)[damage])
    # The directories alone compare fine (the offset is not compared) ...
    entries = fenwhistle_dat.diff(sample_archive, path, content=False)
    assert entries == tool_json("diff", sample_archive, path, "--format", "json", "--entries-only")
    assert entries["damaged"] == []
    # ... while reading the files meets the damage: listed, never identical, and what the tool warns.
    result = fenwhistle_dat.diff(sample_archive, path)
    assert result == tool_json("diff", sample_archive, path, "--format", "json")
    assert result["identical"] is False and result["damaged"]
    assert {d["archive"] for d in result["damaged"]} == {"b"}
    failed = run_tool("diff", sample_archive, path, check=False)
    assert failed.returncode == 2
    assert [m for m in tool_messages(failed.stderr) if "looks damaged" not in m] == \
        ["warning: " + d["message"] for d in result["damaged"]]


def extracted_folder(sample_archive, tmp_path):
    out = tmp_path / "extracted"
    run_tool("extract", sample_archive, out)
    index = json.loads((out / "index.json").read_text())
    files = {int(p.stem, 16): p.read_bytes() for p in out.glob("*/*.bin")}
    return out, index, files


def test_build_from_the_index_writes_the_tools_archive_byte_for_byte(sample_archive, tmp_path):
    out, index, files = extracted_folder(sample_archive, tmp_path)
    specs = {}
    for f in index["files"]:
        i = int(f["id"], 16)
        specs[i] = {"data": files[i], "bit_flags": f["bit_flags"], "timestamp": f["timestamp"],
                    "version": f["version"], "compressed": f["compressed"]}
    ours = tmp_path / "ours.dat"
    theirs = tmp_path / "theirs.dat"
    assert fenwhistle_dat.build(ours, specs, header=index["header"]) is None
    run_tool("build", out, theirs)
    assert ours.read_bytes() == theirs.read_bytes()
    assert ours.read_bytes() == sample_archive.read_bytes()  # the sample round-trips unchanged


@pytest.mark.parametrize("compress", ["none", "all", "auto"])
@pytest.mark.parametrize("block_size", [1024, 64, 5])
def test_build_with_a_mode_and_block_size_writes_the_tools_archive(sample_archive, tmp_path, compress, block_size):
    out, index, files = extracted_folder(sample_archive, tmp_path)
    entries = {int(f["id"], 16): f for f in index["files"]}
    specs = {i: {"data": data, "bit_flags": entries[i]["bit_flags"], "timestamp": entries[i]["timestamp"],
                 "version": entries[i]["version"]} for i, data in files.items()}
    ours = tmp_path / "ours.dat"
    theirs = tmp_path / "theirs.dat"
    fenwhistle_dat.build(ours, specs, block_size=block_size, compress=compress, header=index["header"])
    run_tool("build", out, theirs, "--compress", compress, "--block-size", block_size)
    assert ours.read_bytes() == theirs.read_bytes()


def test_build_takes_every_entry_field_the_index_carries(sample_archive, tmp_path):
    """Every key of an index entry but "id" (the entry fields extract keeps, and "compressed") is a
    key of build's entry dicts; each field gets a value of its own, so a field build drops shows."""
    out, index, files = extracted_folder(sample_archive, tmp_path)
    for n, entry in enumerate(index["files"]):
        for k, key in enumerate(sorted(set(entry) - {"id", "compressed"})):
            entry[key] = 0xC0000000 | n << 8 | k << 4  # bit 0 clear: the compressed bit is build's own
    (out / "index.json").write_text(json.dumps(index))
    specs = {int(e["id"], 16): {**{key: v for key, v in e.items() if key != "id"}, "data": files[int(e["id"], 16)]}
             for e in index["files"]}
    ours = tmp_path / "ours.dat"
    theirs = tmp_path / "theirs.dat"
    fenwhistle_dat.build(ours, specs, header=index["header"])
    run_tool("build", out, theirs)
    assert ours.read_bytes() == theirs.read_bytes()
    with fenwhistle_dat.DatDatabase(ours) as db:
        for e in index["files"]:
            entry = db.files[int(e["id"], 16)]
            assert entry.is_compressed == e["compressed"]
            for key in set(e) - {"id", "compressed"}:
                assert getattr(entry, key) & ~1 == e[key], (e["id"], key)


@pytest.mark.parametrize("key", ["colour", "id", "offset", "size", "Timestamp"])
def test_build_refuses_any_other_entry_key_and_names_the_known_ones(tmp_path, key):
    with pytest.raises(ValueError) as raised:
        fenwhistle_dat.build(tmp_path / "bad.dat", {1: {"data": b"x", key: 1}})
    assert str(raised.value) == (f"files[0x00000001] has an unknown key {key!r} "
                                 "(known: data, bit_flags, timestamp, version, compressed)")
    assert os.listdir(tmp_path) == []


def test_build_then_verify_finds_nothing_and_reads_back(tmp_path):
    rng = random.Random(7)
    files = {0x06000000 + i: bytes(rng.randrange(256) for _ in range(rng.randrange(0, 3000))) for i in range(300)}
    files[0x06000400] = b"abc" * 5000  # compresses well
    files[0x13000001] = {"data": b"", "timestamp": 5, "version": 2, "bit_flags": 0x20}
    path = tmp_path / "built.dat"
    fenwhistle_dat.build(path, files, block_size=256)
    report = fenwhistle_dat.verify(path)
    assert report["findings"] == [] and report["errors"] == report["warnings"] == 0
    assert report["files"] == len(files)
    with fenwhistle_dat.DatDatabase(path) as db:
        assert db.header.block_size == 256
        for i, data in files.items():
            assert db.get_file(i) == (data["data"] if isinstance(data, dict) else data)
        assert db.files[0x06000400].is_compressed  # "auto" compresses where that is smaller
        entry = db.files[0x13000001]
        assert (entry.timestamp, entry.version, entry.bit_flags) == (5, 2, 0x20)


def test_build_takes_any_bytes_like_content_and_a_header_dict(tmp_path):
    path = tmp_path / "forms.dat"
    header = {"magic": 0x5442, "dataset": 3, "version_string": bytes(range(16))}
    fenwhistle_dat.build(path, {1: bytearray(b"one"), 2: memoryview(b"two"), 3: {"data": b"three"}},
                         header=header, compress="none")
    with fenwhistle_dat.DatDatabase(path) as db:
        assert [db.get_file(i) for i in (1, 2, 3)] == [b"one", b"two", b"three"]
        assert (db.header.magic, db.header.dataset, db.header.version_string) == (0x5442, 3, bytes(range(16)))


@pytest.mark.parametrize("files, kwargs, error", [
    ({1: "text"}, {}, TypeError),  # content must be bytes-like
    ({1: 5}, {}, TypeError),
    ({-1: b"x"}, {}, ValueError),  # ids are 32-bit unsigned
    ({2**32: b"x"}, {}, ValueError),
    ({"1": b"x"}, {}, TypeError),
    ({1: {"timestamp": 1}}, {}, ValueError),  # an entry dict needs its data
    ({1: {"data": b"x", "colour": 1}}, {}, ValueError),  # and nothing unknown
    ({1: {"data": b"x", "compressed": 1}}, {}, TypeError),
    ({1: {"data": b"x", "version": 2**32}}, {}, ValueError),
    ([b"x"], {}, TypeError),  # files must be a mapping
    ({1: b"x"}, {"compress": "some"}, ValueError),
    ({1: b"x"}, {"header": {"colour": 1}}, ValueError),
    ({1: b"x"}, {"header": {"magic": -1}}, ValueError),
    ({1: b"x"}, {"header": {"version_string": "00"}}, ValueError),
    ({1: b"x"}, {"header": 5}, TypeError),
], ids=["str", "int", "negative id", "id 2**32", "str id", "no data", "unknown key", "compressed not bool",
        "version 2**32", "a list", "compress", "header field", "header value", "version string", "header type"])
def test_build_rejects_bad_arguments_and_writes_nothing(tmp_path, files, kwargs, error):
    path = tmp_path / "bad.dat"
    with pytest.raises(error):
        fenwhistle_dat.build(path, files, **kwargs)
    assert os.listdir(tmp_path) == []


def test_build_refuses_a_block_size_the_library_refuses(tmp_path):
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.build(tmp_path / "small.dat", {1: b"x"}, block_size=4)
    assert raised.value.kind == "Io" and not isinstance(raised.value, OSError)
    assert os.listdir(tmp_path) == []


def test_build_never_replaces_an_existing_file_without_force(tmp_path):
    path = tmp_path / "exists.dat"
    path.write_bytes(b"mine")
    with pytest.raises(FileExistsError) as raised:
        fenwhistle_dat.build(path, {1: b"x"})
    e = raised.value
    assert isinstance(e, fenwhistle_dat.DatError) and type(e) is fenwhistle_dat.DatFileExistsError
    assert e.filename == str(path) and e.errno == 17
    assert str(e) == f'"{path}" already exists; not replacing it'
    assert path.read_bytes() == b"mine"
    # Nor through a symbolic link, even one that points nowhere.
    link = tmp_path / "link.dat"
    link.symlink_to(tmp_path / "nowhere.dat")
    with pytest.raises(FileExistsError):
        fenwhistle_dat.build(link, {1: b"x"})
    assert not (tmp_path / "nowhere.dat").exists()
    assert sorted(os.listdir(tmp_path)) == ["exists.dat", "link.dat"]  # no temporary file left behind
    # With force it is replaced, whole.
    fenwhistle_dat.build(path, {1: b"x"}, force=True)
    with fenwhistle_dat.DatDatabase(path) as db:
        assert db.get_file(1) == b"x"
    assert sorted(os.listdir(tmp_path)) == ["exists.dat", "link.dat"]


def test_build_into_a_missing_folder_raises_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        fenwhistle_dat.build(tmp_path / "no" / "such.dat", {1: b"x"})
    assert isinstance(raised.value, fenwhistle_dat.DatError)
    assert str(raised.value).startswith(f'cannot write "{tmp_path / "no" / "such.dat"}": ')


def test_sample_writes_the_tools_sample_and_never_replaces(sample_archive, tmp_path):
    path = tmp_path / "sample.dat"
    assert fenwhistle_dat.sample(path) is None
    assert path.read_bytes() == sample_archive.read_bytes()
    with pytest.raises(FileExistsError) as raised:
        fenwhistle_dat.sample(path)
    assert isinstance(raised.value, fenwhistle_dat.DatError)
    assert str(raised.value) == f'"{path}" already exists; not replacing it'
    assert path.read_bytes() == sample_archive.read_bytes()
