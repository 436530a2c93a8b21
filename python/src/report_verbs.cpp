// survey, verify and diff: the verbs that read whole archives and answer with the tool's JSON as a
// dict, each made from the library's walk over its result's fields.

#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "database.hpp"
#include "errors.hpp"
#include "fenwhistle_dat/diff.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/verify.hpp"
#include "field_dict.hpp"
#include "verbs.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

/// A path as the str the tool's JSON holds for it (os.fspath of what was given).
py::object path_text(const std::filesystem::path& path) {
  return py::module_::import("os").attr("fspath")(py::cast(path));
}

// ---- survey

py::dict survey_database(const DatDatabase& dat) {
  const DistributionStats stats = [&] {
    py::gil_scoped_release release;
    return survey_archive(dat);
  }();
  return fields_dict(stats);
}

// ---- verify

py::dict verify_path(const std::filesystem::path& path) {
  auto report = [&] {
    py::gil_scoped_release release;
    return verify_archive(path);
  }();
  const VerifyReport& r = value_or_raise(std::move(report), path);
  py::dict out;
  out["archive"] = path_text(path);
  add_fields(out, [&](FieldVisitor& fields) { r.visit_fields(fields); });
  return out;
}

constexpr const char* kVerifyDoc =
    "verify(*args, **kwargs)\n--\n\n"
    "verify(path)\n"
    "verify(database)\n"
    "\n"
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
  std::unique_ptr<Database> opened;
  const Database* database = nullptr;
};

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

py::dict diff(const py::handle& a_object, const py::handle& b_object, bool content) {
  const DiffSide a = diff_side(a_object);
  const DiffSide b = diff_side(b_object);
  const Database::Use a_dat = a.database->use();
  const Database::Use b_dat = b.database->use();
  const DiffResult r = [&] {
    py::gil_scoped_release release;
    return diff_archives(*a_dat, *b_dat, DiffOptions{content, nullptr});
  }();
  py::dict out;
  out["a"] = path_text(a.database->path());
  out["b"] = path_text(b.database->path());
  add_fields(out, [&](FieldVisitor& fields) { r.visit_fields(fields, a.database->path(), b.database->path()); });
  return out;
}

}  // namespace

void bind_report_verbs(py::module_& m) {
  // Each doc string starts with the function's text signature, for inspect.signature. survey and
  // verify take one of two arguments, `path` or `database`, each by position or by keyword, which no
  // one signature can say: theirs is the (*args, **kwargs) of any overloaded function, and the doc
  // string's first lines name the two forms. pybind11 joins the overloads' doc strings with a line
  // break, so the second form's text starts with another, for a blank line between them.
  py::options options;
  options.disable_function_signatures();
  m.def(
      "survey",
      [](const std::filesystem::path& path) {
        const std::unique_ptr<Database> db = open_database(path);
        return survey_database(*db->use());
      },
      py::arg("path"),
      "survey(*args, **kwargs)\n--\n\n"
      "survey(path)\n"
      "survey(database)\n"
      "\n"
      "Opens the archive at `path` (str or os.PathLike) and surveys the vertex-modulation ranges of the\n"
      "terrain textures of every Region in it. Returns a dict with region_count, terrain_type_count,\n"
      "nonzero_bright_range, nonzero_sat_range, nonzero_hue_range, max_bright_seen, max_sat_seen,\n"
      "max_hue_seen and samples (a list of dicts, one per terrain texture in archive order), the keys of\n"
      "`fenwhistle-dat survey --format json`. Regions that cannot be fetched or decoded are skipped.\n"
      "Raises DatError when the archive cannot be opened.");
  m.def(
      "survey", [](const Database& d) { return survey_database(*d.use()); }, py::arg("database"),
      "\nsurvey(database) makes the same survey of an archive that is already open.");

  m.def("verify", &verify_path, py::arg("path"), kVerifyDoc);
  m.def(
      "verify",
      [](const Database& d) {
        const Database::Use dat = d.use();
        // verify reads the file again from its start; an archive given as bytes has no file.
        if (d.path().empty()) throw py::value_error("verify needs an archive opened from a file, not from memory");
        return verify_path(d.path());
      },
      py::arg("database"),
      "\nverify(database) makes the same check of the file an open DatDatabase was opened from\n"
      "(ValueError for an archive opened from memory).");

  m.def("diff", &diff, py::arg("a"), py::arg("b"), py::arg("content") = true,
        "diff(a, b, content=True)\n--\n\n"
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
}

}  // namespace fenwhistle_dat::python
