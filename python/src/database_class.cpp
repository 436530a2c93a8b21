/*
 * Registers the archive class with Python, as DatDatabase backed by Database, along with the
 * module function open; both get their archive from open_archive. Methods here that reach the
 * library object directly take a Database::Use first, so they raise ValueError after close() and
 * hold back a close() in another thread until they finish. The members that hand out longer-lived
 * objects (files, open, iter_files) pass on the Python object self together with the Database,
 * since a bare C++ pointer or reference would not keep the archive alive. bind_database ties this
 * class to the helper types it returns.
 */
#include "database_class.hpp"

#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database.hpp"
#include "errors.hpp"
#include "extract.hpp"
#include "fetch.hpp"
#include "file_iterator.hpp"
#include "file_map.hpp"
#include "get_file_method.hpp"
#include "member_file.hpp"
#include "u32_argument.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

// Each doc string starts with the function's text signature ("name(self, ...)\n--\n\n"), which
// inspect.signature reads; pybind11's own signature line is switched off for these. pybind11's
// methods bind as Python functions do, so `self` is named as an ordinary first parameter. A method
// with named arguments (py::arg) takes each of them by keyword too, `self` included; one without
// takes its arguments by position only, which its signature marks with `/`.

constexpr const char* kOpenArchiveDoc =
    "open(path)\n--\n\n"
    "Opens an archive and returns its DatDatabase. `path` is the archive's path (str, os.PathLike,\n"
    "or bytes without a NUL byte, as os.fsencode gives), or the archive's bytes (bytes that are\n"
    "empty or hold a NUL byte, as every archive does; bytearray, memoryview or any other buffer,\n"
    "copied), or a\n"
    "seekable binary file object (read once, from its start). Reads the header and indexes the\n"
    "whole directory tree. Raises DatError (kind PathError when the file cannot be opened, as\n"
    "DatFileNotFoundError, DatPermissionError, ... which are also OSError; Io or BinRead when the\n"
    "header or a directory node cannot be read; Corruption for a damaged tree), TypeError for an\n"
    "argument that is none of these, ValueError for a path with a NUL byte.";

/// The Database of `self`, used for one operation.
Database& database_of(const py::object& self) { return self.cast<Database&>(); }

