/*
 * Turns the library's error values into Python exceptions whose classes are defined in an embedded
 * Python source string. register_errors runs that source once, puts the classes on the module and
 * caches pointers to them in file-level variables, which are null until then, so it must come
 * before any raise. The raise functions build the sentence, pick a class from the error's variant
 * and errno, construct the instance, attach its attributes, and leave through a C++ exception
 * carrying the Python error. All of this touches Python objects, so the GIL must be held.
 */
#include "errors.hpp"

#include <pybind11/eval.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

// The classes, written in Python because the OS-backed ones derive from two built-in bases. Each
// raised instance gets `kind` and `debug`, a DatError also `id`; an OS-backed one keeps its sentence
// in `_message`, since OSError's own str() would show errno and strerror instead.
constexpr const char* kClasses = R"(
class Error(Exception):
    """Base of every error this module raises about an archive or a record.

    ``str(error)`` is one line for people; ``error.debug`` is the library's full debug form and
    ``error.kind`` the name of the failure's variant or kind.
    """

    kind = ""
    debug = ""


class DatError(Error):
    """An archive-level failure: opening, reading a block chain, a missing id, writing an archive.

    ``kind`` is the variant name (``Io``, ``BinRead``, ``NotFound``, ``Corruption``, ``PathError``,
    ``Damaged``, ...), ``debug`` its debug form, e.g. ``NotFound(318767105)``. ``id`` is the file id
    (int) the failure is about: the file being fetched, or the one the error names (a missing id, a
    damaged file, an id listed twice); None when no one file is concerned. A failure the operating
    system reported is raised as DatOSError or one of its subclasses, which are also OSError; a file
    a strict fetch found damaged as DamagedFileError.
    """

    id = None


class DamagedFileError(DatError):
    """A strict fetch met damage in the file ``id`` (kind ``Damaged``).

    ``str(error)`` names the archive, the id in hex and what the fetch met; ``report`` is that last
    part alone, the one line the library gives for the damage (e.g. "its block chain's links loop").
    """

    report = ""


class MissingFileError(DatError, KeyError):
    """The directory does not hold the file ``id`` (kind ``NotFound``): also a KeyError, so that
    ``except KeyError`` catches a missing id from get_file, open and ``files[id]`` alike.
    ``str(error)`` names the id in hex and the archive.
    """

    def __str__(self):
        return str(self.args[0]) if self.args else ""

class DecodeError(Error):
    """A record that does not decode (for example, one that ends early).

    ``kind`` is the name of the underlying I/O error's kind (``UnexpectedEof`` for a short record);
    ``debug`` is the library's text, with its backtrace block when context was attached.
    """


class DatOSError(DatError, OSError):
    """A DatError the operating system reported: also an OSError with errno, strerror and filename."""

    def __str__(self):
        message = self.__dict__.get("_message")
        return message if message is not None else OSError.__str__(self)


class DatFileNotFoundError(DatOSError, FileNotFoundError):
    """The archive, or a folder on its path, does not exist (ENOENT)."""


class DatPermissionError(DatOSError, PermissionError):
    """The operating system refused access (EACCES, EPERM)."""


class DatIsADirectoryError(DatOSError, IsADirectoryError):
    """A folder was given where a file belongs (EISDIR)."""


class DatFileExistsError(DatOSError, FileExistsError):
    """The file to be written exists already and is not to be replaced (EEXIST)."""
)";

// The names register_errors copies from the executed source to the module. Each must be defined in
// kClasses, or the lookup there raises KeyError, and each class cached in a pointer below must be
// listed, because the pointers are read back from the module.
constexpr const char* kClassNames[] = {"Error",          "DatError",           "DecodeError",
                                       "DamagedFileError", "MissingFileError", "DatOSError",
                                       "DatFileNotFoundError", "DatPermissionError", "DatIsADirectoryError",
                                       "DatFileExistsError"};

