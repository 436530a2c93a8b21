/*
 * Serves one archive entry as a Python file object, in two layers. A C++ reader answers reads at
 * explicit positions and caches what they needed, while the embedded Python class keeps the
 * current position and adds the file protocol. Compressed entries are answered from a decoded
 * copy, whole stored files from a direct chain read, and partial stored reads through a chain
 * view. Opening copies the directory entry into a new reader and passes it to the Python class, so
 * the binding function must have run first: it sets the class pointer that opening uses.
 */
#include "member_file.hpp"

#include <pybind11/eval.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <expected>
#include <utility>
#include <optional>
#include <span>
#include <string>

#include "buffers.hpp"
#include "errors.hpp"
#include "fenwhistle_dat/chain_view.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fetch.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

/// The bytes of one file, read at any position. Every read holds the archive open (a Use), so a
/// read after the archive is closed raises ValueError.
class MemberReader {
 public:
  MemberReader(py::object owner, Database& database, const DatFileEntry& entry)
      : owner_(std::move(owner)), database_(&database), entry_(entry) {}

  [[nodiscard]] std::uint32_t id() const { return entry_.id; }

  /// The content's length (a compressed file is decoded for it).
  std::uint64_t size() {
    const Database::Use dat = database_->use();
    // A stored file's length comes from its directory entry, so seeking from its end reads no
    // blocks.
    if (!entry_.is_compressed()) return entry_.size;
    return decoded(*dat).size();
  }

