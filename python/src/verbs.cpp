/*
 * Puts the library's survey, verify, diff, build and sample calls behind Python functions. They
 * share one pattern: arguments become C++ values while the GIL is held, the library call runs in a
 * lambda that releases it, and the result is turned into dicts or an exception once it is held
 * again. Errors therefore leave the lambdas as values and are raised afterwards. survey and diff
 * work on a Database held through a Use for the length of the call, while verify, build and sample
 * hand the library a path. build has the most to check, and copies all content out of Python
 * before it lets go of the GIL.
 */
#include "verbs.hpp"

#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "archive_fields.hpp"
#include "buffers.hpp"
#include "database.hpp"
#include "errors.hpp"
#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/diff.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "fenwhistle_dat/writer/sample.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/verify.hpp"
#include "region_dict.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

/// An id as the tool's JSON writes it: "0x13000001".
std::string id_hex(std::uint32_t id) {
  // Two characters for 0x, eight digits and the terminating null fill the 11 exactly. Padding
  // keeps small ids at full width: 26 becomes 0x0000001A.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

/// A path as the str the tool's JSON holds for it (os.fspath of what was given).
py::object path_text(const std::filesystem::path& path) {
  // The cast yields a pathlib.Path, which os.fspath reduces to a plain str.
  return py::module_::import("os").attr("fspath")(py::cast(path));
}

template <class T>
py::object optional_value(const std::optional<T>& value) {
  // Tests presence, not value: an offset of 0 stays 0, and only an empty optional becomes None.
  return value ? py::object(py::cast(*value)) : py::object(py::none());
}

// ---- survey

py::dict survey_database(const DatDatabase& dat) {
  // The lambda's end takes the GIL back before stats_to_dict creates Python objects. Converting
  // inside it would touch the interpreter without the lock.
  const DistributionStats stats = [&] {
    py::gil_scoped_release release;
    return survey_archive(dat);
  }();
  return stats_to_dict(stats);
}

// ---- verify

py::dict finding_to_dict(const Finding& f) {
  py::dict out;
  out["kind"] = std::string(kind_name(f.kind));
  out["severity"] = std::string(severity_name(f.severity));
  // The id is a hex string while node_offset below stays an int, so callers must not treat the two
  // alike.
  out["id"] = f.id ? py::object(py::str(id_hex(*f.id))) : py::object(py::none());
  out["node_offset"] = optional_value(f.node_offset);
  out["message"] = f.message;
  return out;
}

// Both forms of verify end here. It works from the path alone and opens no Database, so an archive
// too broken to open as one can still get a report, as long as verify_archive itself returns one.
py::dict verify_path(const std::filesystem::path& path) {
  auto report = [&] {
    py::gil_scoped_release release;
    return verify_archive(path);
  }();
  // Raising waits until here because the lambda above runs without the GIL. report is a named
  // local, so a reference into it stays valid until the dict is complete.
  const VerifyReport& r = value_or_raise(std::move(report), path);
  py::dict out;
  out["archive"] = path_text(path);
  out["archive_bytes"] = r.archive_length;
  out["header"] = r.header ? py::object(header_to_dict(*r.header)) : py::object(py::none());
  out["nodes"] = r.nodes;
  out["files"] = r.files;
  out["bytes"] = r.bytes;
  out["errors"] = r.errors();
  out["warnings"] = r.warnings();
  py::list findings;
  for (const Finding& f : r.findings) findings.append(finding_to_dict(f));
  out["findings"] = std::move(findings);
  return out;
}

constexpr const char* kVerifyDoc =
    "Reads the archive once and checks everything `fenwhistle-dat verify` checks: the header, every\n"
    "directory node, every entry, every file's block chain (complete, inside the file, no bytes shared),\n"
    "every compressed file's LRS length and every Region's decoding. Returns the report as the tool's\n"
    "JSON has it: archive, archive_bytes, header (a dict, or None when unreadable), nodes, files, bytes,\n"
    "errors, warnings and findings, a list of dicts with kind, severity, id (\"0x13000001\" or None),\n"
    "node_offset (int or None) and message. Given a DatDatabase, checks the file it was opened from.\n"
    "Raises DatError only when the file cannot be opened; everything in its bytes is a finding.";

// ---- diff

/// An archive given by path (opened here, kept open while the diff runs) or already open.
struct DiffSide {
  // Owns the archive only when this call opened it; stays null when the caller passed an open one,
  // which the caller's argument keeps alive.
  std::unique_ptr<Database> opened;
  // Points at the object in opened or at the caller's. Moving a DiffSide keeps it valid, since a
  // Database held by unique_ptr stays where it is on the heap.
  const Database* database = nullptr;
};

// Each side is sorted out by itself, so a path can be compared with an open database. Whatever is
// not a Database must convert to a path, or the cast throws.
DiffSide diff_side(const py::handle& object) {
  DiffSide side;
  if (py::isinstance<Database>(object)) {
    side.database = &object.cast<const Database&>();
  } else {
    side.opened = open_database(object.cast<std::filesystem::path>());
    side.database = side.opened.get();
  }
  return side;
}

// content_compared has to be passed in because a Difference alone does not say whether its content
// flags were ever worked out; without it an unset flag would read as a real False.
py::dict difference_to_dict(const Difference& d, bool content_compared) {
  py::dict out;
  out["id"] = id_hex(d.id);
  out["kind"] = d.kind == Difference::Kind::OnlyInA   ? "only_in_a"
                : d.kind == Difference::Kind::OnlyInB ? "only_in_b"
                                                      : "changed";
  out["a"] = d.a ? py::object(entry_to_dict(*d.a)) : py::object(py::none());
  out["b"] = d.b ? py::object(entry_to_dict(*d.b)) : py::object(py::none());
  out["fields_differ"] = d.fields_differ;
  // None means no comparison took place, False means the contents were compared and found equal.
  // An id held by one archive gives None even with content on, and a changed entry gives None with
  // content=False.
  out["content_differs"] = content_compared && d.kind == Difference::Kind::Changed ? py::object(py::bool_(d.content_differs))
                                                                                   : py::object(py::none());
  out["a_content_size"] = optional_value(d.a_content_size);
  out["b_content_size"] = optional_value(d.b_content_size);
  out["stored_differently"] = content_compared && d.kind == Difference::Kind::Changed
                                  ? py::object(py::bool_(d.stored_differently))
                                  : py::object(py::none());
  return out;
}

py::dict diff(const py::handle& a_object, const py::handle& b_object, bool content) {
  // The first side is opened before the second, so when neither path can be opened the error is
  // about a.
  const DiffSide a = diff_side(a_object);
  const DiffSide b = diff_side(b_object);
  // Declared after the sides, so that both uses end before a Database opened here is destroyed;
  // locals go in reverse order. They must also outlast the lambda, which reads through them
  // without the GIL.
  const Database::Use a_dat = a.database->use();
  const Database::Use b_dat = b.database->use();
  const DiffResult r = [&] {
    py::gil_scoped_release release;
    return diff_archives(*a_dat, *b_dat, DiffOptions{content, nullptr});
  }();
  py::dict out;
  out["a"] = path_text(a.database->path());
  out["b"] = path_text(b.database->path());
  out["content_compared"] = r.content_compared;
  out["files_in_a"] = r.files_in_a;
  out["files_in_b"] = r.files_in_b;
  out["identical"] = r.identical();
  out["only_in_a"] = r.only_in_a;
  out["only_in_b"] = r.only_in_b;
  out["fields_differ"] = r.fields_differ;
  // As in the single differences, None keeps "not compared" apart from a count of 0.
  out["content_differs"] = r.content_compared ? py::object(py::int_(r.content_differs)) : py::object(py::none());
  py::list differences;
  for (const Difference& d : r.differences) differences.append(difference_to_dict(d, r.content_compared));
  out["differences"] = std::move(differences);
  out["stored_differently"] = r.content_compared ? py::object(py::int_(r.stored_differently)) : py::object(py::none());
  py::list damaged;
  for (const DamagedFile& f : r.damaged) {
    py::dict file;
    file["id"] = id_hex(f.id);
    file["archive"] = f.in_b ? "b" : "a";
    // True only for the Damaged kind of error; an error of another kind gives False.
    file["readable"] = f.error.is<dat_error::Damaged>();
    // The message names the archive the file belongs to, so the path has to be chosen by the same
    // in_b flag as the "archive" key.
    file["message"] = error_message(f.error, f.in_b ? b.database->path() : a.database->path(), f.id);
    damaged.append(std::move(file));
  }
  out["damaged"] = std::move(damaged);
  return out;
}

// ---- build

enum class Compression { None, All, Auto };

// Matches exactly, so "All" or "AUTO" is a ValueError. build calls this first, and a misspelt mode
// fails before any file content is copied.
Compression compression_argument(const std::string& mode) {
  if (mode == "none") return Compression::None;
  if (mode == "all") return Compression::All;
  if (mode == "auto") return Compression::Auto;
  throw py::value_error("compress must be \"none\", \"all\" or \"auto\", not " + py::repr(py::str(mode)).cast<std::string>());
}

// Keeps two failures apart: an object that is no integer is a TypeError, an integer outside the
// range a ValueError. `what` opens the message, so callers pass the place of the value, such as
// files[0x00000001]["version"].
std::uint32_t u32_argument(const py::handle& value, const std::string& what) {
  // bool is a subclass of int and would pass the index check, turning True into 1, so it is
  // refused first.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(what + " must be an int from 0 to 0xFFFFFFFF, not " + py::repr(value).cast<std::string>());
  }
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  // An exception thrown by the object's own __index__ reaches the caller unchanged.
  if (!index) throw py::error_already_set();
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.ptr());
  // For -1 the conversion itself fails, and Python's OverflowError is cleared so that the
  // ValueError can take its place. 0x100000000 converts without error and only the comparison
  // stops it.
  if ((v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) || v > 0xFFFFFFFFull) {
    PyErr_Clear();
    throw py::value_error(what + " must be an int from 0 to 0xFFFFFFFF, not " + py::repr(value).cast<std::string>());
  }
  return static_cast<std::uint32_t>(v);
}

