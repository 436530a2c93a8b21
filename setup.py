"""The build step behind `pip install .`: configures the project's CMake with the Python module
only, builds it for the interpreter that runs pip, and installs the package (module, stub, py.typed)
with the project's own install rules into the wheel's folder."""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent


def project_version():
    """The version CMakeLists.txt gives the project, so that it is written in one place."""
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(fenwhistle_dat VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds the one extension with CMake instead of setuptools' compiler calls."""

    def run(self):
        build = Path(self.build_temp).resolve() / "cmake"
        staging = Path(self.build_temp).resolve() / "staging"
        shutil.rmtree(staging, ignore_errors=True)
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DFENWHISTLE_BUILD_PYTHON=ON",
            "-DFENWHISTLE_BUILD_TESTS=OFF",
            "-DFENWHISTLE_BUILD_TOOLS=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
            # Installed straight into the staging folder, which then becomes the wheel's root.
            "-DFENWHISTLE_PYTHON_INSTALL_DIR=.",
        ]
        # Further CMake settings from the environment, after ours so that they win (e.g.
        # CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug").
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        env = dict(os.environ)
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(configure, check=True, env=env)
        subprocess.run(["cmake", "--build", str(build), "--target", "fenwhistle_dat_python"], check=True, env=env)
        subprocess.run(["cmake", "--install", str(build), "--component", "python", "--prefix", str(staging)],
                       check=True, env=env)
        target = Path(self.build_lib) / "fenwhistle_dat"
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(staging / "fenwhistle_dat", target)


setup(
    version=project_version(),
    # No Python sources: the package is what CMake installs. The extension entry makes the wheel
    # specific to this interpreter and platform.
    packages=[],
    py_modules=[],
    ext_modules=[Extension("fenwhistle_dat.__init__", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
