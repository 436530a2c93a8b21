"""Entries and headers as values (pickle, copy, dicts, process pools), ids as any integer, one
exception class for a missing id, inspectable signatures and one-line argument errors."""

import ast
import concurrent.futures
import copy
import inspect
import io
import os
import pickle
import subprocess
import sys
import types
from pathlib import Path

import pytest

import fenwhistle_dat

MISSING = 0x99999999


class Index:
    """An integer-like object as numpy's integers are: only __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.fixture(scope="module")
def dat(sample_archive):
    return fenwhistle_dat.open(sample_archive)


def entry_type(entry):
    """Runs in a worker process."""
    return entry.type, entry._asdict()


def test_entries_and_headers_pickle_copy_and_turn_into_dicts(dat):
    entry = dat.files[0x13000001]
    as_dict = {"bit_flags": entry.bit_flags, "id": entry.id, "offset": entry.offset, "size": entry.size,
               "timestamp": entry.timestamp, "version": entry.version}
    assert entry._asdict() == dict(entry) == as_dict
    assert list(entry._asdict()) == list(as_dict)  # field order
    assert entry.type == 0x13
    header = dat.header
    assert dict(header)["block_size"] == header.block_size == header._asdict()["block_size"]
    assert dict(header)["version_string"] == header.version_string
    for value in (entry, header):
        for twin in (pickle.loads(pickle.dumps(value)), copy.copy(value), copy.deepcopy(value)):
            assert type(twin) is type(value) and twin == value and twin._asdict() == value._asdict()
    with pytest.raises(KeyError):
        entry["colour"]


def test_entries_pass_to_process_pools(dat):
    entries = [dat.files[i] for i in list(dat.files)[:3]]
    with concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool:
        assert list(pool.map(entry_type, entries)) == [(e.id >> 24, e._asdict()) for e in entries]


def test_the_declared_size_comes_without_fetching(dat):
    compressed = [i for i, e in dat.files.items() if e.is_compressed]
    stored = next(i for i, e in dat.files.items() if not e.is_compressed)
    assert compressed
    for file_id in compressed[:20] + [stored]:
        assert dat.declared_size(file_id) == len(dat.get_file(file_id))
    with pytest.raises(KeyError):
        dat.declared_size(MISSING)


def test_a_missing_id_raises_one_class_that_is_a_dat_error_and_a_key_error(dat, sample_archive):
    for fetch in (dat.get_file, dat.files.__getitem__, dat.open, dat.declared_size):
        with pytest.raises(fenwhistle_dat.MissingFileError) as raised:
            fetch(MISSING)
        assert isinstance(raised.value, KeyError) and isinstance(raised.value, fenwhistle_dat.DatError)
        assert str(raised.value) == f'no file 0x99999999 in "{sample_archive}"'
        assert (raised.value.kind, raised.value.id) == ("NotFound", MISSING)
    with pytest.raises(KeyError) as not_an_id:
        dat.files["13000001"]
    assert not isinstance(not_an_id.value, fenwhistle_dat.DatError)


def test_any_index_is_an_id_and_reversed_goes_down(dat):
    first = next(iter(dat.files))
    assert dat.files[Index(first)] == dat.files[first]
    assert Index(first) in dat.files
    assert dat.files.get(Index(first)) == dat.files[first]
    assert dat.get_file(Index(first)) == dat.get_file(first)
    assert dat.open(Index(first)).read() == dat.get_file(first)
    assert list(reversed(dat.files)) == sorted(dat.files, reverse=True)
    assert [i for i, _ in dat.iter_files(Index(0x13))] == sorted(i for i in dat.files if i >> 24 == 0x13)


# The signatures as inspect gives them for the module's functions and an open database's methods.
PUBLIC_CALLABLES = [
    ("open", "(path)"),
    ("get_file", "(id, *, strict=False)"),
    ("open", "(id)"),
    ("read_file_data", "(offset, size)"),
    ("iter_files", "(type=None, *, strict=False)"),
    ("declared_size", "(id)"),
    ("close", "()"),
    ("__exit__", "(exc_type, exc_value, traceback)"),
]


@pytest.mark.parametrize("name, signature", PUBLIC_CALLABLES,
                         ids=["module open"] + [row[0] for row in PUBLIC_CALLABLES[1:]])
def test_signatures_are_inspectable(dat, name, signature):
    owner = fenwhistle_dat if signature == "(path)" else dat
    assert str(inspect.signature(getattr(owner, name))) == signature


def resolve(name):
    """The module's attribute `name`, a dotted path such as "FileMap.get"."""
    value = fenwhistle_dat
    for part in name.split("."):
        value = getattr(value, part)
    return value


