# SPDX-License-Identifier: MIT
"""Builds the package videzurariv with the project's CMake build.

    pip install --no-build-isolation ./python

The extension module and the two native libraries it needs come from the
CMake build of the whole source tree (the parent folder of this one); the
Python files come from videzurariv/. Nothing is downloaded: CMake, a C++
compiler, and pybind11 and NumPy for the interpreter that runs pip must be
installed.
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*VidEzuRariv\s+VERSION\s+([0-9.]+)", f.read())
    if not m:
        raise RuntimeError("no project version in CMakeLists.txt")
    return m.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures and builds the source tree with the package switched on,
    then copies the staged native files into the package."""

    def build_extension(self, ext):
        if not os.path.exists(os.path.join(ROOT, "python", "CMakeLists.txt")):
            raise RuntimeError("build from the source tree: the package needs the "
                               "library's sources in the folder above " + HERE)
        build_dir = os.path.join(os.path.abspath(self.build_temp), "cmake")
        stage = os.path.join(build_dir, "stage")
        config = [
            "cmake", "-S", ROOT, "-B", build_dir,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVIDEZURARIV_PYTHON=ON",
            "-DVIDEZURARIV_PYTHON_TESTS=OFF",
            "-DVIDEZURARIV_TESTS=OFF",
            "-DVIDEZURARIV_TOOLS=OFF",
            "-DPython_EXECUTABLE=" + sys.executable,
            "-DVIDEZURARIV_PYTHON_STAGE=" + stage,
        ]
        if shutil.which("ninja"):
            config += ["-G", "Ninja"]
        subprocess.check_call(config)
        jobs = os.environ.get("JOBS") or str(min(os.cpu_count() or 1, 4))
        subprocess.check_call(["cmake", "--build", build_dir, "--target",
                               "videzurariv_python", "-j", jobs])
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        staged = os.path.join(stage, "videzurariv")
        for name in os.listdir(staged):
            if name.endswith(".so") or ".so." in name:
                shutil.copy2(os.path.join(staged, name), os.path.join(target, name))


setup(
    name="videzurariv",
    version=project_version(),
    description="The VidEzuRariv box index and cross-process guard, with NumPy batches",
    packages=["videzurariv"],
    package_data={"videzurariv": ["*.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("videzurariv._core")],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)
