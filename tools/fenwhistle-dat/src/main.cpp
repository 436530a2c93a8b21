// fenwhistle-dat: inspect, extract and survey a portal archive. This file wires the commands to the
// command line; each command lives in its own cmd_*.cpp.
//
// Exit status: 0 on success, 1 on an error, 2 on a usage error.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "archive_access.hpp"
#include "commands.hpp"

namespace fenwhistle_dat::cli {
namespace {

const CLI::Validator kIdCheck(
    [](std::string& text) {
      return parse_id(text) ? std::string() : "'" + text + "' is not a file id (0x-prefixed hex or decimal, 32 bits)";
    },
    "", "file id");

const CLI::Validator kTypeCheck(
    [](std::string& text) {
      return parse_type(text) ? std::string() : "'" + text + "' is not a file type (0x00 to 0xFF, or 0 to 255)";
    },
    "", "file type");

constexpr const char* kFooter =
    "Ids and types are 0x-prefixed hexadecimal or decimal. The archive is only read; no existing output file is\n"
    "replaced unless --force is given. Exit status: 0 success, 1 error, 2 usage error.";

CLI::App* add_command(CLI::App& app, const char* name, const char* description) {
  CLI::App* cmd = app.add_subcommand(name, description);
  cmd->footer(kFooter);
  return cmd;
}

CLI::Option* add_archive(CLI::App* cmd, std::string& archive) {
  return cmd->add_option("ARCHIVE", archive, "the portal archive to read")->required()->type_name("FILE");
}

int run(int argc, char** argv) {
  CLI::App app{"Inspect, extract and survey a portal archive (client_portal.dat).", std::string(kProgramName)};
  app.footer(kFooter);
  app.require_subcommand(1);

  std::string archive;
  std::string type_text;
  std::string id_text;
  std::vector<std::string> id_texts;
  std::string output_text;
  std::string dir_text;
  std::string format_text = "text";
  std::string plot_text;
  bool long_form = false;
  bool raw = false;
  bool force = false;

  CLI::App* info = add_command(app, "info",
                               "Every header field, the block size, the number of files, and counts and stored/unpacked "
                               "byte totals by file type.");
  add_archive(info, archive);

  CLI::App* ls = add_command(app, "ls", "The file ids in ascending order, one a line, as 0x%08X.");
  add_archive(ls, archive);
  ls->add_option("--type", type_text, "only files of this type (the top byte of the id), e.g. 0x13")->check(kTypeCheck)->type_name("TYPE");
  ls->add_flag("--long,-l", long_form, "add the entry's flags, stored size, offset, timestamp and version");

  CLI::App* cat = add_command(app, "cat", "A file's bytes, decompressed unless --raw, to stdout or to a file.");
  add_archive(cat, archive);
  cat->add_option("ID", id_text, "the file id")->required()->check(kIdCheck)->type_name("ID");
  cat->add_flag("--raw", raw, "the stored bytes as they are, without decompressing");
  cat->add_option("-o,--output", output_text, "write to FILE instead of stdout (a new file unless --force)")
      ->type_name("FILE");
  cat->add_flag("--force", force, "replace FILE if it exists");

  CLI::App* extract = add_command(app, "extract",
                                  "Every file (or every file of one type) as DIR/<type, 2 hex digits>/<id, 8 hex "
                                  "digits>.bin. Shows a progress bar when stderr is a terminal.");
  add_archive(extract, archive);
  extract->add_option("DIR", dir_text, "the folder to extract into (created if missing)")->required()->type_name("DIR");
  extract->add_option("--type", type_text, "only files of this type, e.g. 0x13")->check(kTypeCheck)->type_name("TYPE");
  extract->add_flag("--force", force, "replace files that already exist");

  CLI::App* region = add_command(app, "region",
                                 "Decoded Region records as a JSON array (all of type 0x13 when no ID is given).");
  add_archive(region, archive);
  region->add_option("ID", id_texts, "ids of the Regions to decode")->check(kIdCheck)->type_name("ID");

  CLI::App* survey = add_command(app, "survey",
                                 "The vertex-modulation distribution of the Region records: the distribution "
                                 "check's report, or its figures as JSON or CSV, and optionally an SVG plot.");
  add_archive(survey, archive);
  survey->add_option("--format", format_text, "text (the report), json (the eight figures and the samples) or csv "
                                              "(one row per sample)")
      ->check(CLI::IsMember({"text", "json", "csv"}))
      ->type_name("FORMAT")
      ->capture_default_str();
  survey->add_option("--plot", plot_text, "write an SVG picture of the distribution to FILE.svg (a new file unless "
                                          "--force)")
      ->type_name("FILE.svg");
  survey->add_flag("--force", force, "replace the plot file if it exists");

  CLI::App* sample = add_command(app, "sample",
                                 "Write a synthetic demo archive (several Regions and other file types) to a new file.");
  sample->add_option("OUT", output_text, "the archive file to create; an existing file is never replaced")
      ->required()
      ->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }

  const std::optional<std::uint32_t> type = type_text.empty() ? std::nullopt : parse_type(type_text);
  if (*info) return run_info({archive});
  if (*ls) return run_ls({archive, type, long_form});
  if (*cat) {
    CatOptions o{archive, *parse_id(id_text), raw, std::nullopt, force};
    if (!output_text.empty()) o.output = output_text;
    return run_cat(o);
  }
  if (*extract) return run_extract({archive, dir_text, type, force});
  if (*region) {
    RegionOptions o{archive, {}};
    for (const std::string& t : id_texts) o.ids.push_back(*parse_id(t));
    return run_region(o);
  }
  if (*survey) {
    SurveyOptions o{archive, SurveyFormat::Text, std::nullopt, force};
    if (format_text == "json") o.format = SurveyFormat::Json;
    if (format_text == "csv") o.format = SurveyFormat::Csv;
    if (!plot_text.empty()) o.plot = plot_text;
    return run_survey(o);
  }
  if (*sample) return run_sample({output_text});
  return kExitUsage;  // require_subcommand(1) makes this unreachable
}

}  // namespace
}  // namespace fenwhistle_dat::cli

int main(int argc, char** argv) {
  try {
    return fenwhistle_dat::cli::run(argc, argv);
  } catch (const std::exception& e) {
    fenwhistle_dat::cli::print_error(std::string("internal error: ") + e.what());
    return fenwhistle_dat::cli::kExitError;
  }
}