// Owned by the module object once registered; the pointers stay valid while the module lives.
PyObject* dat_error_type = nullptr;
PyObject* decode_error_type = nullptr;
PyObject* damaged_type = nullptr;
PyObject* missing_type = nullptr;
PyObject* os_error_type = nullptr;
PyObject* file_not_found_type = nullptr;
PyObject* permission_type = nullptr;
PyObject* is_a_directory_type = nullptr;
PyObject* file_exists_type = nullptr;

/// The OS-backed class for an errno value (the built-in subclasses OSError itself picks for them).
PyObject* os_error_type_for(int code) {
  // OSError picks a subclass by errno only when OSError itself is called, not a class derived from
  // it, so the choice has to be made here. ENOENT gives DatFileNotFoundError, for example, while
  // EIO has no case and stays a plain DatOSError.
  switch (code) {
    case ENOENT: return file_not_found_type;
    case EACCES:
    case EPERM: return permission_type;
    case EISDIR: return is_a_directory_type;
    case EEXIST: return file_exists_type;
    default: return os_error_type;
  }
}

/// The I/O error the operating system reported behind `error`, and the path it concerns.
struct OsFailure {
  // Borrowed from the DatError passed to os_failure, which must outlive this struct.
  const IoError* io;
  std::filesystem::path path;
};

// Decides whether an error becomes an OSError: only a variant whose I/O error carries an os_code
// does. A PathError without one, for instance, matches no branch, gives nullopt and is raised as a
// plain DatError. A PathError supplies its own path; the other two variants name none, so the
// archive's path stands in.
std::optional<OsFailure> os_failure(const DatError& error, const std::filesystem::path& archive) {
  if (const auto* p = error.get_if<dat_error::PathError>(); p != nullptr && p->source.os_code) {
    return OsFailure{&p->source, p->path};
  }
  if (const auto* io = error.get_if<dat_error::Io>(); io != nullptr && io->error.os_code) {
    return OsFailure{&io->error, archive};
  }
  // A read the operating system refused while decoding (a folder read as the header: EISDIR).
  if (const auto* bin = error.get_if<dat_error::BinRead>(); bin != nullptr && bin->error.io_error().os_code) {
    return OsFailure{&bin->error.io_error(), archive};
  }
  return std::nullopt;
}

// Last step of every raise: callers set the attributes special to their class first, since nothing
// runs after this. PyErr_SetObject makes the instance the pending Python error, and
// error_already_set takes that pending error into the C++ exception, so throwing without setting
// it first would carry nothing.
[[noreturn]] void raise_instance(PyObject* type, py::object exception, std::string_view kind, const std::string& debug) {
  exception.attr("kind") = py::str(kind.data(), kind.size());
  exception.attr("debug") = library_text(debug);
  PyErr_SetObject(type, exception.ptr());
  throw py::error_already_set();
}

/// The one file `error` is about: `fetched`, the file being read when it happened, else the id the
/// error itself names.
std::optional<std::uint32_t> file_id_of(const DatError& error, std::optional<std::uint32_t> fetched) {
  // The fetched id wins even when the error names one itself; the variant is consulted only when
  // no fetch was under way.
  if (fetched) return fetched;
  return std::visit(
      [](const auto& v) -> std::optional<std::uint32_t> {
        using V = std::decay_t<decltype(v)>;
        // The test must be `if constexpr`: the other alternatives need not have an `id` member,
        // and an ordinary `if` would have to compile `v.id` for all of them.
        if constexpr (std::is_same_v<V, dat_error::NotFound> || std::is_same_v<V, dat_error::DuplicateId> ||
                      std::is_same_v<V, dat_error::Damaged>) {
          return v.id;
        } else if constexpr (std::is_same_v<V, dat_error::DuplicateNamespacedId>) {
          return v.file_id;
        } else {
          return std::nullopt;
        }
      },
      error.value);
}

