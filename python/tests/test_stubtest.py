"""mypy's stubtest checks the stub against the module as built, so that the two cannot drift apart:
a stub with a member missing or one the module lacks fails it."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import fenwhistle_dat

ALLOWLIST = Path(__file__).with_name("stubtest_allowlist.txt")
STUB = Path(fenwhistle_dat.__file__).with_name("__init__.pyi")


def stubtest(cwd, stub_dir=None):
    """Runs stubtest on the module from `cwd`; with `stub_dir`, against the stub package found there."""
    env = dict(os.environ)
    if stub_dir is not None:
        env["MYPYPATH"] = str(stub_dir)
    return subprocess.run([sys.executable, "-m", "mypy.stubtest", "fenwhistle_dat", "--allowlist", str(ALLOWLIST)],
                          cwd=cwd, env=env, capture_output=True, text=True, timeout=600)


def test_the_stub_matches_the_module(tmp_path):
    result = stubtest(tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success" in result.stdout


# stubtest holds the stub to the names of the module's classes, functions and members, and, since
# every function and method has an inspectable signature, to their parameters: names, defaults and
# which take keywords.
@pytest.mark.parametrize("old, new, reported", [
    ("    def close(self) -> None:\n", "    def _gone(self) -> None:\n", "fenwhistle_dat.DatDatabase.close"),
    ("def sample(path: _Path) -> None:", "def sample_archive(path: _Path) -> None:", "fenwhistle_dat.sample"),
    ("    def closed(self) -> bool: ...", "    def is_closed(self) -> bool: ...", "fenwhistle_dat.DatDatabase.is_closed"),
    ("def sample(path: _Path) -> None:", "def sample(file: _Path) -> None:", "fenwhistle_dat.sample"),
    ("    def unpack(data: _Buffer)", "    def unpack(record: _Buffer)", "fenwhistle_dat.Region.unpack"),
    ("    *,\n    block_size: int = 1024,", "    block_size: int = 1024,", "fenwhistle_dat.build"),
    ("b: _Path | DatDatabase, content: bool = True)", "b: _Path | DatDatabase, *, content: bool = True)",
     "fenwhistle_dat.diff"),
    ("    def read_file_data(self, offset: int, size: int) -> bytes:",
     "    def read_file_data(self, offset: int, size: int = 0) -> bytes:", "fenwhistle_dat.DatDatabase.read_file_data"),
    ("def decompress_lrs(data: _Buffer) -> bytes:", "def decompress_lrs(data: _Buffer, /) -> bytes:",
     "fenwhistle_dat.decompress_lrs"),
], ids=["missing method", "missing function", "invented property", "renamed parameter",
        "renamed static method parameter", "keyword-only parameters taken by position",
        "positional parameter made keyword-only", "invented default", "keyword parameter made positional-only"])
def test_a_drifted_stub_fails(tmp_path, old, new, reported):
    text = STUB.read_text()
    assert text.count(old) == 1
    package = tmp_path / "stubs" / "fenwhistle_dat"
    package.mkdir(parents=True)
    (package / "__init__.pyi").write_text(text.replace(old, new))
    shutil.copy(STUB.with_name("py.typed"), package / "py.typed")
    result = stubtest(tmp_path, tmp_path / "stubs")
    assert result.returncode != 0
    assert f"error: {reported} " in result.stdout, result.stdout