  /// Up to `n` bytes from `pos` (fewer at the end, none past it).
  py::bytes read_at(std::uint64_t pos, std::uint64_t n) {
    const Database::Use dat = database_->use();
    if (entry_.is_compressed()) {
      const Bytes& content = decoded(*dat);
      const std::span<const std::byte> part = slice(content, pos, n);
      return py::bytes(reinterpret_cast<const char*>(part.data()), part.size());
    }
    const std::uint64_t size = entry_.size;
    // A request for the whole file needs no chain view, so none is made. Python's read() without a
    // size passes 2^64 - 1 for n and lands here when the position is 0.
    if (pos == 0 && n >= size) return read_chain(*dat, entry_.offset, entry_.size, database_->path(), entry_.id);
    // The end test must come first, because size - pos is unsigned and would wrap. With size 100,
    // pos 90 and n 20 this gives min(20, 10) = 10; pos 100 or more gives 0.
    const std::uint64_t count = pos >= size ? 0 : std::min(n, size - pos);
    // A null source makes a bytes object with uninitialised content, which the read below fills in
    // place and so saves a copy.
    auto bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count)));
    if (!bytes) throw py::error_already_set();
    // A count of zero leaves nothing to fill, so a read at or past the end never opens the chain.
    if (count > 0) {
      // Only this function holds the new object, so it may be filled without the GIL.
      read_stored(*dat, pos, std::span(reinterpret_cast<std::byte*>(PyBytes_AS_STRING(bytes.ptr())), count));
    }
    return bytes;
  }

  /// Fills the front of the writable buffer `target` from `pos`; the number of bytes filled.
  std::size_t readinto_at(std::uint64_t pos, const py::object& target) {
    // Asking for a writable, C-contiguous buffer makes Python refuse read-only or strided targets,
    // so one span covers the whole target. Holding the view also stops an owner such as a
    // bytearray from resizing its memory while the GIL is released.
    Py_buffer view{};
    if (PyObject_GetBuffer(target.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
    const std::span<std::byte> out(static_cast<std::byte*>(view.buf), static_cast<std::size_t>(view.len));
    try {
      const Database::Use dat = database_->use();
      std::size_t filled = 0;
      if (entry_.is_compressed()) {
        const std::span<const std::byte> part = slice(decoded(*dat), pos, out.size());
        // An empty slice may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!part.empty()) std::memcpy(out.data(), part.data(), part.size());
        filled = part.size();
      } else {
        const std::uint64_t size = entry_.size;
        filled = pos >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - pos));
        if (filled > 0) read_stored(*dat, pos, out.first(filled));
      }
      PyBuffer_Release(&view);
      return filled;
    } catch (...) {
      // Py_buffer has no destructor, so the error path has to release it too; otherwise a
      // bytearray target would stay locked against resizing.
      PyBuffer_Release(&view);
      throw;
    }
  }

 private:
  // Clamps a request to the content without copying: with 10 bytes, pos 8 and n 5 give the last 2.
  // The early return keeps the subtraction from wrapping and the offset inside the span. The
  // result points into `content` and is valid only as long as that is.
  static std::span<const std::byte> slice(const Bytes& content, std::uint64_t pos, std::uint64_t n) {
    if (pos >= content.size()) return {};
    return std::span(content).subspan(static_cast<std::size_t>(pos),
                                      static_cast<std::size_t>(std::min<std::uint64_t>(n, content.size() - pos)));
  }

  /// The decoded content of a compressed file, decoded on the first call.
  const Bytes& decoded(const DatDatabase& dat) {
    if (!decoded_) {
      Bytes content;
      // The lambda bounds the GIL release: the lock is held again before the error is raised or
      // the member is assigned.
      auto got = [&] {
        py::gil_scoped_release release;
        return dat.get_file(entry_.id, content);
      }();
      if (!got) raise_dat_error(got.error(), database_->path(), entry_.id);
      // Stored only after a successful decode, so a failed one leaves the cache empty and the next
      // call tries again.
      decoded_ = std::move(content);
    }
    return *decoded_;
  }

  /// Reads the stored bytes at `pos` into `out` through the chain view, made on the first call.
  void read_stored(const DatDatabase& dat, std::uint64_t pos, std::span<std::byte> out) {
    // Errors leave the lambda as values, because raising a Python exception needs the GIL and it
    // is released in here.
    auto read = [&]() -> std::expected<void, DatError> {
      py::gil_scoped_release release;
      // A failed open leaves view_ empty, so a later read tries again; after a success, later
      // reads reuse the view.
      if (!view_) {
        auto opened = ChainView::open(dat, entry_.offset, entry_.size);
        if (!opened) return std::unexpected(std::move(opened).error());
        view_ = std::move(*opened);
      }
      // Both callers have already cut the range to entry_.size and skip empty reads, so `out` is
      // neither empty nor runs past the entry's end.
      return view_->read_at(pos, out);
    }();
    if (!read) raise_dat_error(read.error(), database_->path(), entry_.id);
  }

  // Keeps the Python DatDatabase alive, and with it the Database that database_ points to.
  py::object owner_;
  Database* database_;
  // A copy, so the reader does not depend on the directory's own entry between calls.
  DatFileEntry entry_;
  std::optional<ChainView> view_;
  // Once filled, the whole decoded content stays in memory until the reader goes away.
  std::optional<Bytes> decoded_;
};

// The file object, written in Python so that io.BufferedIOBase gives it readline, iteration, with
// and the rest of the file protocol; every read goes to the reader above.
constexpr const char* kMemberFileClass = R"py(
import inspect as _inspect
import io as _io
import operator as _operator

_SELF = _inspect.Parameter("self", _inspect.Parameter.POSITIONAL_ONLY)
_VAR_POSITIONAL = _inspect.Parameter("args", _inspect.Parameter.VAR_POSITIONAL)


def _io_method(name, *parameters):
    """io.BufferedIOBase's method `name`, called as it is (its errors and all), with the signature
    of what it accepts: `self` and `parameters`, all by position."""
    method = getattr(_io.BufferedIOBase, name)

    def call(*args, **kwargs):
        return method(*args, **kwargs)

    call.__name__ = name
    call.__qualname__ = "MemberFile." + name
    call.__doc__ = method.__doc__
    call.__signature__ = _inspect.Signature([_SELF, *parameters])
    return call


