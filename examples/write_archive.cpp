// Writes a small archive with the writer: two sample Regions (one stored compressed) and a text
// file. The other examples read the archive this one writes.
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include <fenwhistle_dat/writer.hpp>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_archive OUT.dat\n";
    return 2;
  }
  std::vector<fenwhistle_dat::ArchiveFile> files;
  for (std::uint32_t seed : {1u, 2u}) {
    fenwhistle_dat::ArchiveFile region;
    region.id = 0x13000000 | seed;
    region.data = fenwhistle_dat::pack_region(fenwhistle_dat::make_sample_region(seed));
    region.compress = seed == 2;
    files.push_back(std::move(region));
  }
  fenwhistle_dat::ArchiveFile note;
  note.id = 0x0E000001;
  for (char c : std::string_view("hello from the writer")) note.data.push_back(static_cast<std::byte>(c));
  files.push_back(std::move(note));

  fenwhistle_dat::ArchiveOptions options;
  options.overwrite = true;
  if (auto written = fenwhistle_dat::write_archive(argv[1], files, options); !written) {
    std::cerr << "write_archive: " << written.error() << '\n';
    return EXIT_FAILURE;
  }
  std::cout << "wrote " << files.size() << " files to " << argv[1] << " with fenwhistle_dat "
            << FENWHISTLE_DAT_VERSION_STRING << '\n';
  return EXIT_SUCCESS;
}
