"""Reads a game's portal archive (client_portal.dat) through the fenwhistle_dat C++ library."""

import os
from collections.abc import ItemsView, Iterator, KeysView, Mapping, ValuesView
from typing import Any, TypeVar, overload

__version__: str

_T = TypeVar("_T")

_Buffer = bytes | bytearray | memoryview

class DatError(Exception):
    """An archive-level failure; ``str()`` is the library's debug form."""

    kind: str
    """The variant name: Io, BinRead, NotFound, DuplicateId, DuplicateNamespacedId, InvalidMagic,
    UnsupportedVersion, InvalidNamespace, Corruption, DecompressionFailed, PathError or Other."""

class DecodeError(Exception):
    """A record that does not decode; ``str()`` is the library's text."""

    kind: str
    """The name of the underlying I/O error's kind, e.g. UnexpectedEof."""

class DatHeader:
    """The 80-byte archive header found at byte 320, every field as an attribute."""

    @property
    def magic(self) -> int: ...
    @property
    def block_size(self) -> int: ...
    @property
    def file_size(self) -> int: ...
    @property
    def dataset(self) -> int: ...
    @property
    def subset(self) -> int: ...
    @property
    def free_head(self) -> int: ...
    @property
    def free_tail(self) -> int: ...
    @property
    def free_count(self) -> int: ...
    @property
    def root_offset(self) -> int: ...
    @property
    def new_lru(self) -> int: ...
    @property
    def old_lru(self) -> int: ...
    @property
    def use_lru(self) -> int: ...
    @property
    def master_map_id(self) -> int: ...
    @property
    def engine_version(self) -> int: ...
    @property
    def game_version(self) -> int: ...
    @property
    def version_string(self) -> bytes:
        """The raw 16-byte version string, zeros included."""
    @property
    def version_minor(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...

class DatFileEntry:
    """One directory entry."""

    @property
    def bit_flags(self) -> int: ...
    @property
    def id(self) -> int: ...
    @property
    def offset(self) -> int: ...
    @property
    def size(self) -> int:
        """Stored size in bytes, before any decompression."""
    @property
    def timestamp(self) -> int: ...
    @property
    def version(self) -> int: ...
    @property
    def is_compressed(self) -> bool:
        """True when bit 0 of bit_flags is set."""
    def __eq__(self, other: object) -> bool: ...

class FileMap(Mapping[int, DatFileEntry]):
    """The directory as a read-only mapping from file id to entry."""

    def __len__(self) -> int: ...
    def __contains__(self, key: object) -> bool: ...
    def __getitem__(self, id: int) -> DatFileEntry:
        """The entry for `id`; KeyError when absent."""
    def __iter__(self) -> Iterator[int]: ...
    @overload
    def get(self, id: int) -> DatFileEntry | None: ...
    @overload
    def get(self, id: int, default: DatFileEntry | _T) -> DatFileEntry | _T: ...
    def keys(self) -> KeysView[int]: ...
    def values(self) -> ValuesView[DatFileEntry]: ...
    def items(self) -> ItemsView[int, DatFileEntry]: ...

class DatDatabase:
    """An open portal archive; reads release the GIL and may run from several threads."""

    @staticmethod
    def open(path: str | os.PathLike[str] | bytes | os.PathLike[bytes]) -> DatDatabase:
        """Opens the archive and indexes its directory; raises DatError."""
    @property
    def header(self) -> DatHeader: ...
    @property
    def files(self) -> FileMap: ...
    @property
    def archive_length(self) -> int: ...
    def get_file(self, id: int) -> bytes:
        """The file's content, decompressed when flagged; DatError kind NotFound when absent."""
    def read_file_data(self, offset: int, size: int) -> bytes:
        """The stored bytes of the block chain at `offset`; raises DatError."""

def decompress_lrs(data: _Buffer) -> bytes:
    """Decodes LRS-compressed stored bytes; never fails."""

class Region:
    """The Region record (file type 0x13)."""

    @staticmethod
    def unpack(data: _Buffer) -> dict[str, Any]:
        """The record as plain data, keyed as `fenwhistle-dat region`'s JSON; raises DecodeError."""

@overload
def survey(path: str | os.PathLike[str] | bytes | os.PathLike[bytes]) -> dict[str, Any]:
    """Opens the archive and surveys its Regions' terrain textures; raises DatError."""
@overload
def survey(database: DatDatabase) -> dict[str, Any]: ...
