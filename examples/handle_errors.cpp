// What failures look like: every fallible call returns std::expected, and `std::cerr << error`
// prints the one plain line a person reads. The structured value is there to branch on.
#include <cstdlib>
#include <iostream>
#include <variant>

#include <fenwhistle_dat/fenwhistle_dat.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: handle_errors ARCHIVE MISSING_PATH\n";
    return 2;
  }
  // A path that does not exist: opening fails, nothing is half-built.
  auto missing = fenwhistle_dat::DatDatabase::open(argv[2]);
  if (missing) return EXIT_FAILURE;
  std::cerr << "open: " << missing.error() << '\n';

  auto dat = fenwhistle_dat::DatDatabase::open(argv[1]);
  if (!dat) {
    std::cerr << argv[1] << ": " << dat.error() << '\n';
    return EXIT_FAILURE;
  }
  // An id the archive does not hold.
  auto absent = dat->get_file(0x13FFFFFF);
  if (absent) return EXIT_FAILURE;
  std::cerr << "get_file: " << absent.error() << '\n';
  const bool not_found = std::holds_alternative<fenwhistle_dat::dat_error::NotFound>(absent.error().value);

  // A file that is not a Region: decoding it as one fails with the reason.
  auto not_region = fenwhistle_dat::get_region(*dat, 0x0E000001);
  if (not_region) return EXIT_FAILURE;
  std::cerr << "get_region: " << not_region.error() << '\n';
  return not_found ? EXIT_SUCCESS : EXIT_FAILURE;
}
