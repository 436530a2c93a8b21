# Precompiled headers: GoogleTest's and the standard headers the test programs include, parsed
# once per build instead of once per test program. They hold no header of this
# project, so an edit to the project rebuilds no more than before. Each is made with its target's
# own flags; CMake adds -Winvalid-pch, so with warnings as errors a header made with other flags
# fails the build instead of being skipped without a word.

set(FENWHISTLE_STD_PCH_HEADERS
  <algorithm> <array> <cstdint> <cstring> <expected> <filesystem> <functional> <map> <optional>
  <span> <string> <string_view> <system_error> <utility> <variant> <vector>)

# The library, the writer, the folder form and the tool's commands precompile nothing: in batches of
# eight sources (the unity build) a target compiles in one to four units, and making the header cost
# more than it saved them (release: 96 against 87 CPU-seconds for the four targets; asan: the library
# and the writer 48 against 43, the folder form 17 against 12).

# For GoogleTest programs, one source each: one header made once per build and reused by all of
# them (by the test programs' flags, which fenwhistle_set_test_build sets).
set(FENWHISTLE_TEST_PCH_SOURCE ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
function(fenwhistle_use_test_pch target)
  if(NOT TARGET fenwhistle_test_pch)
    add_library(fenwhistle_test_pch OBJECT ${FENWHISTLE_TEST_PCH_SOURCE})
    target_link_libraries(fenwhistle_test_pch PRIVATE GTest::gtest)
    fenwhistle_set_warnings(fenwhistle_test_pch)
    fenwhistle_set_test_build(fenwhistle_test_pch)
    target_precompile_headers(fenwhistle_test_pch PRIVATE <gtest/gtest.h> ${FENWHISTLE_STD_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM fenwhistle_test_pch)
endfunction()
