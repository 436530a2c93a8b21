// region: Region records as JSON, compared field by field with the records the fixture packed,
// through the library's own walk of the Region family's fields.

#include <bit>
#include <cmath>
#include <limits>
#include <functional>
#include <set>
#include <sstream>

#include "fenwhistle_dat/file_type/field_visitor.hpp"
#include "cli_harness.hpp"

namespace fenwhistle_dat::testing {
namespace {

// Runs the region command and checks the JSON it prints against the Region records that were
// packed into the archive. Region::visit_fields drives a JsonMatcher, which keeps a stack of
// frames in step with the JSON and collects each difference as a line of text with its path. The
// first test alters good JSON to show that the matcher notices each kind of change, which the full
// comparison after it relies on. The remaining tests cover chosen ids, the text form of floats,
// and records that are missing or fail to decode. Non-finite floats arrive as the strings NaN, inf
// and -inf, so numbers are read through helpers that accept both forms.
float f32(const json& j) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s == "NaN") return std::numeric_limits<float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<float>::infinity();
    if (s == "-inf") return -std::numeric_limits<float>::infinity();
    ADD_FAILURE() << "unexpected float string " << s;
    return 0;
  }
  EXPECT_TRUE(j.is_number()) << j.dump();
  return static_cast<float>(j.get<double>());
}

// Strings go through f32, since NaN and the infinities survive widening to double; an unknown
// string fails the test and yields 0.
double f64(const json& j) {
  if (j.is_string()) return static_cast<double>(f32(j));
  EXPECT_TRUE(j.is_number()) << j.dump();
  return j.get<double>();
}

/// Walks an expected record beside the JSON the tool wrote for it and notes every place where they
/// differ: a value, a key missing or one too many, a list of another length. Floats must come back
/// bit for bit (NaN as NaN, -0 as -0).
class JsonMatcher final : public FieldVisitor {
 public:
  // The root frame is pushed here and not by begin_record, so the walk starts inside the object.
  // Keys in other_keys count as seen from the start, which keeps close_frame from reporting them.
  // The matcher keeps a pointer to top, so the JSON must outlive it.
  JsonMatcher(const json& top, std::set<std::string> other_keys) {
    frames_.push_back(Frame{&top, std::move(other_keys), 0, ""});
  }

  /// Every difference, each with the JSON path where it is.
  std::vector<std::string> finish() && {
    // No end_record closes the root frame, so it is closed here; without this, surplus keys at the
    // top level would go unnoticed. The result is moved out, so this is called once, at the end.
    close_frame();
    return std::move(mismatches_);
  }

  // The name is kept until the next value, record or list looks itself up by it; elements of a
  // list ignore it.
  void name(std::string_view field) override { name_ = std::string(field); }
  // The JSON number is read as 64 bits so that one too large for the field cannot match by being
  // cut: 4294967301 would otherwise pass for 5.
  void value(std::uint32_t v) override { check(v, [&](const json& j) { return j.is_number_unsigned() && j.get<std::uint64_t>() == v; }); }
  void value(std::uint64_t v) override { check(v, [&](const json& j) { return j.is_number_unsigned() && j.get<std::uint64_t>() == v; }); }
  // The parser stores non-negative numbers as unsigned, and is_number_integer accepts those as
  // well as negative ones.
  void value(std::int32_t v) override { check(v, [&](const json& j) { return j.is_number_integer() && j.get<std::int64_t>() == v; }); }
  void value(float v) override {
    // The JSON number is narrowed to float before comparing. The text 0.1 parses to the double
    // 0.1, while 0.1F widened is 0.10000000149011612; only after narrowing are the two equal.
    check(v, [&](const json& j) { return same_bits(static_cast<double>(v), j, [](double d) { return static_cast<double>(static_cast<float>(d)); }); });
  }
  void value(double v) override {
    check(v, [&](const json& j) { return same_bits(v, j, [](double d) { return d; }); });
  }
  void value(bool v) override { check(v, [&](const json& j) { return j.is_boolean() && j.get<bool>() == v; }); }
  void value(std::string_view utf8) override {
    check(std::string(utf8), [&](const json& j) { return j.is_string() && j.get<std::string>() == utf8; });
  }
  void absent() override { check("null", [](const json& j) { return j.is_null(); }); }
  void begin_record() override { open_frame(true); }
  void end_record() override { close_frame(); }
  void begin_list(bool) override { open_frame(false); }
  void end_list() override { close_frame(); }

