// visit_fields: every record reports its named fields in declaration order, nested records and
// lists bracketed, absent parts as absent; alignment steps are not fields. The archive header and
// the reports of verify and diff walk their fields in the order the tool's JSON keys them.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/diff.hpp"
#include "fenwhistle_dat/file_type/field_visitor.hpp"
#include "fenwhistle_dat/file_type/game_time.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/verify.hpp"
#include "support/region_samples.hpp"

namespace fenwhistle_dat {
namespace {

// Writes the walk as compact text: name=value, {...} for records, [...] for lists (# marks a list
// of numbers), ~ for an absent part.
class Transcript final : public FieldVisitor {
 public:
  // Leaves the flag set so that whatever comes next, a value or an opening bracket, is joined to
  // the "=" without a space.
  void name(std::string_view field) override {
    separate();
    out += field;
    out += '=';
    after_name_ = true;
  }
  // The letter in front of a number records which overload was called: u and U for 32 and 64
  // unsigned bits, i for signed, f and d for float and double. A field whose type changes
  // therefore fails the comparison even when its digits are the same.
  void value(std::uint32_t v) override { scalar("u" + std::to_string(v)); }
  void value(std::uint64_t v) override { scalar("U" + std::to_string(v)); }
  void value(std::int32_t v) override { scalar("i" + std::to_string(v)); }
  // std::to_string prints six decimals, which is why 0.5 is expected as f0.500000.
  void value(float v) override { scalar("f" + std::to_string(v)); }
  void value(double v) override { scalar("d" + std::to_string(v)); }
  void value(bool v) override { scalar(v ? "true" : "false"); }
  // Quotes inside the text are not escaped, so an expected string shows them exactly as the record
  // passed them.
  void value(std::string_view utf8) override { scalar("'" + std::string(utf8) + "'"); }
  void absent() override { scalar("~"); }
  void begin_record() override { open("{"); }
  void end_record() override { close("}"); }
  void begin_list(bool of_numbers) override { open(of_numbers ? "#[" : "["); }
  void end_list() override { close("]"); }

  // Read by the helpers once the walk is over. It is also the state that separate() looks at,
  // through its last character.
  std::string out;

 private:
  // Puts a space between neighbours but not at the very start or right after an opening bracket.
  // So "#[" followed by 7 and 8 gives "#[u7 u8]".
  void separate() {
    if (!out.empty() && out.back() != '{' && out.back() != '[') out += ' ';
  }
  // A value after a name is already separated from what came before it. An element of a list has
  // no name, so it must ask for its own space.
  void scalar(const std::string& text) {
    if (!after_name_) separate();
    out += text;
    after_name_ = false;
  }
  // Follows the same rule as scalar and uses up the flag, since the bracket is what the name was
  // waiting for. Names and elements inside then start afresh.
  void open(const char* bracket) {
    if (!after_name_) separate();
    out += bracket;
    after_name_ = false;
  }
  // Adds no space, so an empty list comes out as "[]". The flag needs no reset because the bracket
  // or value before has cleared it.
  void close(const char* bracket) { out += bracket; }
  // True between a name and the value or bracket that belongs to it.
  bool after_name_ = false;
};

template <class T>
std::string transcript(const T& record) {
  // For records whose visit_fields takes just the visitor. Walks that need more arguments go
  // through transcript_of.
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
  // Members get different numbers wherever order matters, so two fields swapped in a walk show up
  // as wrong values as well as wrong names. TerrainTex reports each maximum before its minimum,
  // while TerrainSample does the opposite, and both orders are pinned. An empty list still tells
  // its sort: scenes is "#[]", times_of_day is "[]". The hue maximum of 4000000000 would come out
  // negative if it passed through a signed 32-bit value.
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
  // The transcripts were made while the table was being built, so the loop only compares them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(VisitFields, HeightTableIsOneListOfNumbers) {
  // Only the table is set. The expected text therefore also requires the other members to start at
  // zero.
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
  // With a sky-only sample the sound, scene and misc parts are missing, so one transcript shows
  // both that absent parts keep their place and where the sky part comes.
  const std::string got = transcript(region);
  // Collects the names that stand outside all brackets. The word grows by one character at a time
  // and restarts at a space or an opening bracket, and an "=" at depth 0 completes a name. For
  // "id=u3 version=" the word is "id" at the first "=", grows to "id=u3", is dropped at the space
  // and is "version" at the next "=". Brackets or "=" inside a string value would be taken for
  // structure, so the sample's texts must not contain them.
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
  // Checks the values beside the names: two absent parts in a row, then a sky part that really
  // opens. The failure message is cut to 400 characters because a whole region is long.
  EXPECT_NE(got.find("sound_info=~ scene_info=~ sky_info={tick_size="), std::string::npos) << got.substr(0, 400);
  EXPECT_NE(got.find("region_misc=~"), std::string::npos);
}

// Takes any callable that accepts the visitor, which covers the free function for the header and
// the visit_fields overloads that also want a flag or the archives' names. The callable runs
// before the function returns, so the lambdas below can capture by reference.
template <class Walk>
std::string transcript_of(Walk walk) {
  Transcript t;
  walk(t);
  return t.out;
}

TEST(VisitFields, TheHeaderAndTheReportsOfVerifyAndDiffWalkTheirFields) {
  DatHeader header;
  // Numbers the header's 32-bit fields 1, 2, 3 and so on in the order of dat_header_fields(). For
  // a field of another type u32() gives null and no number is used up, which is why version_minor,
  // after the version string, is 16 and not 17.
  std::uint32_t value = 1;
  for (const DatHeaderField& field : dat_header_fields()) {
    if (std::uint32_t* u32 = field.u32(header)) *u32 = value++;
  }
  // Holds bytes that are not text, such as 0x00, 0x80 and 0xFF, so that the walk has to give hex
  // digits. Each of the 16 bytes makes two of them: 'v' is 76 and '1' is 31.
  header.version_string = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF, 'v', '1', 0, 0, 0, 0, 0, 0, 0, 0x10};
  const std::string header_fields =
      "magic=u1 block_size=u2 file_size=u3 dataset=u4 subset=u5 free_head=u6 free_tail=u7 free_count=u8 "
      "root_offset=u9 new_lru=u10 old_lru=u11 use_lru=u12 master_map_id=u13 engine_version=u14 game_version=u15 "
      "version_string='00017f80abff76310000000000000010' version_minor=u16";