Bytes bytes_argument(const py::handle& value, const std::string& what) {
  if (!PyObject_CheckBuffer(value.ptr()) || PyUnicode_Check(value.ptr())) {
    throw py::type_error(what + " must be bytes-like, not " + std::string(Py_TYPE(value.ptr())->tp_name));
  }
  const InputBuffer input(py::reinterpret_borrow<py::buffer>(value));
  // Copies the content, so it outlives the buffer view and can be read without the GIL. A
  // bytearray changed later does not alter what build writes.
  return Bytes(input.bytes().begin(), input.bytes().end());
}

/// One file of build's `files`: its bytes, or an entry dict with "data", any of the entry's
/// Property fields by name, and "compressed" (which then decides over `compress` for this file).
struct FileEntryArgument {
  ArchiveFile file;
  // Unset leaves the choice to the `compress` mode; false is a decision of its own and keeps the
  // file uncompressed even under "all".
  std::optional<bool> compressed;
};

/// The entry field a dict of build's `files` may set under `key`: a Property field, or nullptr.
const DatFileEntryField* property_field(std::string_view key) {
  for (const DatFileEntryField& field : dat_file_entry_fields()) {
    // A name that matches a field of another role still gives nullptr, so file_entry_argument
    // reports it as an unknown key instead of silently ignoring it.
    if (field.role == EntryFieldRole::Property && field.name == key) return &field;
  }
  return nullptr;
}

