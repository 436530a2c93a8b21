/*
 * Turns a list of ids fixed in advance into Python iteration, fetching a file's content only when
 * its step is asked for.
 */
#include "file_iterator.hpp"

#include "fetch.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;

py::tuple FileIterator::step() {
  // Comes before the end check, so a closed archive raises even when no ids are left.
  const Database::Use dat = database->use();
  if (next >= ids.size()) throw py::stop_iteration();
  // Advances before the fetch: if that raises, the next step continues with the following id.
  const std::uint32_t id = ids[next++];
  return py::make_tuple(id, fetch(*dat, id, database->path(), strict));
}

void bind_file_iterator(py::module_& m) {
  // Each doc string starts with the method's text signature, for inspect.signature.
  py::options options;
  options.disable_function_signatures();
  py::class_<FileIterator>(m, "FileIterator",
                           "What DatDatabase.iter_files returns: (id, content) pairs in ascending id order.")
      .def(
          "__iter__", [](const py::object& self) { return self; }, "__iter__(self, /)\n--\n\nThe iterator itself.")
      .def(
          "__next__", [](FileIterator& it) { return it.step(); },
          "__next__(self, /)\n--\n\nThe next (id, content) pair; StopIteration after the last.");
}

}  // namespace fenwhistle_dat::python
