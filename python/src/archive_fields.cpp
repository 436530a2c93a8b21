/*
 * Presents the archive header and the directory entry to Python as read-only value classes. Both
 * are driven by field tables, dat_header_fields() and dat_file_entry_fields(), so attributes,
 * mapping keys and pickled state share one set of names and one order. bind_archive_fields
 * registers the two classes, and each passes its name list and a from-dict function to
 * add_value_methods. Values travel back from Python through header_from_object, which serves both
 * callers with a mapping and unpickling, and which raises TypeError or ValueError on bad input.
 */
#include "archive_fields.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/format.hpp"
#include "u32_argument.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

/// The doc string of an attribute: the field's own words and the Python type.
std::string doc_of(std::string_view doc, const char* type) { return std::string(doc) + " (" + type + ")."; }

// The length is passed explicitly, so zero bytes inside or at the end of the field survive; Python
// gets its own copy.
py::bytes raw_bytes(const VersionString& bytes) {
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// read_u32 reports its problem as a value instead of throwing, which lets a wrong type become
// TypeError and a wrong magnitude ValueError, both with a message naming the field.
std::uint32_t u32_value(const py::handle& value, const std::string& name) {
  const U32Reading read = read_u32(value.ptr());
  const std::string message = "header field " + name + " must be an int from 0 to 0xFFFFFFFF";
  if (read.problem == U32Reading::Problem::NotAnInteger) throw py::type_error(message);
  if (read.problem == U32Reading::Problem::OutOfRange) throw py::value_error(message);
  return read.value;
}

// Accepts hexadecimal text or raw bytes; for a 16-byte field that means 32 digits or 16 bytes.
// `raw` is written only after the input has passed its checks, so a throw leaves it unchanged.
void set_raw_bytes(const std::string& name, VersionString& raw, const py::handle& value) {
  const std::string wrong = "header field " + name + " must be " + std::to_string(2 * raw.size()) +
                            " hexadecimal digits or " + std::to_string(raw.size()) + " bytes";
  if (PyUnicode_Check(value.ptr())) {
    auto digits = version_string_from_hex(value.cast<std::string>());
    if (!digits) throw py::value_error(wrong);
    raw = *digits;
    return;
  }
  // Only an object that is neither str nor bytes is a TypeError; a bytearray ends here too. Wrong
  // content or length in an accepted type is a ValueError.
  if (!PyBytes_Check(value.ptr())) throw py::type_error(wrong);
  const std::string bytes = value.cast<std::string>();
  // Must come before the copy loop, which runs to bytes.size() and indexes `raw` without a bounds
  // check.
  if (bytes.size() != raw.size()) {
    throw py::value_error(wrong);
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) raw[i] = static_cast<std::uint8_t>(bytes[i]);
}

/// `names` as a list of str.
py::list name_list(const std::vector<std::string>& names) {
  py::list out;
  for (const std::string& name : names) out.append(py::str(name));
  return out;
}

/// Every field of a header or an entry under its name, in field order: the attribute values
/// (version_string as its 16 bytes).
py::dict attributes_dict(const py::object& record, const std::vector<std::string>& names) {
  py::dict out;
  // Reads through the Python attributes, so the dict holds just what attribute access gives; a
  // dict keeps insertion order, which makes it field order.
  for (const std::string& name : names) out[py::str(name)] = record.attr(name.c_str());
  return out;
}

/// What makes a header or an entry a value: _asdict() and the mapping methods that dict() and
/// ** use (keys, __getitem__ by field name, __iter__, __len__), and pickling (so copies and
/// process pools work) through the same dict. Each doc string starts with the method's text
/// signature (pybind11's own signature lines are off where this is called); none of these methods
/// takes a keyword.
template <class Record, class FromDict>
void add_value_methods(py::class_<Record>& cls, std::vector<std::string> names, FromDict from_dict) {
  // Each lambda captures its own copy of `names`, because the bound methods outlive this call and
  // its parameter.
  cls.def(
      "_asdict", [names](const py::object& self) { return attributes_dict(self, names); },
      "_asdict(self, /)\n--\n\nEvery field under its name, in field order (a new dict).");
  cls.def(
      "keys", [names](const py::object&) { return name_list(names); },
      "keys(self, /)\n--\n\nThe field names, in field order.");
  // The iterator holds a reference to the temporary list, so the list lives as long as the
  // iteration does.
  cls.def(
      "__iter__", [names](const py::object&) { return py::iter(name_list(names)); },
      "__iter__(self, /)\n--\n\nThe field names, in field order.");
  cls.def(
      "__len__", [names](const py::object&) { return names.size(); }, "__len__(self, /)\n--\n\nThe number of fields.");
  cls.def(
      "__getitem__",
      [names](const py::object& self, const py::object& key) {
        for (const std::string& name : names) {
          // The str test guards the cast: without it an int key would fail with a cast error
          // instead of KeyError, and a bytes key could match a field name.
          if (py::isinstance<py::str>(key) && key.cast<std::string>() == name) return self.attr(name.c_str());
        }
        throw py::key_error(py::repr(key).cast<std::string>());
      },
      "__getitem__(self, name, /)\n--\n\nThe field named `name`; KeyError for a name that is no field.");
  const auto state_of = [names](const py::object& self) { return attributes_dict(self, names); };
  cls.def(py::pickle(state_of, [from_dict](const py::dict& state) { return from_dict(state); }),
          "__setstate__(self, state, /)\n--\n\nThe fields from the dict __getstate__ gives (for pickle and copy).");
  // py::pickle gives __getstate__ no doc string, so it is made again, in place of the first, with one.
  cls.attr("__getstate__") =
      py::cpp_function(state_of, py::name("__getstate__"), py::is_method(cls),
                       "__getstate__(self, /)\n--\n\nEvery field under its name, for pickle and copy (a new dict).");
}

void bind_header(py::module_& m) {
  py::class_<DatHeader> header(m, "DatHeader",
                               "The 80-byte archive header found at byte 320, every field as an attribute.\n"
                               "No field is validated.");
  for (const DatHeaderField& field : dat_header_fields()) {
    const std::string name(field.name);
    // A 32-bit field is bound straight through its member pointer; the raw byte field needs a
    // getter that converts it to bytes.
    if (const auto* member = std::get_if<std::uint32_t DatHeader::*>(&field.member)) {
      header.def_readonly(name.c_str(), *member, doc_of(field.doc, "int").c_str());
    } else {
      header.def_property_readonly(
          name.c_str(), [field](const DatHeader& h) { return raw_bytes(*field.bytes(h)); },
          doc_of(field.doc, "bytes, zeros included").c_str());
    }
  }
  // The methods' doc strings start with their text signatures, for inspect.signature.
  py::options options;
  // The setting lasts until `options` is destroyed at the end of this function, so it covers the
  // methods below and those from add_value_methods, but not the properties above.
  options.disable_function_signatures();
  // is_operator makes a mismatched operand return NotImplemented, so comparing with another type
  // gives False rather than raising TypeError.
  header.def(
      "__eq__", [](const DatHeader& a, const DatHeader& b) { return a == b; }, py::is_operator(),
      "__eq__(self, other, /)\n--\n\nTrue when `other` is a DatHeader with the same fields.");
  header.def(
      "__repr__",
      [](const DatHeader& h) {
        return "DatHeader(magic=" + id_text(h.magic) + ", block_size=" + std::to_string(h.block_size) +
               ", file_size=" + std::to_string(h.file_size) + ", root_offset=" + std::to_string(h.root_offset) +
               ", ...)";
      },
      "__repr__(self, /)\n--\n\n");
  std::vector<std::string> names;
  for (const DatHeaderField& field : dat_header_fields()) names.emplace_back(field.name);
  // Unpickling follows header_from_object's rules: an unknown name raises ValueError, while an
  // absent one keeps the default of DatHeader.
  add_value_methods(header, std::move(names), [](const py::dict& state) { return header_from_object(state); });
}

void bind_entry(py::module_& m) {
  py::class_<DatFileEntry> entry(m, "DatFileEntry",
                                 "One directory entry: where a file's block chain starts, its stored size and flags.");
  for (const DatFileEntryField& field : dat_file_entry_fields()) {
    entry.def_readonly(std::string(field.name).c_str(), field.member, doc_of(field.doc, "int").c_str());
  }
  // This property and `type` are computed and not in the field table, so keys(), _asdict() and the
  // pickled state leave them out.
  entry.def_property_readonly("is_compressed", &DatFileEntry::is_compressed,
                              "True when bit 0 of bit_flags is set: get_file decompresses the stored bytes.");
  entry.def_property_readonly(
      "type", [](const DatFileEntry& e) { return format::file_type(e.id); },
      "The file type: the id's top byte (id >> 24), e.g. 0x13 for a Region (int).");
  // The methods' doc strings start with their text signatures, for inspect.signature.
  py::options options;
  options.disable_function_signatures();
  entry
      .def(
          "__eq__", [](const DatFileEntry& a, const DatFileEntry& b) { return a == b; }, py::is_operator(),
          "__eq__(self, other, /)\n--\n\nTrue when `other` is a DatFileEntry with the same fields.")
      .def(
          "__repr__",
          [](const DatFileEntry& e) {
            // Flags and the id in hexadecimal, as the tool shows them; the other fields in decimal.
            std::string out = "DatFileEntry(";
            for (const DatFileEntryField& field : dat_file_entry_fields()) {
              const std::uint32_t value = e.*field.member;
              // The text ends in '(' only before the first field, so the separator goes before
              // every later one.
              if (out.back() != '(') out += ", ";
              out += std::string(field.name) + "=";
              out += field.flag_bits || field.role == EntryFieldRole::Key ? id_text(value) : std::to_string(value);
            }
            return out + ")";
          },
          "__repr__(self, /)\n--\n\n");
  // Entries compare by their fields, so an identity hash would give equal entries different
  // hashes. With None, hash(entry) raises TypeError and entries cannot be set members or dict
  // keys.
  entry.attr("__hash__") = py::none();
  std::vector<std::string> names;
  for (const DatFileEntryField& field : dat_file_entry_fields()) names.emplace_back(field.name);
  add_value_methods(entry, std::move(names), [](const py::dict& state) {
    DatFileEntry e;
    for (const DatFileEntryField& field : dat_file_entry_fields()) {
      const std::string name(field.name);
      // Stricter than the header about gaps: every field must be present, so no entry is restored
      // with a default in place of a lost value. Extra keys are ignored.
      if (!state.contains(name)) throw py::value_error("DatFileEntry state lacks the field " + name);
      e.*field.member = u32_argument(state[py::str(name)].ptr(), "DatFileEntry field " + name);
    }
    return e;
  });
}

}  // namespace

