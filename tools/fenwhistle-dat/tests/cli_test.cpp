// The fenwhistle-dat command-line tool, run as a subprocess against archives built by the writer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/header_fit.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "fenwhistle_dat/writer/sample.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/bytes.hpp"
#include "support/region_samples.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat::testing {
namespace {

using nlohmann::json;

#ifdef FENWHISTLE_CLI_EXE
constexpr const char* kCli = FENWHISTLE_CLI_EXE;
#else
// A null path stands for a build without the tool. No process may be started with it, which
// CliTest::SetUp sees to.
constexpr const char* kCli = nullptr;
#endif

// Takes the vector by value because the program's path goes in front of it. The result keeps
// stdout, stderr and the exit code apart, so that the tests can compare them separately.
ProcessResult cli(std::vector<std::string> args) {
  args.insert(args.begin(), kCli);
  return run_process(args);
}

constexpr const char* kScript = "/usr/bin/script";

/// Runs the tool on a pseudo-terminal through script(1), which copies what the terminal shows (both
/// streams, line ends as CR LF) to its own stdout.
ProcessResult cli_on_terminal(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
  // script -c takes one shell command line, so each argument is put in single quotes. That keeps
  // spaces and patterns from the shell, but an argument must not hold a single quote itself, as
  // that would end the quoting early.
  std::string command = std::string("'") + kCli + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  // -q drops script's own messages, -e hands on the exit code of the command, and -c runs it; the
  // log that script writes goes to /dev/null. Without -e the callers could not check how the tool
  // ended.
  return run_process({kScript, "-qec", command, "/dev/null"}, options);
}

/// The library's error text as the tool prints it when stderr is not a terminal: without the
/// bold on/off escapes.
std::string plain(std::string text) {
  // After an erase the search goes on from the same position, since the following text has moved
  // there. A word between the two escapes comes out as the bare word, and text without escapes
  // comes back unchanged.
  for (const std::string escape : {"\x1b[1m", "\x1b[22m"}) {
    for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at)) {
      text.erase(at, escape.size());
    }
  }
  return text;
}

std::string text_of(const Bytes& data) { return std::string(reinterpret_cast<const char*>(data.data()), data.size()); }

Bytes bytes_from(const std::string& text) { return bytes_of(text); }

/// Bytes that do not repeat within a block, so misplaced blocks show.
Bytes patterned_bytes(std::size_t n) {
  Bytes out(n, std::byte{0});
  // The i / 251 term shifts the pattern as it goes. With i * 7 alone, byte 256 would equal byte 0,
  // because 256 * 7 is a multiple of 256; with the term it is 1 instead of 0.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((i * 7 + i / 251) % 256);
  return out;
}

/// Writes `value` little-endian at `at` in `image`.
void set_u32(Bytes& image, std::size_t at, std::uint32_t value) {
  // Four bytes are replaced in place and the length stays the same, so `at` + 4 must not exceed
  // the image size. Tests use it to edit header fields, directory entries and block links in an
  // archive that the writer built.
  const Bytes b = LeBytes().u32(value).take();
  std::copy(b.begin(), b.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

/// The lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // Lines come back without their newline, and a last line that lacks one still counts. Text
    // that ends in a newline gives no empty extra line, because `at` then equals the size and the
    // loop stops.
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.starts_with(prefix)) out.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// ---- Archives -------------------------------------------------------------------------------

constexpr std::uint32_t kRegionA = 0x13000001;  // every optional part, windows-1252 names, stored plain
constexpr std::uint32_t kRegionB = 0x13000002;  // no optional part, a name outside windows-1252, compressed
constexpr std::uint32_t kRegionC = 0x13000003;  // sky and misc only, compressed
// The top byte of an id is its type and names the folder that extract uses, so this file is of
// type 06. The two files of type 06 and the one of type 0A let the tests tell a choice by type
// from a choice of everything.
constexpr std::uint32_t kPlainFile = 0x06000010;
constexpr std::uint32_t kCompressedFile = 0x06000011;
constexpr std::uint32_t kOtherTypeFile = 0x0A0000FF;

// Called once to build the archive and again by tests that need the expected records, so the same
// arguments to make_sample_region must give equal Regions. The three shapes cover the optional
// parts: all present, none present, and some present.
std::map<std::uint32_t, Region> fixture_regions() {
  std::map<std::uint32_t, Region> regions;

  Region a = make_sample_region(11, SampleShape::Full);
  // The literal is split before `dland` and `caf` because d and c are hexadecimal digits: in one
  // piece, they would be read as part of the escape in front of them.
  a.region_name = "\xC3\x96" "dland \xE2\x80\x94 \xE2\x80\x9C" "caf\xC3\xA9\xE2\x80\x9D";  // Ödland — “café”
  // 0.1 has no exact binary form, so these two fields show whether the JSON carries enough digits
  // for a binary32 and for a binary64 value to come back unchanged.
  a.game_time.day_length = 0.1F;
  a.game_time.zero_time_of_year = 0.1;
  if (!a.terrain_info.terrain_types.empty()) {
    // Text that starts with the bytes of a UTF-8 byte-order mark when read as windows-1252.
    a.terrain_info.terrain_types[0].terrain_name = "\xC3\xAF\xC2\xBB\xC2\xBF" "Marsh";  // ï»¿Marsh
  }
  regions[kRegionA] = a;

  Region b = make_sample_region(12, SampleShape::Bare);
  b.region_name = "\xE6\x9D\xB1\xE3\x81\xAE\xE8\xB0\xB7 Eastvale";  // 東の谷: only UTF-8 with a BOM holds it
  regions[kRegionB] = b;

  Region c = make_sample_region(13, SampleShape::SkyOnly);
  // The mask bit and the part belong together: region_misc is set on the next line, and the tests
  // expect a Region C whose misc part is present while its sound part is null.
  c.parts_mask |= Region::kMiscBit;
  c.region_misc = RegionMisc{3, 0x0600000A, 0x0600000B, 64, 0x01010101, 0x02020202};
  regions[kRegionC] = c;
  return regions;
}

// The ids are not in ascending order here, so a sorted listing is the work of the tool or the
// library and not of this list. The position of an entry matters too: the diff test erases element
// 3, which has to stay kPlainFile.
std::vector<ArchiveFile> fixture_files() {
  std::vector<ArchiveFile> files;
  const auto regions = fixture_regions();
  files.push_back({.id = kRegionA, .data = pack_region(regions.at(kRegionA)), .compress = false,
                   .properties = {.timestamp = 1111, .version = 7}});
  files.push_back({.id = kRegionB, .data = pack_region(regions.at(kRegionB)), .compress = true,
                   .properties = {.timestamp = 2222, .version = 8}});
  files.push_back({.id = kRegionC, .data = pack_region(regions.at(kRegionC)), .compress = true});
  // 3000 bytes do not fit in one block of 1024, so this file has a chain of blocks, which the test
  // with looping links depends on.
  files.push_back({.id = kPlainFile, .data = patterned_bytes(3000)});
  // 2000 times x plus the four letters of tail make 2004 bytes, the declared size that the ls and
  // diff tests look for. The long run compresses well, and the last byte can be changed without
  // altering the length.
  files.push_back({.id = kCompressedFile, .data = bytes_from(std::string(2000, 'x') + "tail"), .compress = true,
                   .properties = {.bit_flags = 0x20000, .timestamp = 5, .version = 9}});
  // An empty file tests the edges: extract must still create it, info counts it with zero bytes,
  // and automatic compression must leave it plain.
  files.push_back({.id = kOtherTypeFile, .data = {}});
  return files;
}

std::filesystem::path write_fixture(const TempDir& dir, std::string_view name, std::span<const ArchiveFile> files,
                                    ArchiveOptions options = {}) {
  const auto path = dir / name;
  auto written = write_archive(path, files, options);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a path. The failure is recorded and the caller goes on with the path.
  EXPECT_TRUE(written.has_value()) << (written ? "" : debug_string(written.error()));
  return path;
}

DatDatabase open_or_fail(const std::filesystem::path& path) {
  auto dat = DatDatabase::open(path);
  if (!dat) {
    ADD_FAILURE() << "open " << path << ": " << debug_string(dat.error());
    // There is no database to return at this point and a plain ASSERT is not possible here, so the
    // whole test program stops. Call this just for archives that have to open; tests of failing
    // archives use DatDatabase::open and look at its error.
    std::abort();
  }
  return std::move(*dat);
}

// GoogleTest makes a new object for each test, so a test gets its own folder and a newly written
// archive and may damage, replace or write-protect it. files_ keeps the uncompressed contents that
// went in, as the expected side of comparisons.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test reaches cli() with a
    // null program path.
    if (kCli == nullptr) GTEST_SKIP() << "the fenwhistle-dat tool is not part of this build";
    files_ = fixture_files();
    archive_ = write_fixture(dir_, "fixture.dat", files_);
  }

  const ArchiveFile& file(std::uint32_t id) const {
    // The result of the search is used without a check for the end, so `id` must be one of files_.
    // The reference points into files_ and stays good while that vector is not changed.
    return *std::find_if(files_.begin(), files_.end(), [&](const ArchiveFile& f) { return f.id == id; });
  }

  TempDir dir_;
  std::vector<ArchiveFile> files_;
  std::filesystem::path archive_;
};

// ---- Region JSON parsed back into records ---------------------------------------------------

float f32(const json& j) {
  // JSON has no notation for NaN or infinity, so the tool writes them as the strings "NaN", "inf"
  // and "-inf". Another string is recorded as a failure and read as 0, so that the rest of the
  // record is still compared.
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s == "NaN") return std::numeric_limits<float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<float>::infinity();
    if (s == "-inf") return -std::numeric_limits<float>::infinity();
    ADD_FAILURE() << "unexpected float string " << s;
    return 0;
  }
  EXPECT_TRUE(j.is_number()) << j.dump();
  // Goes through binary64 and then rounds to binary32. The text 0.1 becomes the double 0.1 and
  // then 0.1F, the same bits as the packed value.
  return static_cast<float>(j.get<double>());
}

double f64(const json& j) {
  if (j.is_string()) return static_cast<double>(f32(j));
  EXPECT_TRUE(j.is_number()) << j.dump();
  return j.get<double>();
}

std::uint32_t u32(const json& j) {
  // True for a whole number without a sign, so a negative number or one written as 3.0 is reported
  // here instead of being converted silently.
  EXPECT_TRUE(j.is_number_unsigned()) << j.dump();
  return j.get<std::uint32_t>();
}

std::int32_t i32(const json& j) {
  // Unlike the test in u32, this one takes negative whole numbers as well, which signed fields may
  // hold.
  EXPECT_TRUE(j.is_number_integer()) << j.dump();
  return j.get<std::int32_t>();
}

bool boolean(const json& j) {
  EXPECT_TRUE(j.is_boolean()) << j.dump();
  return j.get<bool>();
}

std::string str(const json& j) {
  EXPECT_TRUE(j.is_string()) << j.dump();
  return j.get<std::string>();
}

template <class F>
auto list(const json& j, F element) {
  // An object could be iterated just like an array, and null would give an empty list, so the type
  // is checked and not left to the loop. `element` turns one item into a record; its result type
  // decides the type of the vector.
  EXPECT_TRUE(j.is_array()) << j.dump();
  std::vector<std::invoke_result_t<F, const json&>> out;
  for (const json& e : j) out.push_back(element(e));
  return out;
}

template <class F>
auto optional_of(const json& j, F element) -> std::optional<std::invoke_result_t<F, const json&>> {
  // Null means that the part is absent. Callers fetch the value with at(), which throws on a
  // missing key, so a key that the tool forgot is not mistaken for an absent part.
  if (j.is_null()) return std::nullopt;
  return element(j);
}

// The readers from here to region_misc fill their records by position, so the values must stay in
// the order in which the struct declares its members. A swap of two members of the same type would
// compile.
TimeOfDay time_of_day(const json& j) { return {f32(j.at("start")), boolean(j.at("is_night")), str(j.at("name"))}; }
Season season(const json& j) { return {u32(j.at("start")), str(j.at("name"))}; }

GameTime game_time(const json& j) {
  return {f64(j.at("zero_time_of_year")), u32(j.at("zero_year")),           f32(j.at("day_length")),
          u32(j.at("days_per_year")),     str(j.at("year_spec")),           list(j.at("times_of_day"), time_of_day),
          list(j.at("days_of_week"), str), list(j.at("seasons"), season)};
}

SkyObject sky_object(const json& j) {
  return {f32(j.at("begin_time")),     f32(j.at("end_time")),       f32(j.at("begin_angle")),
          f32(j.at("end_angle")),      f32(j.at("tex_velocity_x")), f32(j.at("tex_velocity_y")),
          u32(j.at("default_gfx_object_id")), u32(j.at("default_pes_object_id")), u32(j.at("properties"))};
}

SkyObjectReplace sky_object_replace(const json& j) {
  return {u32(j.at("object_index")), u32(j.at("gfx_obj_id")), f32(j.at("rotate")),
          f32(j.at("transparent")),  f32(j.at("luminosity")), f32(j.at("max_bright"))};
}

SkyTimeOfDay sky_time_of_day(const json& j) {
  return {f32(j.at("begin")),         f32(j.at("dir_bright")),      f32(j.at("dir_heading")),
          f32(j.at("dir_pitch")),     u32(j.at("dir_color")),       f32(j.at("amb_bright")),
          u32(j.at("amb_color")),     f32(j.at("min_world_fog")),   f32(j.at("max_world_fog")),
          u32(j.at("world_fog_color")), u32(j.at("world_fog")),     list(j.at("sky_obj_replace"), sky_object_replace)};
}

DayGroup day_group(const json& j) {
  return {f32(j.at("chance_of_occur")), str(j.at("day_name")), list(j.at("sky_objects"), sky_object),
          list(j.at("sky_time"), sky_time_of_day)};
}

SkyDesc sky_desc(const json& j) {
  return {f64(j.at("tick_size")), f64(j.at("light_tick_size")), list(j.at("day_groups"), day_group)};
}

AmbientSoundDesc ambient_sound(const json& j) {
  return {u32(j.at("s_type")), f32(j.at("volume")), f32(j.at("base_chance")), f32(j.at("min_rate")),
          f32(j.at("max_rate"))};
}

AmbientSTBDesc ambient_stb(const json& j) { return {u32(j.at("stb_id")), list(j.at("ambient_sounds"), ambient_sound)}; }
// Nested readers are passed by name: list calls ambient_stb for each element, which in turn calls
// list with ambient_sound.
SoundDesc sound_desc(const json& j) { return {list(j.at("stb_descs"), ambient_stb)}; }
SceneType scene_type(const json& j) { return {i32(j.at("stb_index")), list(j.at("scenes"), u32)}; }
SceneDesc scene_desc(const json& j) { return {list(j.at("scene_types"), scene_type)}; }

TerrainTex terrain_tex(const json& j) {
  // In this record the maximum comes before the minimum for brightness, saturation and hue, while
  // the CSV of survey puts the minimum first. All ten values are u32, so the compiler would not
  // notice a mix-up.
  return {u32(j.at("texture_id")),        u32(j.at("tex_tiling")),        u32(j.at("max_vert_bright")),
          u32(j.at("min_vert_bright")),   u32(j.at("max_vert_saturate")), u32(j.at("min_vert_saturate")),
          u32(j.at("max_vert_hue")),      u32(j.at("min_vert_hue")),      u32(j.at("detail_tex_tiling")),
          u32(j.at("detail_texture_id"))};
}

TMTerrainDesc tm_terrain_desc(const json& j) { return {u32(j.at("terrain_type")), terrain_tex(j.at("terrain_tex"))}; }
TerrainAlphaMap terrain_alpha(const json& j) { return {u32(j.at("t_code")), u32(j.at("texture_id"))}; }
RoadAlphaMap road_alpha(const json& j) { return {u32(j.at("r_code")), u32(j.at("texture_id"))}; }

TexMerge tex_merge(const json& j) {
  return {u32(j.at("base_tex_size")), list(j.at("corner_terrain_maps"), terrain_alpha),
          list(j.at("side_terrain_maps"), terrain_alpha), list(j.at("road_maps"), road_alpha),
          list(j.at("terrain_desc"), tm_terrain_desc)};
}

LandSurf land_surf(const json& j) { return {u32(j.at("surf_type")), tex_merge(j.at("tex_merge"))}; }

TerrainType terrain_type(const json& j) {
  return {str(j.at("terrain_name")), u32(j.at("terrain_color")), list(j.at("scene_types"), u32)};
}

