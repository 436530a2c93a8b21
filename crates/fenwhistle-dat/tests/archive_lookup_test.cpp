// The portal archive lookup: the environment variable first, then dats/portal.dat two levels above
// the library's source directory; and the existence test both use.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fenwhistle_dat/archive_lookup.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;

// A fake project: <tmp>/root/crates/fenwhistle-dat as the source directory, <tmp>/root/dats for the
// data file, and a few things outside it for the variable to name.
class LocationTest : public ::testing::Test {
 protected:
  // Creating the source directory also creates root/crates, so the two ".." steps of the lookup
  // have real directories to pass through. portal.dat is not made here: each test decides whether
  // that place holds a file, a directory, a link or nothing.
  LocationTest() {
    fs::create_directories(source_dir_);
    fs::create_directories(dir_ / "root/dats");
    env_file_ = dir_.write_file("elsewhere.dat", bytes_of("env"));
    fs::create_directories(dir_ / "a-directory");
  }
  void create_repo_dats() { dir_.write_file("root/dats/portal.dat", bytes_of("repo")); }
  // The path exactly as the lookup builds it: nothing resolved.
  fs::path repo_dats() const { return fs::path(source_dir_.string() + "/../../dats/portal.dat"); }

  testing::TempDir dir_;
  fs::path source_dir_ = dir_ / "root/crates/fenwhistle-dat";
  fs::path env_file_;
};

// Runs the cases through one shared directory tree. The variable wins when it names something that
// exists under a UTF-8 name; otherwise the repo path is tried, and nullopt comes back when that is
// absent too.
TEST_F(LocationTest, LookupOrder) {
  // The byte 0xFF cannot occur in UTF-8. The file is really created on the next line, so falling
  // back to the repo path can only come from the name, not from a missing file.
  const std::string invalid_utf8_name = (dir_ / "bad-\xff.dat").string();
  dir_.write_file("bad-\xff.dat", bytes_of("not unicode"));
  const std::string env_file = env_file_.string();
  const std::string directory = (dir_ / "a-directory").string();
  const std::string missing = (dir_ / "missing.dat").string();

  struct Case {
    const char* name;
    std::optional<std::string> env;  // nullopt: unset
    bool repo_exists;
    // An empty value has two meanings, told apart by expect_repo: with true the repo path is
    // expected, with false no path at all.
    std::optional<fs::path> expected;  // set below for the repo path
    bool expect_repo;
  };
  const std::vector<Case> cases = {
      {"variable names a file, repo data too: the variable wins", env_file, true, fs::path(env_file), false},
      {"variable names a file, no repo data", env_file, false, fs::path(env_file), false},
      {"variable names a directory: it counts as existing", directory, false, fs::path(directory), false},
      {"variable names nothing: repo data", missing, true, std::nullopt, true},
      {"variable empty: repo data", std::string(), true, std::nullopt, true},
      {"variable not UTF-8 even though the file exists: repo data", invalid_utf8_name, true, std::nullopt, true},
      {"variable not UTF-8 and no repo data: nothing", invalid_utf8_name, false, std::nullopt, false},
      {"variable unset: repo data", std::nullopt, true, std::nullopt, true},
      {"variable unset and no repo data: nothing", std::nullopt, false, std::nullopt, false},
      {"variable names nothing and no repo data: nothing", missing, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The previous case may have left the file behind. Removing a file that is not there is no
    // error, so the first case passes through here as well.
    fs::remove(dir_ / "root/dats/portal.dat", ignored);
    if (c.repo_exists) create_repo_dats();
    // A null pointer stands for an unset variable and "" for an empty one, so the optional must
    // not be flattened to a string before the call.
    const auto found = detail::find_portal_dat(c.env ? c.env->c_str() : nullptr, source_dir_);
    if (c.expect_repo) {
      ASSERT_TRUE(found.has_value());
      // Strings are compared because path equality works element by element and would overlook a
      // doubled separator.
      EXPECT_EQ(found->string(), repo_dats().string()) << "the path is returned as joined, not normalised";
    } else if (c.expected) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, *c.expected);
    } else {
      // The message is evaluated only when the expectation fails, that is when found holds a path,
      // so the dereference never meets an empty optional.
      EXPECT_FALSE(found.has_value()) << *found;
    }
  }
}