 private:
  // One open container of the JSON. An object uses seen, the keys already asked for, and a list
  // uses next, the index of the element to come.
  struct Frame {
    const json* node;  // nullptr when the JSON had no such container (already noted)
    std::set<std::string> seen;
    std::size_t next = 0;
    std::string path;
  };

  /// The JSON value the walk reports next, or nullptr (noted) when there is none.
  const json* next_value(std::string& path) {
    Frame& f = frames_.back();
    // The container's own mismatch was noted when it was opened, so its contents are passed over
    // in silence and one fault gives one message.
    if (f.node == nullptr) return nullptr;
    if (f.node->is_object()) {
      path = f.path + "." + name_;
      // The key is marked even when the lookup then fails.
      f.seen.insert(name_);
      const auto it = f.node->find(name_);
      if (it == f.node->end()) {
        mismatches_.push_back(path + ": missing");
        return nullptr;
      }
      return &*it;
    }
    // open_frame keeps only objects and lists, so a node that is not an object is indexed by
    // position.
    path = f.path + "[" + std::to_string(f.next) + "]";
    if (f.next >= f.node->size()) {
      mismatches_.push_back(path + ": missing");
      // The index moves on past the end too, so each missing element is reported under its own
      // number.
      ++f.next;
      return nullptr;
    }
    return &(*f.node)[f.next++];
  }

  template <class T, class Match>
  void check(const T& expected, Match match) {
    std::string path;
    const json* j = next_value(path);
    // A null pointer means next_value has noted the problem, or an outer frame has.
    if (j != nullptr && !match(*j)) {
      std::ostringstream text;
      // The stream prints expected with six significant digits by default, so a float one step off
      // may look the same here; the dumped JSON number shows the difference.
      text << path << ": " << j->dump() << " where the record holds " << expected;
      mismatches_.push_back(text.str());
    }
  }

  template <class Narrow>
  static bool same_bits(double expected, const json& j, Narrow narrow) {
    // A string can only stand for a non-finite value. For NaN the text alone decides, and the bits
    // are not compared.
    if (j.is_string()) {
      const std::string s = j.get<std::string>();
      if (std::isnan(expected)) return s == "NaN";
      if (std::isinf(expected)) return s == (expected > 0 ? "inf" : "-inf");
      return false;
    }
    // A plain number never matches an expected NaN or infinity. Comparing bits instead of using ==
    // keeps 0 and -0 apart.
    return j.is_number() && std::isfinite(expected) &&
           std::bit_cast<std::uint64_t>(narrow(j.get<double>())) == std::bit_cast<std::uint64_t>(expected);
  }

  void open_frame(bool record) {
    std::string path;
    // The lookup runs against the enclosing frame, so it has to come before the push.
    const json* j = next_value(path);
    if (j != nullptr && (record ? !j->is_object() : !j->is_array())) {
      mismatches_.push_back(path + ": " + j->dump().substr(0, 80) + " is not " + (record ? "an object" : "a list"));
      j = nullptr;
    }
    // A frame is pushed even when nothing fits, with a null node, because the matching end_record
    // or end_list will pop one regardless.
    frames_.push_back(Frame{j, {}, 0, path});
  }

