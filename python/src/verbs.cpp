#include "verbs.hpp"

#include <pybind11/stl/filesystem.h>

#include <filesystem>

#include "database.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "region_dict.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

py::dict survey_database(const DatDatabase& dat) {
  const DistributionStats stats = [&] {
    py::gil_scoped_release release;
    return survey_archive(dat);
  }();
  return stats_to_dict(stats);
}

}  // namespace

void bind_verbs(py::module_& m) {
  m.def(
      "survey", [](const std::filesystem::path& path) { return survey_database(open_database(path)->dat); },
      py::arg("path"),
      "Opens the archive at `path` (str or os.PathLike) and surveys the vertex-modulation ranges of the\n"
      "terrain textures of every Region in it. Returns a dict with region_count, terrain_type_count,\n"
      "nonzero_bright_range, nonzero_sat_range, nonzero_hue_range, max_bright_seen, max_sat_seen,\n"
      "max_hue_seen and samples (a list of dicts, one per terrain texture in archive order), the keys of\n"
      "`fenwhistle-dat survey --format json`. Regions that cannot be fetched or decoded are skipped.\n"
      "Raises DatError when the archive cannot be opened.");
  m.def(
      "survey", [](const Database& d) { return survey_database(d.dat); }, py::arg("database"),
      "The same survey over an archive that is already open.");
}

}  // namespace fenwhistle_dat::python