/// The keys an entry dict may hold, as its error lists them: "data, <the Property fields>, compressed".
std::string known_entry_keys() {
  // Built from the same table and the same role test as property_field, so the error lists just
  // the fields that are accepted.
  std::string out = "data";
  for (const DatFileEntryField& field : dat_file_entry_fields()) {
    if (field.role != EntryFieldRole::Property) continue;
    out += ", ";
    out += field.name;
  }
  return out + ", compressed";
}

FileEntryArgument file_entry_argument(std::uint32_t id, const py::handle& value) {
  const std::string what = "files[" + id_hex(id) + "]";
  FileEntryArgument entry;
  entry.file.id = id;
  // Asking collections.abc admits mappings other than dict. Anything else is taken as the content
  // itself, with the entry's properties left at their defaults and compression left to the mode.
  if (!py::isinstance(value, py::module_::import("collections.abc").attr("Mapping"))) {
    entry.file.data = bytes_argument(value, what);
    return entry;
  }
  // Kept apart from the content because empty data is allowed: {"data": b""} makes an empty file,
  // while a dict without the key is an error.
  bool has_data = false;
  for (const auto& item : py::reinterpret_borrow<py::object>(value).attr("items")()) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    const std::string key = py::isinstance<py::str>(pair[0]) ? pair[0].cast<std::string>() : std::string();
    if (key == "data") {
      entry.file.data = bytes_argument(pair[1], what + "[\"data\"]");
      has_data = true;
    } else if (key == "compressed") {
      // Strict on purpose of meaning: 0, 1 and None are refused rather than read as true or false.
      if (!PyBool_Check(pair[1].ptr())) throw py::type_error(what + "[\"compressed\"] must be a bool");
      entry.compressed = pair[1].cast<bool>();
    } else if (const DatFileEntryField* field = property_field(key)) {
      // The compressed bit of a flag field is the writer's to set, from the compression decision.
      entry.file.properties.*field->member = u32_argument(pair[1], what + "[\"" + key + "\"]");
    } else {
      // Quotes pair[0] as the caller gave it, because key holds no text when the original is not a
      // str.
      throw py::value_error(what + " has an unknown key " + py::repr(pair[0]).cast<std::string>() + " (known: " +
                            known_entry_keys() + ")");
    }
  }
  // Can only be decided after the loop, since the keys may come in any order.
  if (!has_data) throw py::value_error(what + " has no \"data\"");
  return entry;
}