  void close_frame() {
    const Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.node == nullptr) return;
    if (f.node->is_object()) {
      for (const auto& item : f.node->items()) {
        // The walk asked for the keys in seen, so whatever else the object holds is surplus.
        if (!f.seen.contains(item.key())) mismatches_.push_back(f.path + "." + item.key() + ": not a field of the record");
      }
    } else if (f.next < f.node->size()) {
      // Leftover elements are counted in one message, not listed singly: a list of 8 where the
      // record holds 7 gives 1 more element.
      const std::size_t more = f.node->size() - f.next;
      mismatches_.push_back(f.path + ": " + std::to_string(more) + (more == 1 ? " more element" : " more elements") +
                            " than the record holds");
    }
  }

  std::vector<Frame> frames_;
  std::string name_;
  std::vector<std::string> mismatches_;
};

/// Where the tool's JSON object for a Region differs from `expected`; `other_keys` are the object's
/// keys that are not the record's fields.
std::vector<std::string> json_mismatches(const json& object, const Region& expected, std::set<std::string> other_keys) {
  JsonMatcher matcher(object, std::move(other_keys));
  expected.visit_fields(matcher);
  return std::move(matcher).finish();
}

/// The Region as a reader gets it back: the height table always holds 256 entries.
Region as_decoded(Region r) {
  // A shorter table is padded with zeros; otherwise the entries that decoding adds would be
  // reported as surplus elements.
  r.land_defs.land_height_table.resize(LandDefs::kHeightTableSize, 0.0F);
  return r;
}

