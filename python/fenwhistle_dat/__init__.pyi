"""Reads a game's portal archive (client_portal.dat) through the fenwhistle_dat C++ library."""

import io
import os
from collections.abc import ItemsView, Iterable, Iterator, KeysView, Mapping, ValuesView
from pathlib import Path
from typing import IO, Any, Literal, TypedDict, TypeVar, overload

__version__: str

_T = TypeVar("_T")

_Buffer = bytes | bytearray | memoryview
_Path = str | os.PathLike[str] | bytes | os.PathLike[bytes]
_Archive = _Path | _Buffer | IO[bytes]

class Error(Exception):
    """Base of every error this module raises about an archive or a record."""

    kind: str
    """The name of the failure's variant (DatError) or I/O error kind (DecodeError)."""
    debug: str
    """The library's full debug form, as the distribution check prints it."""

class DatError(Error):
    """An archive-level failure; ``str()`` is one line for people, ``debug`` the full form.

    ``kind`` is the variant name: Io, BinRead, NotFound, DuplicateId, DuplicateNamespacedId,
    InvalidMagic, UnsupportedVersion, InvalidNamespace, Corruption, DecompressionFailed, PathError,
    Damaged or Other."""

    id: int | None
    """The file id the failure is about (the file being fetched, or the one the error names); None
    when it concerns no one file."""

class DamagedFileError(DatError):
    """A strict fetch met damage in file ``id`` (kind Damaged); ``str()`` names the archive, the id
    in hex and the damage."""

    report: str
    """The library's one line for the damage the fetch met, e.g. "its block chain's links loop"."""

class MissingFileError(DatError, KeyError):
    """The directory does not hold the file ``id`` (kind NotFound); also a KeyError. str() names the
    id in hex and the archive."""

class DecodeError(Error):
    """A record that does not decode; ``kind`` is e.g. UnexpectedEof."""

class DatOSError(DatError, OSError):
    """A DatError the operating system reported, with errno, strerror and filename."""

class DatFileNotFoundError(DatOSError, FileNotFoundError): ...
class DatPermissionError(DatOSError, PermissionError): ...
class DatIsADirectoryError(DatOSError, IsADirectoryError): ...
class DatFileExistsError(DatOSError, FileExistsError): ...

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
    def _asdict(self) -> dict[str, Any]:
        """Every field under its name, in field order."""
    def keys(self) -> list[str]:
        """The field names, in field order."""
    def __getitem__(self, name: str) -> Any: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def __getstate__(self) -> dict[str, Any]: ...
    def __setstate__(self, state: dict[str, Any]) -> None: ...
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
    @property
    def type(self) -> int:
        """The file type: the id's top byte (id >> 24)."""
    def _asdict(self) -> dict[str, Any]:
        """Every field under its name, in field order."""
    def keys(self) -> list[str]:
        """The field names, in field order."""
    def __getitem__(self, name: str) -> Any: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def __getstate__(self) -> dict[str, Any]: ...
    def __setstate__(self, state: dict[str, Any]) -> None: ...
    def __eq__(self, other: object) -> bool: ...

class FileMap(Mapping[int, DatFileEntry]):
    """The directory as a read-only mapping from file id to entry."""

    def __len__(self) -> int: ...
    def __contains__(self, key: object) -> bool: ...
    def __getitem__(self, id: int) -> DatFileEntry:
        """The entry for `id`; KeyError when absent."""
    def __iter__(self) -> Iterator[int]: ...
    def __reversed__(self) -> Iterator[int]: ...
    @overload
    def get(self, id: int, default: None = None) -> DatFileEntry | None: ...
    @overload
    def get(self, id: int, default: DatFileEntry | _T) -> DatFileEntry | _T: ...
    def keys(self) -> KeysView[int]: ...
    def values(self) -> ValuesView[DatFileEntry]: ...
    def items(self) -> ItemsView[int, DatFileEntry]: ...

class FileIterator(Iterator[tuple[int, bytes]]):
    """(id, content) pairs in ascending id order, as DatDatabase.iter_files returns them."""

    def __iter__(self) -> FileIterator: ...
    def __next__(self) -> tuple[int, bytes]: ...

