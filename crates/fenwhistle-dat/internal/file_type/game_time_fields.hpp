#pragma once

// The field lists of GameTime and the records it holds, in stream order: the one description both
// the reader (unpack, visit_fields) and the writer (pack) derive from.

#include <tuple>

#include "fenwhistle_dat/file_type/game_time.hpp"
#include "file_type/field_kinds.hpp"

namespace fenwhistle_dat::detail {

// The field lists, in stream order. GameTime has no alignment step of its own; the 8-byte float is
// read wherever it falls.

template <>
struct RecordFields<TimeOfDay> {
  static constexpr auto kList = std::tuple{
      field("start", &TimeOfDay::start),
      field("is_night", &TimeOfDay::is_night),
      field("name", &TimeOfDay::name),
  };
};

template <>
struct RecordFields<Season> {
  static constexpr auto kList = std::tuple{
      field("start", &Season::start),
      field("name", &Season::name),
  };
};

template <>
struct RecordFields<GameTime> {
  static constexpr auto kList = std::tuple{
      field("zero_time_of_year", &GameTime::zero_time_of_year),
      field("zero_year", &GameTime::zero_year),
      field("day_length", &GameTime::day_length),
      field("days_per_year", &GameTime::days_per_year),
      field("year_spec", &GameTime::year_spec),
      field("times_of_day", &GameTime::times_of_day),
      field("days_of_week", &GameTime::days_of_week),
      field("seasons", &GameTime::seasons),
  };
};

}  // namespace fenwhistle_dat::detail