TEST_F(CliTest, RegionJsonComparisonNamesEachKindOfDifference) {
  const ProcessResult run = cli({"region", archive_.string(), "13000001"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json good = json::parse(run.out).at(0);
  const Region expected = as_decoded(fixture_regions().at(kRegionA));
  // The unaltered JSON must match first, or the cases below would find more than their own
  // difference.
  ASSERT_EQ(json_mismatches(good, expected, {"file_id"}), std::vector<std::string>{});
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* mismatch;  // the start of the one difference named
  };
  // Each change makes exactly one difference. Erasing index 255 takes the last of 256 entries, so
  // no other element shifts, and a null sky_info gives one message because the fields inside it
  // are skipped.
  const std::vector<Case> cases = {
      {"a float one step off", [](json& j) { j["game_time"]["day_length"] = std::nextafter(0.1F, 1.0F); },
       ".game_time.day_length: "},
      {"an integer changed",
       [](json& j) { j["region_number"] = j["region_number"].get<std::uint32_t>() + 1; }, ".region_number: "},
      {"a string changed", [](json& j) { j["region_name"] = "Other"; }, ".region_name: "},
      {"a key missing", [](json& j) { j["land_defs"].erase("sky_height"); }, ".land_defs.sky_height: missing"},
      {"a key too many", [](json& j) { j["land_defs"]["extra"] = 1; }, ".land_defs.extra: not a field of the record"},
      {"a list one short", [](json& j) { j["land_defs"]["land_height_table"].erase(255); },
       ".land_defs.land_height_table[255]: missing"},
      {"a list one long", [](json& j) { j["game_time"]["days_of_week"].push_back("Extra"); },
       ".game_time.days_of_week: 1 more element than the record holds"},
      {"a part null that is present", [](json& j) { j["sky_info"] = nullptr; }, ".sky_info: null is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so changes do not add up.
    json changed = good;
    c.change(changed);
    const std::vector<std::string> found = json_mismatches(changed, expected, {"file_id"});
    ASSERT_EQ(found.size(), 1U) << ::testing::PrintToString(found);
    EXPECT_TRUE(found[0].starts_with(c.mismatch)) << found[0];
  }
}

TEST_F(CliTest, RegionJsonGivesBackEveryPackedValue) {
  const ProcessResult run = cli({"region", archive_.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const json parsed = json::parse(run.out);
  ASSERT_TRUE(parsed.is_array());
  ASSERT_EQ(parsed.size(), 3U) << "every file of type 0x13, nothing else";

  const auto expected = fixture_regions();
  std::vector<std::uint32_t> order;
  for (const json& obj : parsed) {
    const std::uint32_t file_id = u32(obj.at("file_id"));
    order.push_back(file_id);
    SCOPED_TRACE(file_id);
    // The key names are spelled out because the matcher learns them from visit_fields and would
    // follow a rename made there.
    const std::set<std::string> keys = [&] {
      std::set<std::string> k;
      for (const auto& item : obj.items()) k.insert(item.key());
      return k;
    }();
    EXPECT_EQ(keys, (std::set<std::string>{"file_id", "id", "region_number", "version", "region_name", "land_defs",
                                           "game_time", "parts_mask", "sound_info", "scene_info", "sky_info",
                                           "terrain_info", "region_misc"}));
    // Stops before at() would throw on an id that the fixture does not have.
    ASSERT_TRUE(expected.contains(file_id));
    EXPECT_EQ(json_mismatches(obj, as_decoded(expected.at(file_id)), {"file_id"}), std::vector<std::string>{})
        << obj.dump(1).substr(0, 2000);
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{kRegionA, kRegionB, kRegionC}));

  // Names outside ASCII come out as the same UTF-8, whether stored as windows-1252 or behind a BOM.
  EXPECT_EQ(parsed[0].at("region_name"), expected.at(kRegionA).region_name);
  // In windows-1252 the first three characters are the bytes EF BB BF, the same as a UTF-8
  // byte-order mark. They must come back as text, not be dropped as a mark.
  EXPECT_EQ(parsed[0]["terrain_info"]["terrain_types"][0]["terrain_name"], "\xC3\xAF\xC2\xBB\xC2\xBF" "Marsh");
  EXPECT_EQ(parsed[1].at("region_name"), "\xE6\x9D\xB1\xE3\x81\xAE\xE8\xB0\xB7 Eastvale");
  // Absent optional parts are null, present ones objects.
  for (const char* part : {"sound_info", "scene_info", "sky_info", "region_misc"}) {
    EXPECT_TRUE(parsed[1].at(part).is_null()) << part;
    EXPECT_TRUE(parsed[0].at(part).is_object()) << part;
  }
  // Region C was built with the sky part, and the fixture added misc through parts_mask, so sound
  // stays null.
  EXPECT_TRUE(parsed[2].at("sound_info").is_null());
  EXPECT_TRUE(parsed[2].at("region_misc").is_object());
}

// The ids are given in descending order, so output sorted by id would fail here.
TEST_F(CliTest, RegionJsonForChosenIdsInTheGivenOrder) {
  // Ids are hexadecimal with or without 0x, as every listing writes them.
  const ProcessResult run = cli({"region", archive_.string(), "0x13000003", "13000001"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json parsed = json::parse(run.out);
  ASSERT_EQ(parsed.size(), 2U);
  EXPECT_EQ(parsed[0].at("file_id"), kRegionC);
  EXPECT_EQ(parsed[1].at("file_id"), kRegionA);
}

TEST_F(CliTest, RegionJsonWritesFloatsInShortestFormAndNonFiniteAsStrings) {
  Region r = make_sample_region(21, SampleShape::SkyOnly);
  r.land_defs.square_length = 0.1F;
  r.land_defs.max_obj_height = std::numeric_limits<float>::quiet_NaN();
  r.land_defs.sky_height = std::numeric_limits<float>::infinity();
  r.land_defs.road_width = -std::numeric_limits<float>::infinity();
  // 1e300 lies beyond the range of a float, so it survives only if the field stays a double
  // throughout.
  r.game_time.zero_time_of_year = 1e300;
  r.game_time.day_length = 16777216.0F;
  // The table is filled to its full size, so the indexes set below exist and the printed row
  // starts with known values.
  r.land_defs.land_height_table.assign(LandDefs::kHeightTableSize, 0.0F);
  r.land_defs.land_height_table[1] = -0.0F;
  r.land_defs.land_height_table[2] = std::numeric_limits<float>::denorm_min();
  r.land_defs.land_height_table[3] = 3.4028235e38F;
  const std::vector<ArchiveFile> files = {{.id = 0x13000044, .data = pack_region(r)}};
  const auto path = write_fixture(dir_, "floats.dat", files);

  const ProcessResult run = cli({"region", path.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // A binary32 0.1 widened to binary64 would print as 0.10000000149011612.
  EXPECT_NE(run.out.find("\"square_length\": 0.1,"), std::string::npos) << run.out.substr(0, 800);
  EXPECT_NE(run.out.find("\"zero_time_of_year\": 1e+300,"), std::string::npos);
  EXPECT_NE(run.out.find("\"day_length\": 16777216,"), std::string::npos);
  const json parsed = json::parse(run.out);
  const json& defs = parsed.at(0).at("land_defs");
  EXPECT_EQ(defs.at("max_obj_height"), "NaN");
  EXPECT_EQ(defs.at("sky_height"), "inf");
  EXPECT_EQ(defs.at("road_width"), "-inf");
  const json& table = defs.at("land_height_table");
  ASSERT_EQ(table.size(), LandDefs::kHeightTableSize);
  // The text itself is searched, since comparing parsed numbers with == would not tell -0 from 0.
  // The smallest subnormal is about 1.4e-45, and 1e-45 is enough to read it back.
  EXPECT_NE(run.out.find("\"land_height_table\": [0, -0, 1e-45, 3.4028235e+38, 0, 0"), std::string::npos)
      << "-0 keeps its sign, the smallest subnormal and the largest finite value are shortest";
  // Bit pattern 1 is the smallest subnormal, so rounding to zero on the way would show.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f32(table[2])), 1U) << "the smallest subnormal round-trips";
  EXPECT_EQ(f32(table[3]), 3.4028235e38F);
  EXPECT_EQ(f64(parsed[0]["game_time"]["zero_time_of_year"]), 1e300);
}

TEST_F(CliTest, RegionThatFailsToDecodeIsReportedWithItsIdAndTheOthersStillPrinted) {
  const Bytes whole = pack_region(fixture_regions().at(kRegionA));
  const Bytes truncated(whole.begin(), whole.begin() + 40);
  Cursor probe(truncated);
  // The expected error comes from decoding the same 40 bytes through the library, so its wording
  // is not fixed in this test.
  const auto expected_error = Region::unpack(probe);
  ASSERT_FALSE(expected_error.has_value());

  std::vector<ArchiveFile> files = {{.id = kRegionA, .data = whole}, {.id = 0x13000009, .data = truncated}};
  const auto path = write_fixture(dir_, "broken-region.dat", files);
  const ProcessResult run = cli({"region", path.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("0x13000009"), std::string::npos) << run.err;
  // The whole of stderr is compared: the good record beside the broken one must add no message,
  // though the exit code is 1.
  EXPECT_EQ(run.err, "fenwhistle-dat: Region 0x13000009 in " + debug_quote_path(path) +
                         " does not decode: " + error_message(expected_error.error()) + "\n");
  // With --debug the path comes before the record. plain removes the bold escapes, as stderr is
  // captured here and is not a terminal.
  const ProcessResult debug = cli({"region", "--debug", path.string()});
  EXPECT_EQ(debug.err, "fenwhistle-dat: " + debug_quote_path(path) + ": Region 0x13000009 does not decode: " +
                           plain(to_string(expected_error.error())) + "\n")
      << "--debug shows the library's own text";
  const json parsed = json::parse(run.out);
  ASSERT_EQ(parsed.size(), 1U);
  EXPECT_EQ(parsed[0].at("file_id"), kRegionA);

  // An id that is not in the directory is named in hex with the archive.
  const ProcessResult missing = cli({"region", path.string(), "0x13000077"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "fenwhistle-dat: no file 0x13000077 in " + debug_quote_path(path) + "\n");
  // Even with nothing to print, stdout stays valid JSON: an empty list.
  EXPECT_EQ(json::parse(missing.out), json::array());
}

}  // namespace
}  // namespace fenwhistle_dat::testing
