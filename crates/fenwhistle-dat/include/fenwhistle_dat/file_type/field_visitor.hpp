#pragma once

// A walk over a record's named fields, for writers of other forms (JSON, Python objects). Each
// record's `visit_fields` reports its fields in declaration order: the field's name, then its value.
// A nested record is reported between begin_record and end_record, a list between begin_list and
// end_list, an absent optional part as absent().

#include <cstdint>
#include <optional>
#include <string_view>
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

class FENWHISTLE_DAT_EXPORT FieldVisitor {
 public:
  virtual ~FieldVisitor() = default;

  /// The name of the field whose value is reported next.
  virtual void name(std::string_view field) = 0;

  virtual void value(std::uint32_t v) = 0;
  virtual void value(std::uint64_t v) = 0;
  virtual void value(std::int32_t v) = 0;
  virtual void value(float v) = 0;
  virtual void value(double v) = 0;
  virtual void value(bool v) = 0;
  /// Decoded text, UTF-8.
  virtual void value(std::string_view utf8) = 0;
  /// An optional part the record does not hold.
  virtual void absent() = 0;

  virtual void begin_record() = 0;
  virtual void end_record() = 0;
  /// Starts a list; `of_numbers` when its elements are numbers.
  virtual void begin_list(bool of_numbers) = 0;
  virtual void end_list() = 0;
};

/// Reports one named field: `name`, then `value`.
template <class T>
void visit_field(FieldVisitor& visitor, std::string_view name, const T& value) {
  visitor.name(name);
  visitor.value(value);
}

/// Reports one named optional field: `name`, then its value, or absent() when it has none.
template <class T>
void visit_field(FieldVisitor& visitor, std::string_view name, const std::optional<T>& value) {
  visitor.name(name);
  if (value) {
    visitor.value(*value);
  } else {
    visitor.absent();
  }
}

}  // namespace fenwhistle_dat
