"""DatDatabase.extract writes exactly the tool's tree and index.json (compared with `diff -r`), names
damaged files as the tool does, and refuses a folder that holds files unless told what to do."""

import re
import struct
import subprocess

import pytest

import fenwhistle_dat
from conftest import run_tool, tool_messages


def same_tree(a, b):
    result = subprocess.run(["diff", "-r", str(a), str(b)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("kwargs, tool_args", [
    ({}, []),
    ({"types": [0x13]}, ["--type", "13"]),
], ids=["everything", "one type"])
def test_extract_writes_the_tools_tree_and_index(sample_archive, tmp_path, kwargs, tool_args):
    run_tool("extract", sample_archive, tmp_path / "tool", *tool_args)
    with fenwhistle_dat.open(sample_archive) as dat:
        report = dat.extract(tmp_path / "module", **kwargs)
        expected = [i for i in dat.files if "types" not in kwargs or i >> 24 in kwargs["types"]]
    same_tree(tmp_path / "tool", tmp_path / "module")
    assert report["extracted"] == expected
    assert (report["kept"], report["damaged"], report["failed"], report["merged"]) == ([], {}, {}, False)


def test_a_partial_extract_merges_into_the_index_as_the_tool_does(sample_archive, tmp_path):
    for args in (["--type", "6"], ["--type", "13"]):
        run_tool("extract", sample_archive, tmp_path / "tool", *args, "--skip-existing")
    with fenwhistle_dat.open(sample_archive) as dat:
        dat.extract(tmp_path / "module", types=[6], skip_existing=True)
        report = dat.extract(tmp_path / "module", types=[0x13], skip_existing=True)
    assert report["merged"]
    same_tree(tmp_path / "tool", tmp_path / "module")


def test_damaged_files_are_named_as_the_tool_names_them(sample_archive, tmp_path):
    data = bytearray(sample_archive.read_bytes())
    with fenwhistle_dat.open(sample_archive) as dat:
        stored = [i for i, e in dat.files.items() if not e.is_compressed and e.size > 2000][:2]
        for file_id in stored:
            struct.pack_into("<I", data, dat.files[file_id].offset, 0)  # the chain ends at its first block
    damaged = tmp_path / "damaged.dat"
    damaged.write_bytes(bytes(data))
    tool = run_tool("extract", damaged, tmp_path / "tool", check=False)
    warned = {int(m.group(1), 16): line[len("warning: "):] for line in tool_messages(tool.stderr)
              if (m := re.match(r"warning: file 0x([0-9A-F]{8}) ", line))}
    with fenwhistle_dat.open(damaged) as dat:
        report = dat.extract(tmp_path / "module")
    assert set(warned) == set(stored)
    assert report["damaged"] == warned
    same_tree(tmp_path / "tool", tmp_path / "module")


def test_a_folder_holding_files_is_refused_unless_told(sample_archive, tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    (folder / "mine.txt").write_text("mine")
    with fenwhistle_dat.open(sample_archive) as dat:
        with pytest.raises(FileExistsError, match="already holds 1 file; not extracting into it"):
            dat.extract(folder)
        assert [p.name for p in folder.iterdir()] == ["mine.txt"]
        first = dat.extract(folder, force=True)
        again = dat.extract(folder, skip_existing=True)
    assert first["extracted"] == again["kept"] and len(first["extracted"]) == 3008
    assert again["extracted"] == [] and (folder / "mine.txt").read_text() == "mine"
