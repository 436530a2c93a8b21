# Precompiled headers: the standard headers most sources include (and, for test programs,
# GoogleTest's), parsed once per target instead of once per source. They hold no header of this
# project, so an edit to the project rebuilds no more than before. Each is made with its target's
# own flags; CMake adds -Winvalid-pch, so with warnings as errors a header made with other flags
# fails the build instead of being skipped without a word.

set(FENWHISTLE_STD_PCH_HEADERS
  <algorithm> <array> <cstdint> <cstring> <expected> <filesystem> <functional> <map> <optional>
  <span> <string> <string_view> <system_error> <utility> <variant> <vector>)

# For a target of several sources (the library, the writer, the tool's commands): about a CPU-second
# saved in each source, in each build.
function(fenwhistle_use_std_pch target)
  target_precompile_headers(${target} PRIVATE ${FENWHISTLE_STD_PCH_HEADERS})
endfunction()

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