void bind_archive_fields(py::module_& module) {
  bind_header(module);
  bind_entry(module);
}

DatHeader header_from_object(const py::handle& object) {
  // Tested first because DatHeader has mapping methods but is not registered here as a
  // collections.abc.Mapping, so the next check would reject it.
  if (py::isinstance<DatHeader>(object)) return object.cast<DatHeader>();
  if (!py::isinstance(object, py::module_::import("collections.abc").attr("Mapping"))) {
    throw py::type_error("header must be a DatHeader or a mapping from header field names to values");
  }
  // Fields the mapping does not name keep the values set here. A throw below discards this local,
  // so callers never see a half-filled header.
  DatHeader header;
  for (const auto& item : py::reinterpret_borrow<py::object>(object).attr("items")()) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    if (!py::isinstance<py::str>(pair[0])) {
      throw py::type_error("header field names must be str, not " + py::repr(pair[0]).cast<std::string>());
    }
    const std::string name = pair[0].cast<std::string>();
    const auto fields = dat_header_fields();
    const auto field = std::find_if(fields.begin(), fields.end(), [&](const DatHeaderField& f) { return f.name == name; });
    // An unknown name is refused, not skipped, so a misspelt field cannot silently leave its
    // default in place.
    if (field == fields.end()) throw py::value_error("header has no field named " + py::repr(pair[0]).cast<std::string>());
    // u32() gives a pointer into `header` for a 32-bit field and null for the raw byte field,
    // which then goes through bytes().
    if (std::uint32_t* value = field->u32(header)) {
      *value = u32_value(pair[1], name);
    } else {
      set_raw_bytes(name, *field->bytes(header), pair[1]);
    }
  }
  return header;
}

}  // namespace fenwhistle_dat::python