TerrainDesc terrain_desc(const json& j) {
  return {list(j.at("terrain_types"), terrain_type), land_surf(j.at("land_surfaces"))};
}

LandDefs land_defs(const json& j) {
  // land_height_table is read at whatever length the JSON has. as_decoded brings the expected side
  // to 256 entries, so a shorter table in the output fails the comparison.
  return {i32(j.at("num_block_length")), i32(j.at("num_block_width")), f32(j.at("square_length")),
          i32(j.at("l_block_length")),   i32(j.at("vertex_per_cell")), f32(j.at("max_obj_height")),
          f32(j.at("sky_height")),       f32(j.at("road_width")),      list(j.at("land_height_table"), f32)};
}

RegionMisc region_misc(const json& j) {
  return {u32(j.at("version")),           u32(j.at("game_map_id")),   u32(j.at("autotest_map_id")),
          u32(j.at("autotest_map_size")), u32(j.at("clear_cell_id")), u32(j.at("clear_monster_id"))};
}

Region region_from_json(const json& j) {
  // Members are assigned by name here, so their order is free. The four optional parts go through
  // optional_of, and the rest must be present.
  Region r;
  r.id = u32(j.at("id"));
  r.region_number = u32(j.at("region_number"));
  r.version = u32(j.at("version"));
  r.region_name = str(j.at("region_name"));
  r.land_defs = land_defs(j.at("land_defs"));
  r.game_time = game_time(j.at("game_time"));
  r.parts_mask = u32(j.at("parts_mask"));
  r.sound_info = optional_of(j.at("sound_info"), sound_desc);
  r.scene_info = optional_of(j.at("scene_info"), scene_desc);
  r.sky_info = optional_of(j.at("sky_info"), sky_desc);
  r.terrain_info = terrain_desc(j.at("terrain_info"));
  r.region_misc = optional_of(j.at("region_misc"), region_misc);
  return r;
}

/// The Region as a reader gets it back: the height table always holds 256 entries.
Region as_decoded(Region r) {
  // Missing entries become 0.0F, and a longer table would be cut to the fixed size. Without this
  // step a sample Region with a short table would differ from its decoded copy in length alone.
  r.land_defs.land_height_table.resize(LandDefs::kHeightTableSize, 0.0F);
  return r;
}

