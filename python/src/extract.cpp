/*
 * Writes an archive's files into a folder tree with an index, and reports the outcome for each id
 * in a dict. extract checks its arguments and the folder, selects ids, reads an index to merge
 * with, and hands the ids to extract_files, which fetches and writes them one by one into a Tally.
 * The index is written last, from the entries the Tally gathered, so it lists files that were
 * written or kept and not those that failed. Fetches and file writes release the GIL; the Tally's
 * Python containers are touched only while it is held.
 */
#include "extract.hpp"

#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "database.hpp"
#include "errors.hpp"
#include "fenwhistle_dat/archive_lookup.hpp"
#include "fenwhistle_dat/debug_quote.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/folder/folder_index.hpp"
#include "fenwhistle_dat/folder/member_path.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/writer/output_file.hpp"
#include "u32_argument.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

/// The number of files (of any kind but folders) under `dir`; 0 when it does not exist.
std::uint64_t files_under(const std::filesystem::path& dir) {
  // The error_code overloads keep the walk from throwing: a missing folder sets `ec` at
  // construction, the loop never starts, and the count is 0.
  std::error_code ec;
  std::uint64_t n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory(ec)) ++n;
  }
  return n;
}

/// The set of u32 values an optional iterable argument holds; nullopt for None.
std::optional<std::set<std::uint32_t>> u32_set(const py::handle& values, const char* what) {
  // None and an empty iterable differ: None means no filter, while an empty one gives an empty set
  // that matches nothing, so ids=[] extracts no files. Repeated values collapse into one.
  if (values.is_none()) return std::nullopt;
  std::set<std::uint32_t> out;
  for (const py::handle value : values) out.insert(u32_argument(value.ptr(), what));
  return out;
}

/// What one extract did, as the dict extract returns.
struct Tally {
  std::vector<DatFileEntry> indexed;  // every file now in the folder from this archive
  py::list extracted;
  py::list kept;
  py::dict damaged;  // id -> the tool's warning, after "warning: "
  py::dict failed;   // id -> the tool's error line
};

/// Writes `data` to `path`; the tool's line about a failure, if any.
std::optional<std::string> write(const std::filesystem::path& path, std::span<const std::byte> data, bool replace) {
  auto written = write_file(path, data, replace ? ExistingFile::Replace : ExistingFile::Refuse);
  if (written) return std::nullopt;
  const WriteFileError& e = written.error();
  // Only a clash while creating the file counts as a refusal to replace; the same error kind from
  // another step gets the general "cannot write" line.
  if (e.error.kind == IoErrorKind::AlreadyExists && e.step == WriteFileError::Step::Create) {
    return debug_quote_path(path) + " already exists; not replacing it";
  }
  return "cannot write " + debug_quote_path(path) + ": " + e.error.message;
}

// Handles the ids in order and never stops at a failure: a file that fails goes into `failed` with
// its line, and the loop moves on. The ids must come from this archive's directory, because the
// result of find is dereferenced unchecked.
Tally extract_files(const DatDatabase& dat, const std::filesystem::path& archive, const std::filesystem::path& dir,
                    const std::vector<std::uint32_t>& ids, bool force, bool skip_existing) {
  Tally tally;
  // Types whose folder was already created in this run, so it is made once per type rather than
  // once per file. A failed creation is not recorded, and the next file of that type tries again.
  std::set<std::uint32_t> type_dirs_ready;
  Bytes data;
  for (const std::uint32_t id : ids) {
    const std::filesystem::path target = dir / folder::member_path(id);
    // A kept file is neither fetched nor compared; its index entry comes from the archive's
    // directory.
    if (skip_existing && path_exists(target)) {
      tally.kept.append(id);
      tally.indexed.push_back(*dat.find(id));
      continue;
    }
    // Fresh for each file, so damage noted for one id cannot be charged to the next.
    FetchReport report;
    auto fetched = [&] {
      py::gil_scoped_release release;
      return dat.get_file(id, data, &report);
    }();
    if (!fetched) {
      tally.failed[py::int_(id)] = library_text(error_message(fetched.error(), archive, id));
      continue;
    }
    const std::uint32_t type = format::file_type(id);
    if (!type_dirs_ready.contains(type)) {
      std::error_code ec;
      std::filesystem::create_directories(target.parent_path(), ec);
      if (ec) {
        tally.failed[py::int_(id)] = library_text("cannot create folder " + debug_quote_path(target.parent_path()) + ": " + ec.message());
        continue;
      }
      type_dirs_ready.insert(type);
    }
    // Without `force` a target that already exists is refused here and the id ends up in `failed`.
    auto problem = [&] {
      py::gil_scoped_release release;
      return write(target, data, force);
    }();
    if (problem) {
      tally.failed[py::int_(id)] = library_text(*problem);
      continue;
    }
    // Damage does not hold a file back: it is already written at this point, so a damaged id
    // appears in both `damaged` and `extracted`, and in the index.
    if (report.damaged()) {
      tally.damaged[py::int_(id)] = library_text(error_message(DatError(dat_error::Damaged{id, report}), archive, id));
    }
    tally.extracted.append(id);
    tally.indexed.push_back(*dat.find(id));
  }
  return tally;
}

