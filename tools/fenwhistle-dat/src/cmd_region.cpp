// `region ARCHIVE [ID|PATTERN...]`: decoded Region records as a JSON array. A Region that cannot be fetched
// or decoded is reported on stderr with its id, a damaged one warned about and printed as read; the
// others are still printed.

#include <iostream>

#include "archive_access.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/format.hpp"
#include "json_writer.hpp"
#include "messages.hpp"
#include "json_fields.hpp"
#include "selection.hpp"

namespace fenwhistle_dat::cli {
// Takes the chosen ids one at a time through fetch_file, Region::unpack and write_region_json,
// collecting the objects in one JsonWriter, so the array reaches stdout only after the loop. An id
// that fails clears all_decoded and the loop goes on to the next; an archive that does not open or
// a failed print returns an error at once.
int run_region(const RegionOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  const HeaderWarning header = warn_about_header(*dat, options.archive);
  const Chosen chosen = options.members.empty()
                            ? Chosen{dat->ids(format::kRegionFileType), {}}
                            : choose(*dat, Selection{options.members, {}}, SelectionOrder::AsGiven);
  const bool unmatched = report_unmatched(chosen, options.archive);
  const std::vector<std::uint32_t>& ids = chosen.ids;

  JsonWriter json;
  json.begin_array();
  bool all_decoded = true;
  FileWarnings warnings;
  Bytes data;
  for (std::uint32_t id : ids) {
    // Only an id the archive holds is judged by its type: 0x06000001, if present, is refused as
    // type 0x06, while an id with no entry goes on to fetch_file.
    if (dat->find(id) != nullptr && format::file_type(id) != format::kRegionFileType) {
      print_error(id_hex(id) + " is type " + type_hex(format::file_type(id)) + ", not a Region (" +
                  type_hex(format::kRegionFileType) + ")");
      all_decoded = false;
      continue;
    }
    auto bytes = fetch_file(*dat, options.archive, id, data, warnings);
    if (!bytes) {
      print_dat_error(bytes.error(), options.archive, id, quoted(options.archive) + ": Region " + id_hex(id));
      all_decoded = false;
      continue;
    }
    Cursor cursor(data);
    auto region = Region::unpack(cursor);
    if (!region) {
      print_decode_error(region.error(), options.archive, "Region", id,
                         quoted(options.archive) + ": Region " + id_hex(id) + " does not decode");
      all_decoded = false;
      continue;
    }
    write_region_json(json, id, *region);
  }
  json.end_array();
  warnings.finish();
  if (print_stdout(std::move(json).take()) != kExitOk) return kExitError;
  // Success needs every condition at once, so a damaged Region that still decodes is printed and
  // yet gives kExitError through the warning count.
  return all_decoded && !unmatched && warnings.count() == 0 && !header.damaged ? kExitOk : kExitError;
}

}  // namespace fenwhistle_dat::cli
