/*
 * Offers two decoders that work on bytes the caller already has, with no archive involved. Each
 * one views the caller's buffer through an InputBuffer and decodes from there. The LRS output
 * passes through a thread buffer on its way to Python, while a Region is first decoded into a C++
 * record and then walked into a dict.
 */
#include "records.hpp"

#include <expected>

#include "buffers.hpp"
#include "errors.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "field_dict.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

/// The Region record's namespace in Python (Region.unpack).
struct RegionRecord {};

}  // namespace

void bind_records(py::module_& m) {
  // Each doc string starts with the function's text signature, for inspect.signature.
  py::options options;
  // Without this, pybind11 would put its generated signature ahead of the handwritten one. It
  // lasts as long as `options` does.
  options.disable_function_signatures();
  m.def(
      "decompress_lrs",
      [](const py::buffer& data) {
        const InputBuffer input(data);
        return through_thread_buffer([&](Bytes& out) {
          decompress_lrs_into(input.bytes(), out);
          // The callback has to report success or failure; this decoder has no failure to report,
          // so the answer is a constant success.
          return std::expected<void, DatError>();
        });
      },
      py::arg("data"),
      "decompress_lrs(data)\n--\n\n"
      "Decodes LRS-compressed stored bytes (a 4-byte little-endian output size, then the token stream)\n"
      "from any bytes-like object. Never fails: damaged input yields a shorter output, and input shorter\n"
      "than 4 bytes comes back unchanged.");

  // No constructor is bound, so Python code can call unpack but cannot create a Region instance.
  py::class_<RegionRecord>(m, "Region", "The Region record (file type 0x13): decoding to plain Python data.")
      .def_static(
          "unpack",
          [](const py::buffer& data) {
            const InputBuffer input(data);
            const auto region = [&] {
              // Released for the decode alone: raising the error and building the dict both need
              // the GIL, which returns when the lambda ends.
              py::gil_scoped_release release;
              Cursor cursor(input.bytes());
              return Region::unpack(cursor);
            }();
            if (!region) raise_decode_error(region.error());
            return fields_dict(*region);
          },
          py::arg("data"),
          "unpack(data)\n--\n\n"
          "Decodes a Region record from the start of `data` (any bytes-like object) and returns it as\n"
          "a dict: the record's fields in declaration order, nested records as dicts, arrays as lists,\n"
          "absent optional parts as None, floats widened exactly to Python floats. The keys and nesting\n"
          "are those of `fenwhistle-dat region`'s JSON objects (which add \"file_id\" in front). Bytes\n"
          "after the record are ignored. Raises DecodeError when the record ends early.");
}

}  // namespace fenwhistle_dat::python
