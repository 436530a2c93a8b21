// visit_fields: every record reports its named fields in declaration order, nested records and
// lists bracketed, absent parts as absent; alignment steps are not fields.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/file_type/field_visitor.hpp"
#include "fenwhistle_dat/file_type/game_time.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "support/region_samples.hpp"

namespace fenwhistle_dat {
namespace {

// Writes the walk as compact text: name=value, {...} for records, [...] for lists (# marks a list
// of numbers), ~ for an absent part.
class Transcript final : public FieldVisitor {
 public:
  void name(std::string_view field) override {
    separate();
    out += field;
    out += '=';
    after_name_ = true;
  }
  void value(std::uint32_t v) override { scalar("u" + std::to_string(v)); }
  void value(std::uint64_t v) override { scalar("U" + std::to_string(v)); }
  void value(std::int32_t v) override { scalar("i" + std::to_string(v)); }
  void value(float v) override { scalar("f" + std::to_string(v)); }
  void value(double v) override { scalar("d" + std::to_string(v)); }
  void value(bool v) override { scalar(v ? "true" : "false"); }
  void value(std::string_view utf8) override { scalar("'" + std::string(utf8) + "'"); }
  void absent() override { scalar("~"); }
  void begin_record() override { open("{"); }
  void end_record() override { close("}"); }
  void begin_list(bool of_numbers) override { open(of_numbers ? "#[" : "["); }
  void end_list() override { close("]"); }

  std::string out;

 private:
  void separate() {
    if (!out.empty() && out.back() != '{' && out.back() != '[') out += ' ';
  }
  void scalar(const std::string& text) {
    if (!after_name_) separate();
    out += text;
    after_name_ = false;
  }
  void open(const char* bracket) {
    if (!after_name_) separate();
    out += bracket;
    after_name_ = false;
  }
  void close(const char* bracket) { out += bracket; }
  bool after_name_ = false;
};

template <class T>
std::string transcript(const T& record) {
  Transcript t;
  record.visit_fields(t);
  return t.out;
}

TEST(VisitFields, ReportsEachRecordsFieldsByName) {
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"scalars of every kind", transcript(TimeOfDay{0.5F, true, "Dusk"}), "start=f0.500000 is_night=true name='Dusk'"},
      {"the maximum precedes the minimum as declared",
       transcript(TerrainTex{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
       "texture_id=u1 tex_tiling=u2 max_vert_bright=u3 min_vert_bright=u4 max_vert_saturate=u5 "
       "min_vert_saturate=u6 max_vert_hue=u7 min_vert_hue=u8 detail_tex_tiling=u9 detail_texture_id=u10"},
      {"alignment steps are not fields",
       transcript(SkyObjectReplace{1, 2, 0.0F, 0.0F, 0.0F, 0.0F}),
       "object_index=u1 gfx_obj_id=u2 rotate=f0.000000 transparent=f0.000000 luminosity=f0.000000 "
       "max_bright=f0.000000"},
      {"a nested record and a list of numbers",
       transcript(SceneDesc{{SceneType{-3, {7, 8}}, SceneType{4, {}}}}),
       "scene_types=[{stb_index=i-3 scenes=#[u7 u8]} {stb_index=i4 scenes=#[]}]"},
      {"a list of strings is not a list of numbers",
       transcript(GameTime{1.5, 2, 3.0F, 4, "y", {}, {"Moonday", "Tideday"}, {Season{9, "Thaw"}}}),
       "zero_time_of_year=d1.500000 zero_year=u2 day_length=f3.000000 days_per_year=u4 year_spec='y' "
       "times_of_day=[] days_of_week=['Moonday' 'Tideday'] seasons=[{start=u9 name='Thaw'}]"},
      {"the survey's 64-bit counts, its maxima and its samples as a list of records",
       transcript(DistributionStats{5, 4, 3, 2, 1, 250, 251, 4000000000U, {TerrainSample{7, 1, 2, 3, 4, 5, 6}}}),
       "region_count=U5 terrain_type_count=U4 nonzero_bright_range=U3 nonzero_sat_range=U2 nonzero_hue_range=U1 "
       "max_bright_seen=u250 max_sat_seen=u251 max_hue_seen=u4000000000 samples=[{terrain_type=u7 "
       "min_vert_bright=u1 max_vert_bright=u2 min_vert_saturate=u3 max_vert_saturate=u4 min_vert_hue=u5 "
       "max_vert_hue=u6}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(VisitFields, HeightTableIsOneListOfNumbers) {
  LandDefs defs;
  defs.land_height_table = {1.0F, 2.0F};
  const std::string got = transcript(defs);
  EXPECT_EQ(got,
            "num_block_length=i0 num_block_width=i0 square_length=f0.000000 l_block_length=i0 vertex_per_cell=i0 "
            "max_obj_height=f0.000000 sky_height=f0.000000 road_width=f0.000000 "
            "land_height_table=#[f1.000000 f2.000000]");
}

TEST(VisitFields, RegionPartsComeInDeclarationOrderNotStreamOrder) {
  // The stream holds sky, sound, scene; the members are declared sound, scene, sky.
  Region region = testing::make_sample_region(3, testing::SampleShape::SkyOnly);
  const std::string got = transcript(region);
  std::vector<std::string> top_level;
  int depth = 0;
  std::string word;
  for (char c : got) {
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (depth == 0 && c == '=') top_level.push_back(word);
    word = (c == ' ' || c == '{' || c == '[') ? std::string() : word + c;
  }
  EXPECT_EQ(top_level, (std::vector<std::string>{"id", "region_number", "version", "region_name", "land_defs",
                                                 "game_time", "parts_mask", "sound_info", "scene_info", "sky_info",
                                                 "terrain_info", "region_misc"}));
  EXPECT_NE(got.find("sound_info=~ scene_info=~ sky_info={tick_size="), std::string::npos) << got.substr(0, 400);
  EXPECT_NE(got.find("region_misc=~"), std::string::npos);
}

}  // namespace
}  // namespace fenwhistle_dat
