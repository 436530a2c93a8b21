"""`pip install .` from a fresh copy of the repository, offline, into a new venv that sees Debian's
packages, builds the module through the project's CMake; the installed package carries its stub and
py.typed marker, imports from outside the repository, and type-checks a user's script."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import fenwhistle_dat

REPOSITORY = Path(__file__).resolve().parents[2]


def fresh_copy(destination):
    """The files a clone would hold, with the working tree's edits: tracked and untracked ones that
    git does not ignore (never the build folders). Outside a git work tree, everything but build/."""
    listed = None
    if shutil.which("git") is not None:
        listed = subprocess.run(["git", "-C", str(REPOSITORY), "ls-files", "-co", "--exclude-standard", "-z"],
                                capture_output=True)
    if listed is None or listed.returncode != 0:
        shutil.copytree(REPOSITORY, destination, ignore=lambda folder, names: ["build"] if Path(folder) == REPOSITORY
                        else [n for n in names if n.endswith(".egg-info")])
        return destination
    listed = listed.stdout.decode().split("\0")
    for name in filter(None, listed):
        source = REPOSITORY / name
        if source.is_file():
            (destination / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, destination / name)
    return destination


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{args}\n{result.stdout}\n{result.stderr}"
    return result


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    base = tmp_path_factory.mktemp("pip")
    source = fresh_copy(base / "source")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL")}
    env["PIP_NO_INDEX"] = "1"  # offline: nothing may come from a package index
    # What is proven here is that pip builds and installs the package, not how fast the module runs:
    # an unoptimised build compiles in a fraction of the time an optimised one takes. A build made
    # once and thrown away also compiles each target as one translation unit (an unlimited unity
    # batch), without precompiled headers, which would then be parsed for that one unit alone:
    # 54 to 60 CPU-seconds where batches of 8 with the headers precompiled took 71.
    env["CMAKE_ARGS"] = ("-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 "
                         "-DFENWHISTLE_UNITY_BATCH_SIZE=0 -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON")
    # The interpreter the module is built for (the one running these tests, as CMake chose it).
    run([sys.executable, "-m", "venv", "--system-site-packages", str(base / "v")], env=env)
    run([str(base / "v" / "bin" / "pip"), "install", "--no-build-isolation", "."], cwd=source, env=env, timeout=3000)
    return base / "v", env


def test_the_installed_package_holds_the_module_its_stub_and_py_typed(venv):
    v, env = venv
    outside = v.parent  # neither the repository nor its copy
    probe = run([str(v / "bin" / "python"), "-c",
                 "import fenwhistle_dat, sys; print(fenwhistle_dat.__file__); print(fenwhistle_dat.__version__)"],
                cwd=outside, env=env)
    module_file, version = probe.stdout.split()
    package = Path(module_file).parent
    site = run([str(v / "bin" / "python"), "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
               cwd=outside, env=env).stdout.strip()
    assert package == Path(site) / "fenwhistle_dat"
    assert sorted(p.name.split(".")[0] + Path(p.name).suffix for p in package.iterdir()
                  if p.name != "__pycache__") == ["__init__.pyi", "__init__.so", "fsspec_filesystem.py", "py.typed"]
    assert (package / "__init__.pyi").read_text() == Path(fenwhistle_dat.__file__).with_name("__init__.pyi").read_text()
    assert version == fenwhistle_dat.__version__
    # fsspec finds the archive's file system through the entry point pip recorded.
    entry = run([str(v / "bin" / "python"), "-c",
                 "from importlib.metadata import entry_points; "
                 "print([e.value for e in entry_points(group='fsspec.specs') if e.name == 'fenwhistle-dat'])"],
                cwd=outside, env=env)
    assert entry.stdout.strip() == "['fenwhistle_dat.fsspec_filesystem:DatFileSystem']"


def test_the_installed_module_works_from_outside_the_repository(venv, tmp_path):
    v, env = venv
    script = textwrap.dedent("""
        import fenwhistle_dat
        fenwhistle_dat.sample("s.dat")
        with fenwhistle_dat.DatDatabase("s.dat") as db:
            assert len(db.files) == 3008 and list(db.files) == sorted(db.files)
        try:
            fenwhistle_dat.DatDatabase("absent.dat")
        except FileNotFoundError as e:
            assert isinstance(e, fenwhistle_dat.DatError)
        assert fenwhistle_dat.verify("s.dat")["errors"] == 0
        print("ok")
    """)
    assert run([str(v / "bin" / "python"), "-c", script], cwd=tmp_path, env=env).stdout == "ok\n"


def test_a_users_script_type_checks_against_the_installed_stub(venv, tmp_path):
    v, env = venv
    (tmp_path / "good.py").write_text(textwrap.dedent("""
        import fenwhistle_dat
        with fenwhistle_dat.DatDatabase("a.dat") as db:
            data: bytes = db.get_file(0x13000001)
            for file_id, content in db.iter_files(0x13):
                size: int = len(content) + file_id
        report = fenwhistle_dat.verify("a.dat")
        fenwhistle_dat.build("b.dat", {1: b"x", 2: {"data": b"y", "timestamp": 3}}, compress="none")
    """))
    (tmp_path / "bad.py").write_text(textwrap.dedent("""
        import fenwhistle_dat
        text: str = fenwhistle_dat.DatDatabase("a.dat").get_file(1)
    """))
    mypy = [str(v / "bin" / "python"), "-m", "mypy", "--no-incremental", "--strict"]
    good = subprocess.run(mypy + ["good.py"], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert good.returncode == 0, good.stdout
    bad = subprocess.run(mypy + ["bad.py"], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert bad.returncode == 1 and 'Incompatible types in assignment (expression has type "bytes"' in bad.stdout
