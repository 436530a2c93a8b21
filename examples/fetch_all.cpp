// Fetches every file of an archive into one buffer that is reused from file to file, so that the
// loop allocates only when a file is larger than every one before it.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include <fenwhistle_dat/fenwhistle_dat.hpp>

// The archive's ids: the one place this example touches the directory itself.
static std::vector<std::uint32_t> archive_ids(const fenwhistle_dat::DatDatabase& dat) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : dat.files) ids.push_back(id);
  return ids;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto dat = fenwhistle_dat::DatDatabase::open(argv[1]);
  if (!dat) {
    std::cerr << argv[1] << ": " << dat.error() << '\n';
    return EXIT_FAILURE;
  }
  fenwhistle_dat::Bytes buffer;  // reused: get_file(id, out) replaces its content
  std::uint64_t total = 0;
  for (std::uint32_t id : archive_ids(*dat)) {
    if (auto fetched = dat->get_file(id, buffer); !fetched) {
      std::cerr << argv[1] << ": " << fetched.error() << '\n';
      return EXIT_FAILURE;
    }
    total += buffer.size();
  }
  std::cout << "fetched " << total << " bytes\n";
  return total > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
