// Fetches every file of an archive into one buffer that is reused from file to file, so that the
// loop allocates only when a file is larger than every one before it.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include <fenwhistle_dat/fenwhistle_dat.hpp>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto dat = fenwhistle_dat::DatDatabase::open(argv[1]);
  if (!dat) {
    std::cerr << argv[1] << ": " << dat.error() << '\n';
    return EXIT_FAILURE;
  }
  fenwhistle_dat::Bytes buffer;  // reused: get_file(id, out) replaces its content
  std::uint64_t total = 0;
  for (std::uint32_t id : dat->ids()) {
    if (auto fetched = dat->get_file(id, buffer); !fetched) {
      std::cerr << argv[1] << ": " << fetched.error() << '\n';
      return EXIT_FAILURE;
    }
    total += buffer.size();
  }
  std::cout << "fetched " << total << " bytes\n";
  return total > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