# The signatures of the rest, the methods as their class has them. A pybind11 method whose other
# parameters take keywords takes `self` by keyword too (not __init__, nor get_file, which is bound
# as CPython binds its own methods); one whose parameters take none takes all of them by position
# only. survey and verify take `path` or `database`, which no one signature says.
SIGNATURES = [
    ("survey", "(*args, **kwargs)"),
    ("verify", "(*args, **kwargs)"),
    ("diff", "(a, b, content=True)"),
    ("build", "(path, files, *, block_size=1024, compress='auto', header=None, force=False)"),
    ("sample", "(path)"),
    ("decompress_lrs", "(data)"),
    ("member_path", "(id)"),
    ("Region.unpack", "(data)"),
    ("DatDatabase.__init__", "(self, /, path)"),
    ("DatDatabase.declared_size", "(self, id)"),
    ("DatDatabase.extract", "(self, folder, ids=None, types=None, *, force=False, skip_existing=False)"),
    ("DatDatabase.get_file", "(self, /, id, *, strict=False)"),
    ("DatDatabase.index_json", "(self, /)"),
    ("DatDatabase.__enter__", "(self, /)"),
    ("DatDatabase.__exit__", "(self, exc_type, exc_value, traceback)"),
    ("FileMap.get", "(self, id, default=None)"),
    ("FileMap.__getitem__", "(self, id, /)"),
    ("FileMap.__contains__", "(self, key, /)"),
    ("FileMap.__len__", "(self, /)"),
    ("FileMap.__iter__", "(self, /)"),
    ("FileMap.__reversed__", "(self, /)"),
    ("FileMap.keys", "(self, /)"),
    ("FileMap.values", "(self, /)"),
    ("FileMap.items", "(self, /)"),
    ("FileIterator.__next__", "(self, /)"),
    ("DatHeader.__getitem__", "(self, name, /)"),
    ("DatHeader.__eq__", "(self, other, /)"),
    ("DatHeader.keys", "(self, /)"),
    ("DatFileEntry.__setstate__", "(self, state, /)"),
    ("DatFileEntry.__getstate__", "(self, /)"),
    ("DatFileEntry._asdict", "(self, /)"),
    ("MemberFile.__enter__", "(self, /)"),
    ("MemberFile.__exit__", "(self, /, *args)"),
    ("MemberFile.write", "(self, /, *args)"),
    ("MemberFile.truncate", "(self, /, *args)"),
]


@pytest.mark.parametrize("name, signature", SIGNATURES, ids=[row[0] for row in SIGNATURES])
def test_every_kind_of_callable_has_its_signature(name, signature):
    assert str(inspect.signature(resolve(name))) == signature


STUB = Path(fenwhistle_dat.__file__).with_name("__init__.pyi")

# The dunders people call, by name or through [], len(), in, iter(), next(), reversed() and with.
CALLED_DUNDERS = {"__getitem__", "__len__", "__contains__", "__iter__", "__next__", "__reversed__", "__enter__",
                  "__exit__"}