  // The three findings cover both ways to say where a problem is: by file id or by node offset,
  // with the other one absent. An id is reported as text with eight hex digits, so 7 becomes
  // '0x00000007', while a node offset stays a number.
  const Finding cross{FindingKind::CrossLink, Severity::Error, 0x06000001, std::nullopt, "bytes 400 to 500 ...", ""};
  const Finding shared{FindingKind::SharedNode, Severity::Error, std::nullopt, 1424, "node 1424 ...", ""};
  const Finding duplicate{FindingKind::DuplicateId, Severity::Warning, 7, std::nullopt, "listed 2 times", ""};
  VerifyReport unreadable_header{.header = std::nullopt, .archive_length = 330, .findings = {}};
  // No error or warning count is given here. The walk must derive them from the severities of the
  // findings, one of each.
  VerifyReport checked{.header = header, .archive_length = 5000, .nodes = 2, .files = 3, .bytes = 99,
                       .findings = {shared, duplicate}};

  // The two entries share their id and differ in all the other fields, so a transcript that mixed
  // up the sides would not match.
  const DatFileEntry a{.bit_flags = 1, .id = 0x06000002, .offset = 2, .size = 3, .timestamp = 4, .version = 5};
  const DatFileEntry b{.bit_flags = 0, .id = 0x06000002, .offset = 6, .size = 7, .timestamp = 8, .version = 9};
  // With no second entry there is nothing to compare, so content_differs is reported absent even
  // when the walk is told that content was compared.
  const Difference only_in_a{.kind = Difference::Kind::OnlyInA, .id = 0x06000002, .a = a, .b = std::nullopt,
                             .a_content_size = std::nullopt, .b_content_size = std::nullopt};
  // Walked twice, with the flag true and false. With false, content_differs turns absent although
  // the member is true, because a comparison that was not made has no result. The two content
  // sizes are still reported.
  const Difference changed{.kind = Difference::Kind::Changed, .id = 0x06000002, .a = a, .b = b, .fields_differ = true,
                           .content_differs = true, .a_content_size = 10, .b_content_size = 11};
  const FetchReport loop{.links_loop = true};
  // The walk turns in_b into archive='b' and puts the name passed for that archive, "b.dat", into
  // the message. The file counts as readable although it carries an error, since that error is
  // Damaged.
  const DamagedFile damaged{.in_b = true, .id = 0x06000003, .report = loop, .error = dat_error::Damaged{0x06000003, loop}};
  // With content_compared false, content_differs and stored_differently must be absent and not 0,
  // because a zero would claim that the contents were found equal.
  const DiffResult entries_only{.differences = {only_in_a}, .damaged = {}, .content_compared = false, .files_in_a = 2,
                                .files_in_b = 1, .only_in_a = 1};
  // The counterpart with content compared: the same two counts are now numbers, and a
  // stored_differently of 0 is a real result.
  const DiffResult compared{.differences = {changed}, .damaged = {damaged}, .content_compared = true, .files_in_a = 5,
                            .files_in_b = 5, .fields_differ = 1, .content_differs = 1};

  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  // The expected texts fix the order of the fields as well as their values, so moving a field in a
  // walk means changing the text here and the order of the tool's JSON keys with it.
  const std::vector<Case> cases = {
      {"the header: numbers, and the version string as its hex digits",
       transcript_of([&](FieldVisitor& v) { visit_header_fields(header, v); }), header_fields},
      {"a finding about a file", transcript(cross),
       "kind='cross_link' severity='error' id='0x06000001' node_offset=~ message='bytes 400 to 500 ...'"},
      {"a finding about a node", transcript(shared),
       "kind='shared_node' severity='error' id=~ node_offset=u1424 message='node 1424 ...'"},
      {"a report whose header could not be read", transcript(unreadable_header),
       "archive_bytes=U330 header=~ nodes=U0 files=U0 bytes=U0 errors=U0 warnings=U0 findings=[]"},
      {"a report with its header, its counts and its findings", transcript(checked),
       "archive_bytes=U5000 header={" + header_fields + "} nodes=U2 files=U3 bytes=U99 errors=U1 warnings=U1 "
       "findings=[{kind='shared_node' severity='error' id=~ node_offset=u1424 message='node 1424 ...'} "
       "{kind='duplicate_id' severity='warning' id='0x00000007' node_offset=~ message='listed 2 times'}]"},
      {"an id only A holds: what the content showed is not known",
       transcript_of([&](FieldVisitor& v) { only_in_a.visit_fields(v, true); }),
       "id='0x06000002' kind='only_in_a' a={bit_flags=u1 offset=u2 size=u3 timestamp=u4 version=u5} b=~ "
       "fields_differ=false content_differs=~ a_content_size=~ b_content_size=~ stored_differently=~"},
      {"a changed id with its content compared",
       transcript_of([&](FieldVisitor& v) { changed.visit_fields(v, true); }),
       "id='0x06000002' kind='changed' a={bit_flags=u1 offset=u2 size=u3 timestamp=u4 version=u5} "
       "b={bit_flags=u0 offset=u6 size=u7 timestamp=u8 version=u9} fields_differ=true content_differs=true "
       "a_content_size=U10 b_content_size=U11 stored_differently=false"},
      {"a changed id with its content not compared",
       transcript_of([&](FieldVisitor& v) { changed.visit_fields(v, false); }),
       "id='0x06000002' kind='changed' a={bit_flags=u1 offset=u2 size=u3 timestamp=u4 version=u5} "
       "b={bit_flags=u0 offset=u6 size=u7 timestamp=u8 version=u9} fields_differ=true content_differs=~ "
       "a_content_size=U10 b_content_size=U11 stored_differently=~"},
      {"entries compared alone: the content counts are absent",
       transcript_of([&](FieldVisitor& v) { entries_only.visit_fields(v, "a.dat", "b.dat"); }),
       "content_compared=false files_in_a=U2 files_in_b=U1 identical=false only_in_a=U1 only_in_b=U0 "
       "fields_differ=U0 content_differs=~ differences=[{id='0x06000002' kind='only_in_a' a={bit_flags=u1 offset=u2 "
       "size=u3 timestamp=u4 version=u5} b=~ fields_differ=false content_differs=~ a_content_size=~ "
       "b_content_size=~ stored_differently=~}] stored_differently=~ damaged=[]"},
      {"content compared, with a damaged file named in the archive it is in",
       transcript_of([&](FieldVisitor& v) { compared.visit_fields(v, "a.dat", "b.dat"); }),
       "content_compared=true files_in_a=U5 files_in_b=U5 identical=false only_in_a=U0 only_in_b=U0 "
       "fields_differ=U1 content_differs=U1 differences=[{id='0x06000002' kind='changed' a={bit_flags=u1 offset=u2 "
       "size=u3 timestamp=u4 version=u5} b={bit_flags=u0 offset=u6 size=u7 timestamp=u8 version=u9} "
       "fields_differ=true content_differs=true a_content_size=U10 b_content_size=U11 stored_differently=false}] "
       "stored_differently=U0 damaged=[{id='0x06000003' archive='b' readable=true message='file 0x06000003 in "
       "\"b.dat\" is damaged: its block chain\'s links loop back to a block already read'}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

}  // namespace
}  // namespace fenwhistle_dat
