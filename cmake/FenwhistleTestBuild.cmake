# The tests' own code is built to compile cheaply, not to run fast: in an optimised build the code
# under test (the library, the tool, the Python module, the distribution check) keeps its flags,
# while test programs and their support code take -Og, which compiles in about a third of the
# time -O3 takes (cli_test: 22 against 66 CPU-seconds) and still runs each suite in seconds.
function(fenwhistle_set_test_build target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>)
endfunction()

# GoogleTest's header and the standard headers most tests include, parsed once per build into a
# precompiled header that every GoogleTest program reuses: parsing them cost about 2 CPU-seconds in
# each of some forty test sources, in each build. The header is made with the test programs' own
# flags (CMake adds -Winvalid-pch, so with warnings as errors a header made with other flags fails
# the build instead of being skipped without a word). It holds no header of this project, so an
# edit to the project rebuilds no more than before.
set(FENWHISTLE_TEST_PCH_SOURCE ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
function(fenwhistle_use_test_pch target)
  if(NOT TARGET fenwhistle_test_pch)
    add_library(fenwhistle_test_pch OBJECT ${FENWHISTLE_TEST_PCH_SOURCE})
    target_link_libraries(fenwhistle_test_pch PRIVATE GTest::gtest)
    fenwhistle_set_warnings(fenwhistle_test_pch)
    fenwhistle_set_test_build(fenwhistle_test_pch)
    target_precompile_headers(fenwhistle_test_pch PRIVATE
      <gtest/gtest.h> <algorithm> <cstdint> <expected> <filesystem> <functional> <map> <optional>
      <span> <string> <string_view> <variant> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM fenwhistle_test_pch)
endfunction()
