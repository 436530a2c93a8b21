#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/file_type/field_visitor.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// The writer's (fenwhistle_dat/writer/byte_writer.hpp).
class ByteWriter;

// Every record below has `unpack`, which reads it at the cursor in stream order and leaves the
// cursor just past it (or returns the first read's DecodeError, no partial record), `pack`, its
// inverse, which appends the record to a ByteWriter, and `visit_fields`, which reports the record's
// named fields to a FieldVisitor. `pack` is the writer's: it is defined by fenwhistle_dat::writer (see
// fenwhistle_dat/writer/record_pack.hpp).

struct FENWHISTLE_DAT_EXPORT TimeOfDay {
  float start = 0;
  bool is_night = false;
  std::string name;

  [[nodiscard]] static std::expected<TimeOfDay, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

struct FENWHISTLE_DAT_EXPORT Season {
  std::uint32_t start = 0;
  std::string name;

  [[nodiscard]] static std::expected<Season, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const Season&, const Season&) = default;
};

struct FENWHISTLE_DAT_EXPORT GameTime {
  double zero_time_of_year = 0;
  std::uint32_t zero_year = 0;
  float day_length = 0;
  std::uint32_t days_per_year = 0;
  std::string year_spec;
  std::vector<TimeOfDay> times_of_day;
  std::vector<std::string> days_of_week;
  std::vector<Season> seasons;

  [[nodiscard]] static std::expected<GameTime, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const GameTime&, const GameTime&) = default;
};

}  // namespace fenwhistle_dat
