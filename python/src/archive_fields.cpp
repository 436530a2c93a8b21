#include "archive_fields.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

template <class T>
struct Field {
  const char* name;
  std::uint32_t T::*member;
  const char* doc;
};

/// The 32-bit header fields in header order; the 16-byte version_string lies between the last two.
constexpr std::array<Field<DatHeader>, 16> kHeaderFields{{
    {"magic", &DatHeader::magic, "The format's magic number (int)."},
    {"block_size", &DatHeader::block_size, "Bytes per block, the 4-byte link included (int)."},
    {"file_size", &DatHeader::file_size, "The archive length the header records (int)."},
    {"dataset", &DatHeader::dataset, "Which data set the archive holds (int)."},
    {"subset", &DatHeader::subset, "The data set's subset (int)."},
    {"free_head", &DatHeader::free_head, "Offset of the first free block (int)."},
    {"free_tail", &DatHeader::free_tail, "Offset of the last free block (int)."},
    {"free_count", &DatHeader::free_count, "Number of free blocks (int)."},
    {"root_offset", &DatHeader::root_offset, "Offset of the directory tree's root node (int)."},
    {"new_lru", &DatHeader::new_lru, "Cache bookkeeping field (int)."},
    {"old_lru", &DatHeader::old_lru, "Cache bookkeeping field (int)."},
    {"use_lru", &DatHeader::use_lru, "Cache bookkeeping field (int)."},
    {"master_map_id", &DatHeader::master_map_id, "Id of the master map (int)."},
    {"engine_version", &DatHeader::engine_version, "Engine version (int)."},
    {"game_version", &DatHeader::game_version, "Game version (int)."},
    {"version_minor", &DatHeader::version_minor, "Minor version (int)."},
}};
constexpr std::size_t kFieldsBeforeVersionString = kHeaderFields.size() - 1;
constexpr const char* kVersionString = "version_string";

/// The six entry fields in their on-disk order.
constexpr std::array<Field<DatFileEntry>, 6> kEntryFields{{
    {"bit_flags", &DatFileEntry::bit_flags, "Flag bits; bit 0 marks LRS-compressed storage (int)."},
    {"id", &DatFileEntry::id, "The file id; its top byte is the file type (int)."},
    {"offset", &DatFileEntry::offset, "Offset of the first block of the file's chain (int)."},
    {"size", &DatFileEntry::size, "Stored size in bytes, before any decompression (int)."},
    {"timestamp", &DatFileEntry::timestamp, "Timestamp field (int)."},
    {"version", &DatFileEntry::version, "Version field (int)."},
}};

std::string hex(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

py::bytes version_string_bytes(const DatHeader& h) {
  return py::bytes(reinterpret_cast<const char*>(h.version_string.data()), h.version_string.size());
}

std::string version_string_hex(const DatHeader& h) {
  std::string out;
  for (const std::uint8_t b : h.version_string) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

std::uint32_t u32_value(const py::handle& value, const std::string& name) {
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) {
    throw py::type_error("header field " + name + " must be an int from 0 to 0xFFFFFFFF");
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(value.ptr());
  if ((v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) || v > 0xFFFFFFFFull) {
    PyErr_Clear();
    throw py::value_error("header field " + name + " must be an int from 0 to 0xFFFFFFFF");
  }
  return static_cast<std::uint32_t>(v);
}

void set_version_string(DatHeader& header, const py::handle& value) {
  std::string bytes;
  if (PyUnicode_Check(value.ptr())) {
    const std::string digits = value.cast<std::string>();
    bool ok = digits.size() == 2 * header.version_string.size();
    for (std::size_t i = 0; ok && i < digits.size(); i += 2) {
      unsigned byte = 0;
      ok = std::sscanf(digits.c_str() + i, "%2x", &byte) == 1 && std::isxdigit(static_cast<unsigned char>(digits[i])) &&
           std::isxdigit(static_cast<unsigned char>(digits[i + 1]));
      bytes.push_back(static_cast<char>(byte));
    }
    if (!ok) throw py::value_error("header field version_string must be 32 hexadecimal digits or 16 bytes");
  } else if (PyBytes_Check(value.ptr())) {
    bytes = value.cast<std::string>();
  } else {
    throw py::type_error("header field version_string must be 32 hexadecimal digits or 16 bytes");
  }
  if (bytes.size() != header.version_string.size()) {
    throw py::value_error("header field version_string must be 32 hexadecimal digits or 16 bytes");
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) header.version_string[i] = static_cast<std::uint8_t>(bytes[i]);
}

void bind_header(py::module_& m) {
  py::class_<DatHeader> header(m, "DatHeader",
                               "The 80-byte archive header found at byte 320, every field as an attribute.\n"
                               "No field is validated.");
  for (const auto& field : kHeaderFields) header.def_readonly(field.name, field.member, field.doc);
  header.def_property_readonly(kVersionString, &version_string_bytes,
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
  for (const auto& field : kEntryFields) entry.def_readonly(field.name, field.member, field.doc);
  entry.def_property_readonly("is_compressed", &DatFileEntry::is_compressed,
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

py::dict header_to_dict(const DatHeader& header) {
  py::dict out;
  for (std::size_t i = 0; i < kHeaderFields.size(); ++i) {
    if (i == kFieldsBeforeVersionString) out[kVersionString] = version_string_hex(header);
    out[kHeaderFields[i].name] = header.*kHeaderFields[i].member;
  }
  return out;
}

DatHeader header_from_object(const py::handle& object) {
  if (py::isinstance<DatHeader>(object)) return object.cast<DatHeader>();
  if (!py::isinstance(object, py::module_::import("collections.abc").attr("Mapping"))) {
    throw py::type_error("header must be a DatHeader or a mapping from header field names to values");
  }
  DatHeader header;
  for (const auto& item : py::reinterpret_borrow<py::object>(object).attr("items")()) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    if (!py::isinstance<py::str>(pair[0])) {
      throw py::type_error("header field names must be str, not " + py::repr(pair[0]).cast<std::string>());
    }
    const std::string name = pair[0].cast<std::string>();
    if (name == kVersionString) {
      set_version_string(header, pair[1]);
      continue;
    }
    bool known = false;
    for (const auto& field : kHeaderFields) {
      if (name == field.name) {
        header.*field.member = u32_value(pair[1], name);
        known = true;
      }
    }
    if (!known) throw py::value_error("header has no field named " + py::repr(pair[0]).cast<std::string>());
  }
  return header;
}

py::dict entry_to_dict(const DatFileEntry& entry) {
  py::dict out;
  for (const auto& field : kEntryFields) {
    if (std::string_view(field.name) != "id") out[field.name] = entry.*field.member;
  }
  return out;
}

}  // namespace fenwhistle_dat::python
