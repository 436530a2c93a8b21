#include "file_map.hpp"

#include <string>

#include "errors.hpp"
#include "u32_argument.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

/// The entry for `key`, or nullptr when the key is no integer (an int or anything with __index__),
/// lies outside 32 bits or is absent (as a dict keyed by ints answers such keys: absent, never an
/// error).
const DatFileEntry* find(const DatDatabase& dat, const py::object& key) {
  const auto id = u32_or_nothing(key.ptr());
  return id ? dat.find(*id) : nullptr;
}

}  // namespace

void bind_file_map(py::module_& m) {
  // Each doc string starts with the method's text signature, for inspect.signature; the methods
  // without named arguments take theirs by position only.
  py::options options;
  options.disable_function_signatures();
  py::class_<FileMap> files(m, "FileMap",
                            "The archive's directory as a read-only mapping from file id (int) to DatFileEntry.\n"
                            "\n"
                            "Supports len(), iteration over ids in ascending order (as `fenwhistle-dat ls` lists\n"
                            "them; keys(), values() and items() alike), reversed() in descending order, ``id in\n"
                            "files``, ``files[id]`` and get(); any object with __index__ is an id. ``files[id]``\n"
                            "raises MissingFileError (a KeyError and a DatError) for an id the directory lacks,\n"
                            "KeyError for a key that is no id. It keeps its DatDatabase alive, and raises\n"
                            "ValueError once that is closed.");
  files
      .def(
          "__len__", [](const FileMap& f) { return f.database->use()->files().size(); },
          "__len__(self, /)\n--\n\nThe number of files in the directory.")
      .def(
          "__contains__",
          [](const FileMap& f, const py::object& key) { return find(*f.database->use(), key) != nullptr; },
          "__contains__(self, key, /)\n--\n\nTrue when `key` is an id the directory holds.")
      .def(
          "__getitem__",
          [](const FileMap& f, const py::object& key) {
            const Database::Use dat = f.database->use();
            if (const DatFileEntry* entry = find(*dat, key)) return *entry;
            const auto id = u32_or_nothing(key.ptr());
            if (!id) throw py::key_error(py::repr(key).cast<std::string>());
            raise_dat_error(DatError(dat_error::NotFound{*id}), f.database->path(), *id);
          },
          "__getitem__(self, id, /)\n--\n\n"
          "The entry for `id`; MissingFileError when the directory lacks it, KeyError for a key that is\n"
          "no id.")
      .def(
          "get",
          [](const FileMap& f, const py::object& key, py::object fallback) -> py::object {
            const DatFileEntry* entry = find(*f.database->use(), key);
            return entry == nullptr ? fallback : py::cast(*entry);
          },
          py::arg("id"), py::arg("default") = py::none(),
          "get(self, id, default=None)\n--\n\nThe entry for `id`, or `default` when it is absent.")
      .def(
          "__iter__",
          [](const FileMap& f) {
            // Iterating a tuple of ints costs a fraction of stepping a C++ iterator from Python.
            const Database::Use dat = f.database->use();
            return py::iter(f.database->sorted_id_tuple(*dat));
          },
          "__iter__(self, /)\n--\n\nThe ids in ascending order.")
      .def(
          "__reversed__",
          [](const FileMap& f) {
            const Database::Use dat = f.database->use();
            return py::module_::import("builtins").attr("reversed")(f.database->sorted_id_tuple(*dat));
          },
          "__reversed__(self, /)\n--\n\nThe ids in descending order.")
      .def(
          "__repr__",
          [](const FileMap& f) {
            return f.database->closed() ? std::string("<FileMap of a closed archive>")
                                        : "<FileMap with " + std::to_string(f.database->file_count()) + " files>";
          },
          "__repr__(self, /)\n--\n\n");
  // The views and the Mapping registration come from collections.abc, so that isinstance checks,
  // set operations on keys() and == against a dict behave as for any read-only mapping.
  const py::module_ abc = py::module_::import("collections.abc");
  const py::object keys_view = abc.attr("KeysView");
  const py::object values_view = abc.attr("ValuesView");
  const py::object items_view = abc.attr("ItemsView");
  files.def("keys", [keys_view](const py::object& self) { return keys_view(self); },
            "keys(self, /)\n--\n\nA set-like view of the ids, in ascending order.");
  files.def("values", [values_view](const py::object& self) { return values_view(self); },
            "values(self, /)\n--\n\nA view of the entries, in ascending id order.");
  files.def("items", [items_view](const py::object& self) { return items_view(self); },
            "items(self, /)\n--\n\nA set-like view of (id, entry) pairs, in ascending id order.");
  files.def(
      "__eq__",
      [](const py::object& self, const py::object& other) -> py::object {
        const py::module_ collections = py::module_::import("collections.abc");
        if (!py::isinstance(other, collections.attr("Mapping"))) {
          return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        }
        return py::bool_(py::dict(self.attr("items")()).equal(py::dict(other.attr("items")())));
      },
      "__eq__(self, other, /)\n--\n\nTrue when `other` is a mapping with the same ids and entries.");
  files.attr("__hash__") = py::none();
  abc.attr("Mapping").attr("register")(files);
}

}  // namespace fenwhistle_dat::python
