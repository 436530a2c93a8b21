// Decodes Region records (file type 0x13) two ways: get_region fetches and decodes in one call;
// Region::unpack decodes bytes already fetched.
#include <cstdlib>
#include <iostream>

#include <fenwhistle_dat/fenwhistle_dat.hpp>

// Expects an archive holding Regions 0x13000001 and 0x13000002, as the write_archive example
// makes. Exit status 2 means wrong usage.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto dat = fenwhistle_dat::DatDatabase::open(argv[1]);
  if (!dat) {
    std::cerr << argv[1] << ": " << dat.error() << '\n';
    return EXIT_FAILURE;
  }

  auto first = fenwhistle_dat::get_region(*dat, 0x13000001);
  if (!first) {
    std::cerr << argv[1] << ": " << first.error() << '\n';
    return EXIT_FAILURE;
  }
  // std::hex stays set on the stream, so std::dec must come back before the texture count is
  // printed.
  std::cout << std::hex << first->id << std::dec << " \"" << first->region_name << "\" has "
            << first->terrain_info.land_surfaces.tex_merge.terrain_desc.size() << " terrain textures\n";

  auto bytes = dat->get_file(0x13000002);
  if (!bytes) {
    std::cerr << argv[1] << ": " << bytes.error() << '\n';
    return EXIT_FAILURE;
  }
  auto second = fenwhistle_dat::Region::unpack(*bytes);
  if (!second) {
    // unpack is given only bytes and cannot know which file they came from, so the id is added to
    // the message here.
    std::cerr << argv[1] << ": file 13000002: " << second.error() << '\n';
    return EXIT_FAILURE;
  }
  std::cout << std::hex << second->id << std::dec << " has a sky: " << (second->sky_info ? "yes" : "no") << '\n';
  // Decoding alone is not enough: each record must carry the id it was fetched by.
  return first->id == 0x13000001 && second->id == 0x13000002 ? EXIT_SUCCESS : EXIT_FAILURE;
}
