#pragma once

// Checks that stay on in every build type of the fuzz targets: a broken property aborts with its
// text, which libFuzzer reports as a crash and the replay main as a failed run.

#include <cstdio>
#include <cstdlib>

#define FENWHISTLE_FUZZ_CHECK(cond)                                                         \
  do {                                                                                      \
    if (!(cond)) {                                                                          \
      std::fprintf(stderr, "%s:%d: fuzz property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