class MemberFile(_io.BufferedIOBase):
    """One file of an archive as a read-only, seekable binary file object (what DatDatabase.open
    returns). Reads give the bytes get_file gives; a stored file reads only the blocks a read
    touches, a compressed file is decoded on its first read. Any read after the archive is closed
    raises ValueError."""

    def __init__(self, reader, name):
        super().__init__()
        self._reader = reader
        self._pos = 0
        self.name = name
        self.mode = "rb"

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file.")

    def readable(self):
        """True: the file reads."""
        self._check_open()
        return True

    def seekable(self):
        """True: the file seeks."""
        self._check_open()
        return True

    def read(self, size=-1, /):
        """Up to `size` bytes from the current position (all that is left when negative or None)."""
        self._check_open()
        if size is None or size < 0:
            size = (1 << 64) - 1
        data = self._reader.read_at(self._pos, size)
        self._pos += len(data)
        return data

    def read1(self, size=-1, /):
        """As read(): every read is one call into the archive."""
        return self.read(size)

    def readinto(self, buffer, /):
        """Fills the front of the writable `buffer`; the number of bytes filled (0 at the end)."""
        self._check_open()
        n = self._reader.readinto_at(self._pos, buffer)
        self._pos += n
        return n

    def readinto1(self, buffer, /):
        """As readinto()."""
        return self.readinto(buffer)

    def peek(self, size=0, /):
        """The bytes from the current position on (at least `size` when there are), not consumed."""
        self._check_open()
        return self._reader.read_at(self._pos, max(size, 8192))

    def seek(self, offset, whence=_io.SEEK_SET, /):
        """Moves to `offset` from the start, the current position or the end; the new position."""
        self._check_open()
        offset = _operator.index(offset)
        if whence == _io.SEEK_SET:
            position = offset
        elif whence == _io.SEEK_CUR:
            position = self._pos + offset
        elif whence == _io.SEEK_END:
            position = self._reader.size() + offset
        else:
            raise ValueError(f"invalid whence ({whence!r}, should be 0, 1 or 2)")
        if position < 0:
            raise ValueError(f"negative seek position {position}")
        self._pos = position
        return position

    def tell(self):
        """The current position."""
        self._check_open()
        return self._pos

    # io's own methods that this CPython gives no signature, called as they are.
    __enter__ = _io_method("__enter__")
    __exit__ = _io_method("__exit__", _VAR_POSITIONAL)
    write = _io_method("write", _VAR_POSITIONAL)
    truncate = _io_method("truncate", _VAR_POSITIONAL)

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<fenwhistle_dat.MemberFile {self.name}, {state}>"
)py";

/// MemberFile, owned by the module once registered.
PyObject* member_file_class = nullptr;

}  // namespace

void bind_member_file(py::module_& m) {
  py::class_<MemberReader>(m, "_MemberReader", "The reader behind a MemberFile.")
      .def("size", &MemberReader::size)
      .def("read_at", &MemberReader::read_at, py::arg("pos"), py::arg("n"))
      .def("readinto_at", &MemberReader::readinto_at, py::arg("pos"), py::arg("buffer"));
  // The class body runs with this dict as its globals, and the methods go on using it afterwards
  // for _io, _operator and the helper.
  py::dict scope;
  // Python takes a class's __module__ from __name__ in its globals, so this makes MemberFile
  // report the extension as its module.
  scope["__name__"] = PyModule_GetName(m.ptr());
  py::exec(kMemberFileClass, scope);
  m.add_object("MemberFile", scope["MemberFile"]);
  // A borrowed pointer: the reference that keeps the class alive is the module's attribute.
  member_file_class = m.attr("MemberFile").ptr();
}

py::object open_member(const py::object& owner, Database& database, std::uint32_t id) {
  // The entry is copied out while the archive is in use. The Use ends with the inner block, before
  // an error is raised or the Python class is called.
  std::optional<DatFileEntry> entry;
  {
    const Database::Use dat = database.use();
    if (const DatFileEntry* found = dat->find(id)) entry = *found;
  }
  if (!entry) raise_dat_error(DatError(dat_error::NotFound{id}), database.path(), id);
  // Each call makes a new reader, so two file objects for the same id share neither position nor
  // decoded content.
  return py::reinterpret_borrow<py::object>(member_file_class)(py::cast(MemberReader(owner, database, *entry)),
                                                                 id_text(id));
}

}  // namespace fenwhistle_dat::python
