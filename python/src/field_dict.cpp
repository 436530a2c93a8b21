/*
 * Builds nested Python dicts and lists from the calls a record makes while walking its fields.
 * Open containers sit on a stack: a begin call pushes a level, values go into the top one, and an
 * end call pops it and stores it in its parent. The walk must pair each begin with an end and give
 * a name before each value in a record.
 */
#include "field_dict.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fenwhistle_dat/file_type/field_visitor.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

// Scalars become int, float (a binary32 value widened exactly) and bool; strings are the decoded
// UTF-8 text.
py::object to_python(bool v) { return py::bool_(v); }
py::object to_python(std::uint32_t v) { return py::int_(v); }
py::object to_python(std::int32_t v) { return py::int_(v); }
py::object to_python(std::uint64_t v) { return py::int_(v); }
py::object to_python(float v) { return py::float_(static_cast<double>(v)); }
py::object to_python(double v) { return py::float_(v); }
py::object to_python(std::string_view v) {
  // Invalid UTF-8 becomes U+FFFD instead of raising.
  PyObject* text = PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "replace");
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

// The records name their own fields; this builds the dicts and lists their walk describes.
class PyFields final : public FieldVisitor {
 public:
  // The root shares the caller's dict object, so fields appear there directly; it is never popped.
  explicit PyFields(py::dict root) { levels_.push_back(Level{std::move(root), py::list(), false, {}}); }

  void name(std::string_view field) override { levels_.back().key = field; }
  void value(std::uint32_t v) override { put(to_python(v)); }
  void value(std::uint64_t v) override { put(to_python(v)); }
  void value(std::int32_t v) override { put(to_python(v)); }
  void value(float v) override { put(to_python(v)); }
  void value(double v) override { put(to_python(v)); }
  void value(bool v) override { put(to_python(v)); }
  void value(std::string_view utf8) override { put(to_python(utf8)); }
  void absent() override { put(py::none()); }
  void begin_record() override { levels_.push_back(Level{py::dict(), py::list(), false, {}}); }
  void end_record() override { finish(); }
  void begin_list(bool) override { levels_.push_back(Level{py::dict(), py::list(), true, {}}); }
  void end_list() override { finish(); }

 private:
  struct Level {
    py::dict dict;
    py::list list;
    bool is_list;
    // A copy, since the view given to name() may not outlive that call. It also keeps the parent's
    // key while a nested container is open.
    std::string key;
  };

  void put(py::object value) {
    Level& top = levels_.back();
    if (top.is_list) {
      top.list.append(std::move(value));
    } else {
      top.dict[py::str(top.key)] = std::move(value);
    }
  }
  // With name("a"), begin_list, 1, 2, end_list, the list level is popped and put stores it under
  // the parent's waiting key, giving {"a": [1, 2]}. Popping must come first, or the container
  // would be put into itself.
  void finish() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    if (done.is_list) {
      put(std::move(done.list));
    } else {
      put(std::move(done.dict));
    }
  }

  std::vector<Level> levels_;
};

}  // namespace

void add_fields(py::dict out, const std::function<void(FieldVisitor&)>& walk) {
  PyFields fields(std::move(out));
  walk(fields);
}

}  // namespace fenwhistle_dat::python
