#include "archive_fields.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/error_message.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

/// The doc string of an attribute: the field's own words and the Python type.
std::string doc_of(std::string_view doc, const char* type) { return std::string(doc) + " (" + type + ")."; }

py::bytes raw_bytes(const VersionString& bytes) {
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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

void set_raw_bytes(const std::string& name, VersionString& raw, const py::handle& value) {
  const std::string wrong = "header field " + name + " must be " + std::to_string(2 * raw.size()) +
                            " hexadecimal digits or " + std::to_string(raw.size()) + " bytes";
  if (PyUnicode_Check(value.ptr())) {
    auto digits = version_string_from_hex(value.cast<std::string>());
    if (!digits) throw py::value_error(wrong);
    raw = *digits;
    return;
  }
  if (!PyBytes_Check(value.ptr())) throw py::type_error(wrong);
  const std::string bytes = value.cast<std::string>();
  if (bytes.size() != raw.size()) {
    throw py::value_error(wrong);
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) raw[i] = static_cast<std::uint8_t>(bytes[i]);
}

void bind_header(py::module_& m) {
  py::class_<DatHeader> header(m, "DatHeader",
                               "The 80-byte archive header found at byte 320, every field as an attribute.\n"
                               "No field is validated.");
  for (const DatHeaderField& field : dat_header_fields()) {
    const std::string name(field.name);
    if (const auto* member = std::get_if<std::uint32_t DatHeader::*>(&field.member)) {
      header.def_readonly(name.c_str(), *member, doc_of(field.doc, "int").c_str());
    } else {
      header.def_property_readonly(
          name.c_str(), [field](const DatHeader& h) { return raw_bytes(*field.bytes(h)); },
          doc_of(field.doc, "bytes, zeros included").c_str());
    }
  }
  header.def("__eq__", [](const DatHeader& a, const DatHeader& b) { return a == b; }, py::is_operator());
  header.def("__repr__", [](const DatHeader& h) {
    return "DatHeader(magic=" + id_text(h.magic) + ", block_size=" + std::to_string(h.block_size) +
           ", file_size=" + std::to_string(h.file_size) + ", root_offset=" + std::to_string(h.root_offset) + ", ...)";
  });
}

void bind_entry(py::module_& m) {
  py::class_<DatFileEntry> entry(m, "DatFileEntry",
                                 "One directory entry: where a file's block chain starts, its stored size and flags.");
  for (const DatFileEntryField& field : dat_file_entry_fields()) {
    entry.def_readonly(std::string(field.name).c_str(), field.member, doc_of(field.doc, "int").c_str());
  }
  entry.def_property_readonly("is_compressed", &DatFileEntry::is_compressed,
                              "True when bit 0 of bit_flags is set: get_file decompresses the stored bytes.")
      .def("__eq__", [](const DatFileEntry& a, const DatFileEntry& b) { return a == b; }, py::is_operator())
      .def("__repr__", [](const DatFileEntry& e) {
        // Flags and the id in hexadecimal, as the tool shows them; the other fields in decimal.
        std::string out = "DatFileEntry(";
        for (const DatFileEntryField& field : dat_file_entry_fields()) {
          const std::uint32_t value = e.*field.member;
          if (out.back() != '(') out += ", ";
          out += std::string(field.name) + "=";
          out += field.flag_bits || field.role == EntryFieldRole::Key ? id_text(value) : std::to_string(value);
        }
        return out + ")";
      });
  entry.attr("__hash__") = py::none();
}

}  // namespace

void bind_archive_fields(py::module_& module) {
  bind_header(module);
  bind_entry(module);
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
    const auto fields = dat_header_fields();
    const auto field = std::find_if(fields.begin(), fields.end(), [&](const DatHeaderField& f) { return f.name == name; });
    if (field == fields.end()) throw py::value_error("header has no field named " + py::repr(pair[0]).cast<std::string>());
    if (std::uint32_t* value = field->u32(header)) {
      *value = u32_value(pair[1], name);
    } else {
      set_raw_bytes(name, *field->bytes(header), pair[1]);
    }
  }
  return header;
}

}  // namespace fenwhistle_dat::python
