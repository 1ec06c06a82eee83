# SPDX-License-Identifier: MIT
"""Builds the package videzurariv with the project's CMake build.

    /usr/bin/python3 -m pip install --no-build-isolation --no-index ./python
    /usr/bin/python3 -m pip wheel --no-build-isolation --no-index --no-deps ./python

The extension module and the two native libraries it needs come from the
CMake build of the whole source tree (the parent folder of this one); the
Python files come from videzurariv/, the metadata from pyproject.toml.
Nothing is downloaded: CMake, a C++ compiler, the interpreter's headers,
and NumPy, pybind11 and the wheel tool for the interpreter that runs pip
must be installed; the build stops at once, naming what is missing, when
they are not.
"""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


# What the build needs from the interpreter running it, and the Debian
# package of each for Debian's /usr/bin/python3.
NEEDS = [
    ("numpy", "NumPy", "python3-numpy"),
    ("pybind11", "pybind11", "python3-pybind11"),
    ("wheel", "the wheel tool", "python3-wheel"),
]


def check_prerequisites():
    """Stops the build before anything is configured when a part it needs is
    missing, naming each and the interpreter to use instead."""
    missing = [(what, deb) for module, what, deb in NEEDS
               if importlib.util.find_spec(module) is None]
    include = sysconfig.get_paths().get("include") or ""
    if not os.path.exists(os.path.join(include, "Python.h")):
        missing.append(("the Python headers (Python.h)", "python3-dev"))
    if shutil.which("cmake") is None:
        missing.append(("CMake", "cmake"))
    if not missing:
        return
    version = "%d.%d" % sys.version_info[:2]
    debs = sorted({"cmake", "g++", "python3-dev", "python3-pip", "python3-venv",
                   "python3-setuptools"} | {deb for _, deb in missing})
    sys.exit(
        "videzurariv: cannot build with {exe} (Python {version}): it lacks {what}.\n"
        "Build with Debian's /usr/bin/python3, which finds them in Debian's packages\n"
        "without any download:\n"
        "    sudo apt-get install {debs}\n"
        "    /usr/bin/python3 -m venv --system-site-packages ENV\n"
        "    ENV/bin/pip install --no-build-isolation --no-index ./python\n"
        "or give {exe} what it lacks first (pip install numpy pybind11 wheel),\n"
        "or let pip fetch them: drop --no-build-isolation and --no-index."
        .format(exe=sys.executable, version=version,
                what=", ".join(w for w, _ in missing), debs=" ".join(debs)))


check_prerequisites()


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
        # The stage holds exactly what this build makes: the libraries are
        # copied into it when _core is linked.
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.check_call(config)
        jobs = os.environ.get("JOBS") or str(min(os.cpu_count() or 1, 4))
        subprocess.check_call(["cmake", "--build", build_dir, "--target",
                               "videzurariv_python", "-j", jobs])
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        staged = os.path.join(stage, "videzurariv")
        native = [n for n in os.listdir(staged) if n.endswith(".so") or ".so." in n]
        # Native files an earlier build left in the target do not go along.
        for name in os.listdir(target):
            if (name.endswith(".so") or ".so." in name) and name not in native:
                os.remove(os.path.join(target, name))
        for name in native:
            shutil.copy2(os.path.join(staged, name), os.path.join(target, name))


# The rest of the metadata is in pyproject.toml.
setup(
    version=project_version(),
    ext_modules=[CMakeExtension("videzurariv._core")],
    cmdclass={"build_ext": CMakeBuild},
)
