"""fsspec's fenwhistle-dat protocol shows the tree extract writes: TT/IIIIIIII.bin and index.json,
registered through the entry point, chained URLs included."""

import subprocess
import sys

import pytest

import fenwhistle_dat

fsspec = pytest.importorskip("fsspec")


@pytest.fixture(scope="module")
def fs(sample_archive):
    return fsspec.filesystem("fenwhistle-dat", fo=str(sample_archive))


@pytest.fixture(scope="module")
def tree(sample_archive, tmp_path_factory):
    """{relative path: bytes} of the folder the module's extract writes."""
    out = tmp_path_factory.mktemp("tree")
    with fenwhistle_dat.open(sample_archive) as dat:
        dat.extract(out)
    return {p.relative_to(out).as_posix(): p.read_bytes() for p in out.rglob("*") if p.is_file()}


def test_the_protocol_is_registered_by_the_entry_point_with_no_import():
    code = "import fsspec, sys; cls = fsspec.get_filesystem_class('fenwhistle-dat'); print(cls.__module__)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "fenwhistle_dat.fsspec_filesystem"


def test_find_shows_the_extracted_tree_and_cat_its_bytes(fs, tree):
    assert sorted(fs.find("")) == sorted(tree)
    for name in ["index.json", "13/13000001.bin", sorted(tree)[0], sorted(tree)[-1]]:
        assert fs.cat(name) == tree[name], name


@pytest.mark.parametrize("path, expected", [
    ("", None),  # the type folders and index.json
    ("13", "13/"),
    ("/13/", "13/"),
], ids=["root", "folder", "slashes"])
def test_ls_lists_names_with_sizes(fs, tree, path, expected):
    listing = fs.ls(path, detail=True)
    if expected is None:
        assert {e["name"].rstrip("/") for e in listing} == {name.split("/")[0] for name in tree}
        return
    assert {e["name"]: e["size"] for e in listing} == {n: len(b) for n, b in tree.items() if n.startswith(expected)}
    assert {e["type"] for e in listing} == {"file"}


def test_info_open_walk_and_errors(fs, tree):
    assert fs.info("13/13000001.bin")["size"] == len(tree["13/13000001.bin"])
    assert fs.info("13")["type"] == "directory"
    with fs.open("13/13000001.bin") as member:
        member.seek(100)
        assert member.read(50) == tree["13/13000001.bin"][100:150]
    walked = {f"{root}/{name}".lstrip("/") for root, _, files in fs.walk("") for name in files}
    assert walked == set(tree)
    for missing in ["13/99999999.bin", "77", "nothing.json"]:
        with pytest.raises(FileNotFoundError):
            fs.info(missing)
        with pytest.raises(FileNotFoundError):
            fs.open(missing)
    with pytest.raises(IsADirectoryError):
        fs.open("13")


@pytest.mark.parametrize("url_form", ["fenwhistle-dat://13/*::file://{}", "fenwhistle-dat://13/*::{}"],
                         ids=["file-url", "plain-path"])
def test_chained_urls_open_the_members(sample_archive, tree, url_form):
    files = fsspec.open_files(url_form.format(sample_archive))
    names = sorted(n for n in tree if n.startswith("13/"))
    assert sorted(f.path for f in files) == names
    for f in files:
        with f as member:
            assert member.read() == tree[f.path]


def test_an_archive_in_memory_or_an_open_database_serves_alike(sample_archive, fs):
    data = sample_archive.read_bytes()
    for fo in (data, fenwhistle_dat.open(sample_archive)):
        other = fsspec.filesystem("fenwhistle-dat", fo=fo)
        assert other.find("") == fs.find("")
