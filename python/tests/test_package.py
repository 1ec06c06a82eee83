# SPDX-License-Identifier: MIT
"""The package as users and editors see it: the README's example, the
stubs of the native module, help()."""

import ast
import os
import pydoc
import re

import pytest

import videzurariv as vz
from videzurariv import _core

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")
STUB = os.path.join(os.path.dirname(os.path.abspath(vz.__file__)), "_core.pyi")


def readme_python_blocks():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    return re.findall(r"```python\n(.*?)```", text, re.S)


def test_the_readme_example_runs(guard_name, capsys, monkeypatch):
    blocks = readme_python_blocks()
    assert blocks, "no Python example in the README"
    for code in blocks:
        # the example's guard name, made private to this test
        exec(compile(code.replace('"my-layout"', repr(guard_name)), "README.md", "exec"), {})
    out = capsys.readouterr().out
    assert "boxes row 1: x1 (9) > x2 (5)" in out


def stub_members():
    with open(STUB, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    top, classes = set(), {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            classes[node.name] = {n.name for n in node.body
                                  if isinstance(n, (ast.FunctionDef, ast.AnnAssign))
                                  and not getattr(n, "name", "").startswith("__")}
        elif isinstance(node, ast.FunctionDef):
            top.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            top.add(node.target.id)
    return top, classes


def test_the_stub_matches_the_native_module():
    top, classes = stub_members()
    native_top = {n for n in dir(_core) if not n.startswith("_") and n not in classes}
    assert top - {"__version__"} == native_top
    for name, members in classes.items():
        native = {n for n in dir(getattr(_core, name)) if not n.startswith("_")}
        assert members == native, name


@pytest.mark.parametrize("obj", [vz, vz.Index, vz.Guard, vz.Section, vz.Error])
def test_help_explains(obj):
    text = pydoc.render_doc(obj, renderer=pydoc.plaintext)
    public = [n for n in dir(obj) if not n.startswith("_")]
    for name in public:
        member = getattr(obj, name)
        if callable(member) or isinstance(member, property):
            assert (getattr(member, "__doc__", None) or "").strip(), "%s.%s has no docstring" % (
                getattr(obj, "__name__", obj), name)
    assert len(text) > 500


def test_the_version_is_the_projects():
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
        project = re.search(r"project\(VidEzuRariv VERSION ([0-9.]+)", f.read()).group(1)
    assert vz.__version__ == project
    from importlib import metadata

    try:
        installed = metadata.version("videzurariv")
    except metadata.PackageNotFoundError:
        installed = None  # staged or installed by CMake: no pip metadata
    if installed is not None:
        assert installed == project