// Runs in three stages: check the arguments and copy all content, choose compression and write
// without the GIL, then raise if writing failed. Writing starts only after every entry has been
// accepted, so a bad key or value in the last file leaves nothing on disk.
void build(const std::filesystem::path& path, const py::handle& files, std::uint32_t block_size,
           const std::string& compress, const py::handle& header, bool force) {
  const Compression mode = compression_argument(compress);
  if (!py::isinstance(files, py::module_::import("collections.abc").attr("Mapping"))) {
    throw py::type_error("files must be a mapping from file id to bytes or to an entry dict");
  }
  ArchiveOptions options;
  options.block_size = block_size;
  options.overwrite = force;
  // With None the template stays as ArchiveOptions sets it up.
  if (!header.is_none()) options.header_template = header_from_object(header);

  // Checked before the work of building; write_archive's exclusive create is what guarantees it.
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as an
  // existing path.
  if (!force && std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
    raise_write_error(dat_error::PathError{path, IoError::from_os(EEXIST)}, path);
  }

  // Holds C++ copies only, in the mapping's own order. That is what lets the next stage run
  // without the GIL.
  std::vector<FileEntryArgument> entries;
  for (const auto& item : py::reinterpret_borrow<py::object>(files).attr("items")()) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    // The id is read before the value because the value's error messages are built from it.
    entries.push_back(file_entry_argument(u32_argument(pair[0], "a file id"), pair[1]));
  }
  auto written = [&] {
    py::gil_scoped_release release;
    std::vector<ArchiveFile> archive_files;
    archive_files.reserve(entries.size());
    for (FileEntryArgument& entry : entries) {
      switch (mode) {
        case Compression::None: entry.file.compress = false; break;
        case Compression::All: entry.file.compress = true; break;
        // Compresses once just to learn the size and drops the result. Equal size stays
        // uncompressed: 100 bytes that shrink to 99 are compressed, 100 that stay 100 are not, and
        // empty content never is, since no size is below 0.
        case Compression::Auto: entry.file.compress = compress_lrs(entry.file.data).size() < entry.file.data.size(); break;
      }
      // Comes after the switch so that the file's own setting wins over the mode.
      if (entry.compressed) entry.file.compress = *entry.compressed;
      // Moves the content instead of holding it twice. This has to be the last use of entry.file
      // in the loop, as the size test above needs the data still in place.
      archive_files.push_back(std::move(entry.file));
    }
    return write_archive(path, archive_files, options);
  }();
  // The GIL is held again here, which raising a Python exception requires.
  if (!written) raise_write_error(written.error(), path);
}

constexpr const char* kBuildDoc =
    "Writes a new archive at `path` with the library's writer, as `fenwhistle-dat build` does.\n"
    "\n"
    "`files` maps each file id to its content (bytes-like) or to an entry dict with \"data\" and any of\n"
    "\"bit_flags\", \"timestamp\", \"version\" (the entry fields) and \"compressed\" (a bool that decides\n"
    "for this file). `compress` is \"auto\" (LRS-compressed only where that is smaller), \"all\" or\n"
    "\"none\"; `header` gives the header fields (a DatHeader, or a dict keyed as verify's \"header\"),\n"
    "of which block_size, file_size and root_offset are set by the writer. The archive is written to\n"
    "a temporary file beside `path` and moved into place when complete; an existing `path` is never\n"
    "replaced unless `force` is true (DatFileExistsError, also FileExistsError). Raises DatError when\n"
    "the archive cannot be built or written (kind Io for a block size of 4 or less).";