void bind_database_class(py::module_& m) {
  // The setting lasts as long as this object: its destructor restores the previous options, so
  // only the definitions made in this function lose pybind11's own signature line.
  py::options options;
  options.disable_function_signatures();
  py::class_<Database> db(m, "DatDatabase",
                          "An open portal archive: its header, its directory and the read-only file.\n"
                          "\n"
                          "DatDatabase(path) and fenwhistle_dat.open(path) open one, from a path, bytes or a\n"
                          "binary file object; ``with DatDatabase(path) as db:`` closes it at the end of the block,\n"
                          "as close() does. The archive is never written to. Reads release the GIL, and one\n"
                          "database may be read from several threads at once; close() waits for the reads in\n"
                          "progress, and any use after it raises ValueError.");
  // The argument arrives as a plain handle, so pybind11 converts nothing and open_archive alone
  // tells a path from bytes or a file object. The string is the name its argument errors begin
  // with. The returned unique_ptr becomes the new Python object's holder, which then owns the
  // Database.
  db.def(py::init([](const py::handle& path) { return open_archive(path, "DatDatabase()"); }), py::arg("path"),
         "__init__(self, /, path)\n--\n\nOpens the archive as fenwhistle_dat.open(path) does.");
  db.def("close", &Database::close,
         "close(self, /)\n--\n\n"
         "Closes the archive, after waiting for reads in progress in other threads. Calling it again\n"
         "does nothing.");
  db.def_property_readonly("closed", &Database::closed, "True once close() has been called.");
  // Reads a field that close() leaves in place and takes no Use, so it still answers on a closed
  // archive. An empty path is the mark of an archive in memory.
  db.def_property_readonly(
      "path",
      [](const Database& d) -> py::object { return d.path().empty() ? py::object(py::none()) : py::cast(d.path()); },
      "The path the archive was opened with (pathlib.Path); None for an archive opened from bytes.");
  db.def(
      "__enter__",
      [](const py::object& self) {
        // Taken only for its check, which throws when the archive is closed. It must end with this
        // call: if it lasted through the with block, the close() in __exit__ would wait forever
        // for the count to reach zero.
        const Database::Use dat = database_of(self).use();
        return self;
      },
      "__enter__(self, /)\n--\n\nReturns the database itself; raises ValueError when it is closed.");
  // Returns None whatever exception it is given, so an error raised inside the with block carries
  // on to the caller after the archive is closed.
  db.def(
      "__exit__", [](Database& d, const py::object&, const py::object&, const py::object&) { d.close(); },
      py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
      "__exit__(self, exc_type, exc_value, traceback)\n--\n\nCloses the archive.");
  // The lambda returns by value, so the header is copied while the temporary Use still lives, and
  // the result stays valid after a later close().
  db.def_property_readonly(
      "header", [](const Database& d) { return d.use()->header(); }, "The archive header (DatHeader).");
  db.def_property_readonly(
      "files",
      [](const py::object& self) {
        Database& d = database_of(self);
        // Makes the property raise on a closed archive. It ends on return, so this Use does not
        // hold up a later close().
        const Database::Use dat = d.use();
        return FileMap{self, &d};
      },
      "Every file id in the directory and its entry, as a read-only mapping (FileMap) in ascending id\n"
      "order.");
  db.def_property_readonly(
      "archive_length", [](const Database& d) { return d.use()->archive_length(); },
      "The archive's length in bytes when it was opened.");
  add_get_file_method(db);
  add_extract_method(db);
  db.def(
      "open",
      [](const py::object& self, const py::handle& id) {
        return open_member(self, database_of(self), u32_argument(id.ptr(), "open(): id"));
      },
      py::arg("id"),
      "open(self, id)\n--\n\n"
      "File `id` as a read-only, seekable binary file object (MemberFile, an io.BufferedIOBase): its\n"
      "reads give the bytes get_file gives. A stored file reads only the blocks each read touches; a\n"
      "compressed file is decoded on its first read. Raises MissingFileError when the directory does\n"
      "not hold `id`; its reads raise DatError as get_file does, and ValueError once the archive or\n"
      "the file object is closed.");
  db.def(
      "declared_size",
      [](const Database& d, const py::handle& id) {
        const std::uint32_t file = u32_argument(id.ptr(), "declared_size(): id");
        // Declared outside the lambda below so that it outlives the stretch without the GIL.
        // Another thread may call close() during that stretch, and it then waits for this Use
        // before destroying the library object.
        const Database::Use dat = d.use();
        auto size = [&] {
          py::gil_scoped_release release;
          return dat->declared_size(file);
        }();
        // Runs after the inner lambda has taken the GIL back, which raising a Python exception
        // needs.
        return value_or_raise(std::move(size), d.path(), file);
      },
      py::arg("id"),
      "declared_size(self, id)\n--\n\n"
      "The length file `id`'s content has when it decodes as declared, without fetching it: the\n"
      "stored size of a stored file, the length a compressed file's data declares in its first 4\n"
      "bytes. Raises MissingFileError for an id the directory lacks, DatError when those 4 bytes\n"
      "cannot be read.");
  db.def(
      "read_file_data",
      [](const Database& d, const py::handle& offset, const py::handle& size) {
        const std::uint32_t at = u32_argument(offset.ptr(), "read_file_data(): offset");
        const std::uint32_t count = u32_argument(size.ptr(), "read_file_data(): size");
        const Database::Use dat = d.use();
        // A chain is addressed by its offset, not by a file id, so nullopt is passed where an id
        // would go.
        return read_chain(*dat, at, count, d.path(), std::nullopt);
      },
      py::arg("offset"), py::arg("size"),
      "read_file_data(self, offset, size)\n--\n\n"
      "The `size` stored bytes of the block chain that starts at `offset` (bytes, not decompressed).\n"
      "Raises DatError with kind Io when the chain runs past the end of the archive, Corruption when a\n"
      "block too small to hold data links on.");
  db.def(
      "iter_files",
      [](const py::object& self, const py::object& type, const py::object& strict) {
        Database& d = database_of(self);
        const Database::Use dat = d.use();
        std::vector<std::uint32_t> ids;
        if (type.is_none()) {
          // Copies the cached list, which close() empties, so the iterator owns its ids and later
          // calls find the cache intact.
          ids = d.sorted_ids(*dat);
        } else {
          const U32Reading read = read_u32(type.ptr());
          if (read.problem == U32Reading::Problem::NotAnInteger) {
            throw py::type_error("iter_files(): type must be an int from 0 to 255 or None");
          }
          // The value is looked at only once the reading has succeeded. For example 255 passes,
          // 256 reads as a valid u32 but exceeds 0xFF, and 2**32 is already OutOfRange; the last
          // two give the same ValueError.
          if (read.problem == U32Reading::Problem::OutOfRange || read.value > 0xFF) {
            throw py::value_error("iter_files(): type must be an int from 0 to 255 or None");
          }
          // Selects by the id's top byte: type 0x0A gives the ids from 0x0A000000 to 0x0AFFFFFF
          // that the directory holds.
          ids = dat->ids(read.value);
        }
        // Both `type` and `strict` are checked during this call, so a bad argument raises here and
        // not at the first next().
        return FileIterator{self, &d, std::move(ids), strict_argument(strict.ptr())};
      },
      py::arg("type") = py::none(), py::kw_only(), py::arg("strict") = false,
      "iter_files(self, type=None, *, strict=False)\n--\n\n"
      "Yields (id, content) for every file, or only for those of file type `type` (the id's top byte,\n"
      "0 to 255), in ascending id order; each content as get_file(id, strict=strict) returns it,\n"
      "fetched with the GIL released. A file that cannot be fetched (or, with `strict`, is damaged)\n"
      "raises DatError (DamagedFileError) when its turn comes; a next() after it goes on with the\n"
      "following file.");
  db.def(
      "__repr__",
      [](const Database& d) {
        // os.fspath turns the pathlib.Path into a plain str, so the text shows a quoted path and
        // no Path(...) wrapper, as in <DatDatabase 'a.dat', 3008 files, open>. Path and file count
        // are both kept after close(), so no Use is needed and a closed archive can still be
        // printed.
        const std::string where =
            d.path().empty()
                ? std::string("in memory")
                : py::repr(py::module_::import("os").attr("fspath")(py::cast(d.path()))).cast<std::string>();
        return "<DatDatabase " + where + ", " + std::to_string(d.file_count()) + " files, " +
               (d.closed() ? "closed" : "open") + ">";
      },
      "__repr__(self, /)\n--\n\n");
  // Goes the same way as the constructor, differing only in the name given to argument errors;
  // pybind11 wraps the returned unique_ptr in a new DatDatabase.
  m.def(
      "open", [](const py::handle& path) { return open_archive(path, "open()"); }, py::arg("path"), kOpenArchiveDoc);
}

}  // namespace

// pybind11 looks up a C++ return type when a call converts its result, so the types that
// DatDatabase's methods return must be registered before Python first calls those methods.
void bind_database(py::module_& module) {
  bind_file_map(module);
  bind_file_iterator(module);
  bind_member_file(module);
  bind_database_class(module);
  bind_member_path(module);
}

}  // namespace fenwhistle_dat::python
