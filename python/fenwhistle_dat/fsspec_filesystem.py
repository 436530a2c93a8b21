"""The archive as an fsspec file system, protocol ``fenwhistle-dat``: the tree that extract writes and
the mount shows, ``TT/IIIIIIII.bin`` for every file and ``index.json``, read-only.

    fs = fsspec.filesystem("fenwhistle-dat", fo="client_portal.dat")
    fs.ls("13", detail=True)
    fsspec.open_files("fenwhistle-dat://13/*::file://client_portal.dat")

Registered through the package's ``fsspec.specs`` entry point, so no import is needed."""

import io
import os

import fsspec  # type: ignore[import]
from fsspec.archive import AbstractArchiveFileSystem  # type: ignore[import]

import fenwhistle_dat

INDEX = "index.json"


class DatFileSystem(AbstractArchiveFileSystem):
    """A portal archive's files, read-only: ``fo`` is the archive's path or URL, an open binary file
    object, its bytes, or an open DatDatabase. A file's size is the length its content has when it
    decodes as declared; opening it gives DatDatabase.open's file object."""

    protocol = "fenwhistle-dat"
    root_marker = ""
    cachable = False

    def __init__(self, fo="", target_protocol=None, target_options=None, **kwargs):
        super().__init__(**kwargs)
        if isinstance(fo, fenwhistle_dat.DatDatabase):
            self.db = fo
        elif isinstance(fo, str) and target_protocol not in (None, "file"):
            with fsspec.open(fo, mode="rb", protocol=target_protocol, **(target_options or {})) as f:
                self.db = fenwhistle_dat.open(f)
        else:
            if isinstance(fo, str) and fo.startswith("file://"):
                fo = fo[len("file://"):]
            self.db = fenwhistle_dat.open(fo)
        self.dir_cache = None

    @classmethod
    def _strip_protocol(cls, path):
        # Paths are always relative to the archive's root.
        return super()._strip_protocol(path).lstrip("/")

    def ls(self, path, detail=False, **kwargs):
        return super().ls(self._strip_protocol(path), detail=detail, **kwargs)

    def _get_dirs(self):
        if self.dir_cache is not None:
            return
        files = {}
        for file_id in self.db.files:
            name = fenwhistle_dat.member_path(file_id)
            files[name] = {"name": name, "size": self.db.declared_size(file_id), "type": "file", "id": file_id}
        files[INDEX] = {"name": INDEX, "size": len(self.db.index_json().encode()), "type": "file"}
        self.dir_cache = {
            folder + "/": {"name": folder + "/", "size": 0, "type": "directory"}
            for folder in self._all_dirnames(files.keys())
        }
        self.dir_cache.update(files)

    def _open(self, path, mode="rb", block_size=None, autocommit=True, cache_options=None, **kwargs):
        if mode != "rb":
            raise ValueError(f"the archive is read-only: mode {mode!r}")
        path = self._strip_protocol(path)
        info = self.info(path)  # FileNotFoundError for a missing path
        if info["type"] == "directory":
            raise IsADirectoryError(path)
        if path == INDEX:
            return io.BytesIO(self.db.index_json().encode())
        return self.db.open(info["id"])
