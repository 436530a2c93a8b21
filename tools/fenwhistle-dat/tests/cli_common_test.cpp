// What every command shares: usage errors and help, exit statuses, writes to stdout, archives that
// cannot be opened, bad inputs that change nothing, --debug and styling, a read-only archive.

#include <sys/stat.h>
#include <algorithm>
#include <optional>

#include "cli_harness.hpp"

namespace fenwhistle_dat::testing {
namespace {

// Only the shape of each error is checked here: status 2, the tool's prefix, a closing hint to
// --help, and nothing on stdout. CommandAndArgumentErrorsSayTheRealCause compares whole texts, so
// a reworded message breaks that test and not this loop.
TEST_F(CliTest, UsageErrorsExitWith2AndHelpWith0) {
  const std::string a = archive_.string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Ids and types are hexadecimal with or without 0x, which is why plain digits can be out of
  // range. "--type 100" is 0x100 = 256 and "--type 255" is 0x255 = 597, both above 0xFF = 255. The
  // id 0x100000000 is 2^32, one more than 32 bits hold, and 130000001 has nine digits where eight
  // is the limit.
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
    EXPECT_TRUE(run.err.starts_with("fenwhistle-dat: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with(" --help')\n")) << "ends with a hint to --help: " << run.err;
    // Together with the ending checked above, a single newline means that no usage text follows
    // the message.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
    EXPECT_EQ(run.out, "");
  }
  // The loop accepts a hint to any command's help, since it looks only at the end of the line.
  // This run pins the command's name inside the hint.
  EXPECT_NE(cli({"cat", a}).err.find("(see 'fenwhistle-dat cat --help')"), std::string::npos)
      << "the hint names the command's own help";

  // Each command's help shows its own options and its own exit statuses, not another command's.
  struct Help {
    const char* command;
    const char* has;
    // Searched for in the whole help text, so a command's help may not even mention this option in
    // passing. When a command gains the option named here, its row needs another one.
    const char* lacks;
    // A substring, not the full line: "Exit status: 0" for survey and build pins only how the
    // sentence opens, while the rows for info, ls and sample pin all three statuses.
    const char* statuses;
  };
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

// Compares the whole of stderr, so each wording here is fixed to the letter. A message that can
// offer a near name ends in "did you mean", and the others end in the hint to --help.
TEST_F(CliTest, CommandAndArgumentErrorsSayTheRealCause) {
  const std::string a = archive_.string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // the whole of stderr; every case exits 2 and writes nothing on stdout
  };
  // The block size rows sit around the lower limit and the parsing: 4 is one below the smallest
  // value, 5, and "1k" is refused whole instead of being read as 1. "-5" must be taken as the
  // value of --block-size, so the error speaks of a block size and not of an unknown option. The
  // upper limit, 2147483647, is 2^31 - 1.
  const std::vector<Case> cases = {
      {"two letters swapped", {"extarct", a, "out"},
       "fenwhistle-dat: unknown command 'extarct' (did you mean 'extract'?)\n"},
      {"a letter missing", {"verfy", a}, "fenwhistle-dat: unknown command 'verfy' (did you mean 'verify'?)\n"},
      {"another tool's name for ls", {"list", a}, "fenwhistle-dat: unknown command 'list' (did you mean 'ls'?)\n"},
      {"another tool's name for verify", {"test", a}, "fenwhistle-dat: unknown command 'test' (did you mean 'verify'?)\n"},
      {"umount", {"umount", "mnt"}, "fenwhistle-dat: unknown command 'umount' (did you mean 'unmount'?)\n"},
      {"help as a command", {"help"}, "fenwhistle-dat: unknown command 'help' (did you mean '--help'?)\n"},
      {"-V", {"-V"}, "fenwhistle-dat: unknown option '-V' (did you mean '--version'?)\n"},
      {"nothing near", {"frobnicate", a}, "fenwhistle-dat: unknown command 'frobnicate' (see 'fenwhistle-dat --help')\n"},
      {"a file named like an option", {"info", "-dash.dat"},
       "fenwhistle-dat: '-dash.dat' looks like an option, but info has none of that name; -- ends the options, as in: "
       "info -- -dash.dat (see 'fenwhistle-dat info --help')\n"},
      {"an option the command lacks", {"ls", a, "--wide"},
       "fenwhistle-dat: ls has no option '--wide' (see 'fenwhistle-dat ls --help')\n"},
      {"a block size with a unit", {"build", "dir", "out.dat", "--block-size", "1k"},
       "fenwhistle-dat: --block-size: '1k' is not a block size (a whole number from 5 to 2147483647) (see "
       "'fenwhistle-dat build --help')\n"},
      {"a block size too small", {"build", "dir", "out.dat", "--block-size", "4"},
       "fenwhistle-dat: --block-size: '4' is not a block size (a whole number from 5 to 2147483647) (see "
       "'fenwhistle-dat build --help')\n"},
      {"an option's value that starts with -", {"build", "dir", "out.dat", "--block-size", "-5"},
       "fenwhistle-dat: --block-size: '-5' is not a block size (a whole number from 5 to 2147483647) (see "
       "'fenwhistle-dat build --help')\n"},
      {"neither id nor pattern", {"cat", a, "0x13zz"},
       "fenwhistle-dat: ID: '0x13zz' is not a file id (up to 8 hexadecimal digits, with or without 0x) or a pattern "
       "(see 'fenwhistle-dat cat --help')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult run = cli(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // What -- lets through is a file name like any other.
  const auto dashed = dir_ / "-dash.dat";
  std::filesystem::copy_file(archive_, dashed);
  ProcessOptions in_dir;
  // The tool has to run inside the folder so that the argument can be the bare name. A path with
  // the folder in front would not begin with a dash, and -- would have nothing to prove.
  in_dir.cwd = dir_.path();
  const ProcessResult info = run_process({kCli, "info", "--", "-dash.dat"}, in_dir);
  EXPECT_EQ(info.exit_code, 0) << info.err;
}

// Two different ways for stdout to fail: a device that is full, which is an error the user must
// hear about, and a reader that has gone away, which is not.
TEST_F(CliTest, FailedWritesToStdoutAreReportedAndAClosedPipeIsQuiet) {
  const std::string a = archive_.string();
  // Writes to /dev/full fail with "No space left on device". Both the default and the explicit "-o
  // -" form of cat are run, since each must notice the failure.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"info", a}, {"ls", a}, {"cat", a, "06000010"}, {"cat", a, "06000010", "-o", "-"}, {"region", a},
           {"survey", a}, {"verify", a}, {"diff", a, a}}) {
    SCOPED_TRACE(args[0]);
    const ProcessResult run = cli_redirected(args, "> /dev/full");
    // For diff, status 1 already means that the archives differ, so trouble has to be 2. Here an
    // archive is compared with itself, and without the failed write the status would be 0.
    EXPECT_EQ(run.exit_code, args[0] == "diff" ? 2 : 1);
    EXPECT_EQ(run.err, "fenwhistle-dat: writing standard output: No space left on device\n");
  }

  // Far more than a pipe holds, so that the tool is still writing when head has gone.
  const std::vector<ArchiveFile> big = {{.id = 0x06000001, .data = patterned_bytes(4 << 20)}};
  // 4 << 20 is 4194304 bytes, while head takes 10 and leaves.
  const auto path = write_fixture(dir_, "big.dat", big);
  const ProcessResult piped = cli_redirected({"cat", path.string(), "06000001"}, "| head -c 10 > /dev/null");
  EXPECT_EQ(piped.exit_code, 0) << "the pipeline's status is head's";
  EXPECT_EQ(piped.err, "") << "a closed pipe ends the tool without a word";

  // The tool's own status when the reader goes away: the same whether its output fitted in the pipe
  // before head left (ls of the sample) or not (ls -l, the JSON forms, a 4 MiB file).
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"ls", a}, {"ls", "-l", a}, {"ls", "--format", "json", a}, {"region", a}, {"info", a},
           {"cat", path.string(), "06000001"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    // A pipeline reports the status of its last command, so the subshell prints the tool's own
    // status itself. It goes to stderr because stdout is the pipe under test. The argument after
    // the script, kCli, becomes $0 and the rest become $@, so the arguments need no quoting. Since
    // stderr must be exactly "status 0", any message from the tool would fail the comparison too.
    std::vector<std::string> argv = {"/bin/sh", "-c", "(\"$0\" \"$@\"; echo \"status $?\" >&2) | head -c 10 > /dev/null",
                                     kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult run = run_process(argv);
    EXPECT_EQ(run.err, "status 0\n") << "a closed pipe ends every command quietly, with status 0";
  }
}

// The expected texts come from opening the same paths in this process and formatting the error the
// library returns. The tool must print that same line, or with --debug the debug form behind its
// own prefix.
TEST_F(CliTest, DamagedOrMissingArchiveGivesExit1AndNamesTheArchive) {
  const Bytes whole = read_whole_file(archive_);
  // The header takes in the bytes from 320 to 399, the range that
  // BadInputsGiveOneLineAnExitStatusAndChangeNothing zeroes. A file of 350 bytes therefore ends in
  // the middle of it.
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
    // Taken by value, because each pass inserts the path and later adds --debug. The path goes
    // right after the command: {"cat", "0x13000001"} becomes {"cat", path, "0x13000001"}.
    for (std::vector<std::string> args : commands) {
      args.insert(args.begin() + 1, path.string());
      SCOPED_TRACE(args[0] + " " + path.filename().string());
      const ProcessResult run = cli(args);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "fenwhistle-dat: " + error_message(error, path) + "\n");
      args.push_back("--debug");
      const ProcessResult debug = cli(args);
      EXPECT_EQ(debug.exit_code, 1);
      // stderr is not a terminal here, so the debug text is expected without its styling.
      EXPECT_EQ(debug.err, "fenwhistle-dat: cannot open archive " + debug_quote_path(path) + ": " +
                               plain(debug_string(error)) + "\n");
    }
  }
  // The comparisons above hold for whatever error the library returns. These two lines pin that a
  // short file and a missing one fail for different reasons.
  EXPECT_TRUE(expected_truncated.error().is<dat_error::BinRead>());
  EXPECT_TRUE(expected_missing.error().is<dat_error::PathError>());
}

// Crosses five kinds of unreadable path with the commands that read an archive. verify is left out
// because it reports a damaged archive on stdout.
TEST_F(CliTest, AnArchiveThatCannotBeOpenedGivesTheLibrarysLineForEveryReadingCommand) {
  const Bytes whole = read_whole_file(archive_);
  const auto missing = dir_ / "missing.dat";
  const auto folder = dir_ / "a-folder";
  std::filesystem::create_directories(folder);
  const auto empty = dir_.write_file("empty.dat", Bytes{});
  const auto truncated = dir_.write_file("truncated.dat", std::span(whole).first(350));
  // At 5000 bytes this reaches past the header's range, unlike the truncated and empty files, so
  // it has bytes where the header belongs but not a valid one.
  const auto noise = dir_.write_file("noise.dat", patterned_bytes(5000));
  const std::string a = archive_.string();

  const std::vector<std::filesystem::path> unreadable = {missing, folder, empty, truncated, noise};
  // "@" marks where the unreadable path goes. diff appears twice so that a bad archive is named
  // whether it is the first or the second argument, with the other one readable.
  const std::vector<std::vector<std::string>> reading = {
      {"info", "@"},   {"ls", "@"},     {"cat", "@", "13000001"}, {"extract", "@", (dir_ / "out").string()},
      {"region", "@"}, {"survey", "@"}, {"diff", a, "@"},           {"diff", "@", a}};
  for (const auto& path : unreadable) {
    const auto error = DatDatabase::open(path);
    ASSERT_FALSE(error.has_value()) << path;
    const std::string line = "fenwhistle-dat: " + error_message(error.error(), path) + "\n";
    for (std::vector<std::string> args : reading) {
      std::replace(args.begin(), args.end(), std::string("@"), path.string());
      SCOPED_TRACE(args[0] + " " + path.filename().string());
      // Taken after the fixtures are written and before every run, so extract is caught if it
      // creates its output folder before it finds that the archive does not open.
      const auto before = snapshot(dir_.path());
      const ProcessResult run = cli(args);
      EXPECT_EQ(run.exit_code, args[0] == "diff" ? 2 : 1);
      EXPECT_EQ(run.err, line);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(snapshot(dir_.path()), before);
    }
  }
}

// Each row gives a complete command line with its status and stderr. Some rows succeed on purpose:
// a zeroed header only brings a warning from info and ls, and devices are accepted as output
// without --force.
TEST_F(CliTest, BadInputsGiveOneLineAnExitStatusAndChangeNothing) {
  const Bytes whole = read_whole_file(archive_);
  const auto missing = dir_ / "missing.dat";
  Bytes zeroed_header = whole;
  // Clears the 80 bytes from 320 up to but not including 400, so the archive must be at least 400
  // bytes long. Unlike a cut header, a zeroed one can still be opened, with its file size and
  // block size read as 0.
  std::fill(zeroed_header.begin() + 320, zeroed_header.begin() + 400, std::byte{0});
  const auto zeroed = dir_.write_file("zeroed-header.dat", zeroed_header);
  const auto existing = dir_.write_file("existing.bin", bytes_of("mine"));
  const auto plain_file = dir_.write_file("plain.txt", bytes_of("not a folder"));
  const std::string a = archive_.string();
  const auto folder = dir_ / "extracted";
  // Extracted before any snapshot is taken. The folder serves both as a valid source for build and
  // as the folder wrongly named as an output file.
  ASSERT_EQ(cli({"extract", a, folder.string()}).exit_code, 0);
  const std::string q = debug_quote_path(archive_);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // the whole of stderr
  };
  const std::string z = debug_quote_path(zeroed);
  // Zeroing bytes in place leaves the length alone, so the size of the original archive is also
  // the size the warning must report. Commands that go on after the warning print it first, and
  // cat then adds its own error line.
  const std::string zeroed_warning = "fenwhistle-dat: warning: " + z + " looks damaged: the header says 0 bytes, the file has " +
                                     std::to_string(whole.size()) + "; its block size 0 leaves no room for data\n";
  // Rows with status 2 may leave err empty or fill it in: the loop checks only the start and end
  // of their stderr. Rows with status 0 or 1 are compared in full, so an empty err there means
  // that the run must be silent. The build to /dev/null must report the size of the original
  // archive, because building from its extract gives the same archive again. The two /dev/full
  // rows expect one error with and without --force, since a device is never refused as an existing
  // file.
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
       "fenwhistle-dat: " + debug_quote_path(existing) + " already exists; not replacing it (use --force to replace it)\n"},
      // - is stdout, or refused where it cannot be.
      {"a plot on stdout beside the report", {"survey", a, "--plot", "-"}, 2,
       "fenwhistle-dat: --plot - would mix the plot into the report on stdout; name a file for the plot (see "
       "'fenwhistle-dat survey --help')\n"},
      // Devices are written into without --force.
      {"survey plot to /dev/null", {"survey", a, "--plot", "/dev/null"}, 0, ""},
      {"build to /dev/null", {"build", folder.string(), "/dev/null"}, 0,
       "fenwhistle-dat: built \"/dev/null\" from 6 files in " + debug_quote_path(folder) + " (" +
           std::to_string(std::filesystem::file_size(archive_)) + " bytes)\n"},
      // A folder given as an output file is named as one, --force or not.
      {"build over a folder", {"build", folder.string(), folder.string(), "--force"}, 1,
       "fenwhistle-dat: " + debug_quote_path(folder) + " is a folder; name a file to write\n"},
      {"sample over a folder", {"sample", folder.string()}, 1,
       "fenwhistle-dat: " + debug_quote_path(folder) + " is a folder; name a file to write\n"},
      {"cat over a folder", {"cat", a, "13000001", "-o", folder.string(), "--force"}, 1,
       "fenwhistle-dat: " + debug_quote_path(folder) + " is a folder; name a file to write\n"},
      {"survey plot over a folder", {"survey", a, "--plot", folder.string()}, 1,
       "fenwhistle-dat: " + debug_quote_path(folder) + " is a folder; name a file to write\n"},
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
       "fenwhistle-dat: " + debug_quote_path(dir_ / "no-such-folder") + " does not exist\n"},
      {"build from a file", {"build", plain_file.string(), (dir_ / "b.dat").string()}, 1,
       "fenwhistle-dat: " + debug_quote_path(plain_file) + " is not a folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh snapshot for each row blames a change on the row that made it. It also covers the
    // rows that succeed, which write only to devices or stdout.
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

// The flag is tried before the command, right after it, after the archive and behind another
// option. All four must give one identical text, and the run without the flag shows that the short
// form is still the default.
TEST_F(CliTest, DebugFlagWorksBeforeOrAfterTheCommandAndShowsTheDistributionCheckText) {
  const Bytes whole = read_whole_file(archive_);
  const auto truncated = dir_.write_file("truncated.dat", std::span(whole).first(350));
  const auto error = DatDatabase::open(truncated);
  ASSERT_FALSE(error.has_value());
  const std::string prefix = "fenwhistle-dat: cannot open archive " + debug_quote_path(truncated) + ": ";
  // The prefix is kept apart because the distribution check further down prints the same debug
  // text behind a prefix of its own.
  const std::string expected = prefix + plain(debug_string(error.error())) + "\n";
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
  // Cuts the debug text out of the expected line, dropping the prefix in front and the newline at
  // the end. With a prefix of 60 characters and a line of 100, it takes 39 characters from
  // position 60.
  const std::string debug_text = expected.substr(prefix.size(), expected.size() - prefix.size() - 1);
  // Both streams are joined before the search, so the test does not depend on which of them the
  // check writes to.
  EXPECT_NE(plain(check.out + check.err).find("open retail portal.dat: " + debug_text), std::string::npos)
      << check.out << check.err;
#endif
}

// Bold needs two things at once, a terminal and no NO_COLOR in force, so each case runs once
// through a pipe and once on a terminal.
TEST_F(CliTest, DebugErrorTextIsBoldOnlyOnATerminalWithoutNoColor) {
  // A header cut short: under --debug the open error carries the library's backtrace with its bold lines.
  const Bytes whole = read_whole_file(archive_);
  const auto truncated = dir_.write_file("truncated.dat", std::span(whole).first(350));
  const auto error = DatDatabase::open(truncated);
  ASSERT_FALSE(error.has_value());
  const std::string styled = debug_string(error.error());
  // Without bold in the library's text, the styled and plain forms would be equal and the terminal
  // runs could not tell them apart.
  ASSERT_NE(styled.find("\x1b[1m"), std::string::npos) << "the fixture needs an error text with bold lines";
  const std::string message = "fenwhistle-dat: cannot open archive " + debug_quote_path(truncated) + ": ";

  struct Case {
    const char* name;
    // Keeps an unset variable (nullopt) apart from one set to an empty string. Both must leave
    // bold on, yet they reach the tool differently.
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
    // Plain text is expected here in every case, even where bold is true, because the flag
    // describes the terminal run alone.
    const ProcessResult piped = run_process({kCli, "--debug", "info", truncated.string()}, options);
    EXPECT_EQ(piped.exit_code, 1);
    EXPECT_EQ(piped.err, message + plain(styled) + "\n") << "piped into a file or log: plain text";
    EXPECT_EQ(piped.err.find('\x1b'), std::string::npos);

    // Skips only the terminal half of the case; the piped half has been checked by now.
    if (!std::filesystem::exists(kScript)) continue;  // no script(1) to give the tool a terminal
    const ProcessResult run = cli_on_terminal({"--debug", "info", truncated.string()}, options);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    // The terminal shows line ends as CR LF.
    std::string shown = run.out;
    std::erase(shown, '\r');
    // On a terminal stdout and stderr arrive together, so the error is looked for in run.out. Only
    // the library's text can be bold, never the tool's prefix.
    const std::string expected = message + (c.bold ? styled : plain(styled)) + "\n";
    EXPECT_EQ(shown, expected);
  }
}

// The file mode alone would not prove much, since root can write to a file of mode 0444. The times
// and bytes are compared as well.
TEST_F(CliTest, ReadingCommandsLeaveTheArchiveUntouched) {
  struct stat before {};
  // Taken before the chmod, which is harmless to the comparison: changing the mode updates the
  // status change time, not the modification time checked below.
  ASSERT_EQ(::stat(archive_.c_str(), &before), 0);
  const Bytes bytes_before = read_whole_file(archive_);
  ::chmod(archive_.c_str(), 0444);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"info"}, {"ls", "--long"}, {"cat", "0x13000002", "--raw"}, {"region"}, {"survey", "--format", "json"}}) {
    std::vector<std::string> full = args;
    // The archive goes in right behind the command, ahead of the options: {"ls", "--long"} becomes
    // {"ls", archive, "--long"}.
    full.insert(full.begin() + 1, archive_.string());
    EXPECT_EQ(cli(full).exit_code, 0) << "works on a read-only archive: " << args[0];
  }
  struct stat after {};
  ASSERT_EQ(::stat(archive_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // The seconds alone would miss a rewrite within the second in which the fixture was written.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_whole_file(archive_), bytes_before);
}

// With the archive on stdout, the report of build has to go to stderr, or it would end up inside
// the archive bytes. Extracting and building again must restore the original exactly.
TEST_F(CliTest, ADashWritesTheArchiveToStdout) {
  const auto folder = dir_ / "extracted";
  ASSERT_EQ(cli({"extract", archive_.string(), folder.string()}).exit_code, 0);
  const ProcessResult build = cli({"build", folder.string(), "-"});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  EXPECT_EQ(bytes_from(build.out), read_whole_file(archive_)) << "the archive the extract came from, byte for byte";
  EXPECT_TRUE(build.err.starts_with("fenwhistle-dat: built an archive on standard output from 6 files")) << build.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "-")) << "never a file named -";

  const auto file = dir_ / "sample.dat";
  ASSERT_EQ(cli({"sample", file.string()}).exit_code, 0);
  // A second run compared with the file from the first, so sample has to produce the same bytes
  // every time, wherever they go.
  const ProcessResult sample = cli({"sample", "-"});
  ASSERT_EQ(sample.exit_code, 0) << sample.err;
  EXPECT_EQ(bytes_from(sample.out), read_whole_file(file));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "-"));
  // --force replaces an existing file.
  dir_.write_file("sample.dat", bytes_of("old"));
  ASSERT_EQ(cli({"sample", file.string(), "--force"}).exit_code, 0);
  // The bytes caught from stdout serve as the reference, because the file itself was overwritten
  // with "old" in between.
  EXPECT_EQ(read_whole_file(file), bytes_from(sample.out));
}

