// build and sample: the verbs that write archives, with the writer's compression policy and the
// checks of what Python hands them.

#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "archive_fields.hpp"
#include "buffers.hpp"
#include "errors.hpp"
#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/writer/compression_policy.hpp"
#include "fenwhistle_dat/writer/sample.hpp"
#include "u32_argument.hpp"
#include "verbs.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

// ---- build

CompressionPolicy compression_argument(const std::string& mode) {
  auto policy = compression_policy_named(mode);
  if (!policy) {
    throw py::value_error("compress must be " + policy.error() + ", not " + py::repr(py::str(mode)).cast<std::string>());
  }
  return *policy;
}

/// A u32 inside build's arguments: TypeError when it is no integer, ValueError when out of range,
/// both naming the value.
std::uint32_t build_u32(const py::handle& value, const std::string& what) {
  const U32Reading read = read_u32(value.ptr());
  if (read.problem == U32Reading::Problem::None) return read.value;
  const std::string message = what + " must be an int from 0 to 0xFFFFFFFF, not " + py::repr(value).cast<std::string>();
  if (read.problem == U32Reading::Problem::NotAnInteger) throw py::type_error(message);
  throw py::value_error(message);
}

Bytes bytes_argument(const py::handle& value, const std::string& what) {
  if (!PyObject_CheckBuffer(value.ptr()) || PyUnicode_Check(value.ptr())) {
    throw py::type_error(what + " must be bytes-like, not " + std::string(Py_TYPE(value.ptr())->tp_name));
  }
  const InputBuffer input(py::reinterpret_borrow<py::buffer>(value));
  return Bytes(input.bytes().begin(), input.bytes().end());
}

/// One file of build's `files`: its bytes, or an entry dict with "data", any of the entry's
/// Property fields by name, and "compressed" (which then decides over `compress` for this file).
struct FileEntryArgument {
  ArchiveFile file;
  std::optional<bool> compressed;
};

/// The entry field a dict of build's `files` may set under `key`: a Property field, or nullptr.
const DatFileEntryField* property_field(std::string_view key) {
  for (const DatFileEntryField& field : dat_file_entry_fields()) {
    if (field.role == EntryFieldRole::Property && field.name == key) return &field;
  }
  return nullptr;
}

/// The keys an entry dict may hold, as its error lists them: "data, <the Property fields>, compressed".
std::string known_entry_keys() {
  std::string out = "data";
  for (const DatFileEntryField& field : dat_file_entry_fields()) {
    if (field.role != EntryFieldRole::Property) continue;
    out += ", ";
    out += field.name;
  }
  return out + ", compressed";
}

FileEntryArgument file_entry_argument(std::uint32_t id, const py::handle& value) {
  const std::string what = "files[" + id_text(id) + "]";
  FileEntryArgument entry;
  entry.file.id = id;
  if (!py::isinstance(value, py::module_::import("collections.abc").attr("Mapping"))) {
    entry.file.data = bytes_argument(value, what);
    return entry;
  }
  bool has_data = false;
  for (const auto& item : py::reinterpret_borrow<py::object>(value).attr("items")()) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    const std::string key = py::isinstance<py::str>(pair[0]) ? pair[0].cast<std::string>() : std::string();
    if (key == "data") {
      entry.file.data = bytes_argument(pair[1], what + "[\"data\"]");
      has_data = true;
    } else if (key == "compressed") {
      if (!PyBool_Check(pair[1].ptr())) throw py::type_error(what + "[\"compressed\"] must be a bool");
      entry.compressed = pair[1].cast<bool>();
    } else if (const DatFileEntryField* field = property_field(key)) {
      // The compressed bit of a flag field is the writer's to set, from the compression decision.
      entry.file.properties.*field->member = build_u32(pair[1], what + "[\"" + key + "\"]");
    } else {
      throw py::value_error(what + " has an unknown key " + py::repr(pair[0]).cast<std::string>() + " (known: " +
                            known_entry_keys() + ")");
    }
  }
  if (!has_data) throw py::value_error(what + " has no \"data\"");
  return entry;
}

void build(const std::filesystem::path& path, const py::handle& files, std::uint32_t block_size,
           const std::string& compress, const py::handle& header, bool force) {
  const CompressionPolicy policy = compression_argument(compress);
  if (!py::isinstance(files, py::module_::import("collections.abc").attr("Mapping"))) {
    throw py::type_error("files must be a mapping from file id to bytes or to an entry dict");
  }
  ArchiveOptions options;
  options.block_size = block_size;
  options.overwrite = force;
  if (!header.is_none()) options.header_template = header_from_object(header);

  // Checked before the work of building; write_archive's exclusive create is what guarantees it.
  std::error_code ec;
  if (!force && std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
    raise_write_error(dat_error::PathError{path, IoError::from_os(EEXIST)}, path);
  }

  std::vector<FileEntryArgument> entries;
  for (const auto& item : py::reinterpret_borrow<py::object>(files).attr("items")()) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    entries.push_back(file_entry_argument(build_u32(pair[0], "a file id"), pair[1]));
  }
  auto written = [&] {
    py::gil_scoped_release release;
    std::vector<ArchiveFile> archive_files;
    archive_files.reserve(entries.size());
    for (FileEntryArgument& entry : entries) {
      entry.file.compress = entry.compressed ? *entry.compressed : compresses(policy, entry.file.data);
      archive_files.push_back(std::move(entry.file));
    }
    return write_archive(path, archive_files, options);
  }();
  if (!written) raise_write_error(written.error(), path);
}

constexpr const char* kBuildDoc =
    "build(path, files, *, block_size=1024, compress='auto', header=None, force=False)\n--\n\n"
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
    return write_archive(path, make_sample_archive_files());
  }();
  if (!written) raise_write_error(written.error(), path);
}

}  // namespace

void bind_build_verbs(py::module_& m) {
  // Each doc string starts with the function's text signature, for inspect.signature.
  py::options options;
  options.disable_function_signatures();
  m.def("build", &build, py::arg("path"), py::arg("files"), py::kw_only(), py::arg("block_size") = 1024,
        py::arg("compress") = std::string(compression_policy_name(CompressionPolicy::Auto)),
        py::arg("header") = py::none(), py::arg("force") = false, kBuildDoc);

  m.def("sample", &sample, py::arg("path"),
        "sample(path)\n--\n\n"
        "Writes the library's synthetic sample archive (3008 files, 8 Regions, some compressed) to a new\n"
        "file at `path`, as `fenwhistle-dat sample` does; an existing file is never replaced\n"
        "(DatFileExistsError, also FileExistsError).");
}

}  // namespace fenwhistle_dat::python