py::dict extract(const Database& database, const std::filesystem::path& dir, const py::handle& ids_argument,
                 const py::handle& types_argument, bool force, bool skip_existing) {
  // Both arguments are converted before the disk is touched, so a bad id or type raises with
  // nothing created.
  const auto wanted_ids = u32_set(ids_argument, "extract(): each id");
  const auto wanted_types = u32_set(types_argument, "extract(): each type");
  if (!force && !skip_existing) {
    if (const std::uint64_t present = files_under(dir); present != 0) {
      PyErr_SetObject(PyExc_FileExistsError,
                      library_text(debug_quote_path(dir) + " already holds " + std::to_string(present) +
                           (present == 1 ? " file" : " files") +
                           "; not extracting into it (force=True replaces them, skip_existing=True keeps them)")
                          .ptr());
      throw py::error_already_set();
    }
  }
  const Database::Use dat = database.use();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The second test catches a path that exists but is not a folder. When only that test fails,
  // `ec` may be clear, and the message then ends without a system reason.
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    throw py::value_error("extract(): cannot use " + debug_quote_path(dir) + " as a folder" +
                          (ec ? ": " + ec.message() : std::string()));
  }
  std::vector<std::uint32_t> ids;
  for (const std::uint32_t id : dat->ids()) {
    // A filter that was not given lets everything through; when both are given, a file must pass
    // both.
    if ((!wanted_ids || wanted_ids->contains(id)) && (!wanted_types || wanted_types->contains(format::file_type(id)))) {
      ids.push_back(id);
    }
  }
  // Extracting part of the archive, or keeping what is there, adds to the index the folder has.
  const std::filesystem::path index_path = dir / folder::kIndexFileName;
  std::optional<folder::FolderIndex> old_index;
  // A full extract without skip_existing ignores any index present and writes a new one.
  if ((wanted_ids || wanted_types || skip_existing) && std::filesystem::exists(index_path, ec)) {
    auto read = folder::read_index(index_path);
    // Reading the old index before any file is extracted means an unreadable one stops the call
    // while the folder's files are still untouched.
    if (!read) throw py::value_error(read.error().message + "; not merging into it");
    old_index = std::move(*read);
  }
  Tally tally = extract_files(*dat, database.path(), dir, ids, force, skip_existing);
  // A merge keeps the old index's header; a new index takes the archive's.
  const std::string index_text = old_index
                                     ? folder::index_text(old_index->header, folder::merged_entries(*old_index, tally.indexed))
                                     : folder::index_text(dat->header(), tally.indexed);
  // A view of index_text, not a copy, so the string must live until the write below is done.
  const std::span<const std::byte> index_bytes(reinterpret_cast<const std::byte*>(index_text.data()), index_text.size());
  // Merging has to replace the index just read, even without `force`. With neither, an index that
  // exists is refused.
  if (auto problem = write(index_path, index_bytes, force || old_index.has_value())) {
    // None cannot collide with the integer ids that are the other keys.
    tally.failed[py::none()] = library_text(*problem);
  }
  py::dict out;
  out["folder"] = py::cast(dir);
  out["extracted"] = tally.extracted;
  out["kept"] = tally.kept;
  out["damaged"] = tally.damaged;
  out["failed"] = tally.failed;
  out["merged"] = old_index.has_value();
  return out;
}

}  // namespace

// Both methods are lambdas on the class object passed in. `ids` and `types` arrive as raw handles
// so that None and any iterable are accepted, and extract converts them itself.
void add_extract_method(py::class_<Database>& db) {
  db.def(
      "index_json",
      [](const Database& d) {
        const Database::Use dat = d.use();
        std::vector<DatFileEntry> entries;
        for (const std::uint32_t id : dat->ids()) entries.push_back(*dat->find(id));
        return folder::index_text(dat->header(), entries);
      },
      "index_json(self, /)\n--\n\n"
      "The text of the index.json that extract writes beside every file of the archive (str).");
  db.def(
      "extract",
      [](const Database& d, const std::filesystem::path& folder, const py::handle& ids, const py::handle& types,
         bool force, bool skip_existing) { return extract(d, folder, ids, types, force, skip_existing); },
      py::arg("folder"), py::arg("ids") = py::none(), py::arg("types") = py::none(), py::kw_only(),
      py::arg("force") = false, py::arg("skip_existing") = false,
      "extract(self, folder, ids=None, types=None, *, force=False, skip_existing=False)\n--\n\n"
      "Writes the files (all, or those whose id is in `ids` and whose type is in `types`) into\n"
      "`folder` as `fenwhistle-dat extract` does: folder/TT/IIIIIIII.bin and folder/index.json, the\n"
      "same bytes. A folder that already holds files raises FileExistsError unless `force` (replace\n"
      "them) or `skip_existing` (keep them); extracting part of the archive or keeping files merges\n"
      "into the folder's index. A file that cannot be fetched or written does not stop the others.\n"
      "Returns a dict: folder, extracted and kept (lists of ids), damaged (id -> the tool's warning,\n"
      "e.g. 'file 0x06000001 in \"a.dat\" is damaged: ...'; such files are written as read), failed\n"
      "(id -> one line saying why it could not be fetched, in the tool's words, or written; the key\n"
      "None for index.json) and merged (bool).");
}

void bind_member_path(py::module_& m) {
  py::options options;
  // The docstring begins with its own signature line, which Python reads as the text signature
  // only at the very start; pybind11's generated line would come before it. The setting ends with
  // `options` at the end of this function.
  options.disable_function_signatures();
  m.def(
      "member_path",
      [](const py::handle& id) { return folder::member_path(u32_argument(id.ptr(), "member_path(): id")).generic_string(); },
      py::arg("id"),
      "member_path(id)\n--\n\n"
      "Where file `id` lies in the extracted folder form (as extract writes it and the mount shows it):\n"
      "'13/13000001.bin' for 0x13000001 (str).");
}

}  // namespace fenwhistle_dat::python
