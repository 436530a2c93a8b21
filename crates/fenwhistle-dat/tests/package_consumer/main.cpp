// Uses the installed library: opens a path that does not exist and LRS-decodes a short stream.
#include <cstdio>
#include <string>

#include <fenwhistle_dat/fenwhistle_dat.hpp>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto opened = fenwhistle_dat::DatDatabase::open(argv[1]);
  if (opened) return 3;
  const std::string text = fenwhistle_dat::debug_string(opened.error());
  if (text.rfind("PathError { path: ", 0) != 0) {
    std::fprintf(stderr, "unexpected error text: %s\n", text.c_str());
    return 4;
  }
  const unsigned char stream[] = {0x06, 0, 0, 0, 0x10, 'a', 'b', 'c', 0x03, 0x01};
  auto out = fenwhistle_dat::decompress_lrs(std::as_bytes(std::span(stream)));
  const std::string decoded(reinterpret_cast<const char*>(out.data()), out.size());
  if (decoded != "abcabc") {
    std::fprintf(stderr, "unexpected decode: %s\n", decoded.c_str());
    return 5;
  }
  std::puts("consumer ok");
  return 0;
}
