// Uses the installed library: opens a path that does not exist, LRS-decodes a short stream, then
// writes an archive with the writer target and reads its file back with the reader.
#include <cstdio>
#include <string>
#include <vector>

#include <fenwhistle_dat/writer/archive_writer.hpp>
#include <fenwhistle_dat/fenwhistle_dat.hpp>

// Takes a path that must not exist and a path to write the archive to. Each way to fail has its
// own exit code from 2 to 8, so the code alone tells which step broke.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto opened = fenwhistle_dat::DatDatabase::open(argv[1]);
  if (opened) return 3;
  const std::string text = fenwhistle_dat::debug_string(opened.error());
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // path and the system's error text open.
  if (text.rfind("PathError { path: ", 0) != 0) {
    std::fprintf(stderr, "unexpected error text: %s\n", text.c_str());
    return 4;
  }
  const unsigned char stream[] = {0x06, 0, 0, 0, 0x10, 'a', 'b', 'c', 0x03, 0x01};
  auto out = fenwhistle_dat::decompress_lrs(std::as_bytes(std::span(stream)));
  const std::string decoded(reinterpret_cast<const char*>(out.data()), out.size());
  // "abc" stands once in the stream but twice in the result, so the decoder must have copied from
  // its own output.
  if (decoded != "abcabc") {
    std::fprintf(stderr, "unexpected decode: %s\n", decoded.c_str());
    return 5;
  }

  const std::string content = "written by the consumer";
  std::vector<fenwhistle_dat::ArchiveFile> files(1);
  files[0].id = 0x13000001;
  files[0].compress = true;
  for (char c : content) files[0].data.push_back(static_cast<std::byte>(c));
  if (auto written = fenwhistle_dat::write_archive(argv[2], files); !written) {
    std::fprintf(stderr, "write failed: %s\n", fenwhistle_dat::debug_string(written.error()).c_str());
    return 6;
  }
  auto archive = fenwhistle_dat::DatDatabase::open(argv[2]);
  if (!archive) return 7;
  auto fetched = archive->get_file(0x13000001);
  // The order matters: a failed fetch ends the condition before `fetched` is dereferenced.
  if (!fetched || fetched->size() != content.size() ||
      std::string(reinterpret_cast<const char*>(fetched->data()), fetched->size()) != content) {
    std::fprintf(stderr, "the written file did not read back\n");
    return 8;
  }
  std::puts("consumer ok");
  return 0;
}
