"""`cmake --install` puts the package (the module, its stub and the py.typed marker) into the prefix's
site-packages folder, from where a fresh interpreter imports it."""

import os
import subprocess
import sys
from pathlib import Path


def test_install_puts_the_module_in_site_packages(tmp_path):
    build = os.environ["FENWHISTLE_BUILD_DIR"]
    site = os.environ["FENWHISTLE_PYTHON_INSTALL_DIR"]
    assert not os.path.isabs(site) and "site-packages" in site
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["CMAKE_COMMAND"], "--install", build, "--prefix", prefix, "--component", "python"],
                   check=True, capture_output=True)
    installed = prefix / site
    assert [p.name for p in installed.iterdir()] == ["fenwhistle_dat"]
    assert sorted(p.name.split(".")[0] + Path(p.name).suffix for p in (installed / "fenwhistle_dat").iterdir()) == [
        "__init__.pyi", "__init__.so", "fsspec_filesystem.py", "py.typed"]
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(installed)
    probe = subprocess.run([sys.executable, "-c", "import fenwhistle_dat; print(fenwhistle_dat.__file__)"],
                           env=env, check=True, capture_output=True, text=True)
    assert Path(probe.stdout.strip()).parent == installed / "fenwhistle_dat"