// Turns the printed JSON back into Region records and compares them with the ones that were
// packed. A lost, renamed or rounded field therefore shows as a difference, without a list of
// expected texts.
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
    // The set of keys is compared separately because region_from_json reads the keys it knows and
    // would not notice an extra one.
    const std::set<std::string> keys = [&] {
      std::set<std::string> k;
      for (const auto& item : obj.items()) k.insert(item.key());
      return k;
    }();
    EXPECT_EQ(keys, (std::set<std::string>{"file_id", "id", "region_number", "version", "region_name", "land_defs",
                                           "game_time", "parts_mask", "sound_info", "scene_info", "sky_info",
                                           "terrain_info", "region_misc"}));
    ASSERT_TRUE(expected.contains(file_id));
    // The == sits inside EXPECT_TRUE so that a failure shows the first 2000 characters of the JSON
    // and not a dump of two records.
    EXPECT_TRUE(region_from_json(obj) == as_decoded(expected.at(file_id))) << obj.dump(1).substr(0, 2000);
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{kRegionA, kRegionB, kRegionC}));

  // Names outside ASCII come out as the same UTF-8, whether stored as windows-1252 or behind a BOM.
  EXPECT_EQ(parsed[0].at("region_name"), expected.at(kRegionA).region_name);
  // The name starts with three characters that windows-1252 stores as EF BB BF. A reader that took
  // those for a byte-order mark would drop them and give just Marsh.
  EXPECT_EQ(parsed[0]["terrain_info"]["terrain_types"][0]["terrain_name"], "\xC3\xAF\xC2\xBB\xC2\xBF" "Marsh");
  EXPECT_EQ(parsed[1].at("region_name"), "\xE6\x9D\xB1\xE3\x81\xAE\xE8\xB0\xB7 Eastvale");
  // Absent optional parts are null, present ones objects.
  for (const char* part : {"sound_info", "scene_info", "sky_info", "region_misc"}) {
    EXPECT_TRUE(parsed[1].at(part).is_null()) << part;
    EXPECT_TRUE(parsed[0].at(part).is_object()) << part;
  }
  EXPECT_TRUE(parsed[2].at("sound_info").is_null());
  EXPECT_TRUE(parsed[2].at("region_misc").is_object());
}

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
  // Covers the values where a number's text is easiest to get wrong: non-finite ones, a negative
  // zero, both ends of the binary32 range and a large binary64 number. Text is compared first,
  // then some of the numbers are read back.
  Region r = make_sample_region(21, SampleShape::SkyOnly);
  r.land_defs.square_length = 0.1F;
  r.land_defs.max_obj_height = std::numeric_limits<float>::quiet_NaN();
  r.land_defs.sky_height = std::numeric_limits<float>::infinity();
  r.land_defs.road_width = -std::numeric_limits<float>::infinity();
  r.game_time.zero_time_of_year = 1e300;
  // 16777216 is 2 to the 24th. It must appear in plain digits, without an exponent or a decimal
  // point.
  r.game_time.day_length = 16777216.0F;
  // Fills the table with zeros first, so that the text of its opening entries is known and can be
  // searched for as one piece.
  r.land_defs.land_height_table.assign(LandDefs::kHeightTableSize, 0.0F);
  // -0.0F and 0.0F compare equal, so the sign is checked in the printed text, where it has to
  // appear as `-0`.
  r.land_defs.land_height_table[1] = -0.0F;
  // Its value is near 1.4e-45, yet 1e-45 is text enough, because no other binary32 value lies
  // closer to that number.
  r.land_defs.land_height_table[2] = std::numeric_limits<float>::denorm_min();
  r.land_defs.land_height_table[3] = 3.4028235e38F;
  const std::vector<ArchiveFile> files = {{.id = 0x13000044, .data = pack_region(r)}};
  const auto path = write_fixture(dir_, "floats.dat", files);

  const ProcessResult run = cli({"region", path.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // A binary32 0.1 widened to binary64 would print as 0.10000000149011612.
  EXPECT_NE(run.out.find("\"square_length\": 0.1,"), std::string::npos) << run.out.substr(0, 800);
  // 1e300 is far beyond binary32, so a detour through float would not give this text.
  EXPECT_NE(run.out.find("\"zero_time_of_year\": 1e+300,"), std::string::npos);
  EXPECT_NE(run.out.find("\"day_length\": 16777216,"), std::string::npos);
  const json parsed = json::parse(run.out);
  const json& defs = parsed.at(0).at("land_defs");
  EXPECT_EQ(defs.at("max_obj_height"), "NaN");
  EXPECT_EQ(defs.at("sky_height"), "inf");
  EXPECT_EQ(defs.at("road_width"), "-inf");
  const json& table = defs.at("land_height_table");
  ASSERT_EQ(table.size(), LandDefs::kHeightTableSize);
  EXPECT_NE(run.out.find("\"land_height_table\": [0, -0, 1e-45, 3.4028235e+38, 0, 0"), std::string::npos)
      << "-0 keeps its sign, the smallest subnormal and the largest finite value are shortest";
  // The bit pattern of the smallest subnormal is 1, so comparing bits rules out that the value was
  // flushed to zero on the way.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f32(table[2])), 1U) << "the smallest subnormal round-trips";
  EXPECT_EQ(f32(table[3]), 3.4028235e38F);
  EXPECT_EQ(f64(parsed[0]["game_time"]["zero_time_of_year"]), 1e300);
}

TEST_F(CliTest, RegionThatFailsToDecodeIsReportedWithItsIdAndTheOthersStillPrinted) {
  const Bytes whole = pack_region(fixture_regions().at(kRegionA));
  // Forty bytes cut the record short. The library decodes the same bytes first, so the expected
  // error text comes from the library and is not written out here.
  const Bytes truncated(whole.begin(), whole.begin() + 40);
  Cursor probe(truncated);
  const auto expected_error = Region::unpack(probe);
  ASSERT_FALSE(expected_error.has_value());

  std::vector<ArchiveFile> files = {{.id = kRegionA, .data = whole}, {.id = 0x13000009, .data = truncated}};
  const auto path = write_fixture(dir_, "broken-region.dat", files);
  const ProcessResult run = cli({"region", path.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("0x13000009"), std::string::npos) << run.err;
  EXPECT_EQ(run.err, "fenwhistle-dat: Region 0x13000009 in " + debug_quote_path(path) +
                         " does not decode: " + error_message(expected_error.error()) + "\n");
  const ProcessResult debug = cli({"region", "--debug", path.string()});
  // stderr is captured and is no terminal, so the library's bold escapes must be gone; plain()
  // removes them from the expected text.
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
  // With nothing to print, stdout is still an empty JSON array, so a program that reads it can
  // parse the result.
  EXPECT_EQ(json::parse(missing.out), json::array());
}

// ---- survey ----------------------------------------------------------------------------------

TEST_F(CliTest, SurveyTextIsTheDistributionCheckReport) {
  const ProcessResult run = cli({"survey", archive_.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const DistributionStats stats = survey_archive(open_or_fail(archive_));
  ASSERT_EQ(stats.region_count, 3U);
  EXPECT_EQ(run.out, format_report(stats));

#ifdef FENWHISTLE_DISTRIBUTION_EXE
  ProcessOptions options;
  // Both programs read the same archive, the tool by argument and the check by environment
  // variable. Their reports have to be the same text, though they leave on different streams.
  options.env["FENWHISTLE_PORTAL_DAT"] = archive_.string();
  const ProcessResult check = run_process({FENWHISTLE_DISTRIBUTION_EXE, "--nocapture"}, options);
  ASSERT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(run.out, check.err) << "the tool prints on stdout exactly what the distribution check prints on stderr";
#endif
}

TEST_F(CliTest, SurveyWithoutAnyRegionFailsWithTheCheckMessage) {
  std::vector<ArchiveFile> files = {{.id = kPlainFile, .data = patterned_bytes(10)},
                                    {.id = 0x13000005, .data = patterned_bytes(3)}};  // a Region too short to decode
  const auto path = write_fixture(dir_, "no-regions.dat", files);
  const auto plot = dir_ / "none.svg";
  const ProcessResult run = cli({"survey", path.string(), "--plot", plot.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, format_report(DistributionStats{})) << "the full report still comes first";
  // The message constant comes from the library, and the path must be named too, so that a script
  // that surveys several archives can tell which one failed.
  EXPECT_NE(run.err.find(kNoRegionMessage), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(path.string()), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(plot));
}

TEST_F(CliTest, SurveyJsonAndCsvCarryTheFiguresAndEverySample) {
  const DistributionStats stats = survey_archive(open_or_fail(archive_));
  ASSERT_FALSE(stats.samples.empty());

  const ProcessResult as_json = cli({"survey", archive_.string(), "--format", "json"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  const json j = json::parse(as_json.out);
  EXPECT_EQ(j.at("region_count"), stats.region_count);
  EXPECT_EQ(j.at("terrain_type_count"), stats.terrain_type_count);
  EXPECT_EQ(j.at("nonzero_bright_range"), stats.nonzero_bright_range);
  EXPECT_EQ(j.at("nonzero_sat_range"), stats.nonzero_sat_range);
  EXPECT_EQ(j.at("nonzero_hue_range"), stats.nonzero_hue_range);
  EXPECT_EQ(j.at("max_bright_seen"), stats.max_bright_seen);
  EXPECT_EQ(j.at("max_sat_seen"), stats.max_sat_seen);
  EXPECT_EQ(j.at("max_hue_seen"), stats.max_hue_seen);
  ASSERT_EQ(j.at("samples").size(), stats.samples.size());

  const ProcessResult as_csv = cli({"survey", archive_.string(), "--format", "csv"});
  ASSERT_EQ(as_csv.exit_code, 0) << as_csv.err;
  std::string expected_csv =
      "terrain_type,min_vert_bright,max_vert_bright,min_vert_saturate,max_vert_saturate,min_vert_hue,max_vert_hue\n";
  for (std::size_t i = 0; i < stats.samples.size(); ++i) {
    const TerrainSample& s = stats.samples[i];
    const json& js = j["samples"][i];
    const std::vector<std::uint32_t> values = {s.terrain_type,      s.min_vert_bright,   s.max_vert_bright,
                                               s.min_vert_saturate, s.max_vert_saturate, s.min_vert_hue,
                                               s.max_vert_hue};
    const std::vector<std::uint32_t> from_json = {
        u32(js.at("terrain_type")),      u32(js.at("min_vert_bright")),   u32(js.at("max_vert_bright")),
        u32(js.at("min_vert_saturate")), u32(js.at("max_vert_saturate")), u32(js.at("min_vert_hue")),
        u32(js.at("max_vert_hue"))};
    EXPECT_EQ(from_json, values) << "sample " << i;
    for (std::size_t k = 0; k < values.size(); ++k) expected_csv += (k ? "," : "") + std::to_string(values[k]);
    expected_csv += '\n';
  }
  EXPECT_EQ(as_csv.out, expected_csv);
}

// The plot's histograms, read back with Python's XML parser (which also proves the file well-formed).
constexpr const char* kReadHistograms = R"PY(
import json, sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
out = {}
for g in doc.getElementsByTagName("g"):
    if g.getAttribute("class") != "histogram":
        continue
    bars = [r for r in g.getElementsByTagName("rect") if r.getAttribute("class") == "bar"]
    out[g.getAttribute("data-quantity")] = {
        "bins": int(g.getAttribute("data-bins")),
        "bars": [[int(r.getAttribute("data-low")), int(r.getAttribute("data-high")),
                  int(r.getAttribute("data-count")), float(r.getAttribute("height"))] for r in bars],
    }
print(json.dumps(out))
)PY";

// Recomputes the histograms from the library's samples and compares them with the bars found in
// the file, so the picture is checked by its numbers and not by its looks.
TEST_F(CliTest, SurveyPlotIsWellFormedSvgWithOneBarPerHistogramBin) {
  const auto plot = dir_ / "distribution.svg";
  const ProcessResult run = cli({"survey", archive_.string(), "--plot", plot.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, format_report(survey_archive(open_or_fail(archive_)))) << "--plot does not change the report";

  // Python exits with an error on XML that is not well formed, so its exit code is the first
  // check. The script gets the plot's path as sys.argv[1] and prints JSON keyed by quantity.
  const ProcessResult read = run_process({"/usr/bin/env", "python3", "-c", kReadHistograms, plot.string()});
  ASSERT_EQ(read.exit_code, 0) << "not well-formed XML: " << read.err;
  const json histograms = json::parse(read.out);
  const DistributionStats stats = survey_archive(open_or_fail(archive_));

  struct Quantity {
    const char* name;
    // A pointer to a member of TerrainSample. The three rows differ in their name and these two
    // pointers, so one loop body checks brightness, saturation and hue.
    std::uint32_t TerrainSample::*min;
    std::uint32_t TerrainSample::*max;
  };
  for (const Quantity q : {Quantity{"brightness", &TerrainSample::min_vert_bright, &TerrainSample::max_vert_bright},
                           Quantity{"saturation", &TerrainSample::min_vert_saturate, &TerrainSample::max_vert_saturate},
                           Quantity{"hue", &TerrainSample::min_vert_hue, &TerrainSample::max_vert_hue}}) {
    SCOPED_TRACE(q.name);
    ASSERT_TRUE(histograms.contains(q.name));
    const json& h = histograms[q.name];
    const json& bars = h.at("bars");
    ASSERT_EQ(bars.size(), h.at("bins").get<std::size_t>()) << "one bar per bin";
    ASSERT_GE(bars.size(), 1U);
    std::vector<std::uint32_t> widths;
    // One width per sample, worked out with the library's clamped_range. max_element on the next
    // line needs at least one sample, since its result is dereferenced at once.
    for (const TerrainSample& s : stats.samples) widths.push_back(clamped_range(s.*q.min, s.*q.max));
    const std::uint32_t widest = *std::max_element(widths.begin(), widths.end());

    // The bins tile 0..widest without gaps or overlaps, and each holds the widths that fall in it.
    std::uint64_t next_low = 0;
    std::uint64_t total = 0;
    double tallest = 0;
    for (const json& bar : bars) {
      const auto low = bar[0].get<std::uint64_t>();
      const auto high = bar[1].get<std::uint64_t>();
      const auto count = bar[2].get<std::uint64_t>();
      // The first bar must start at 0 and each later one right after the end of the one before.
      // Bars 0..9 and 10..19 pass; 0..9 and 11..19 fail at the second.
      EXPECT_EQ(low, next_low);
      EXPECT_LE(low, high);
      next_low = high + 1;
      const auto in_bin = std::count_if(widths.begin(), widths.end(), [&](std::uint32_t w) { return w >= low && w <= high; });
      EXPECT_EQ(count, static_cast<std::uint64_t>(in_bin)) << "bin " << low << ".." << high;
      // Compares two truth values: the height is zero exactly when the count is zero, so a small
      // count may not be rounded down to an invisible bar.
      EXPECT_EQ(bar[3].get<double>() == 0.0, count == 0) << "an empty bin is drawn flat, a full one is not";
      tallest = std::max(tallest, bar[3].get<double>());
      total += count;
    }
    // next_low is one past the last bar, so this makes the bars end at the widest width. If the
    // widest is 0, one bar 0..0 remains and next_low is 1.
    EXPECT_EQ(next_low, static_cast<std::uint64_t>(widest) + 1);
    EXPECT_EQ(total, stats.samples.size());
    EXPECT_LE(bars.size(), 20U);
    EXPECT_GT(tallest, 0.0);
  }
}

// The refusal must come before the survey, as the empty stdout shows, and must leave the old bytes
// alone. The second run differs in --force alone.
TEST_F(CliTest, SurveyPlotNeverReplacesAFileUnlessForced) {
  const auto plot = dir_.write_file("mine.svg", bytes_of("keep me"));
  const ProcessResult refused = cli({"survey", archive_.string(), "--plot", plot.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "") << "refused before surveying";
  EXPECT_EQ(text_of(read_whole_file(plot)), "keep me");

  const ProcessResult forced = cli({"survey", archive_.string(), "--plot", plot.string(), "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(text_of(read_whole_file(plot)).rfind("<?xml", 0), 0U);
}

// ---- extract, cat ----------------------------------------------------------------------------

std::filesystem::path extracted_path(const std::filesystem::path& dir, std::uint32_t id) {
  // Two digits and the closing zero. The name needs 13: eight digits, four characters of .bin and
  // the zero. snprintf would cut a longer text, so the sizes have to grow with the format.
  char type[3];
  char name[13];
  // The shift leaves the top byte, at most FF. 0x0A0000FF gives the folder 0A and the file
  // 0A0000FF.bin, the layout that extract writes and build reads.
  std::snprintf(type, sizeof type, "%02X", id >> 24);
  std::snprintf(name, sizeof name, "%08X.bin", id);
  return dir / type / name;
}

std::size_t regular_files_under(const std::filesystem::path& dir) {
  std::size_t n = 0;
  // Folders are passed over, so the count is the same however many type folders there are. The
  // iterator throws if `dir` does not exist, which a test sees as a failure.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// Goes through the life of one folder: a first extract, a refusal, a run that fills a gap, two
// options that clash, and a forced run. Each step starts from the files that the last one left.
TEST_F(CliTest, ExtractWritesEveryFileDecompressedAndNeverOverwritesUnlessForced) {
  const auto out = dir_ / "out" / "nested";
  const ProcessResult first = cli({"extract", archive_.string(), out.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err.find('\r'), std::string::npos) << "no progress bar when stderr is not a terminal";
  EXPECT_EQ(regular_files_under(out), files_.size() + 1) << "every file and index.json";
  for (const ArchiveFile& f : files_) {
    SCOPED_TRACE(f.id);
    EXPECT_EQ(read_whole_file(extracted_path(out, f.id)), f.data);
  }

  const auto marked = extracted_path(out, kRegionB);
  // Writes to the same path as `marked`, spelled relative to the temporary folder. The text
  // differs from Region B's data, so it shows whether a later run kept or replaced the file.
  dir_.write_file("out/nested/13/13000002.bin", bytes_of("user's edit"));
  const Bytes index_before = read_whole_file(out / "index.json");
  const ProcessResult again = cli({"extract", archive_.string(), out.string()});
  EXPECT_EQ(again.exit_code, 1);
  // Six archive files and index.json make the seven. The refusal gives the total once, not one
  // line for each file.
  EXPECT_EQ(again.err, "fenwhistle-dat: " + debug_quote_path(out) +
                           " already holds 7 files; not extracting into it (--force replaces them, --skip-existing "
                           "keeps them)\n")
      << "one refusal line, before anything is written";
  EXPECT_EQ(text_of(read_whole_file(marked)), "user's edit");
  EXPECT_EQ(read_whole_file(out / "index.json"), index_before);

  // With one file gone, five of the six remain. --skip-existing must therefore write one and keep
  // five; index.json is not part of either number.
  std::filesystem::remove(extracted_path(out, kPlainFile));
  const ProcessResult kept = cli({"extract", archive_.string(), out.string(), "--skip-existing"});
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(text_of(read_whole_file(marked)), "user's edit") << "--skip-existing keeps what is there";
  EXPECT_EQ(read_whole_file(extracted_path(out, kPlainFile)), file(kPlainFile).data) << "and extracts the rest";
  EXPECT_NE(kept.err.find("extracted 1 of 6 files to " + debug_quote_path(out) + "; kept 5 existing files"),
            std::string::npos)
      << kept.err;
  EXPECT_EQ(cli({"extract", archive_.string(), out.string(), "--skip-existing", "--force"}).exit_code, 2)
      << "the two choices exclude each other";

  const ProcessResult forced = cli({"extract", archive_.string(), out.string(), "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(read_whole_file(marked), file(kRegionB).data);
  EXPECT_EQ(regular_files_under(out), files_.size() + 1) << "no temporary files left behind";
}

// script passes on both streams through one stdout, so the bar, which the tool draws on stderr, is
// looked for in run.out. 6/6 is the number of files in the fixture.
TEST_F(CliTest, ExtractShowsAProgressBarWhenStderrIsATerminal) {
  if (!std::filesystem::exists(kScript)) GTEST_SKIP() << "no script(1) to give the tool a terminal";
  const auto out = dir_ / "on-a-terminal";
  const ProcessResult run = cli_on_terminal({"extract", archive_.string(), out.string()});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("extracting ["), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("100% 6/6"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find('\r'), std::string::npos) << "the bar redraws its line";
  EXPECT_EQ(regular_files_under(out), files_.size() + 1);
}

TEST_F(CliTest, ExtractOfOneTypeWritesOnlyThatType) {
  const auto out = dir_ / "regions";
  const ProcessResult run = cli({"extract", archive_.string(), out.string(), "--type", "0x13"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The three Regions share the folder 13. No folder is made for a type that was not chosen, and
  // the index is written for a partial extract as well.
  EXPECT_EQ(regular_files_under(out), 4U) << "three Regions and index.json";
  EXPECT_TRUE(std::filesystem::is_directory(out / "13"));
  EXPECT_FALSE(std::filesystem::exists(out / "06"));
}

/// The byte offset inside `image` of the directory entry of `id` (flags, id, offset, size laid out
/// one after another); 0 when not found.
std::size_t find_entry(const Bytes& image, const DatFileEntry& e) {
  // Sixteen bytes in a row are searched for: flags, id, offset and size, four bytes each. A hit at
  // position p therefore has the offset field at p + 8 and the size at p + 12, which callers use
  // to damage an entry. Zero means no hit, so it must not be used as a position.
  const Bytes pattern = LeBytes().u32(e.bit_flags).u32(e.id).u32(e.offset).u32(e.size).take();
  const auto it = std::search(image.begin(), image.end(), pattern.begin(), pattern.end());
  return it == image.end() ? 0 : static_cast<std::size_t>(it - image.begin());
}

TEST_F(CliTest, ExtractReportsAFileThatCannotBeFetchedAndExtractsTheRest) {
  // Block size 4096 keeps each directory node inside one block, so the entry's bytes are contiguous.
  const ArchiveOptions options{.block_size = 4096};
  // The same files and options are built twice, in memory to be damaged and on disk to be read.
  // The entry found in the copy on disk is then searched for in the image, so the two must be laid
  // out alike.
  auto image = build_archive(files_, options);
  ASSERT_TRUE(image.has_value());
  const auto intact = write_fixture(dir_, "intact.dat", files_, options);
  const DatFileEntry entry = open_or_fail(intact).files().at(kPlainFile);
  const std::size_t at = find_entry(*image, entry);
  ASSERT_NE(at, 0U);
  // Point the entry's data past the end of the archive.
  const Bytes far = LeBytes().u32(0x7FFFF000).take();
  // Eight bytes into the entry, past flags and id, lies the offset. 0x7FFFF000 is far beyond the
  // end of this small archive, so the file's data cannot be fetched.
  std::copy(far.begin(), far.end(), image->begin() + static_cast<std::ptrdiff_t>(at + 8));
  const auto damaged = dir_.write_file("damaged.dat", *image);
  const auto fetch_error = open_or_fail(damaged).get_file(kPlainFile);
  ASSERT_FALSE(fetch_error.has_value());

  const auto out = dir_ / "partial";
  const ProcessResult run = cli({"extract", damaged.string(), out.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("0x06000010"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("fenwhistle-dat: " + error_message(fetch_error.error(), damaged, kPlainFile) + "\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("1 failed"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(extracted_path(out, kPlainFile)));
  EXPECT_EQ(regular_files_under(out), files_.size()) << "every file but one, and index.json";
  for (const ArchiveFile& f : files_) {
    if (f.id != kPlainFile) {
      EXPECT_EQ(read_whole_file(extracted_path(out, f.id)), f.data) << f.id;
    }
  }
}

/// An id as 8 hexadecimal digits without 0x, as extract names its files.
std::string id_text(std::uint32_t id) {
  // Eight digits and the closing zero; %08X fills short ids with zeros, so 0x6000011 becomes
  // 06000011.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}

TEST_F(CliTest, CatGivesDecompressedBytesAndRawGivesTheStoredOnes) {
  const DatDatabase dat = open_or_fail(archive_);
  // A compressed file, a compressed Region, a plain file and an empty one, so both kinds of
  // storage and the empty case go through the same checks.
  for (const std::uint32_t id : {kCompressedFile, kRegionB, kPlainFile, kOtherTypeFile}) {
    SCOPED_TRACE(id);
    const DatFileEntry& entry = dat.files().at(id);
    const auto stored = dat.read_file_data(entry.offset, entry.size);
    ASSERT_TRUE(stored.has_value());

    const ProcessResult plain = cli({"cat", archive_.string(), id_text(id)});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(bytes_from(plain.out), file(id).data);

    // `-o -` names standard output, so this run also shows that it behaves as if -o were left out.
    const ProcessResult raw = cli({"cat", archive_.string(), id_text(id), "--raw", "-o", "-"});
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(bytes_from(raw.out), *stored);
    if (file(id).compress) {
      EXPECT_NE(raw.out, plain.out);
      EXPECT_LT(raw.out.size(), plain.out.size()) << "the repetitive data compresses";
      EXPECT_EQ(decompress_lrs(*stored), file(id).data);
    } else {
      EXPECT_EQ(raw.out, plain.out);
    }
  }
}

TEST_F(CliTest, CatToAFileRefusesAnExistingOneUnlessForced) {
  const auto target = dir_ / "cat.bin";
  const ProcessResult first = cli({"cat", archive_.string(), "0x06000011", "-o", target.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(read_whole_file(target), file(kCompressedFile).data);

  // Puts other text in the target, so that a refusal can be told from a second write. The next
  // runs ask for another id than the first did, for the same reason.
  dir_.write_file("cat.bin", bytes_of("precious"));
  const ProcessResult refused = cli({"cat", archive_.string(), "0x06000010", "-o", target.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
  EXPECT_EQ(text_of(read_whole_file(target)), "precious");

  const ProcessResult forced = cli({"cat", archive_.string(), "0x06000010", "-o", target.string(), "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(read_whole_file(target), file(kPlainFile).data);

  const ProcessResult missing = cli({"cat", archive_.string(), "0x06000099"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "fenwhistle-dat: no file 0x06000099 in " + debug_quote_path(archive_) + "\n");
  EXPECT_EQ(missing.out, "");
}

// ---- info, ls ----------------------------------------------------------------------------------

TEST_F(CliTest, LsListsIdsAscendingAndLongAddsTheEntry) {
  const ProcessResult all = cli({"ls", archive_.string()});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out,
            "0x06000010\n0x06000011\n0x0A0000FF\n0x13000001\n0x13000002\n0x13000003\n");

  const ProcessResult regions = cli({"ls", archive_.string(), "--type", "0x13"});
  ASSERT_EQ(regions.exit_code, 0) << regions.err;
  EXPECT_EQ(regions.out, "0x13000001\n0x13000002\n0x13000003\n");
  // Read as decimal, 13 would be type 0x0D, of which the fixture has no file, and the two outputs
  // would differ.
  EXPECT_EQ(cli({"ls", archive_.string(), "--type", "13"}).out, regions.out) << "13 is type 0x13, as the folders say";
  EXPECT_EQ(cli({"ls", archive_.string(), "--type", "0A"}).out, "0x0A0000FF\n");
  EXPECT_EQ(cli({"ls", archive_.string(), "--type", "0x42"}).out, "");

  const ProcessResult long_form = cli({"ls", archive_.string(), "--type", "0x06", "--long"});
  ASSERT_EQ(long_form.exit_code, 0) << long_form.err;
  const DatFileEntry e = open_or_fail(archive_).files().at(kCompressedFile);
  char row[128];
  // Flags 0x00020001 are the fixture's 0x20000 with bit 0 added for compressed data. Then come the
  // stored size, the declared size 2004, the offset, the timestamp 5 and the version 9; stored
  // size and offset are taken from the archive, as they depend on the writer.
  std::snprintf(row, sizeof row, "0x06000011  0x06  0x00020001  %10u  %10u  0x%08X  %10u  %10u\n", e.size, 2004U,
                e.offset, 5U, 9U);
  EXPECT_NE(long_form.out.find(row), std::string::npos) << "the declared size of compressed data: " << long_form.out;
  const DatFileEntry p = open_or_fail(archive_).files().at(kPlainFile);
  // A dash stands in the column for the declared size, padded to the same ten characters, because
  // plain data declares none.
  std::snprintf(row, sizeof row, "0x06000010  0x06  0x00000000  %10u  %10s  0x%08X  %10u  %10u\n", p.size, "-",
                p.offset, 0U, 0U);
  EXPECT_NE(long_form.out.find(row), std::string::npos) << "no declared size when stored plain: " << long_form.out;
  EXPECT_EQ(std::count(long_form.out.begin(), long_form.out.end(), '\n'), 3) << "a heading and two rows";
}

TEST_F(CliTest, InfoShowsTheHeaderAndTotalsByType) {
  const ProcessResult run = cli({"info", archive_.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const DatDatabase dat = open_or_fail(archive_);
  EXPECT_NE(run.out.find("block_size      = 1024 (0x00000400)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("root_offset     = " + std::to_string(dat.header().root_offset)), std::string::npos);
  EXPECT_NE(run.out.find("version_string  = hex 00 00"), std::string::npos);
  EXPECT_NE(run.out.find("files: 6, of which compressed: 3"), std::string::npos) << run.out;

  std::uint64_t region_stored = 0;
  std::uint64_t region_unpacked = 0;
  for (std::uint32_t id : {kRegionA, kRegionB, kRegionC}) {
    // The stored total adds the sizes in the directory, the unpacked total the lengths of the
    // original data. With two of the three Regions compressed, the two sums are counted
    // separately.
    region_stored += dat.files().at(id).size;
    region_unpacked += file(id).data.size();
  }
  char row[128];
  // The casts make the arguments fit %llu on platforms where std::uint64_t is unsigned long. Three
  // files, two of them compressed, lead the row for type 13.
  std::snprintf(row, sizeof row, "  0x13   %10u %10u %16llu %16llu\n", 3U, 2U,
                static_cast<unsigned long long>(region_stored), static_cast<unsigned long long>(region_unpacked));
  EXPECT_NE(run.out.find(row), std::string::npos) << run.out;
  std::snprintf(row, sizeof row, "  0x0A   %10u %10u %16u %16u\n", 1U, 0U, 0U, 0U);
  EXPECT_NE(run.out.find(row), std::string::npos) << run.out;
}

TEST_F(CliTest, InfoShowsTheVersionStringAsHexAndText) {
  ArchiveOptions options;
  const std::string version = "v1.2\x01";
  // Five bytes are copied and the rest of the field keeps its zeros. The last of the five, 0x01,
  // is no printable character, so it shows as 01 in the hex form and as a dot in the text form,
  // just like the eleven zeros after it.
  std::copy(version.begin(), version.end(), options.header_template.version_string.begin());
  options.header_template.magic = 0x5442;
  const auto path = write_fixture(dir_, "versioned.dat", files_, options);
  const ProcessResult run = cli({"info", path.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("magic           = 21570 (0x00005442)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("hex 76 31 2E 32 01 00 00 00 00 00 00 00 00 00 00 00"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("text \"v1.2............\""), std::string::npos) << run.out;
}

// ---- what every command shares -----------------------------------------------------------------

TEST_F(CliTest, UsageErrorsExitWith2AndHelpWith0) {
  const std::string a = archive_.string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Numbers are read as hexadecimal with or without 0x, and the limits follow from that: 255 means
  // 0x255, above 0xFF, and 130000001 has nine digits where an id has at most eight. Such rows are
  // refused as usage errors with exit code 2, not as missing files with 1.
  const std::vector<Case> usage_errors = {
      {"no command", {}},
      {"unknown command", {"frobnicate", a}},
      {"missing archive", {"info"}},
      {"extra argument", {"info", a, "surplus"}},
      {"unknown option", {"ls", a, "--wide"}},
      {"type not a number", {"ls", a, "--type", "thirteen"}},
      {"type above 0xFF", {"ls", a, "--type", "0x100"}},
      {"cat without id", {"cat", a}},
      {"id not a number", {"cat", a, "0x13zz"}},
      {"id above 32 bits", {"cat", a, "0x100000000"}},
      {"negative id", {"region", a, "-1"}},
      {"extract without folder", {"extract", a}},
      {"unknown survey format", {"survey", a, "--format", "xml"}},
      {"plot without a file", {"survey", a, "--plot"}},
      {"sample without a file", {"sample"}},
      {"id of 9 hex digits", {"cat", a, "130000001"}},
      {"type of 3 hex digits", {"ls", a, "--type", "100"}},
      {"decimal-only digits are still hex, but not past 0xFF", {"extract", a, "x", "--type", "255"}},
      {"unknown info format", {"info", a, "--format", "yaml"}},
  };
  for (const Case& c : usage_errors) {
    SCOPED_TRACE(c.name);
    const ProcessResult run = cli(c.args);
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
    // The three checks on stderr pin its shape and not its wording: the program's name in front,
    // the hint at the end, and a single newline.
    EXPECT_TRUE(run.err.starts_with("fenwhistle-dat: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with(" --help')\n")) << "ends with a hint to --help: " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_NE(cli({"cat", a}).err.find("(see 'fenwhistle-dat cat --help')"), std::string::npos)
      << "the hint names the command's own help";

  // Each command's help shows its own options and its own exit statuses, not another command's.
  struct Help {
    const char* command;
    const char* has;
    const char* lacks;
    const char* statuses;
  };
  // `lacks` is an option of some other command, so a help text that printed one shared list of
  // options would fail. `statuses` differs for diff, where 1 means different and 2 means trouble.
  const std::vector<Help> helps = {
      {"info", "--format", "--raw", "Exit status: 0 success, 1 error, 2 usage error."},
      {"ls", "--long", "--plot", "Exit status: 0 success, 1 error, 2 usage error."},
      {"cat", "--raw", "--long", "1 error or a damaged file"},
      {"extract", "--skip-existing", "--raw", "1 error or a damaged file"},
      {"region", "ID", "--force", "1 error or a damaged file"},
      {"survey", "--plot", "--long", "Exit status: 0"},
      {"sample", "OUT", "--format", "Exit status: 0 success, 1 error, 2 usage error."},
      {"verify", "--format", "--force", "0 no error found"},
      {"build", "--strict", "--raw", "Exit status: 0"},
      {"diff", "--entries-only", "--force", "0 identical, 1 different, 2 trouble"},
  };
  for (const Help& h : helps) {
    SCOPED_TRACE(h.command);
    const ProcessResult help = cli({h.command, "--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_NE(help.out.find(h.command), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(h.has), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find(h.lacks), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(h.statuses), std::string::npos) << help.out;
  }
  const ProcessResult top = cli({"--help"});
  EXPECT_EQ(top.exit_code, 0);
  EXPECT_NE(top.out.find("survey"), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("--debug"), std::string::npos) << top.out;

  const ProcessResult version = cli({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.out.starts_with("fenwhistle-dat ")) << version.out;
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
}

/// Runs the tool through sh with its stdout sent where `redirect` says, e.g. "> /dev/full".
ProcessResult cli_redirected(const std::vector<std::string>& args, const std::string& redirect) {
  // With sh -c, the word after the script becomes $0 and the rest become $@. Quoting both hands
  // the tool its arguments unchanged, while `redirect` is part of the script and is read as shell
  // syntax.
  std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" \"$@\" " + redirect, kCli};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

TEST_F(CliTest, FailedWritesToStdoutAreReportedAndAClosedPipeIsQuiet) {
  const std::string a = archive_.string();
  // On Linux a write to /dev/full fails with the error for a full disk. Short output may sit in a
  // buffer until the end, so the tool has to check the last flush as well.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"info", a}, {"ls", a}, {"cat", a, "06000010"}, {"cat", a, "06000010", "-o", "-"}, {"region", a},
           {"survey", a}, {"verify", a}, {"diff", a, a}}) {
    SCOPED_TRACE(args[0]);
    const ProcessResult run = cli_redirected(args, "> /dev/full");
    // For diff, 1 already means that the archives differ, so its errors use 2.
    EXPECT_EQ(run.exit_code, args[0] == "diff" ? 2 : 1);
    EXPECT_EQ(run.err, "fenwhistle-dat: writing standard output: No space left on device\n");
  }

  // Far more than a pipe holds, so that the tool is still writing when head has gone.
  const std::vector<ArchiveFile> big = {{.id = 0x06000001, .data = patterned_bytes(4 << 20)}};
  const auto path = write_fixture(dir_, "big.dat", big);
  // head leaves after ten bytes while the tool still has about four million to write, so a later
  // write meets a closed pipe.
  const ProcessResult piped = cli_redirected({"cat", path.string(), "06000001"}, "| head -c 10 > /dev/null");
  EXPECT_EQ(piped.exit_code, 0) << "the pipeline's status is head's";
  EXPECT_EQ(piped.err, "") << "a closed pipe ends the tool without a word";
}

TEST_F(CliTest, InfoAndLsTakeFormatJson) {
  const DatDatabase dat = open_or_fail(archive_);
  const ProcessResult info = cli({"info", archive_.string(), "--format", "json"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  const json i = json::parse(info.out);
  EXPECT_EQ(i.at("archive_bytes"), dat.archive_length());
  EXPECT_EQ(i.at("header").at("root_offset"), dat.header().root_offset);
  EXPECT_EQ(i.at("all").at("files"), 6);
  EXPECT_EQ(i.at("all").at("compressed"), 3);
  ASSERT_EQ(i.at("by_type").size(), 3U);
  EXPECT_EQ(i.at("by_type")[2].at("type"), "0x13");
  EXPECT_EQ(i.at("by_type")[2].at("files"), 3);

  const ProcessResult ls = cli({"ls", archive_.string(), "--format", "json", "--type", "06"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  const json l = json::parse(ls.out);
  ASSERT_EQ(l.size(), 2U);
  // Index 1 is the compressed file, after 0x06000010. Ids and types are strings in the 0x form of
  // the text listing, while sizes and the timestamp are numbers.
  EXPECT_EQ(l[1].at("id"), "0x06000011");
  EXPECT_EQ(l[1].at("type"), "0x06");
  EXPECT_EQ(l[1].at("compressed"), true);
  EXPECT_EQ(l[1].at("declared_size"), 2004);
  EXPECT_EQ(l[1].at("size"), dat.files().at(kCompressedFile).size);
  EXPECT_EQ(l[1].at("timestamp"), 5);
  EXPECT_TRUE(l[0].at("declared_size").is_null()) << "stored plain";
}

TEST_F(CliTest, InfoLsAndDiffWarnWhenTheHeaderDoesNotFitTheFile) {
  const Bytes whole = read_whole_file(archive_);
  const DatDatabase dat = open_or_fail(archive_);
  // The fixture's own header has to fit, or the warnings below could not be put down to the edits.
  ASSERT_EQ(dat.header().file_size, whole.size());
  Bytes padded = whole;
  // The extra bytes go at the end and the header stays as it was, so the file is 100 bytes longer
  // than its header says. The archive still opens, and the commands warn but succeed.
  padded.resize(whole.size() + 100, std::byte{0});
  const auto longer = dir_.write_file("padded.dat", padded);
  Bytes tiny_blocks = whole;
  set_u32(tiny_blocks, 324, 4);  // block_size, the header's second field
  set_u32(tiny_blocks, 352, 0);  // root_offset: no directory, whose nodes a 4-byte block could not link
  const auto tiny = dir_.write_file("tiny-blocks.dat", tiny_blocks);
  struct Case {
    std::filesystem::path path;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {longer, "fenwhistle-dat: warning: " + debug_quote_path(longer) + " looks damaged: the header says " +
                   std::to_string(whole.size()) + " bytes, the file has " + std::to_string(padded.size()) + "\n"},
      {tiny, "fenwhistle-dat: warning: " + debug_quote_path(tiny) +
                 " looks damaged: its block size 4 leaves no room for data\n"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", c.path.string()}, {"ls", c.path.string()}, {"diff", c.path.string(), c.path.string()}}) {
      SCOPED_TRACE(args[0] + " " + c.path.filename().string());
      const ProcessResult run = cli(args);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      // diff opens the same path twice, as A and as B, and warns for each.
      EXPECT_EQ(run.err, args[0] == "diff" ? c.warning + c.warning : c.warning);
    }
  }
  EXPECT_EQ(cli({"info", archive_.string()}).err, "") << "no warning for a sound archive";
}

TEST_F(CliTest, DamagedOrMissingArchiveGivesExit1AndNamesTheArchive) {
  const Bytes whole = read_whole_file(archive_);
  // 350 bytes end inside the header: the root offset, which another test sets at position 352, is
  // already missing.
  const auto truncated = dir_.write_file("truncated.dat", std::span(whole).first(350));
  const auto missing = dir_ / "no-such.dat";
  const auto expected_truncated = DatDatabase::open(truncated);
  ASSERT_FALSE(expected_truncated.has_value());
  const auto expected_missing = DatDatabase::open(missing);
  ASSERT_FALSE(expected_missing.has_value());

  const std::vector<std::vector<std::string>> commands = {
      {"info"}, {"ls"}, {"cat", "0x13000001"}, {"extract", (dir_ / "x").string()}, {"region"}, {"survey"}};
  for (const auto& [path, error] :
       {std::pair{truncated, expected_truncated.error()}, std::pair{missing, expected_missing.error()}}) {
    for (std::vector<std::string> args : commands) {
      // The path goes right after the command name, in front of ids and folders. `args` is a copy,
      // so the list of commands can be used again for the second archive.
      args.insert(args.begin() + 1, path.string());
      SCOPED_TRACE(args[0] + " " + path.filename().string());
      const ProcessResult run = cli(args);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "fenwhistle-dat: " + error_message(error, path) + "\n");
      // Runs the same command once more with --debug at the end. The short message is replaced by
      // the library's debug text, and the exit code stays 1.
      args.push_back("--debug");
      const ProcessResult debug = cli(args);
      EXPECT_EQ(debug.exit_code, 1);
      EXPECT_EQ(debug.err, "fenwhistle-dat: cannot open archive " + debug_quote_path(path) + ": " +
                               plain(debug_string(error)) + "\n");
    }
  }
  EXPECT_TRUE(expected_truncated.error().is<dat_error::BinRead>());
  EXPECT_TRUE(expected_missing.error().is<dat_error::PathError>());
}

/// Every file under `dir` with its bytes: what a command must leave as it was.
std::map<std::string, Bytes> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // Maps each path to its contents, so a created, removed or changed file makes two snapshots
    // differ. An empty new folder is not seen.
    if (e.is_regular_file()) files[e.path().string()] = read_whole_file(e.path());
  }
  return files;
}

TEST_F(CliTest, AnArchiveThatCannotBeOpenedGivesTheLibrarysLineForEveryReadingCommand) {
  const Bytes whole = read_whole_file(archive_);
  const auto missing = dir_ / "missing.dat";
  const auto folder = dir_ / "a-folder";
  std::filesystem::create_directories(folder);
  const auto empty = dir_.write_file("empty.dat", Bytes{});
  const auto truncated = dir_.write_file("truncated.dat", std::span(whole).first(350));
  const auto noise = dir_.write_file("noise.dat", patterned_bytes(5000));
  const std::string a = archive_.string();

  const std::vector<std::filesystem::path> unreadable = {missing, folder, empty, truncated, noise};
  // The @ stands for the unreadable path and is replaced for each run. diff appears twice, with
  // the bad archive on either side of a good one.
  const std::vector<std::vector<std::string>> reading = {
      {"info", "@"},   {"ls", "@"},     {"cat", "@", "13000001"}, {"extract", "@", (dir_ / "out").string()},
      {"region", "@"}, {"survey", "@"}, {"diff", a, "@"},           {"diff", "@", a}};
  for (const auto& path : unreadable) {
    const auto error = DatDatabase::open(path);
    ASSERT_FALSE(error.has_value()) << path;
    // One expected line serves the whole list of commands, so they cannot drift apart in how they
    // report an archive that does not open.
    const std::string line = "fenwhistle-dat: " + error_message(error.error(), path) + "\n";
    for (std::vector<std::string> args : reading) {
      std::replace(args.begin(), args.end(), std::string("@"), path.string());
      SCOPED_TRACE(args[0] + " " + path.filename().string());
      const auto before = snapshot(dir_.path());
      const ProcessResult run = cli(args);
      EXPECT_EQ(run.exit_code, args[0] == "diff" ? 2 : 1);
      EXPECT_EQ(run.err, line);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(snapshot(dir_.path()), before);
    }
  }
}

TEST_F(CliTest, BadInputsGiveOneLineAnExitStatusAndChangeNothing) {
  const Bytes whole = read_whole_file(archive_);
  const auto missing = dir_ / "missing.dat";
  Bytes zeroed_header = whole;
  // Clears the 80 bytes from 320 to 399, among them block size, file size and root offset. The
  // archive still opens, so info and ls succeed with a warning, while cat no longer finds the id.
  std::fill(zeroed_header.begin() + 320, zeroed_header.begin() + 400, std::byte{0});
  const auto zeroed = dir_.write_file("zeroed-header.dat", zeroed_header);
  const auto existing = dir_.write_file("existing.bin", bytes_of("mine"));
  const auto plain_file = dir_.write_file("plain.txt", bytes_of("not a folder"));
  const std::string a = archive_.string();
  const std::string q = debug_quote_path(archive_);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // the whole of stderr
  };
  const std::string z = debug_quote_path(zeroed);
  // Two misfits are joined in one line by a semicolon: a size of 0 against the real length, and a
  // block size of 0.
  const std::string zeroed_warning = "fenwhistle-dat: warning: " + z + " looks damaged: the header says 0 bytes, the file has " +
                                     std::to_string(whole.size()) + "; its block size 0 leaves no room for data\n";
  // Rows with exit code 2 leave `err` empty, as their text is checked by its shape below.
  // /dev/full exists, yet cat tries to write to it with and without --force, so the refusal to
  // replace does not apply to this device.
  const std::vector<Case> cases = {
      // verify reports a damaged archive on stdout; only a file it cannot open is an error line.
      {"verify of a missing archive", {"verify", missing.string()}, 1,
       "fenwhistle-dat: cannot open " + debug_quote_path(missing) + ": No such file or directory\n"},
      {"info of a zeroed header", {"info", zeroed.string()}, 0, zeroed_warning},
      {"ls of a zeroed header", {"ls", zeroed.string()}, 0, zeroed_warning},
      {"cat from a zeroed header", {"cat", zeroed.string(), "13000001"}, 1,
       zeroed_warning + "fenwhistle-dat: no file 0x13000001 in " + z + "\n"},
      {"cat of a missing id", {"cat", a, "0x13000009"}, 1, "fenwhistle-dat: no file 0x13000009 in " + q + "\n"},
      {"region of a missing id", {"region", a, "13000009"}, 1, "fenwhistle-dat: no file 0x13000009 in " + q + "\n"},
      {"cat of a bad id", {"cat", a, "0x13zz"}, 2, ""},
      {"cat over an existing file", {"cat", a, "13000001", "-o", existing.string()}, 1,
       "fenwhistle-dat: " + debug_quote_path(existing) + " already exists; not replacing it (use --force to replace it)\n"},
      {"survey plot over an existing file", {"survey", a, "--plot", existing.string()}, 1,
       "fenwhistle-dat: " + debug_quote_path(existing) + " already exists; not replacing it (use --force to replace it)\n"},
      {"sample over an existing file", {"sample", existing.string()}, 1,
       "fenwhistle-dat: " + debug_quote_path(existing) + " already exists; not replacing it\n"},
      {"cat into a path under a file", {"cat", a, "13000001", "-o", (plain_file / "x.bin").string()}, 1,
       "fenwhistle-dat: cannot write " + debug_quote_path(plain_file / "x.bin") + ": Not a directory\n"},
      {"sample into a missing folder", {"sample", (dir_ / "no-such-folder" / "s.dat").string()}, 1,
       "fenwhistle-dat: cannot write " + debug_quote_path(dir_ / "no-such-folder" / "s.dat") +
           ": No such file or directory\n"},
      {"cat to /dev/full", {"cat", a, "13000001", "-o", "/dev/full"}, 1,
       "fenwhistle-dat: cannot write \"/dev/full\": No space left on device\n"},
      {"cat to /dev/full with --force", {"cat", a, "13000001", "-o", "/dev/full", "--force"}, 1,
       "fenwhistle-dat: cannot write \"/dev/full\": No space left on device\n"},
      {"build from a missing folder", {"build", (dir_ / "no-such-folder").string(), (dir_ / "b.dat").string()}, 1,
       "fenwhistle-dat: " + debug_quote_path(dir_ / "no-such-folder") + " is not a folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot(dir_.path());
    const ProcessResult run = cli(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    if (c.exit_code == 2) {
      EXPECT_TRUE(run.err.starts_with("fenwhistle-dat: ") && run.err.ends_with(" --help')\n")) << run.err;
    } else {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(snapshot(dir_.path()), before) << "nothing the user owns changed, nothing left half-written";
  }
}

TEST_F(CliTest, DamagedFilesAreNamedTheirBytesStillWrittenAndTheExitStatusSaysSo) {
  // A chain whose first link is zeroed: the fetch reads on contiguously and reports it.
  const Bytes region = pack_region(fixture_regions().at(kRegionA));
  // In blocks of 512 bytes the 9000 bytes need a long chain. Two files are going to be damaged and
  // two stay sound, so both the warnings and the silence about the others are tested.
  const std::vector<ArchiveFile> files = {{.id = 0x06000001, .data = patterned_bytes(9000)},
                                          {.id = kRegionA, .data = region},
                                          {.id = kRegionC, .data = pack_region(fixture_regions().at(kRegionC))},
                                          {.id = 0x06000002, .data = patterned_bytes(700)}};
  const ArchiveOptions options{.block_size = 512};
  const auto intact = write_fixture(dir_, "intact.dat", files, options);
  Bytes image = read_whole_file(intact);
  {
    const DatDatabase d = open_or_fail(intact);
    // The first four bytes of a block hold the offset of the next one, so writing 0 at a file's
    // offset ends its chain after the first block.
    set_u32(image, d.files().at(0x06000001).offset, 0);
    set_u32(image, d.files().at(kRegionA).offset, 0);
  }
  const auto damaged = dir_.write_file("zeroed-links.dat", image);
  const DatDatabase dat = open_or_fail(damaged);
  // Fetches the file through the library and builds the tool's expected line from its report. The
  // two expectations inside make sure that the damage does no more than cause a report: the fetch
  // itself succeeds.
  auto warning_for = [&](std::uint32_t id) {
    Bytes out;
    FetchReport report;
    EXPECT_TRUE(dat.get_file(id, out, &report).has_value());
    EXPECT_TRUE(report.damaged()) << id_text(id);
    return "fenwhistle-dat: warning: file 0x" + id_text(id) + " in " + debug_quote_path(damaged) + " is damaged: " + report.describe() + "\n";
  };
  const std::string plain_warning = warning_for(0x06000001);
  const std::string region_warning = warning_for(kRegionA);

  const ProcessResult cat = cli({"cat", damaged.string(), "06000001"});
  EXPECT_EQ(cat.exit_code, 1);
  EXPECT_EQ(cat.err, plain_warning);
  EXPECT_EQ(bytes_from(cat.out), dat.get_file(0x06000001).value()) << "the bytes as read, in full";

  const auto out = dir_ / "out";
  const ProcessResult extract = cli({"extract", damaged.string(), out.string()});
  EXPECT_EQ(extract.exit_code, 1);
  EXPECT_EQ(lines_starting(extract.err, "fenwhistle-dat: warning: ").size(), 2U) << extract.err;
  EXPECT_NE(extract.err.find(plain_warning), std::string::npos) << extract.err;
  EXPECT_NE(extract.err.find("; 2 damaged files extracted as read"), std::string::npos) << extract.err;
  EXPECT_EQ(read_whole_file(extracted_path(out, 0x06000001)), dat.get_file(0x06000001).value());
  EXPECT_EQ(read_whole_file(extracted_path(out, 0x06000002)), patterned_bytes(700));

  const ProcessResult regions = cli({"region", damaged.string()});
  EXPECT_EQ(regions.exit_code, 1);
  EXPECT_NE(regions.err.find(region_warning), std::string::npos) << regions.err;

  const ProcessResult survey = cli({"survey", damaged.string()});
  EXPECT_EQ(survey.exit_code, 1) << "a damaged Region is counted as read, and the status says so: " << survey.err;
  EXPECT_EQ(survey.out, format_report(survey_archive(dat))) << "the report is still the check's";
  EXPECT_NE(survey.err.find(region_warning), std::string::npos) << survey.err;

  EXPECT_EQ(cli({"cat", archive_.string(), "06000010"}).err, "") << "a sound file draws no warning";
}

TEST_F(CliTest, EachKindOfDamageMakesCatAndExtractWarnNamingTheIdAndExit1) {
  constexpr std::uint32_t kHit = 0x06000001;
  constexpr std::uint32_t block = 512;
  // The part of a block that is left for data once the link is taken off. The last case needs it:
  // with the chain cut after one block, the entry's size less this many bytes is missing.
  constexpr std::uint32_t payload = block - format::kBlockLinkSize;
  // Contiguous blocks: kHit's second block starts one block after its first.
  const std::vector<ArchiveFile> files = {{.id = kHit, .data = patterned_bytes(3000)},
                                          {.id = 0x06000002, .data = patterned_bytes(700)}};
  const ArchiveOptions options{.block_size = block};
  auto built = build_archive(files, options);
  ASSERT_TRUE(built.has_value());
  const auto intact = write_fixture(dir_, "intact.dat", files, options);
  const DatDatabase before = open_or_fail(intact);
  const DatFileEntry entry = before.files().at(kHit);
  const std::size_t entry_at = find_entry(*built, entry);
  ASSERT_NE(entry_at, 0U);
  ASSERT_FALSE(before.node_ranges().empty());
  // The start of the first directory node. An entry that points there would take directory bytes
  // for file data, which is one of the cases.
  const std::uint32_t node = static_cast<std::uint32_t>(before.node_ranges().front().start);
  ASSERT_NE(node, 0U);

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::function<bool(const FetchReport&)> met;  // what the library must say it met
  };
  // Each `damage` writes one field: entry_at + 8 is the offset in the entry, entry.offset the link
  // of the first block, and entry.offset + block the link of the second. `met` reads the library's
  // report, so a row has to cause the kind of damage that its name says.
  const std::vector<Case> cases = {
      {"entry offset 0", [&](Bytes& im) { set_u32(im, entry_at + 8, 0); },
       [](const FetchReport& r) { return r.leading_bytes_at == 0U; }},
      {"entry offset inside a directory node", [&](Bytes& im) { set_u32(im, entry_at + 8, node); },
       [](const FetchReport& r) { return r.node_at.has_value(); }},
      {"a link back into the chain's own bytes",
       [&](Bytes& im) { set_u32(im, entry.offset + block, entry.offset + 100); },
       [](const FetchReport& r) { return r.reread_at.has_value(); }},
      {"a link past the end", [&](Bytes& im) { set_u32(im, entry.offset, 0x7FFFFF00); },
       [](const FetchReport& r) { return r.past_end_at == 0x7FFFFF00U; }},
      {"links looping to the first block", [&](Bytes& im) { set_u32(im, entry.offset + block, entry.offset); },
       [](const FetchReport& r) { return r.links_loop; }},
      {"a chain cut short", [&](Bytes& im) { set_u32(im, entry.offset, 0); },
       [&](const FetchReport& r) { return r.missing_at_chain_end == entry.size - payload; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = *built;
    c.damage(image);
    const auto damaged = dir_.write_file("damaged.dat", image);
    const DatDatabase dat = open_or_fail(damaged);
    Bytes expected_bytes;
    FetchReport report;
    // The fetch may succeed or fail, depending on the damage; both are allowed, and the checks
    // below follow what the library did.
    const auto fetched = dat.get_file(kHit, expected_bytes, &report);
    ASSERT_TRUE(c.met(report)) << "the fixture shows the damage: " << report.describe();
    const std::string warning =
        "fenwhistle-dat: warning: file 0x06000001 in " + debug_quote_path(damaged) + " is damaged: " + report.describe();

    const ProcessResult cat = cli({"cat", damaged.string(), "06000001"});
    EXPECT_EQ(cat.exit_code, 1) << cat.err;
    // Comparing with a list of one shows three things at once: the line is there, it is there
    // once, and nothing follows the description on it.
    EXPECT_EQ(lines_starting(cat.err, warning), std::vector<std::string>{warning}) << cat.err;
    if (fetched) {
      EXPECT_EQ(cat.err, warning + "\n");
      EXPECT_EQ(bytes_from(cat.out), expected_bytes) << "the bytes the reading rules give, in full";
    } else {
      // On a failed fetch the warning comes first and the error after it, two lines in all.
      EXPECT_EQ(cat.err, warning + "\nfenwhistle-dat: " + error_message(fetched.error(), damaged, kHit) + "\n");
    }
    const ProcessResult raw = cli({"cat", damaged.string(), "06000001", "--raw"});
    EXPECT_EQ(raw.exit_code, 1) << "the stored bytes are as damaged: " << raw.err;
    EXPECT_EQ(lines_starting(raw.err, warning).size(), 1U) << raw.err;

    const auto out = dir_ / "out";
    // The folder still holds the files of the row before, and extract would refuse to write into
    // it.
    std::filesystem::remove_all(out);
    const ProcessResult extract = cli({"extract", damaged.string(), out.string()});
    EXPECT_EQ(extract.exit_code, 1) << extract.err;
    EXPECT_EQ(lines_starting(extract.err, warning).size(), 1U) << extract.err;
    if (fetched) {
      EXPECT_EQ(read_whole_file(extracted_path(out, kHit)), expected_bytes);
      EXPECT_NE(extract.err.find("; 1 damaged file extracted as read"), std::string::npos) << extract.err;
    } else {
      EXPECT_NE(extract.err.find("; 1 failed"), std::string::npos) << extract.err;
    }
    EXPECT_EQ(read_whole_file(extracted_path(out, 0x06000002)), patterned_bytes(700)) << "the sound file as it is";
  }
}

TEST_F(CliTest, EveryCommandThatReadsTheDirectoryWarnsWhenTheHeaderCannotDescribeTheFile) {
  const Bytes whole = read_whole_file(archive_);
  struct Misfit {
    const char* name;
    std::size_t field;  // the header field's position in the archive
    std::uint32_t value;
  };
  // Both values leave an archive that opens, which the loop checks. A header that could not be
  // opened would be an error and not a warning.
  const std::vector<Misfit> misfits = {
      // Zeros there: the root reads as a leaf with no entries, and the archive as empty.
      {"root node inside the leading bytes", 352, 40},
      {"block size larger than the file", 324, static_cast<std::uint32_t>(whole.size() + 1)},
  };
  struct Command {
    std::vector<std::string> args;  // the archive goes after the first
    int exit_code;
  };
  const auto out = dir_ / "out";
  const std::vector<Command> commands = {
      {{"info"}, 0},           {{"ls"}, 0},      {{"extract", out.string()}, 1},
      {{"region"}, 1},         {{"survey"}, 1},  {{"cat", "13000001"}, 1},
  };
  for (const Misfit& m : misfits) {
    Bytes image = whole;
    set_u32(image, m.field, m.value);
    const auto path = dir_.write_file("misfit.dat", image);
    auto dat = DatDatabase::open(path);
    // continue and not ASSERT, so that a misfit that no longer opens is reported and the next one
    // is still tried.
    if (!dat) {
      ADD_FAILURE() << m.name << ": the fixture must still open: " << debug_string(dat.error());
      continue;
    }
    const std::vector<HeaderMisfit> found = check_header_fit(dat->header(), dat->archive_length());
    ASSERT_FALSE(found.empty()) << m.name;
    const std::string warning =
        "fenwhistle-dat: warning: " + debug_quote_path(path) + " looks damaged: " + describe_misfits(found);
    for (const Command& c : commands) {
      SCOPED_TRACE(std::string(m.name) + ": " + c.args[0]);
      std::filesystem::remove_all(out);
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, path.string());
      const ProcessResult run = cli(args);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
      EXPECT_TRUE(run.err.starts_with(warning + "\n")) << "the first line, once: " << run.err;
      EXPECT_EQ(lines_starting(run.err, "fenwhistle-dat: warning: " + debug_quote_path(path)).size(), 1U) << run.err;
    }
  }
}

TEST_F(CliTest, ExtractShowsTheFirstFewLinesOfEachKindAndCountsTheRest) {
  // 30 files whose entries point past the end (each warned about and failing) and 25 whose chains
  // are cut short after the first of their three blocks (each warned about and extracted as read).
  constexpr std::size_t kShownLines = 20;  // the tool's cap on each kind of line
  constexpr std::uint32_t kFailing = 30;
  constexpr std::uint32_t kShort = 25;
  constexpr std::uint32_t block = 512;
  std::vector<ArchiveFile> files;
  // 1500 bytes take three blocks of 512, so there is a chain to cut. The ids run on without a gap:
  // the first 30 will fail and the last 25 will be cut short.
  for (std::uint32_t i = 0; i < kFailing + kShort; ++i) files.push_back({.id = 0x06000100 + i, .data = patterned_bytes(1500)});
  const ArchiveOptions options{.block_size = block};
  auto image = build_archive(files, options);
  ASSERT_TRUE(image.has_value());
  const auto intact = write_fixture(dir_, "intact.dat", files, options);
  const DatDatabase before = open_or_fail(intact);
  for (std::uint32_t i = 0; i < kFailing + kShort; ++i) {
    const DatFileEntry e = before.files().at(0x06000100 + i);
    if (i < kFailing) {
      // The search has to find the undamaged bytes of this entry. That holds because `e` comes
      // from the intact archive and the loop changes an entry after it has been found.
      const std::size_t at = find_entry(*image, e);
      ASSERT_NE(at, 0U) << i;
      set_u32(*image, at + 8, 0x7FFFFF00);
    } else {
      set_u32(*image, e.offset, 0);
    }
  }
  const auto damaged = dir_.write_file("damaged.dat", *image);
  const DatDatabase dat = open_or_fail(damaged);
  // The library gives the expected errors one by one. Which 20 of the 30 the tool shows is left
  // open below; their number is fixed.
  std::vector<std::string> error_lines;
  for (std::uint32_t i = 0; i < kFailing; ++i) {
    const auto fetched = dat.get_file(0x06000100 + i);
    ASSERT_FALSE(fetched.has_value()) << i;
    error_lines.push_back("fenwhistle-dat: " + error_message(fetched.error(), damaged, 0x06000100 + i));
  }

  const auto out = dir_ / "out";
  const ProcessResult run = cli({"extract", damaged.string(), out.string()});
  EXPECT_EQ(run.exit_code, 1);
  const std::vector<std::string> warnings = lines_starting(run.err, "fenwhistle-dat: warning: file ");
  EXPECT_EQ(warnings.size(), kShownLines) << run.err;
  std::size_t errors_shown = 0;
  for (const std::string& line : error_lines) errors_shown += lines_starting(run.err, line).size();
  EXPECT_EQ(errors_shown, kShownLines) << run.err;
  // 30 and 25 make 55 warnings, because a failing file is warned about as well. 20 are shown, so
  // the closing line counts 35 more; for the 30 errors it counts 10 more.
  const std::uint64_t all_warnings = kFailing + kShort;
  EXPECT_EQ(lines_starting(run.err, "fenwhistle-dat: warning: " + std::to_string(all_warnings - 20) +
                                        " more warnings not shown (" + std::to_string(all_warnings) + " in all)")
                .size(),
            1U)
      << run.err;
  EXPECT_EQ(lines_starting(run.err, "fenwhistle-dat: " + std::to_string(kFailing - 20) + " more errors not shown (" +
                                        std::to_string(kFailing) + " in all)")
                .size(),
            1U)
      << run.err;
  // Takes off the last newline, so that rfind finds the one before the last line. The summary has
  // to be that last line.
  const std::string trimmed = run.err.substr(0, run.err.size() - 1);
  EXPECT_EQ(trimmed.substr(trimmed.rfind('\n') + 1), "fenwhistle-dat: extracted " + std::to_string(kShort) + " of " +
                                       std::to_string(kFailing + kShort) + " files to " + debug_quote_path(out) + "; " +
                                       std::to_string(kFailing) + " failed; " + std::to_string(kShort) +
                                       " damaged files extracted as read");
  // 43 lines: 20 warnings and their count, 20 errors and their count, and the summary.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 20 + 1 + 20 + 1 + 1) << run.err;
}

TEST_F(CliTest, DebugFlagWorksBeforeOrAfterTheCommandAndShowsTheDistributionCheckText) {
  const Bytes whole = read_whole_file(archive_);
  const auto truncated = dir_.write_file("truncated.dat", std::span(whole).first(350));
  const auto error = DatDatabase::open(truncated);
  ASSERT_FALSE(error.has_value());
  const std::string prefix = "fenwhistle-dat: cannot open archive " + debug_quote_path(truncated) + ": ";
  const std::string expected = prefix + plain(debug_string(error.error())) + "\n";
  // --debug stands before the command, right after it, behind the archive and behind another
  // option, and the output must be the same each time.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--debug", "info", truncated.string()},
           {"info", "--debug", truncated.string()},
           {"info", truncated.string(), "--debug"},
           {"ls", truncated.string(), "--long", "--debug"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const ProcessResult run = cli(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, expected);
  }
  const ProcessResult without = cli({"info", truncated.string()});
  EXPECT_EQ(without.err, "fenwhistle-dat: " + error_message(error.error(), truncated) + "\n");
  EXPECT_EQ(std::count(without.err.begin(), without.err.end(), '\n'), 1) << "one line without --debug";

#ifdef FENWHISTLE_DISTRIBUTION_EXE
  // The check fails on the same archive with the same debug form after its own prefix.
  ProcessOptions options;
  options.env["FENWHISTLE_PORTAL_DAT"] = truncated.string();
  const ProcessResult check = run_process({FENWHISTLE_DISTRIBUTION_EXE}, options);
  EXPECT_NE(check.exit_code, 0);
  // Cuts off the tool's prefix at the front and the newline at the end, which leaves the library's
  // text alone. The check program puts its own words in front of that text.
  const std::string debug_text = expected.substr(prefix.size(), expected.size() - prefix.size() - 1);
  EXPECT_NE(plain(check.out + check.err).find("open retail portal.dat: " + debug_text), std::string::npos)
      << check.out << check.err;
#endif
}

TEST_F(CliTest, DebugErrorTextIsBoldOnlyOnATerminalWithoutNoColor) {
  // A header cut short: under --debug the open error carries the library's backtrace with its bold lines.
  const Bytes whole = read_whole_file(archive_);
  const auto truncated = dir_.write_file("truncated.dat", std::span(whole).first(350));
  const auto error = DatDatabase::open(truncated);
  ASSERT_FALSE(error.has_value());
  const std::string styled = debug_string(error.error());
  ASSERT_NE(styled.find("\x1b[1m"), std::string::npos) << "the fixture needs an error text with bold lines";
  const std::string message = "fenwhistle-dat: cannot open archive " + debug_quote_path(truncated) + ": ";

  struct Case {
    const char* name;
    // No value leaves the variable out of the tool's environment, which is not the same as setting
    // it to an empty text; both are tested.
    std::optional<std::string> no_color;
    bool bold;
  };
  const std::vector<Case> cases = {
      {"NO_COLOR unset", std::nullopt, true},
      {"NO_COLOR empty counts as unset", "", true},
      {"NO_COLOR=1", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.env["NO_COLOR"] = c.no_color;
    // Piped output stays plain in each of the three cases, so NO_COLOR makes a difference on a
    // terminal alone.
    const ProcessResult piped = run_process({kCli, "--debug", "info", truncated.string()}, options);
    EXPECT_EQ(piped.exit_code, 1);
    EXPECT_EQ(piped.err, message + plain(styled) + "\n") << "piped into a file or log: plain text";
    EXPECT_EQ(piped.err.find('\x1b'), std::string::npos);

    // Goes on with the next row, so that the piped half is tested on systems without script too.
    if (!std::filesystem::exists(kScript)) continue;  // no script(1) to give the tool a terminal
    const ProcessResult run = cli_on_terminal({"--debug", "info", truncated.string()}, options);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    // The terminal shows line ends as CR LF.
    std::string shown = run.out;
    std::erase(shown, '\r');
    const std::string expected = message + (c.bold ? styled : plain(styled)) + "\n";
    EXPECT_EQ(shown, expected);
  }
}

TEST_F(CliTest, ReadingCommandsLeaveTheArchiveUntouched) {
  struct stat before {};
  // Taken before the archive is made read-only. Changing the mode does not touch the modification
  // time, so a later difference has to come from a write.
  ASSERT_EQ(::stat(archive_.c_str(), &before), 0);
  const Bytes bytes_before = read_whole_file(archive_);
  ::chmod(archive_.c_str(), 0444);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"info"}, {"ls", "--long"}, {"cat", "0x13000002", "--raw"}, {"region"}, {"survey", "--format", "json"}}) {
    std::vector<std::string> full = args;
    full.insert(full.begin() + 1, archive_.string());
    EXPECT_EQ(cli(full).exit_code, 0) << "works on a read-only archive: " << args[0];
  }
  struct stat after {};
  ASSERT_EQ(::stat(archive_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_whole_file(archive_), bytes_before);
}

// ---- sample --------------------------------------------------------------------------------------

TEST_F(CliTest, SampleWritesTheLibrarySampleArchiveAndRefusesToReplaceAFile) {
  const auto path = dir_ / "sample.dat";
  const ProcessResult run = cli({"sample", path.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<ArchiveFile> expected = make_sample_archive_files();
  const DatDatabase dat = open_or_fail(path);
  EXPECT_EQ(dat.files().size(), expected.size());
  for (const ArchiveFile& f : expected) {
    auto got = dat.get_file(f.id);
    ASSERT_TRUE(got.has_value()) << f.id;
    EXPECT_EQ(*got, f.data) << f.id;
  }
  const DistributionStats stats = survey_archive(dat);
  EXPECT_GT(stats.region_count, 1U);

  const Bytes before = read_whole_file(path);
  const ProcessResult again = cli({"sample", path.string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(read_whole_file(path), before);
}


// ---- verify, build, diff ---------------------------------------------------------------------------

std::string last_line(const std::string& text) {
  // Without a newline left in the text, rfind gives npos, and npos + 1 wraps to 0, so a single
  // line comes back whole. One trailing newline is taken off first; otherwise the result would be
  // empty.
  const std::string trimmed = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

TEST_F(CliTest, VerifyOfACleanArchiveShowsTheHeaderAndExitsZero) {
  const DatDatabase dat = open_or_fail(archive_);
  std::uint64_t stored = 0;
  // Adds the stored sizes, not the unpacked ones: verify reports how many bytes it checked in the
  // archive.
  for (const auto& [id, e] : dat.files()) stored += e.size;

  const ProcessResult text = cli({"verify", archive_.string()});
  EXPECT_EQ(text.exit_code, 0) << text.out << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_TRUE(text.out.starts_with("archive " + debug_quote_path(archive_) + ", ")) << text.out;
  EXPECT_NE(text.out.find("  free_head       = 0 (0x00000000)\n"), std::string::npos) << "the header as read";
  EXPECT_EQ(last_line(text.out), "6 files, " + std::to_string(stored) + " bytes checked: 0 errors, 0 warnings");

  const ProcessResult as_json = cli({"verify", archive_.string(), "--format", "json"});
  EXPECT_EQ(as_json.exit_code, 0) << as_json.err;
  const json j = json::parse(as_json.out);
  EXPECT_EQ(j.at("files"), 6);
  EXPECT_EQ(j.at("bytes"), stored);
  EXPECT_EQ(j.at("errors"), 0);
  EXPECT_EQ(j.at("warnings"), 0);
  EXPECT_EQ(j.at("findings"), json::array());
  EXPECT_EQ(j.at("header").at("root_offset"), dat.header().root_offset);
  // Here the sixteen zero bytes are 32 digits in a row; info prints them in pairs with spaces.
  EXPECT_EQ(j.at("header").at("version_string"), std::string(32, '0'));
}

/// Damaged copies of writer-built archives: an entry's field set to a value, or a block's link.
struct Damage {
  const char* name;
  /// Files to build (block size 4096 keeps each directory node in one block, so entries are whole).
  std::vector<ArchiveFile> files;
  /// Changes the image given the intact archive's directory.
  std::function<void(Bytes&, const DatDatabase&)> apply;
  const char* line;  // the start of the finding's line
  int exit_code;
};



// Builds an archive for each row, damages its image, and reads the findings as text and as JSON,
// which must agree on whether there are errors. A row whose damage lies in the files themselves
// has an `apply` that does nothing.
TEST_F(CliTest, VerifyFindsAndNamesEachDamage) {
  const std::vector<ArchiveFile> plain = {{.id = 0x06000001, .data = patterned_bytes(9000)},
                                          {.id = 0x06000002, .data = patterned_bytes(700)},
                                          {.id = 0x06000003, .data = bytes_from(std::string(6000, 'k')), .compress = true}};
  const Bytes region = pack_region(fixture_regions().at(kRegionA));
  const std::vector<Damage> damages = {
      {"cross-link", plain,
       [](Bytes& im, const DatDatabase& d) {
         // Points file 2 at the first block of file 1, so two entries claim the same bytes.
         set_u32(im, find_entry(im, d.files().at(0x06000002)) + 8, d.files().at(0x06000001).offset);
       },
       "error cross_link file 0x06000002: bytes ", 1},
      {"short chain", plain, [](Bytes& im, const DatDatabase& d) { set_u32(im, d.files().at(0x06000001).offset, 0); },
       "error chain_short file 0x06000001: the chain ends at the block at offset ", 1},
      {"compressed data ending early", plain,
       [](Bytes& im, const DatDatabase& d) {
         const DatFileEntry e = d.files().at(0x06000003);
         // Position 12 of the entry is the size. Twenty bytes fewer are read, and the compressed
         // data ends before the 6000 bytes it declares are complete.
         set_u32(im, find_entry(im, e) + 12, e.size - 20);
       },
       "error lrs_length file 0x06000003: its LRS data declares 6000 bytes but decodes to ", 1},
      {"compressed data with stored bytes left over",
       {{.id = 0x06000004, .data = [] {
          // The compression is done here and the result stored as plain data, so the writer takes
          // the 8 bytes at the end as part of the file. Setting the flag later turns them into a
          // remainder after complete data.
          Bytes padded = compress_lrs(bytes_from(std::string(3000, 'p')));
          padded.resize(padded.size() + 8, std::byte{0x33});
          return padded;
        }()}},
       [](Bytes& im, const DatDatabase& d) {
         // Stored plain by the writer, then flagged compressed: its LRS data is followed by 8 bytes.
         const DatFileEntry e = d.files().at(0x06000004);
         // The flags are the first field of an entry, so they are written at the position that
         // find_entry gives. The old bits are kept and one is added.
         set_u32(im, find_entry(im, e), e.bit_flags | format::kCompressedFlag);
       },
       "warning lrs_trailing file 0x06000004: its LRS data decodes to the 3000 bytes it declares with 8 of its ", 0},
      {"duplicate id",
       {{.id = 0x06000001, .data = patterned_bytes(10)}, {.id = 0x06000001, .data = patterned_bytes(20)}},
       [](Bytes&, const DatDatabase&) {}, "warning duplicate_id file 0x06000001: listed 2 times", 0},
      {"undecodable Region",
       {{.id = 0x13000005, .data = Bytes(region.begin(), region.begin() + 64)}, {.id = 0x06000001, .data = patterned_bytes(5)}},
       [](Bytes&, const DatDatabase&) {},
       "error region_undecodable file 0x13000005: the Region record does not decode: failed to fill whole buffer", 1},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const ArchiveOptions options{.block_size = 4096};
    auto image = build_archive(d.files, options);
    ASSERT_TRUE(image.has_value());
    const auto intact = write_fixture(dir_, "intact.dat", d.files, options);
    d.apply(*image, open_or_fail(intact));
    std::filesystem::remove(intact);
    const auto damaged = dir_.write_file("damaged.dat", *image);

    const ProcessResult run = cli({"verify", damaged.string()});
    EXPECT_EQ(run.exit_code, d.exit_code) << run.out << run.err;
    EXPECT_EQ(lines_starting(run.out, d.line).size(), 1U) << run.out;
    const ProcessResult as_json = cli({"verify", damaged.string(), "--format", "json"});
    EXPECT_EQ(as_json.exit_code, d.exit_code);
    const json j = json::parse(as_json.out);
    EXPECT_EQ(j.at("errors").get<int>() > 0, d.exit_code == 1);
    ASSERT_FALSE(j.at("findings").empty());
    EXPECT_TRUE(j.at("findings")[0].at("id").is_string());
  }

  const ProcessResult missing = cli({"verify", (dir_ / "absent.dat").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "fenwhistle-dat: cannot open " + debug_quote_path(dir_ / "absent.dat") +
                             ": No such file or directory\n");
}

TEST_F(CliTest, VerifyNamesAHeaderThatDoesNotFitAndCountsTheBytesItRead) {
  const Bytes whole = read_whole_file(archive_);
  const DatDatabase dat = open_or_fail(archive_);
  std::uint64_t stored = 0;
  for (const auto& [id, e] : dat.files()) stored += e.size;
  const std::string n = std::to_string(whole.size());
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string line;  // a whole line of the report
    int exit_code;
    std::uint64_t bytes;
  };
  // Position 328 holds the file size in the header. A header that claims more bytes than there are
  // means a truncated file and is an error; one that claims fewer draws a warning, and the exit
  // code stays 0.
  const std::vector<Case> cases = {
      {"one byte shorter than its header says",
       [&](Bytes& im) { set_u32(im, 328, static_cast<std::uint32_t>(whole.size() + 1)); },
       "error file_size header: it is truncated: the header says " + std::to_string(whole.size() + 1) +
           " bytes, the file has " + n,
       1, stored},
      {"the header claims 12345 bytes", [](Bytes& im) { set_u32(im, 328, 12345); },
       "warning file_size header: the header says 12345 bytes, the file has " + n, 0, stored},
      {"a size beyond the whole archive is not counted as read",
       [&](Bytes& im) {
         const DatFileEntry e = dat.files().at(kPlainFile);
         // The size is raised far beyond the archive. The 3000 bytes that the entry had before are
         // then taken off the expected total, as no byte of that file is counted.
         set_u32(im, find_entry(im, e) + 12, 0xFFFFFF00);
       },
       "", 1, stored - file(kPlainFile).data.size()},
  };
  ASSERT_GT(whole.size(), 12345U) << "the fixture must be longer than the 12345 bytes one case claims";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = whole;
    c.damage(image);
    const auto path = dir_.write_file("header.dat", image);
    const ProcessResult run = cli({"verify", path.string()});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    if (!c.line.empty()) {
      EXPECT_EQ(lines_starting(run.out, c.line), std::vector<std::string>{c.line}) << run.out;
    }
    EXPECT_TRUE(last_line(run.out).starts_with("6 files, " + std::to_string(c.bytes) + " bytes checked: "))
        << last_line(run.out);
  }
}

TEST_F(CliTest, VerifyAndDiffShowAProgressBarOnATerminalForManyFiles) {
  std::vector<ArchiveFile> many;
  // 2500 files are enough to bring up the bar, while the six of the fixture are not. i % 40 keeps
  // them small, from 0 to 39 bytes, so the archive stays small too.
  for (std::uint32_t i = 0; i < 2500; ++i) many.push_back({.id = 0x06000000 + i, .data = patterned_bytes(i % 40)});
  const auto path = write_fixture(dir_, "many.dat", many);
  const ProcessResult piped = cli({"verify", path.string()});
  EXPECT_EQ(piped.exit_code, 0) << piped.out;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << "no bar when stderr is not a terminal";

  if (!std::filesystem::exists(kScript)) GTEST_SKIP() << "no script(1) to give the tool a terminal";
  const ProcessResult verify = cli_on_terminal({"verify", path.string()});
  EXPECT_EQ(verify.exit_code, 0) << verify.out;
  EXPECT_NE(verify.out.find("verifying ["), std::string::npos) << verify.out.substr(0, 400);
  EXPECT_NE(verify.out.find("100% 2500/2500"), std::string::npos);
  const ProcessResult diff = cli_on_terminal({"diff", path.string(), path.string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.out;
  EXPECT_NE(diff.out.find("comparing ["), std::string::npos) << diff.out.substr(0, 400);
  const ProcessResult few = cli_on_terminal({"verify", archive_.string()});
  EXPECT_EQ(few.out.find("verifying ["), std::string::npos) << "six files need no bar";
}

TEST_F(CliTest, ExtractWritesAnIndexOfTheHeaderAndEveryEntry) {
  const auto out = dir_ / "indexed";
  ASSERT_EQ(cli({"extract", archive_.string(), out.string()}).exit_code, 0);
  const DatDatabase dat = open_or_fail(archive_);
  const json index = json::parse(text_of(read_whole_file(out / "index.json")));
  EXPECT_EQ(index.at("header").at("block_size"), dat.header().block_size);
  EXPECT_EQ(index.at("header").at("file_size"), dat.header().file_size);
  ASSERT_EQ(index.at("files").size(), files_.size());
  std::vector<std::string> ids;
  for (const json& f : index.at("files")) {
    ids.push_back(f.at("id"));
    // stoul takes the 0x in front when the base is 16, so "0x13000001" gives the id as a number.
    const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(f.at("id").get<std::string>(), nullptr, 16));
    SCOPED_TRACE(id);
    const DatFileEntry& e = dat.files().at(id);
    EXPECT_EQ(f.at("bit_flags"), e.bit_flags);
    EXPECT_EQ(f.at("timestamp"), e.timestamp);
    EXPECT_EQ(f.at("version"), e.version);
    EXPECT_EQ(f.at("compressed"), e.is_compressed());
  }
  // The ids are texts of equal length in upper-case digits, so their alphabetical order is their
  // numerical order.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids.front(), "0x06000010");
}

// Takes one archive through sample, extract and build, then compares it three ways: by entry and
// content through the library, by diff, and by verify.
TEST_F(CliTest, SampleExtractBuildRoundTripIsIdenticalAndVerifiesClean) {
  const auto original = dir_ / "sample.dat";
  ASSERT_EQ(cli({"sample", original.string()}).exit_code, 0);
  const auto folder = dir_ / "sample-files";
  ASSERT_EQ(cli({"extract", original.string(), folder.string()}).exit_code, 0);
  const auto rebuilt = dir_ / "rebuilt.dat";
  const ProcessResult build = cli({"build", folder.string(), rebuilt.string()});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  EXPECT_EQ(build.out, "");

  const DatDatabase a = open_or_fail(original);
  const DatDatabase b = open_or_fail(rebuilt);
  ASSERT_EQ(a.files().size(), b.files().size());
  for (const auto& [id, e] : a.files()) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(b.files().contains(id));
    const DatFileEntry& f = b.files().at(id);
    // std::tie compares the three fields in one step. Offset and size are left out, because the
    // writer decides where and how the data lies.
    EXPECT_EQ(std::tie(e.bit_flags, e.timestamp, e.version), std::tie(f.bit_flags, f.timestamp, f.version));
    EXPECT_EQ(a.get_file(id).value(), b.get_file(id).value());
  }
  // Copies A's header and replaces two fields with B's, so that each other field has to have
  // survived the trip through the folder.
  DatHeader expected_header = a.header();
  expected_header.root_offset = b.header().root_offset;  // where the writer put the tree
  expected_header.file_size = b.header().file_size;
  EXPECT_EQ(b.header(), expected_header);

  const ProcessResult diff = cli({"diff", original.string(), rebuilt.string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
  EXPECT_EQ(last_line(diff.out), "identical: " + std::to_string(a.files().size()) + " files, entries and content compared");
  const ProcessResult verify = cli({"verify", rebuilt.string()});
  EXPECT_EQ(verify.exit_code, 0) << verify.out;
  EXPECT_NE(last_line(verify.out).find(": 0 errors, 0 warnings"), std::string::npos) << last_line(verify.out);
}

TEST_F(CliTest, LsShowsEveryEntryFieldAndExtractThenBuildKeepsEveryPropertyField) {
  // Each field of each file's entry holds a value of its own, bit 0 set in each (the compressed
  // bit then follows `compress`), so a field that a listing or the index forgets shows.
  const auto fields = dat_file_entry_fields();
  std::vector<ArchiveFile> files;
  for (std::uint32_t k = 0; k < 3; ++k) {
    ArchiveFile f{.id = 0x06000100 + k, .data = patterned_bytes(1500 + 700 * k), .compress = k == 1};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The value names its place: k sits at bit 20 and the field's number, counted from 1, at bit
      // 8. For k = 1 and i = 2 it is 0xC0100301, so a value that lands in the wrong field or file
      // is recognised.
      f.properties.*fields[i].member = 0xC0000001U | k << 20 | static_cast<std::uint32_t>(i + 1) << 8;
    }
    files.push_back(std::move(f));
  }
  const auto original = write_fixture(dir_, "properties.dat", files);
  const DatDatabase a = open_or_fail(original);

  const ProcessResult ls = cli({"ls", original.string(), "--long", "--format", "json"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  const json rows = json::parse(ls.out);
  ASSERT_EQ(rows.size(), files.size());
  for (const json& row : rows) {
    const auto id = static_cast<std::uint32_t>(std::stoul(row.at("id").get<std::string>(), nullptr, 16));
    SCOPED_TRACE(id);
    ASSERT_TRUE(a.files().contains(id));
    for (const DatFileEntryField& f : fields) {
      SCOPED_TRACE(f.name);
      const std::string key(f.name);
      ASSERT_TRUE(row.contains(key));
      // The row's id is text, which would not equal the number in the entry; it was already used
      // to find the entry. The other fields are printed as numbers.
      if (f.role != EntryFieldRole::Key) {
        EXPECT_EQ(row.at(key), a.files().at(id).*f.member);
      }
    }
  }

  const auto folder = dir_ / "properties";
  ASSERT_EQ(cli({"extract", original.string(), folder.string()}).exit_code, 0);
  const auto rebuilt = dir_ / "properties-rebuilt.dat";
  const ProcessResult build = cli({"build", folder.string(), rebuilt.string()});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  const DatDatabase b = open_or_fail(rebuilt);
  ASSERT_EQ(b.files().size(), a.files().size());
  for (const auto& [id, e] : a.files()) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(b.files().contains(id));
    EXPECT_EQ(b.files().at(id).is_compressed(), e.is_compressed());
    for (const DatFileEntryField& f : fields) {
      // Just the fields of this role are compared between the two archives here. The comparison of
      // the whole files at the end covers the rest.
      if (f.role == EntryFieldRole::Property) {
        EXPECT_EQ(b.files().at(id).*f.member, e.*f.member) << f.name;
      }
    }
  }
  EXPECT_TRUE(read_whole_file(rebuilt) == read_whole_file(original)) << "the same archive, byte for byte";
}

TEST_F(CliTest, ExtractOneTypeOverAFullExtractMergesTheIndexAndBuildGivesBackTheArchive) {
  const auto folder = dir_ / "mod";
  ASSERT_EQ(cli({"extract", archive_.string(), folder.string()}).exit_code, 0);
  // The folder is full, so --force is needed; the second run replaces the three Regions and leaves
  // the other files where they are.
  const ProcessResult regions = cli({"extract", archive_.string(), folder.string(), "--type", "13", "--force"});
  ASSERT_EQ(regions.exit_code, 0) << regions.err;
  EXPECT_NE(regions.err.find("; merged into " + debug_quote_path(folder / "index.json")), std::string::npos)
      << regions.err;
  // Had the second run written an index of its own, it would list three files, and build would
  // warn that it adds the other three as unlisted ones.
  EXPECT_EQ(json::parse(text_of(read_whole_file(folder / "index.json"))).at("files").size(), files_.size())
      << "the other types' entries are still there";

  const auto rebuilt = dir_ / "rebuilt.dat";
  const ProcessResult build = cli({"build", folder.string(), rebuilt.string()});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  EXPECT_EQ(build.err.find("warning"), std::string::npos) << build.err;
  const ProcessResult diff = cli({"diff", archive_.string(), rebuilt.string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
  EXPECT_EQ(last_line(diff.out), "identical: 6 files, entries and content compared");
}

// Three kinds of change are made to one folder: leftovers of editors and systems, a deleted file
// and an added one. The leftovers count as six, because the .git folder adds one to the five
// files.
TEST_F(CliTest, BuildAddsNewFilesDropsDeletedOnesAndIgnoresLeftovers) {
  const auto folder = dir_ / "mod";
  ASSERT_EQ(cli({"extract", archive_.string(), folder.string()}).exit_code, 0);
  for (const char* leftover : {"mod/.DS_Store", "mod/13/13000001.bin~", "mod/06/.06000010.bin.swp",
                               "mod/06/06000011.bin.orig", "mod/13/13000002.bak"}) {
    dir_.write_file(leftover, bytes_of("leftover"));
  }
  std::filesystem::create_directories(folder / ".git");
  dir_.write_file("mod/.git/HEAD", bytes_of("ref"));
  std::filesystem::remove(extracted_path(folder, kOtherTypeFile));
  const Bytes added = bytes_from(std::string(3000, 'a'));
  // The id is not in the index, and 3000 equal letters compress well, so the new file also shows
  // what build does when the index gives no instruction.
  dir_.write_file("mod/06/06000077.bin", added);

  const auto rebuilt = dir_ / "rebuilt.dat";
  const ProcessResult build = cli({"build", folder.string(), rebuilt.string()});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  const std::string index = debug_quote_path(folder / "index.json");
  EXPECT_NE(build.err.find("fenwhistle-dat: warning: adding 1 file that " + index + " does not list: 0x06000077\n"),
            std::string::npos)
      << build.err;
  EXPECT_NE(build.err.find("fenwhistle-dat: warning: dropping 1 file that " + index +
                           " lists but the folder lacks: 0x0A0000FF\n"),
            std::string::npos)
      << build.err;
  EXPECT_NE(build.err.find("fenwhistle-dat: ignoring 6 hidden or backup files: "), std::string::npos) << build.err;

  const DatDatabase dat = open_or_fail(rebuilt);
  EXPECT_TRUE(dat.files().at(0x06000077).is_compressed()) << "a new file is compressed where that is smaller";
  EXPECT_EQ(dat.get_file(0x06000077).value(), added);
  const ProcessResult diff = cli({"diff", archive_.string(), rebuilt.string()});
  EXPECT_EQ(diff.exit_code, 1) << diff.err;
  EXPECT_EQ(lines_starting(diff.out, "only in A  0x0A0000FF").size(), 1U) << diff.out;
  EXPECT_EQ(lines_starting(diff.out, "only in B  0x06000077").size(), 1U) << diff.out;
  EXPECT_EQ(last_line(diff.out),
            "2 differences: 1 only in A, 1 only in B, 0 with different entry fields, 0 with different content")
      << "every other file keeps its fields and bytes";

  // --strict turns the warnings into errors: the line lacks the word warning, the exit code is 1
  // and no archive is written.
  const ProcessResult strict = cli({"build", folder.string(), (dir_ / "strict.dat").string(), "--strict"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_NE(strict.err.find("fenwhistle-dat: adding 1 file that "), std::string::npos) << strict.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "strict.dat"));
}

TEST_F(CliTest, BuildCompressionAndBlockSizeOptions) {
  const auto folder = dir_ / "files";
  ASSERT_EQ(cli({"extract", archive_.string(), folder.string()}).exit_code, 0);
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    // The files that should end up compressed. The row for auto leaves it empty, and the loop
    // works out the set from the compressor instead.
    std::set<std::uint32_t> compressed;
    std::uint32_t block_size;
  };
  const std::vector<Case> cases = {
      {"as the index says", {}, {kRegionB, kRegionC, kCompressedFile}, 1024},
      {"none", {"--compress", "none"}, {}, 1024},
      {"all", {"--compress", "all", "--block-size", "512"},
       {kRegionA, kRegionB, kRegionC, kPlainFile, kCompressedFile, kOtherTypeFile}, 512},
      // Compressed exactly where that is smaller (checked below).
      {"auto", {"--compress", "auto"}, {}, 1024},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir_ / ("built" + std::to_string(n++) + ".dat");
    std::vector<std::string> args = {"build", folder.string(), out.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult run = cli(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const DatDatabase dat = open_or_fail(out);
    EXPECT_EQ(dat.header().block_size, c.block_size);
    std::set<std::uint32_t> compressed;
    for (const auto& [id, e] : dat.files()) {
      if (e.is_compressed()) compressed.insert(id);
      EXPECT_EQ(dat.get_file(id).value(), file(id).data) << id;
      // Bit 0 marks compressed data and changes with the option, so it is masked out. For
      // 0x06000011 the remaining 0x20000 must be there in each row.
      EXPECT_EQ(e.bit_flags & ~1U, file(id).properties.bit_flags) << "other flag bits kept";
    }
    if (std::string(c.name) == "auto") {
      std::set<std::uint32_t> smaller;
      for (const ArchiveFile& f : files_) {
        // Strictly smaller: at equal size the file is expected to stay plain.
        if (compress_lrs(f.data).size() < f.data.size()) smaller.insert(f.id);
      }
      EXPECT_EQ(compressed, smaller);
      EXPECT_TRUE(compressed.contains(kCompressedFile));
      EXPECT_FALSE(compressed.contains(kOtherTypeFile)) << "an empty file only grows";
    } else {
      EXPECT_EQ(compressed, c.compressed);
    }
  }
  // A block of 4 bytes has no room for data beside its link, and `some` is no mode; both are usage
  // errors.
  EXPECT_EQ(cli({"build", folder.string(), (dir_ / "x.dat").string(), "--block-size", "4"}).exit_code, 2);
  EXPECT_EQ(cli({"build", folder.string(), (dir_ / "x.dat").string(), "--compress", "some"}).exit_code, 2);
}

TEST_F(CliTest, BuildNeverReplacesWithoutForceAndRefusesStrayNames) {
  const auto folder = dir_ / "files";
  ASSERT_EQ(cli({"extract", archive_.string(), folder.string()}).exit_code, 0);
  const auto out = dir_.write_file("taken.dat", bytes_of("keep me"));
  const ProcessResult refused = cli({"build", folder.string(), out.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "fenwhistle-dat: " + debug_quote_path(out) +
                             " already exists; not replacing it (use --force to replace it)\n");
  EXPECT_EQ(text_of(read_whole_file(out)), "keep me");
  const ProcessResult forced = cli({"build", folder.string(), out.string(), "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(open_or_fail(out).files().size(), files_.size());

  struct Case {
    const char* name;
    std::string stray;  // relative to the folder
    // Differs from `stray` for a folder whose name is no type: the error then names the folder and
    // not the file in it.
    std::string named;  // what the error names, relative to the folder
    std::string message;
  };
  const std::vector<Case> cases = {
      {"seven digits", "13/1300001.bin", "13/1300001.bin", "is not a file named <8 hex digits>.bin"},
      {"other extension", "13/13000009.txt", "13/13000009.txt", "is not a file named <8 hex digits>.bin"},
      {"not hex", "13/1300000G.bin", "13/1300000G.bin", "is not a file named <8 hex digits>.bin"},
      {"id of another type", "13/06000001.bin", "13/06000001.bin", ": id 0x06000001 is not of type 0x13, the folder it is in"},
      {"folder not a type", "misc/13000001.bin", "misc", "does not belong in the folder"},
      {"file beside the folders", "notes.txt", "notes.txt", "does not belong in the folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories((folder / c.stray).parent_path());
    dir_.write_file((std::filesystem::path("files") / c.stray).string(), bytes_of("x"));
    const auto target = dir_ / "refused.dat";
    const ProcessResult run = cli({"build", folder.string(), target.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(debug_quote_path(folder / c.named)), std::string::npos) << "names the file: " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(target));
    // Takes the stray away again, or a later row could trip over it first. For misc this removes
    // the folder with the file in it.
    std::filesystem::remove_all(folder / c.named);
  }
  // An index that lists a file the folder lacks: the file is dropped, and said so (an error with --strict).
  std::filesystem::remove(extracted_path(folder, kPlainFile));
  const ProcessResult strict = cli({"build", folder.string(), (dir_ / "strict.dat").string(), "--strict"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_NE(strict.err.find("dropping 1 file that " + debug_quote_path(folder / "index.json") +
                            " lists but the folder lacks: 0x06000010"),
            std::string::npos)
      << strict.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "strict.dat"));
  const ProcessResult lacking = cli({"build", folder.string(), (dir_ / "lacking.dat").string()});
  EXPECT_EQ(lacking.exit_code, 0) << lacking.err;
  EXPECT_NE(lacking.err.find("warning: dropping 1 file that "), std::string::npos) << lacking.err;
  EXPECT_FALSE(open_or_fail(dir_ / "lacking.dat").files().contains(kPlainFile));
  // Looks through the whole temporary folder after both successful and refused builds, so a
  // temporary file of an earlier run would be found as well.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".build."), std::string::npos) << "temporary file left: " << e.path();
  }
}

TEST_F(CliTest, DiffListsDifferencesAndExitsLikeDiff) {
  std::vector<ArchiveFile> changed = files_;
  // Relies on the order in fixture_files: three Regions come first, so index 3 is kPlainFile.
  changed.erase(changed.begin() + 3);  // kPlainFile only in A
  // One file goes and one comes, so both archives have six. Its id is lower than the others, which
  // puts it first in the report.
  changed.push_back({.id = 0x05000001, .data = patterned_bytes(12)});
  for (ArchiveFile& f : changed) {
    if (f.id == kRegionA) f.properties.timestamp = 1112;
    if (f.id == kCompressedFile) f.data.back() = std::byte{'T'};  // same size, same entry fields
  }
  const auto other = write_fixture(dir_, "other.dat", changed);
  const std::string a = archive_.string();
  const std::string b = other.string();

  EXPECT_EQ(cli({"diff", a, a}).exit_code, 0);
  const DatDatabase da = open_or_fail(archive_);
  const DatDatabase db = open_or_fail(other);
  // The stored sizes depend on the compressor, so they are read from the two archives.
  const auto stored = [&](std::uint32_t id) {
    return " (stored " + std::to_string(da.files().at(id).size) + " -> " + std::to_string(db.files().at(id).size) +
           " bytes)\n";
  };
  // The lines are in order of id and not grouped by kind, so `only in B` for 0x05000001 comes
  // before `only in A` for 0x06000010.
  const std::string heading = "A " + debug_quote_path(archive_) + " (6 files)\n" + "B " + debug_quote_path(other) +
                              " (6 files)\n" + "only in B  0x05000001  12 bytes stored\n" +
                              "only in A  0x06000010  3000 bytes stored\n";
  const ProcessResult run = cli({"diff", a, b});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.err, "");
  // The two changed files show the two kinds of change: 0x06000011 has other content with equal
  // entry fields, and 0x13000001 has another timestamp with equal content.
  EXPECT_EQ(run.out, heading + "changed    0x06000011  content 2004 -> 2004 bytes" + stored(kCompressedFile) +
                         "changed    0x13000001  timestamp 1111 -> 1112" + stored(kRegionA) +
                         "4 differences: 1 only in A, 1 only in B, 1 with different entry fields, 1 with different "
                         "content\n");
  const ProcessResult alias = cli({"diff", a, b, "--content"});
  EXPECT_EQ(alias.exit_code, 1);
  EXPECT_EQ(alias.out, run.out) << "--content is the default, still accepted";

  const ProcessResult entries = cli({"diff", a, b, "--entries-only"});
  EXPECT_EQ(entries.exit_code, 1) << entries.err;
  // 0x06000011 is missing from this report, as its entry is the same in both archives. The total
  // is 3 instead of 4.
  EXPECT_EQ(entries.out, heading + "changed    0x13000001  timestamp 1111 -> 1112" + stored(kRegionA) +
                             "3 differences: 1 only in A, 1 only in B, 1 with different entry fields (content not "
                             "compared)\n");
  const ProcessResult same_entries = cli({"diff", a, a, "--entries-only"});
  EXPECT_EQ(same_entries.exit_code, 0);
  EXPECT_EQ(last_line(same_entries.out), "same entries: 6 files, entries compared (content not compared)");
  EXPECT_EQ(cli({"diff", a, b, "--entries-only", "--content"}).exit_code, 2) << "the two contradict each other";

  const ProcessResult content = cli({"diff", a, b, "--format", "json"});
  EXPECT_EQ(content.exit_code, 1);
  const json j = json::parse(content.out);
  EXPECT_EQ(j.at("content_differs"), 1);
  EXPECT_EQ(j.at("stored_differently"), 0);
  EXPECT_EQ(j.at("damaged"), json::array());
  EXPECT_EQ(j.at("differences").size(), 4U);
  // Index 2 because the differences are in order of id: 0x05000001, 0x06000010, then this one.
  const json& d = j.at("differences")[2];
  EXPECT_EQ(d.at("id"), "0x06000011");
  EXPECT_EQ(d.at("content_differs"), true);
  EXPECT_EQ(d.at("fields_differ"), false);
  EXPECT_EQ(d.at("stored_differently"), false);
  EXPECT_EQ(d.at("a_content_size"), 2004);
  const json je = json::parse(cli({"diff", a, a, "--format", "json", "--entries-only"}).out);
  EXPECT_EQ(je.at("identical"), false) << "not every byte was compared";
  // Null and not 0: without reading the content there is no answer.
  EXPECT_EQ(je.at("stored_differently"), nullptr);
  EXPECT_EQ(json::parse(cli({"diff", a, a, "--format", "json"}).out).at("identical"), true);

  const ProcessResult missing = cli({"diff", a, (dir_ / "absent.dat").string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "fenwhistle-dat: cannot open " + debug_quote_path(dir_ / "absent.dat") +
                             ": No such file or directory\n");
  EXPECT_EQ(cli({"diff", a}).exit_code, 2) << "usage";
}

TEST_F(CliTest, DiffTellsChangedContentFromContentStoredDifferently) {
  struct Case {
    std::string name;
    // Changes the files or the writer's options before archive B is written; the third row leaves
    // the files alone and changes the layout.
    std::function<void(std::vector<ArchiveFile>&, ArchiveOptions&)> change;
    int exit_code;
    std::string line;  // "" when nothing differs
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"edited in place: same size, other bytes",
       [](std::vector<ArchiveFile>& files, ArchiveOptions&) {
         for (ArchiveFile& f : files) {
           // XOR with a value other than 0 changes the byte whatever it was, and the length stays
           // the same.
           if (f.id == kPlainFile) f.data[1500] ^= std::byte{0x5A};
         }
       },
       1, "changed    0x06000010  content 3000 -> 3000 bytes (stored 3000 -> 3000 bytes)",
       "1 difference: 0 only in A, 0 only in B, 0 with different entry fields, 1 with different content"},
      {"stored plain where A compresses",
       [](std::vector<ArchiveFile>& files, ArchiveOptions&) {
         for (ArchiveFile& f : files) {
           if (f.id == kCompressedFile) f.compress = false;
         }
       },
       1, "changed    0x06000011  bit_flags 0x00020001 -> 0x00020000; same content, stored differently (stored @ -> 2004 bytes)",
       "1 difference: 0 only in A, 0 only in B, 1 with different entry fields, 0 with different content, 1 stored "
       "differently with the same content"},
      {"another block size", [](std::vector<ArchiveFile>&, ArchiveOptions& options) { options.block_size = 300; }, 0,
       "", "identical: 6 files, entries and content compared"},
  };
  // Fills the @ in the second row: the size of the compressed data is known when the archive has
  // been written, not in the table.
  const std::string stored_a = std::to_string(open_or_fail(archive_).files().at(kCompressedFile).size);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ArchiveFile> files = files_;
    ArchiveOptions options;
    c.change(files, options);
    // The address of the row less the start of the table is its index, which gives each archive a
    // name of its own.
    const auto other = write_fixture(dir_, "other-" + std::to_string(&c - cases.data()) + ".dat", files, options);
    const ProcessResult run = cli({"diff", archive_.string(), other.string()});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.err, "");
    std::string line = c.line;
    if (const auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, stored_a);
    EXPECT_EQ(lines_starting(run.out, "changed "), line.empty() ? std::vector<std::string>{} : std::vector{line})
        << run.out;
    EXPECT_EQ(last_line(run.out), c.summary);
  }
}

/// The fixture archive's image with damage written into it by `damage`, which is given where each file lies.
std::filesystem::path damaged_fixture(const TempDir& dir, std::string_view name, std::span<const ArchiveFile> files,
                                      const std::function<void(Bytes&, const DatDatabase&)>& damage) {
  // Builds with the default options, writes the image to find out where the files lie, then
  // damages the image in memory and writes it again under the same name. `damage` can shorten the
  // image as well as change it.
  auto image = build_archive(files);
  EXPECT_TRUE(image.has_value());
  const auto path = dir.write_file(name, *image);
  const DatDatabase layout = open_or_fail(path);
  damage(*image, layout);
  return dir.write_file(name, *image);
}

std::uint32_t u32_at(const Bytes& image, std::size_t at) {
  std::uint32_t value = 0;
  // Lowest byte first, the reverse of set_u32: 00 04 00 00 gives 1024.
  for (std::size_t k = 0; k < 4; ++k) value |= std::to_integer<std::uint32_t>(image[at + k]) << (8 * k);
  return value;
}

TEST_F(CliTest, DiffWarnsAboutEachDamagedFileAndNeverCallsItIdentical) {
  struct Case {
    std::string name;
    std::function<void(Bytes&, const DatDatabase&)> damage;
    std::string warning;  // after `file 0x... in "<path>" is damaged: `
    std::string id;
    std::string summary;  // against the clean archive
  };
  // The first row follows the link of the first block to the second and writes the way back there.
  // In the second row the compressed data starts 4 bytes in, after the link, with its declared
  // length; 2104 replaces 2004, so 100 bytes are missing when decoding ends.
  const std::vector<Case> cases = {
      {"looping links",
       [](Bytes& image, const DatDatabase& dat) {
         const std::uint32_t first = dat.files().at(kPlainFile).offset;
         set_u32(image, u32_at(image, first), first);  // the second block links back to the first
       },
       "its block chain's links loop back to a block already read", "0x06000010",
       "1 difference: 0 only in A, 0 only in B, 0 with different entry fields, 1 with different content, 1 file "
       "damaged or unreadable"},
      {"compressed data declaring more than it holds, decoding to the same bytes",
       [](Bytes& image, const DatDatabase& dat) { set_u32(image, dat.files().at(kCompressedFile).offset + 4, 2104); },
       "its compressed data decodes to 2004 of the 2104 bytes it declares", "0x06000011",
       "0 differences: 0 only in A, 0 only in B, 0 with different entry fields, 0 with different content, 1 file "
       "damaged or unreadable"},
  };
  const std::string a = archive_.string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto damaged = damaged_fixture(dir_, "damaged.dat", files_, c.damage);
    const std::string b = damaged.string();
    const std::string warning =
        "fenwhistle-dat: warning: file " + c.id + " in " + debug_quote_path(damaged) + " is damaged: " + c.warning;

    const ProcessResult run = cli({"diff", a, b});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, warning + "\n");
    // The word must not occur at all, since a damaged file cannot be vouched for even when its
    // bytes came out equal.
    EXPECT_EQ(run.out.find("identical"), std::string::npos) << run.out;
    EXPECT_EQ(last_line(run.out), c.summary)
        << "the bytes as read differ or not; damaged ones are never the same content stored differently";

    const ProcessResult swapped = cli({"diff", b, a});
    EXPECT_EQ(swapped.exit_code, 2);
    EXPECT_EQ(swapped.err, warning + "\n") << "the warning names the archive that holds the damage";

    // Compared with itself the archive shows no difference, yet the result is 2 and not 0, because
    // the damaged file was met twice.
    const ProcessResult both = cli({"diff", b, b});
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_EQ(both.err, warning + "\n" + warning + "\n") << "the same damage, met in each archive";
    EXPECT_EQ(last_line(both.out),
              "0 differences: 0 only in A, 0 only in B, 0 with different entry fields, 0 with different content, 2 "
              "files damaged or unreadable");

    const json j = json::parse(cli({"diff", a, b, "--format", "json"}).out);
    EXPECT_EQ(j.at("identical"), false);
    // The message is the warning without its prefix. json(...).dump() adds the quotes and escapes
    // the ones around the path, so the expected text stays valid JSON.
    EXPECT_EQ(j.at("damaged"), json::parse(R"([{"id": ")" + c.id + R"(", "archive": "b", "readable": true,
                                              "message": )" + json(warning.substr(std::string("fenwhistle-dat: warning: ").size())).dump() + "}]"));

    // Neither damage touches the directory: one changes a block's link, the other the first bytes
    // of the data. A comparison of entries alone therefore finds nothing.
    const ProcessResult entries = cli({"diff", a, b, "--entries-only"});
    EXPECT_EQ(entries.exit_code, 0) << "the entries alone are the same; nothing was read";
    EXPECT_EQ(entries.err, "");
    EXPECT_EQ(last_line(entries.out), "same entries: 6 files, entries compared (content not compared)");
  }
}

TEST_F(CliTest, DiffGoesOnPastAnUnreadableFileAndCapsItsWarnings) {
  // 25 compressed files, each declaring more than it holds, in both archives: 50 warnings.
  std::vector<ArchiveFile> many;
  for (std::uint32_t i = 0; i < 25; ++i) {
    many.push_back({.id = 0x06000100 + i, .data = bytes_from(std::string(300, static_cast<char>('a' + i))), .compress = true});
  }
  const auto short_decodes = damaged_fixture(dir_, "short.dat", many, [](Bytes& image, const DatDatabase& dat) {
    // Offset + 4 is the declared length, after the block's link. 400 is more than the 300 bytes
    // that come out.
    for (const auto& [id, entry] : dat.files()) set_u32(image, entry.offset + 4, 400);
  });
  const ProcessResult capped = cli({"diff", short_decodes.string(), short_decodes.string()});
  EXPECT_EQ(capped.exit_code, 2);
  EXPECT_EQ(lines_starting(capped.err, "fenwhistle-dat: warning: file 0x").size(), 20U) << "the tool's cap";
  // 25 files in two archives make 50 warnings; 20 are shown and 30 counted.
  EXPECT_EQ(last_line(capped.err), "fenwhistle-dat: warning: 30 more warnings not shown (50 in all)");

  // The archive cut inside the last file's data: that file cannot be read, the others still compare.
  std::vector<ArchiveFile> edited = files_;
  for (ArchiveFile& f : edited) {
    // Changes a file other than the one that is cut, so that a real difference has to be found in
    // spite of the unreadable file.
    if (f.id == kPlainFile) f.data[0] ^= std::byte{1};
  }
  std::uint32_t last = 0;
  const auto cut = damaged_fixture(dir_, "cut.dat", edited, [&](Bytes& image, const DatDatabase& dat) {
    // Finds the file that lies furthest back, since the order of offsets need not be the order of
    // ids.
    const auto it = std::max_element(dat.files().begin(), dat.files().end(),
                                     [](const auto& x, const auto& y) { return x.second.offset < y.second.offset; });
    last = it->first;
    // Ten bytes of the last file's first block remain, its link included. The directory has to
    // stay readable, because open_or_fail below needs the archive to open.
    image.resize(it->second.offset + 10);
  });
  const auto error = open_or_fail(cut).get_file(last);
  ASSERT_FALSE(error.has_value());
  const ProcessResult run = cli({"diff", archive_.string(), cut.string()});
  EXPECT_EQ(run.exit_code, 2);
  // Two warnings in this order: first the header that promises more bytes than there are, then the
  // file that could not be read.
  EXPECT_EQ(lines_starting(run.err, "fenwhistle-dat: warning: "),
            (std::vector<std::string>{"fenwhistle-dat: warning: " + debug_quote_path(cut) +
                                          " looks damaged: it is truncated: the header says " +
                                          std::to_string(open_or_fail(cut).header().file_size) + " bytes, the file has " +
                                          std::to_string(std::filesystem::file_size(cut)),
                                      "fenwhistle-dat: warning: " + error_message(error.error(), cut, last)}));
  EXPECT_EQ(lines_starting(run.out, "changed    0x06000010  content 3000 -> 3000 bytes").size(), 1U) << run.out;
}

}  // namespace
}  // namespace fenwhistle_dat::testing
