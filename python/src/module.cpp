// The `fenwhistle_dat` Python extension: the library's archive reader, LRS decoder, Region decoder
// and distribution survey. Every read and decode runs with the GIL released; failures raise
// DatError or DecodeError carrying the library's own text.

#include <pybind11/pybind11.h>

#include "archive_fields.hpp"
#include "database_class.hpp"
#include "errors.hpp"
#include "records.hpp"
#include "verbs.hpp"

PYBIND11_MODULE(fenwhistle_dat, m) {
  using namespace fenwhistle_dat::python;

  m.doc() =
      "Reads a game's portal archive (client_portal.dat) through the fenwhistle_dat C++ library.\n"
      "\n"
      "    import fenwhistle_dat\n"
      "    dat = fenwhistle_dat.open(\"client_portal.dat\")\n"
      "    for file_id, entry in dat.files.items(): ...\n"
      "    data = dat.get_file(0x13000001)            # bytes, decompressed\n"
      "    region = fenwhistle_dat.Region.unpack(data)  # plain dicts and lists\n"
      "\n"
      "Failures raise DatError or DecodeError; both carry the library's text and a `kind`.";
  m.attr("__version__") = FENWHISTLE_VERSION;

  // The order matters where a signature names a class: each is registered before its first use.
  register_errors(m);
  bind_archive_fields(m);
  bind_database(m);
  bind_records(m);
  bind_verbs(m);
}
