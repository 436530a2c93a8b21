// Opens an archive, lists its files with their sizes, and fetches one.
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include <fenwhistle_dat/fenwhistle_dat.hpp>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto dat = fenwhistle_dat::DatDatabase::open(argv[1]);
  if (!dat) {
    std::cerr << argv[1] << ": " << dat.error() << '\n';  // one plain line
    return EXIT_FAILURE;
  }
  for (std::uint32_t id : dat->ids()) {   // every id, ascending (ids(0x13): the Regions)
    auto size = dat->declared_size(id);  // decompressed size, without fetching
    if (!size) {
      std::cerr << argv[1] << ": " << size.error() << '\n';
      return EXIT_FAILURE;
    }
    std::cout << std::hex << id << std::dec << ' ' << *size << " bytes\n";
  }
  auto bytes = dat->get_file(0x13000001);  // decompressed when stored compressed
  if (!bytes) {
    std::cerr << argv[1] << ": " << bytes.error() << '\n';
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
