"""The module's public surface: the stub beside it names exactly what the module holds, and every
public class, function, method and property has a docstring."""

import ast
import inspect
import os
import pydoc
from pathlib import Path

import fenwhistle_dat

STUB = Path(fenwhistle_dat.__file__).with_name("__init__.pyi")


def stub_surface():
    """{name: set of member names} for each public class, {name: None} for each function."""
    tree = ast.parse(STUB.read_text())
    surface = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and node.name.startswith("_"):
            continue  # a typing helper of the stub alone
        if isinstance(node, ast.ClassDef):
            members = set()
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members.add(item.name)
                elif isinstance(item, ast.AnnAssign):
                    members.add(item.target.id)
            surface[node.name] = {m for m in members if not m.startswith("_")}
        elif isinstance(node, ast.FunctionDef):
            surface[node.name] = None
    return surface


def runtime_surface():
    surface = {}
    for name, value in vars(fenwhistle_dat).items():
        if name.startswith("_"):
            continue
        if inspect.isclass(value) and issubclass(value, Exception):
            # An exception class's own members (its bases' are listed with the bases).
            surface[name] = {m for m in vars(value) if not m.startswith("_")}
        elif inspect.isclass(value):
            # Members of its own and of the module's other classes, not those a standard base gives.
            inherited = set().union(*(dir(base) for base in value.__mro__[1:] if base.__module__ != "fenwhistle_dat"))
            surface[name] = {m for m in dir(value) if not m.startswith("_") and m not in inherited}
        else:
            surface[name] = None
    return surface


def test_the_stub_sits_beside_the_module():
    assert STUB.is_file()


def test_the_stub_names_exactly_the_modules_surface():
    assert stub_surface() == runtime_surface()


def test_every_public_object_has_a_docstring():
    assert fenwhistle_dat.__doc__ and "fenwhistle_dat.open" in fenwhistle_dat.__doc__
    for name, value in vars(fenwhistle_dat).items():
        if name.startswith("_"):
            continue
        assert (value.__doc__ or "").strip(), name
        if inspect.isclass(value) and not issubclass(value, Exception):
            for member in dir(value):
                if not member.startswith("_") and member in runtime_surface()[name]:
                    assert (getattr(value, member).__doc__ or "").strip(), f"{name}.{member}"


def test_help_renders():
    text = pydoc.render_doc(fenwhistle_dat, renderer=pydoc.plaintext)
    for name in ("DatDatabase", "get_file", "decompress_lrs", "Region", "survey", "DatError", "DecodeError", "Error",
                 "DamagedFileError", "verify", "diff", "build", "sample", "iter_files", "close"):
        assert name in text


def test_version():
    assert fenwhistle_dat.__version__.count(".") == 2