// ---- sample

void sample(const std::filesystem::path& path) {
  auto written = [&] {
    py::gil_scoped_release release;
    // Gives no options and does not look at the path first, as build does; an existing file is
    // left for write_archive to report through the returned error.
    return write_archive(path, make_sample_archive_files());
  }();
  if (!written) raise_write_error(written.error(), path);
}

}  // namespace

// survey and verify are each registered twice under one name. pybind11 tries the forms in order of
// registration and takes the first whose argument converts.
void bind_verbs(py::module_& m) {
  m.def(
      "survey",
      [](const std::filesystem::path& path) {
        // The Use made in the next statement is a temporary that lasts until the survey has
        // returned, and db is destroyed after it, so the archive stays open throughout.
        const std::unique_ptr<Database> db = open_database(path);
        return survey_database(*db->use());
      },
      py::arg("path"),
      "Opens the archive at `path` (str or os.PathLike) and surveys the vertex-modulation ranges of the\n"
      "terrain textures of every Region in it. Returns a dict with region_count, terrain_type_count,\n"
      "nonzero_bright_range, nonzero_sat_range, nonzero_hue_range, max_bright_seen, max_sat_seen,\n"
      "max_hue_seen and samples (a list of dicts, one per terrain texture in archive order), the keys of\n"
      "`fenwhistle-dat survey --format json`. Regions that cannot be fetched or decoded are skipped.\n"
      "Raises DatError when the archive cannot be opened.");
  m.def(
      "survey", [](const Database& d) { return survey_database(*d.use()); }, py::arg("database"),
      "The same survey over an archive that is already open.");

  m.def("verify", &verify_path, py::arg("path"), kVerifyDoc);
  m.def(
      "verify",
      [](const Database& d) {
        const Database::Use dat = d.use();
        // Goes by path and reads the file anew, so the report describes its bytes as they are now,
        // not as they were when d was opened.
        return verify_path(d.path());
      },
      py::arg("database"), "The same check of the file an open DatDatabase was opened from.");

  // One registration covers all four pairings of path and open database, because diff takes plain
  // handles and diff_side tells them apart.
  m.def("diff", &diff, py::arg("a"), py::arg("b"), py::arg("content") = true,
        "Compares archive `a` with archive `b` (each a path or an open DatDatabase) as `fenwhistle-dat\n"
        "diff` does: the ids only one holds and the ids both hold with different bit_flags, timestamp or\n"
        "version, different content or the same content stored differently, in ascending id order;\n"
        "content=False compares the entries alone (`--entries-only`). Returns the tool's JSON as a dict:\n"
        "a, b, content_compared, files_in_a, files_in_b, identical (True only when every entry and every\n"
        "byte was compared and equal and no file was damaged), only_in_a, only_in_b, fields_differ,\n"
        "content_differs (None unless content was compared), differences, a list of dicts with id, kind\n"
        "(only_in_a, only_in_b, changed), a and b (the entries: bit_flags, offset, size, timestamp,\n"
        "version; or None), fields_differ, content_differs, a_content_size, b_content_size and\n"
        "stored_differently; stored_differently (a count, None unless content was compared) and damaged,\n"
        "a list of dicts with id, archive (\"a\" or \"b\"), readable and message for every file that is\n"
        "damaged or cannot be read. Raises DatError only when an archive cannot be opened.");

  // Everything after files must be given by name. block_size is converted to 32 bits by pybind11,
  // so a negative or larger number is a TypeError before build runs.
  m.def("build", &build, py::arg("path"), py::arg("files"), py::kw_only(), py::arg("block_size") = 1024,
        py::arg("compress") = "auto", py::arg("header") = py::none(), py::arg("force") = false, kBuildDoc);

  m.def("sample", &sample, py::arg("path"),
        "Writes the library's synthetic sample archive (3008 files, 8 Regions, some compressed) to a new\n"
        "file at `path`, as `fenwhistle-dat sample` does; an existing file is never replaced\n"
        "(DatFileExistsError, also FileExistsError).");
}

}  // namespace fenwhistle_dat::python
