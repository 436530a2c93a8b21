#include "fenwhistle_dat/file_type/game_time.hpp"

#include <tuple>

#include "record_fields.hpp"

namespace fenwhistle_dat {

// Smallest wire forms: the fixed fields and an empty pstring's 2-byte length.
template <> inline constexpr std::size_t detail::kMinWireSize<TimeOfDay> = 4 + 4 + 2;
template <> inline constexpr std::size_t detail::kMinWireSize<Season> = 4 + 2;

// The wire layouts, fields in stream order. GameTime has no alignment step of its own; the 8-byte
// float is read wherever it falls.

template <detail::Layout<TimeOfDay> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.start, r.is_night, r.name);
}

template <detail::Layout<Season> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.start, r.name);
}

template <detail::Layout<GameTime> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.zero_time_of_year, r.zero_year, r.day_length, r.days_per_year, r.year_spec,
                               r.times_of_day, r.days_of_week, r.seasons);
}

std::expected<TimeOfDay, DecodeError> TimeOfDay::unpack(Cursor& reader) { return detail::unpack_layout<TimeOfDay>(reader); }
void TimeOfDay::pack(ByteWriter& out) const { detail::pack_layout(out, *this); }

std::expected<Season, DecodeError> Season::unpack(Cursor& reader) { return detail::unpack_layout<Season>(reader); }
void Season::pack(ByteWriter& out) const { detail::pack_layout(out, *this); }

std::expected<GameTime, DecodeError> GameTime::unpack(Cursor& reader) { return detail::unpack_layout<GameTime>(reader); }
void GameTime::pack(ByteWriter& out) const { detail::pack_layout(out, *this); }

}  // namespace fenwhistle_dat
