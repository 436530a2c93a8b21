#include "archive_fields.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

#include "fenwhistle_dat/database.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

std::string hex(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

void bind_header(py::module_& m) {
  py::class_<DatHeader> header(m, "DatHeader",
                               "The 80-byte archive header found at byte 320, every field as an attribute.\n"
                               "No field is validated.");
#define FENWHISTLE_HEADER_FIELD(name, doc) header.def_readonly(#name, &DatHeader::name, doc)
  FENWHISTLE_HEADER_FIELD(magic, "The format's magic number (int).");
  FENWHISTLE_HEADER_FIELD(block_size, "Bytes per block, the 4-byte link included (int).");
  FENWHISTLE_HEADER_FIELD(file_size, "The archive length the header records (int).");
  FENWHISTLE_HEADER_FIELD(dataset, "Which data set the archive holds (int).");
  FENWHISTLE_HEADER_FIELD(subset, "The data set's subset (int).");
  FENWHISTLE_HEADER_FIELD(free_head, "Offset of the first free block (int).");
  FENWHISTLE_HEADER_FIELD(free_tail, "Offset of the last free block (int).");
  FENWHISTLE_HEADER_FIELD(free_count, "Number of free blocks (int).");
  FENWHISTLE_HEADER_FIELD(root_offset, "Offset of the directory tree's root node (int).");
  FENWHISTLE_HEADER_FIELD(new_lru, "Cache bookkeeping field (int).");
  FENWHISTLE_HEADER_FIELD(old_lru, "Cache bookkeeping field (int).");
  FENWHISTLE_HEADER_FIELD(use_lru, "Cache bookkeeping field (int).");
  FENWHISTLE_HEADER_FIELD(master_map_id, "Id of the master map (int).");
  FENWHISTLE_HEADER_FIELD(engine_version, "Engine version (int).");
  FENWHISTLE_HEADER_FIELD(game_version, "Game version (int).");
  FENWHISTLE_HEADER_FIELD(version_minor, "Minor version (int).");
#undef FENWHISTLE_HEADER_FIELD
  header.def_property_readonly(
      "version_string",
      [](const DatHeader& h) { return py::bytes(reinterpret_cast<const char*>(h.version_string.data()), h.version_string.size()); },
      "The raw 16-byte version string (bytes, zeros included).");
  header.def("__eq__", [](const DatHeader& a, const DatHeader& b) { return a == b; }, py::is_operator());
  header.def("__repr__", [](const DatHeader& h) {
    return "DatHeader(magic=" + hex(h.magic) + ", block_size=" + std::to_string(h.block_size) +
           ", file_size=" + std::to_string(h.file_size) + ", root_offset=" + std::to_string(h.root_offset) + ", ...)";
  });
}

void bind_entry(py::module_& m) {
  py::class_<DatFileEntry> entry(m, "DatFileEntry",
                                 "One directory entry: where a file's block chain starts, its stored size and flags.");
  entry.def_readonly("bit_flags", &DatFileEntry::bit_flags, "Flag bits; bit 0 marks LRS-compressed storage (int).")
      .def_readonly("id", &DatFileEntry::id, "The file id; its top byte is the file type (int).")
      .def_readonly("offset", &DatFileEntry::offset, "Offset of the first block of the file's chain (int).")
      .def_readonly("size", &DatFileEntry::size, "Stored size in bytes, before any decompression (int).")
      .def_readonly("timestamp", &DatFileEntry::timestamp, "Timestamp field (int).")
      .def_readonly("version", &DatFileEntry::version, "Version field (int).")
      .def_property_readonly("is_compressed", &DatFileEntry::is_compressed,
                             "True when bit 0 of bit_flags is set: get_file decompresses the stored bytes.")
      .def("__eq__", [](const DatFileEntry& a, const DatFileEntry& b) { return a == b; }, py::is_operator())
      .def("__repr__", [](const DatFileEntry& e) {
        return "DatFileEntry(bit_flags=" + hex(e.bit_flags) + ", id=" + hex(e.id) + ", offset=" + std::to_string(e.offset) +
               ", size=" + std::to_string(e.size) + ", timestamp=" + std::to_string(e.timestamp) +
               ", version=" + std::to_string(e.version) + ")";
      });
  entry.attr("__hash__") = py::none();
}

}  // namespace

void bind_archive_fields(py::module_& module) {
  bind_header(module);
  bind_entry(module);
}

}  // namespace fenwhistle_dat::python