def stub_parameters():
    """{name: [the parameter names of each overload]} for every function and method the stub defines,
    methods as "FileMap.get"; properties aside."""
    found = {}

    def add(name, function):
        a = function.args
        names = [p.arg for p in a.posonlyargs + a.args] + [p.arg for p in (a.vararg,) if p]
        names += [p.arg for p in a.kwonlyargs] + [p.arg for p in (a.kwarg,) if p]
        found.setdefault(name, []).append(names)

    for node in ast.parse(STUB.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            add(node.name, node)
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and not any(
                        isinstance(d, ast.Name) and d.id == "property" for d in item.decorator_list):
                    add(f"{node.name}.{item.name}", item)
    return found


STUB_PARAMETERS = stub_parameters()


def public_callables():
    """(name, callable) for every public function of the module and the methods of its public classes:
    the public ones, the dunders people call, the dunders the module's classes define and any the stub
    names, each as the class has it (inherited ones included). An exception class's methods from
    BaseException itself are left out: CPython gives with_traceback and add_note no signature, and the
    module adds nothing to them."""
    found = []
    for name, value in sorted(vars(fenwhistle_dat).items()):
        if name.startswith("_"):
            continue
        if not inspect.isclass(value):
            if callable(value):
                found.append((name, value))
            continue
        own = set().union(*(vars(cls) for cls in value.__mro__ if cls.__module__ == "fenwhistle_dat"))
        for member in sorted(dir(value)):
            qualified = f"{name}.{member}"
            wanted = (not member.startswith("_") or member in CALLED_DUNDERS or qualified in STUB_PARAMETERS
                      or (member.startswith("__") and member in own))
            if not wanted or isinstance(inspect.getattr_static(value, member), property):
                continue
            method = getattr(value, member)
            if not callable(method) or inspect.isclass(method):
                continue
            if issubclass(value, BaseException) and method is getattr(BaseException, member, None):
                continue
            found.append((qualified, method))
    return found


PUBLIC = public_callables()


def test_the_walk_reaches_every_kind_of_callable():
    walked = {name for name, _ in PUBLIC}
    assert set(STUB_PARAMETERS) <= walked
    assert {"survey", "verify", "diff", "build", "sample", "decompress_lrs", "member_path", "open", "Region.unpack",
            "DatDatabase.get_file", "DatDatabase.__exit__", "DatDatabase.__repr__", "FileMap.keys", "FileMap.values",
            "FileMap.items", "FileMap.get", "FileMap.__getitem__", "FileMap.__contains__", "FileMap.__len__",
            "FileMap.__iter__", "FileMap.__reversed__", "FileIterator.__iter__", "FileIterator.__next__",
            "DatHeader.keys", "DatHeader.__eq__", "DatFileEntry.__getitem__", "DatFileEntry.__setstate__",
            "DatFileEntry._asdict", "MemberFile.read", "MemberFile.readline", "MemberFile.__enter__",
            "MemberFile.__exit__", "MemberFile.write", "MissingFileError.__str__"} <= walked


@pytest.mark.parametrize("name, function", PUBLIC, ids=[name for name, _ in PUBLIC])
def test_every_public_callable_has_a_signature_naming_the_stubs_parameters(name, function):
    signature = inspect.signature(function)
    if name not in STUB_PARAMETERS:
        return
    forms = STUB_PARAMETERS[name]
    longest = max(forms, key=len)
    if all(form == longest[:len(form)] for form in forms):
        # One list of parameters, of which each overload takes the first ones (FileMap.get).
        assert list(signature.parameters) == longest
    else:
        # Overloads that name different parameters (survey(path), survey(database)): the signature of
        # an overloaded function, and the doc string names each form as the stub does.
        assert str(signature) == "(*args, **kwargs)"
        short = name.rpartition(".")[2]
        for form in forms:
            assert f"{short}({', '.join(form)})\n" in function.__doc__


def signature_stated_here(function):
    """Whether the module states `function`'s signature: a pybind11 function's or get_file's text
    signature, or the __signature__ given to an io method; not one Python takes from the code or
    CPython gives its own functions."""
    if type(getattr(function, "__self__", None)).__name__ == "PyCapsule":  # how pybind11 binds each
        return True
    if isinstance(function, types.MethodDescriptorType):
        return function.__objclass__.__module__ == "fenwhistle_dat"
    return inspect.isfunction(function) and "__signature__" in vars(function)


def parameters_of(function):
    """The parameters of `function`'s signature; none where it has no signature, which the walk above
    reports."""
    try:
        return list(inspect.signature(function).parameters.values())
    except ValueError:
        return []


STATED = [(name, function) for name, function in PUBLIC if signature_stated_here(function)]
POSITIONAL_ONLY = [(name, function) for name, function in STATED
                   if any(p.kind is p.POSITIONAL_ONLY for p in parameters_of(function))]


class Arguments:
    """An argument for each parameter of a method of class `owner`, by the parameter's name: `self` an
    instance (one not yet made, for __init__ and __setstate__), `other` another made alike."""

    def __init__(self, owner, method, archive):
        self.archive = archive
        self.dat = fenwhistle_dat.open(archive)
        self.first = next(iter(self.dat.files))
        made = {"DatDatabase": lambda: fenwhistle_dat.open(archive), "FileMap": lambda: self.dat.files,
                "FileIterator": self.dat.iter_files, "DatHeader": lambda: self.dat.header,
                "DatFileEntry": lambda: self.dat.files[self.first], "MemberFile": lambda: self.dat.open(self.first)}
        cls = getattr(fenwhistle_dat, owner)
        self.made = made[owner]
        self.self = cls.__new__(cls) if method in ("__init__", "__setstate__") else self.made()

    def __getitem__(self, parameter):
        return {"self": lambda: self.self, "other": self.made, "id": lambda: self.first, "key": lambda: self.first,
                "path": lambda: self.archive, "name": lambda: self.made().keys()[0],
                "state": lambda: self.made().__getstate__()}[parameter]()


@pytest.mark.parametrize("name, function", POSITIONAL_ONLY, ids=[name for name, _ in POSITIONAL_ONLY])
def test_a_parameter_marked_positional_only_takes_no_keyword(name, function, sample_archive):
    parameters = list(inspect.signature(function).parameters.values())
    last = max(i for i, p in enumerate(parameters) if p.kind is p.POSITIONAL_ONLY)
    owner, _, method = name.rpartition(".")
    arguments = Arguments(owner, method, sample_archive)
    leading = [arguments[p.name] for p in parameters[:last]]
    marked = parameters[last].name
    required = {p.name: arguments[p.name] for p in parameters[last + 1:]
                if p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY) and p.default is p.empty}
    try:
        refused = function(*leading, **{marked: arguments[marked]}, **required)
    except TypeError:
        pass
    else:
        # pybind11's operators answer NotImplemented for arguments they do not take.
        assert refused is NotImplemented, f"{name} took {marked} by keyword"
    try:
        taken = function(*leading, arguments[marked], **required)
    except io.UnsupportedOperation:  # write and truncate, on a read-only file
        taken = None
    assert taken is not NotImplemented