// Everything here depends on what the tool does on a terminal, so without script(1) the whole test
// is skipped, not just a part.
TEST_F(CliTest, TerminalMannersNoEscapesForDumbTerminalsAClearedBarAndNoBinaryOnScreen) {
  if (!std::filesystem::exists(kScript)) GTEST_SKIP() << "no script(1) to give the tool a terminal";
  const auto out = dir_ / "shown";
  const ProcessResult bar = cli_on_terminal({"extract", archive_.string(), out.string()});
  ASSERT_EQ(bar.exit_code, 0) << bar.out;
  // 6/6 counts the files of the fixture archive. The carriage return goes back to the start of the
  // line and ESC [ K erases from there to its end, so nothing of the bar stays on screen.
  EXPECT_NE(bar.out.find("100% 6/6\r\x1b[K"), std::string::npos) << "the finished bar clears its line: " << bar.out;
  for (const char* variable : {"TERM", "NO_COLOR"}) {
    SCOPED_TRACE(variable);
    ProcessOptions options;
    // Sets one variable per pass, so TERM=dumb and NO_COLOR=1 must each be enough alone. The bar
    // itself still shows, but its line is not cleared with an escape code.
    options.env[variable] = std::string(variable) == "TERM" ? "dumb" : "1";
    // The folder was filled by the run before, so it is removed to let each extract start from
    // nothing.
    std::filesystem::remove_all(out);
    const ProcessResult plain_bar = cli_on_terminal({"extract", archive_.string(), out.string()}, options);
    ASSERT_EQ(plain_bar.exit_code, 0) << plain_bar.out;
    EXPECT_NE(plain_bar.out.find("100% 6/6"), std::string::npos) << plain_bar.out;
    EXPECT_EQ(plain_bar.out.find('\x1b'), std::string::npos) << "no escape codes at all: " << plain_bar.out;
  }
  const ProcessResult binary = cli_on_terminal({"cat", archive_.string(), "06000010"});
  EXPECT_EQ(binary.exit_code, 1);
  // Compared as a whole, so not one byte of the file may reach the screen beside the message. The
  // CR LF is the terminal's line end.
  EXPECT_EQ(binary.out, "fenwhistle-dat: not writing binary data to a terminal; -o - writes it anyway, -o FILE to a file\r\n");
  const ProcessResult anyway = cli_on_terminal({"cat", archive_.string(), "06000010", "-o", "-"});
  EXPECT_EQ(anyway.exit_code, 0);
  // Only the size is checked, since a terminal changes line ends and the output need not match the
  // file byte for byte.
  EXPECT_GT(anyway.out.size(), 2000U) << "the bytes, as asked";
}

}  // namespace
}  // namespace fenwhistle_dat::testing
