/*
 * Holds the wording of the help pages as constants, separate from the code that carries it out.
 * Nothing ties the two together at compile time, so a change to a command's defaults, output or
 * exit status has to be repeated here by hand. Adjacent literals join without a separator, which
 * is why a piece that continues on the next line ends in a space or a line feed.
 */
#pragma once

// The help texts of the tool and of each command: what it does and its exit statuses.

namespace fenwhistle_dat::cli {

/// The footer of the tool's own help page; each command's page ends with its own exit statuses.
inline constexpr const char* kHelpFooter =
    "Ids and types are hexadecimal, with or without 0x (13 is type 0x13); ls, cat, extract and region take several\n"
    "ids and shell patterns on an id's 8 hex digits ('13*', '0600B9?\?'), and --type takes several types (06,13).\n"
    "The archive is only read; no existing output file is replaced unless --force is given, and - as an output\n"
    "means stdout. Errors are one line; --debug (before or after the command) shows the library's full error\n"
    "values. Exit status: 0 success, 1 error, 2 usage error; see each command's --help for its own.";

/// The exit statuses of most commands.
inline constexpr const char* kPlainStatuses = "Exit status: 0 success, 1 error, 2 usage error.";

/// The exit statuses of the commands that fetch files and warn about damaged ones.
inline constexpr const char* kDamageStatuses =
    "Exit status: 0 success, 1 error or a damaged file (warned about; its bytes are still written) or a header that "
    "cannot describe the file (warned about), 2 usage error.";

// The 400 leading bytes are the 320 before the header plus the header's own 80. Status 0 despite a
// warning sets info apart from region and survey, which return 1 when the header is damaged.
inline constexpr const char* kInfoHelp =
    "Every header field, the block size, the number of files, and counts and stored/unpacked "
    "byte totals by file type. Warns in one line when the header does not fit the file "
    "(file_size not the file's length, a block size of 4 or less or larger than the file, "
    "the root node in the 400 leading bytes or past the end); the warning alone exits 0.";

// The 0x%08X is for the user to read, so this text must not be passed as a printf format. It means
// eight zero-padded digits, as in 0x06000001.
inline constexpr const char* kLsHelp =
    "The file ids in ascending order, one a line, as 0x%08X: every file, or those the ids, patterns and "
    "types choose. Warns when the header does not fit the file, as info does.";

// Decompressing is the default because CatOptions::raw starts out false.
inline constexpr const char* kCatHelp =
    "A file's bytes, decompressed unless --raw, to stdout or to a file; several files (ids or patterns) "
    "one after another.";

// File 0x13000001 becomes DIR/13/13000001.bin, the folder being the top byte of the id. The build
// and mount texts describe the same layout, so a change to it touches all three.
inline constexpr const char* kExtractHelp =
    "Every file (or those the ids, patterns and types choose) as DIR/<type, 2 hex digits>/<id, 8 hex "
    "digits>.bin, and DIR/index.json with the header and every extracted file's entry fields "
    "(what build needs to rebuild the archive; merged into an existing index when only one "
    "type is extracted or existing files are kept). A folder that already holds files is "
    "refused unless --force or --skip-existing is given. Shows a progress bar when stderr is "
    "a terminal.";

// The type is spelled out here, while run_region takes it from format::kRegionFileType when no
// member is given; the two must agree.
inline constexpr const char* kRegionHelp =
    "Decoded Region records as a JSON array (all of type 0x13 when no ID is given).";

// The report is printed before the plot is written, so a plot that fails at that point leaves a
// complete report on stdout and status 1.
inline constexpr const char* kSurveyHelp =
    "The vertex-modulation distribution of the Region records: the distribution "
    "check's report, or its figures as JSON or CSV, and optionally an SVG plot. Each "
    "Region damaged (counted as read) or skipped (unreadable or not decoding) is named on stderr.";

// An archive with no decodable Region is found by region_count being 0, tested after printing, so
// status 1 can come with a report. Giving - as the plot file is a usage error, status 2.
inline constexpr const char* kSurveyStatuses =
    "Exit status: 0 the report with every Region read intact, 1 the report with a Region "
    "damaged or skipped or a header that cannot describe the file (each warned about), or "
    "the archive cannot be read, holds no Region that decodes, or an output cannot be "
    "written, 2 usage error.";

// The closing summary goes through print_error, not print_stdout, so that with - it does not mix
// with the archive bytes.
inline constexpr const char* kSampleHelp =
    "Write a synthetic demo archive (several Regions and other file types) to a new file (with --force over one; - is stdout).";

inline constexpr const char* kVerifyHelp =
    "Read the whole archive once and report every problem found: unreadable or "
    "undecodable directory nodes, duplicate ids, offsets out of range, short or "
    "cross-linked chains, LRS data of the wrong length, Regions that do not decode.";

// Status follows errors() alone: a report with three warnings and no error exits 0, and --quiet
// leaves those warnings out of the text report too.
inline constexpr const char* kVerifyStatuses =
    "Exit status: 0 no error found (warnings alone exit 0), 1 an error found or the archive "
    "cannot be read, 2 usage error.";

// A file missing from the index is still built, with compression chosen as for auto, because the
// default Compression::Index falls back to that.
inline constexpr const char* kBuildHelp =
    "Build a new archive from a folder in the layout extract writes: DIR/<type>/<id>.bin, "
    "with the header and entry fields (and compression) from DIR/index.json when present. "
    "A .bin the index does not list is added (default entry fields); an index entry whose "
    ".bin is gone is dropped; hidden files and names ending in ~, .swp, .orig or .bak are "
    "ignored. Each is counted and named on stderr.";

// Without --strict, an added or dropped file is reported but the build can still exit 0.
inline constexpr const char* kBuildStatuses =
    "Exit status: 0 built, 1 error (with --strict also a file added or dropped), 2 usage "
    "error.";

// A file compressed in A and plain in B is listed even when both unpack to the same bytes.
inline constexpr const char* kDiffHelp =
    "The ids only in A, only in B, and in both with different entry fields (bit_flags, "
    "timestamp, version), different content, or the same content stored differently "
    "(compressed on one side only, or to other bytes), in ascending id order. Every file "
    "of both archives is read; a damaged or unreadable one gets a warning naming its "
    "archive and id, and the comparison goes on. Warns when a header does not fit its "
    "file, as info does.";

// Status 1 means a difference here, not an error as in the other commands, so trouble shares 2
// with usage errors and a script can tell them apart.
inline constexpr const char* kDiffStatuses =
    "Exit status: 0 identical, 1 different, 2 trouble (a usage error, an archive that "
    "cannot be read, or a file in either that is damaged or cannot be read). Identical "
    "means every entry and every byte was compared and found equal, with no damage met; "
    "with --entries-only, 0 means that the entries alone are the same.";

inline constexpr const char* kMountHelp =
    "The archive as a read-only folder at MOUNTPOINT (an empty folder): the tree extract writes, "
    "<type>/<id>.bin and index.json. Returns once the mount is ready and serves it in the "
    "background unless -f is given; `unmount MOUNTPOINT` ends it.";

inline constexpr const char* kUnmountHelp =
    "Ends a mount made by `mount`.";

// Options whose help takes more than a line.

inline constexpr const char* kLongOptionHelp =
    "add the type, flags, stored size, the size a compressed file's data declares, offset, timestamp "
    "and version";

inline constexpr const char* kCompressOptionHelp =
    "none, all, or auto (compressed only where that is smaller); without it, as index.json says, "
    "and auto for files it does not list";

inline constexpr const char* kForegroundOptionHelp =
    "serve in the foreground until unmounted, interrupted (Ctrl-C) or sent SIGTERM; errors go to stderr "
    "(unless --log)";

// Without a file, the -f option decides where the lines go: stderr in the foreground, syslog in
// the background.
inline constexpr const char* kLogOptionHelp =
    "append the mount's lines (one per damaged file read) to FILE, created if missing, instead of "
    "stderr (with -f) or syslog";

}  // namespace fenwhistle_dat::cli