class Calls:
    """What the keyword calls work on: the sample archive, an open database of it, ids and data of it,
    and new paths in `folder`."""

    def __init__(self, archive, folder):
        self.archive = archive
        self.folder = folder
        self.dat = fenwhistle_dat.open(archive)
        self.first = next(iter(self.dat.files))
        self.entry = self.dat.files[self.first]
        self.region = self.dat.get_file(next(i for i in self.dat.files if i >> 24 == 0x13))
        compressed = next(e for e in self.dat.files.values() if e.is_compressed)
        self.stored = self.dat.read_file_data(compressed.offset, compressed.size)
        self.made = 0

    def new_path(self):
        self.made += 1
        return self.folder / f"made{self.made}"

    def written(self, write):
        """The bytes `write` writes to a new path."""
        path = self.new_path()
        write(path)
        return path.read_bytes()

    def closed(self, close):
        """Whether `close` closes a database opened for it."""
        dat = fenwhistle_dat.open(self.archive)
        close(dat)
        return dat.closed


D = fenwhistle_dat.DatDatabase
FILES = {1: b"one", 0x13000001: {"data": b"two", "version": 3}}

# Every call a signature allows with keywords, made with them, and the same call with the arguments by
# position: both take their arguments alike. Each as (name, by keyword, by position), on Calls.
KEYWORD_CALLS = [
    ("open", lambda c: repr(fenwhistle_dat.open(path=c.archive)), lambda c: repr(fenwhistle_dat.open(c.archive))),
    ("member_path", lambda c: fenwhistle_dat.member_path(id=c.first), lambda c: fenwhistle_dat.member_path(c.first)),
    ("decompress_lrs", lambda c: fenwhistle_dat.decompress_lrs(data=c.stored),
     lambda c: fenwhistle_dat.decompress_lrs(c.stored)),
    ("Region.unpack", lambda c: fenwhistle_dat.Region.unpack(data=c.region),
     lambda c: fenwhistle_dat.Region.unpack(c.region)),
    ("survey", lambda c: fenwhistle_dat.survey(path=c.archive), lambda c: fenwhistle_dat.survey(c.archive)),
    ("survey", lambda c: fenwhistle_dat.survey(database=c.dat), lambda c: fenwhistle_dat.survey(c.dat)),
    ("verify", lambda c: fenwhistle_dat.verify(path=c.archive), lambda c: fenwhistle_dat.verify(c.archive)),
    ("verify", lambda c: fenwhistle_dat.verify(database=c.dat), lambda c: fenwhistle_dat.verify(c.dat)),
    ("diff", lambda c: fenwhistle_dat.diff(a=c.archive, b=c.dat, content=False),
     lambda c: fenwhistle_dat.diff(c.archive, c.dat, False)),
    ("sample", lambda c: c.written(lambda p: fenwhistle_dat.sample(path=p)),
     lambda c: c.written(fenwhistle_dat.sample)),
    ("build",
     lambda c: c.written(lambda p: fenwhistle_dat.build(path=p, files=FILES, block_size=256, compress="none",
                                                        header=c.dat.header, force=True)),
     lambda c: c.written(lambda p: fenwhistle_dat.build(p, FILES, block_size=256, compress="none",
                                                        header=c.dat.header, force=True))),
    ("DatDatabase.__init__", lambda c: repr(D(path=c.archive)), lambda c: repr(D(c.archive))),
    ("DatDatabase.__exit__",
     lambda c: c.closed(lambda d: D.__exit__(self=d, exc_type=None, exc_value=None, traceback=None)),
     lambda c: c.closed(lambda d: D.__exit__(d, None, None, None))),
    ("DatDatabase.declared_size", lambda c: D.declared_size(self=c.dat, id=c.first),
     lambda c: D.declared_size(c.dat, c.first)),
    ("DatDatabase.read_file_data", lambda c: D.read_file_data(self=c.dat, offset=c.entry.offset, size=c.entry.size),
     lambda c: D.read_file_data(c.dat, c.entry.offset, c.entry.size)),
    ("DatDatabase.get_file", lambda c: D.get_file(c.dat, id=c.first, strict=True),
     lambda c: D.get_file(c.dat, c.first, strict=True)),
    ("DatDatabase.iter_files", lambda c: list(D.iter_files(self=c.dat, type=0x13, strict=True)),
     lambda c: list(D.iter_files(c.dat, 0x13, strict=True))),
    ("DatDatabase.open", lambda c: D.open(self=c.dat, id=c.first).read(), lambda c: D.open(c.dat, c.first).read()),
    ("DatDatabase.extract",
     lambda c: D.extract(self=c.dat, folder=c.new_path(), ids=[c.first], types=[c.first >> 24], force=False,
                         skip_existing=False)["extracted"],
     lambda c: D.extract(c.dat, c.new_path(), [c.first], [c.first >> 24], force=False,
                         skip_existing=False)["extracted"]),
    ("FileMap.get", lambda c: fenwhistle_dat.FileMap.get(self=c.dat.files, id=MISSING, default=7),
     lambda c: fenwhistle_dat.FileMap.get(c.dat.files, MISSING, 7)),
]