class DatDatabase:
    """An open portal archive; reads release the GIL and may run from several threads."""

    def __init__(self, path: _Archive) -> None:
        """Opens the archive (a path, its bytes or a binary file object) and indexes its directory;
        raises DatError."""
    def open(self, id: int) -> MemberFile:
        """File `id` as a read-only, seekable binary file object; MissingFileError when absent."""
    def extract(
        self,
        folder: str | os.PathLike[str],
        ids: Iterable[int] | None = None,
        types: Iterable[int] | None = None,
        *,
        force: bool = False,
        skip_existing: bool = False,
    ) -> dict[str, Any]:
        """Writes the files as `fenwhistle-dat extract` does: folder/TT/IIIIIIII.bin and index.json."""
    def index_json(self) -> str:
        """The index.json extract writes beside every file."""
    def declared_size(self, id: int) -> int:
        """The content's length as declared, without fetching it; MissingFileError when absent."""
    def close(self) -> None:
        """Closes the archive after reads in progress; idempotent."""
    @property
    def closed(self) -> bool: ...
    @property
    def path(self) -> Path | None:
        """The path the archive was opened with; None for an archive opened from bytes."""
    def __enter__(self) -> DatDatabase: ...
    def __exit__(self, exc_type: object, exc_value: object, traceback: object) -> None: ...
    @property
    def header(self) -> DatHeader: ...
    @property
    def files(self) -> FileMap: ...
    @property
    def archive_length(self) -> int: ...
    def get_file(self, id: int, *, strict: bool = False) -> bytes:
        """The file's content, decompressed when flagged; DatError kind NotFound when absent,
        DamagedFileError when `strict` and the fetch met damage."""
    def read_file_data(self, offset: int, size: int) -> bytes:
        """The stored bytes of the block chain at `offset`; raises DatError."""
    def iter_files(self, type: int | None = None, *, strict: bool = False) -> FileIterator:
        """(id, content) for every file, or every file of one type, in ascending id order; with
        `strict`, a damaged file raises DamagedFileError when its turn comes."""

class MemberFile(io.BufferedIOBase):
    """One file of an archive as a read-only, seekable binary file object (DatDatabase.open)."""

    def __init__(self, reader: object, name: str) -> None: ...
    def peek(self, size: int = 0, /) -> bytes:
        """The bytes from the current position on (at least `size` when there are), not consumed."""

def member_path(id: int) -> str:
    """Where file `id` lies in the extracted folder form: '13/13000001.bin'."""

def open(path: _Archive) -> DatDatabase:
    """Opens an archive (a path, its bytes or a binary file object) and indexes its directory;
    raises DatError."""

def decompress_lrs(data: _Buffer) -> bytes:
    """Decodes LRS-compressed stored bytes; never fails."""

class Region:
    """The Region record (file type 0x13)."""

    @staticmethod
    def unpack(data: _Buffer) -> dict[str, Any]:
        """The record as plain data, keyed as `fenwhistle-dat region`'s JSON; raises DecodeError."""

@overload
def survey(path: _Path) -> dict[str, Any]:
    """Opens the archive and surveys its Regions' terrain textures; raises DatError."""
@overload
def survey(database: DatDatabase) -> dict[str, Any]: ...

class _FileEntry(TypedDict, total=False):
    """One file for build(): its content and the entry fields to store with it."""

    data: _Buffer
    bit_flags: int
    timestamp: int
    version: int
    compressed: bool

@overload
def verify(path: _Path) -> dict[str, Any]:
    """Checks the whole archive; the report as `fenwhistle-dat verify --format json` writes it."""
@overload
def verify(database: DatDatabase) -> dict[str, Any]: ...
def diff(a: _Path | DatDatabase, b: _Path | DatDatabase, content: bool = True) -> dict[str, Any]:
    """The differences as `fenwhistle-dat diff --format json` writes them; damaged files listed, not raised."""
def build(
    path: _Path,
    files: Mapping[int, _Buffer | _FileEntry],
    *,
    block_size: int = 1024,
    compress: Literal["auto", "all", "none"] = "auto",
    header: DatHeader | Mapping[str, int | str | bytes] | None = None,
    force: bool = False,
) -> None:
    """Writes a new archive through a temporary file; never replaces `path` unless `force`."""
def sample(path: _Path) -> None:
    """Writes the synthetic sample archive to a new file."""