TEST_F(LocationTest, RepoDataIsADirectoryOrASymbolicLink) {
  fs::create_directory(dir_ / "root/dats/portal.dat");
  EXPECT_EQ(detail::find_portal_dat(nullptr, source_dir_), repo_dats());
  // The name has to be free again, since create_symlink fails on an existing entry. Removing a
  // link later takes away the link and leaves env_file_ in place.
  fs::remove(dir_ / "root/dats/portal.dat");

  fs::create_symlink(env_file_, dir_ / "root/dats/portal.dat");
  EXPECT_EQ(detail::find_portal_dat(nullptr, source_dir_), repo_dats()) << "a link to a file counts";
  fs::remove(dir_ / "root/dats/portal.dat");

  fs::create_symlink(dir_ / "gone", dir_ / "root/dats/portal.dat");
  EXPECT_FALSE(detail::find_portal_dat(nullptr, source_dir_).has_value()) << "a dangling link is followed";
}

// Calls the lookup twice with the same data file present; only the existence of the source
// directory differs, so the first result cannot be blamed on missing data.
TEST_F(LocationTest, DotDotIsLeftToTheSystemSoTheSourceDirectoryMustExist) {
  create_repo_dats();
  // Lexically <root>/crates/nowhere/../../dats/portal.dat is the data file, but the system resolves
  // ".." only through directories that exist.
  EXPECT_FALSE(detail::find_portal_dat(nullptr, dir_ / "root/crates/nowhere").has_value());
  EXPECT_TRUE(detail::find_portal_dat(nullptr, source_dir_).has_value());
}

TEST(PathExists, KindsOfEntries) {
  testing::TempDir dir;
  const fs::path file = dir.write_file("f", bytes_of("x"));
  fs::create_symlink(file, dir / "link");
  fs::create_symlink(dir / "nothing", dir / "dangling");
  EXPECT_TRUE(path_exists(file));
  EXPECT_TRUE(path_exists(dir.path()));
  EXPECT_TRUE(path_exists(dir / "link"));
  EXPECT_FALSE(path_exists(dir / "dangling"));
  EXPECT_FALSE(path_exists(dir / "nothing"));
  EXPECT_FALSE(path_exists(""));
  EXPECT_FALSE(path_exists(file / "below-a-file")) << "ENOTDIR counts as absent";
}

// Sets or removes the variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the variable changes, because setenv and
    // unsetenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // Empty when the variable was unset before, so that the destructor unsets it again instead of
  // leaving it set to "".
  std::optional<std::string> old_;
};

TEST(GetPortalDatPath, ReadsTheVariableAndTheRecordedSourceDirectory) {
  // The library records its own source directory: the parent of this tests folder.
  EXPECT_EQ(fs::weakly_canonical(detail::library_source_dir()),
            fs::weakly_canonical(fs::path(FENWHISTLE_TEST_SOURCE_DIR).parent_path()));

  testing::TempDir dir;
  const fs::path file = dir.write_file("portal.dat", bytes_of("x"));
  {
    // The inner block ends the override before the next one begins, so the second ScopedEnv saves
    // the outside value and not this test's path.
    ScopedEnv env("FENWHISTLE_PORTAL_DAT", file.c_str());
    EXPECT_EQ(get_portal_dat_path(), file);
  }
  {
    ScopedEnv env("FENWHISTLE_PORTAL_DAT", nullptr);
    const fs::path repo = detail::library_source_dir() / "../../" / "dats/portal.dat";
    // Whether the real project has a data file depends on the machine, so the test asks the disk
    // first and accepts the matching outcome.
    if (path_exists(repo)) {
      EXPECT_EQ(get_portal_dat_path(), repo);
    } else {
      EXPECT_FALSE(get_portal_dat_path().has_value());
    }
  }
}

}  // namespace
}  // namespace fenwhistle_dat