/// Raises `error` with `message` as its str() and `id` (or None) as its `.id`.
[[noreturn]] void raise_with_message(const DatError& error, const std::filesystem::path& archive,
                                     const std::string& message, std::optional<std::uint32_t> id) {
  const std::string_view kind = std::visit([](const auto& v) { return std::decay_t<decltype(v)>::kName; }, error.value);
  PyObject* type = dat_error_type;
  py::object exception;
  if (const auto os = os_failure(error, archive)) {
    type = os_error_type_for(*os->io->os_code);
    // An empty path means no file is known, which Python shows as filename None rather than as an
    // empty string.
    py::object filename = os->path.empty() ? py::object(py::none()) : py::object(library_text(os->path.string()));
    exception = py::reinterpret_borrow<py::object>(type)(*os->io->os_code, library_text(os->io->message), filename);
    // The constructor's three arguments fill errno, strerror and filename, leaving no room for the
    // sentence. DatOSError.__str__ looks for it under this name in the instance's own dict, so the
    // two must be renamed together.
    exception.attr("_message") = library_text(message);
  } else if (const auto* damaged = error.get_if<dat_error::Damaged>()) {
    type = damaged_type;
    exception = py::reinterpret_borrow<py::object>(type)(library_text(message));
    exception.attr("report") = library_text(damaged->report.describe());
  } else {
    // The sentence becomes args[0], which MissingFileError.__str__ returns as it is; KeyError's
    // own str() would show it in quotes, as a repr.
    if (error.is<dat_error::NotFound>()) type = missing_type;
    exception = py::reinterpret_borrow<py::object>(type)(library_text(message));
  }
  const std::optional<std::uint32_t> about = file_id_of(error, id);
  exception.attr("id") = about ? py::object(py::int_(*about)) : py::object(py::none());
  raise_instance(type, std::move(exception), kind, debug_string(error));
}

}  // namespace

// Under surrogateescape an undecodable byte 0xFF becomes the lone surrogate U+DCFF, so a path with
// odd bytes still makes a str and can be encoded back to the same bytes. The decoder returns a new
// reference, hence the steal.
py::str library_text(const std::string& value) {
  PyObject* decoded = PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

void register_errors(py::module_& module) {
  py::dict scope;
  // A class statement takes `__module__` from `__name__` in its globals, so this makes the classes
  // report the extension module as their home.
  scope["__name__"] = PyModule_GetName(module.ptr());
  py::exec(kClasses, scope);
  for (const char* name : kClassNames) module.add_object(name, scope[name]);
  // Gives a borrowed pointer; the module's attribute holds the reference, so deleting or replacing
  // that attribute could leave the cached pointer dangling.
  const auto type = [&](const char* name) { return module.attr(name).ptr(); };
  dat_error_type = type("DatError");
  decode_error_type = type("DecodeError");
  damaged_type = type("DamagedFileError");
  missing_type = type("MissingFileError");
  os_error_type = type("DatOSError");
  file_not_found_type = type("DatFileNotFoundError");
  permission_type = type("DatPermissionError");
  is_a_directory_type = type("DatIsADirectoryError");
  file_exists_type = type("DatFileExistsError");
}

void raise_dat_error(const DatError& error, const std::filesystem::path& archive, std::optional<std::uint32_t> id) {
  raise_with_message(error, archive, id ? error_message(error, archive, *id) : error_message(error, archive), id);
}

// No file is being fetched during a write, so no id is passed; `.id` is then set only if the error
// names one, as a duplicate id does. The suffix about not replacing is added here because it
// belongs to the refusal alone, not to other write failures.
void raise_write_error(const DatError& error, const std::filesystem::path& path) {
  const std::string message = write_error_message(error, path);
  raise_with_message(error, path, refused_existing(error) ? message + "; not replacing it" : message, std::nullopt);
}

// Bypasses raise_with_message, since a DecodeError has no variant, archive or file id: the class
// is fixed and `kind` comes from the underlying I/O error.
void raise_decode_error(const DecodeError& error) {
  raise_instance(decode_error_type, py::reinterpret_borrow<py::object>(decode_error_type)(library_text(error_message(error))),
                 kind_name(error.io_error().kind), to_string(error));
}

}  // namespace fenwhistle_dat::python