@pytest.mark.parametrize("name, by_keyword, by_position", KEYWORD_CALLS,
                         ids=[f"{row[0]}-{i}" for i, row in enumerate(KEYWORD_CALLS)])
def test_every_keyword_a_signature_names_is_taken(name, by_keyword, by_position, sample_archive, tmp_path):
    calls = Calls(sample_archive, tmp_path)
    assert by_keyword(calls) == by_position(calls)


def test_every_signature_naming_keywords_has_its_keyword_calls():
    keyword = (inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.KEYWORD_ONLY, inspect.Parameter.VAR_KEYWORD)
    naming = {name for name, function in STATED if any(p.kind in keyword for p in parameters_of(function))}
    assert naming == {row[0] for row in KEYWORD_CALLS}


@pytest.mark.parametrize("call, error, message", [
    (lambda d: d.read_file_data(-1, 10), TypeError, r"read_file_data\(\): offset must be an int from 0 to 0xFFFFFFFF"),
    (lambda d: d.read_file_data(0, "10"), TypeError, r"read_file_data\(\): size must be an int from 0 to 0xFFFFFFFF"),
    (lambda d: fenwhistle_dat.DatDatabase(None), TypeError, r"DatDatabase\(\): archive must be a path, .* not NoneType"),
    (lambda d: fenwhistle_dat.open(42), TypeError, r"open\(\): archive must be a path, .* not int"),
    (lambda d: fenwhistle_dat.open("a\0b.dat"), ValueError, r"open\(\): path contains a NUL byte"),
    (lambda d: d.iter_files(256), ValueError, r"iter_files\(\): type must be an int from 0 to 255 or None"),
], ids=["negative-offset", "str-size", "none", "int", "nul", "type-256"])
def test_wrong_arguments_give_one_line_naming_the_argument(dat, call, error, message):
    with pytest.raises(error, match=f"^{message}$") as raised:
        call(dat)
    assert "\n" not in str(raised.value)


def test_the_readme_with_pattern_passes_mypy_strict(tmp_path):
    pytest.importorskip("mypy")
    script = tmp_path / "use.py"
    script.write_text(
        "import fenwhistle_dat\n"
        "def first(path: str) -> bytes:\n"
        "    with fenwhistle_dat.DatDatabase(path) as db:\n"
        "        with db.open(next(iter(db.files))) as member:\n"
        "            return member.read()\n")
    env = dict(os.environ, MYPYPATH=str(Path(fenwhistle_dat.__file__).parent.parent))
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), str(script)],
                            cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
