# The distribution check executable, and a probe copy of it that the subprocess tests can steer.

set(FENWHISTLE_FALLBACK_PORTAL_DAT "/opt/fenwhistle/client_portal.dat" CACHE FILEPATH
  "Where the distribution check looks for the portal archive when nothing else is found")
if(NOT IS_ABSOLUTE "${FENWHISTLE_FALLBACK_PORTAL_DAT}")
  message(FATAL_ERROR "FENWHISTLE_FALLBACK_PORTAL_DAT must be an absolute path: ${FENWHISTLE_FALLBACK_PORTAL_DAT}")
endif()
get_filename_component(fenwhistle_fallback_name "${FENWHISTLE_FALLBACK_PORTAL_DAT}" NAME)
if(NOT fenwhistle_fallback_name STREQUAL "client_portal.dat")
  message(FATAL_ERROR "FENWHISTLE_FALLBACK_PORTAL_DAT must name client_portal.dat: ${FENWHISTLE_FALLBACK_PORTAL_DAT}")
endif()

set(FENWHISTLE_DISTRIBUTION_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/terrain_vertex_modulation_distribution.cpp)

add_executable(terrain_vertex_modulation_distribution ${FENWHISTLE_DISTRIBUTION_SOURCE})
target_link_libraries(terrain_vertex_modulation_distribution PRIVATE fenwhistle_dat::fenwhistle_dat GTest::gtest)
target_compile_definitions(terrain_vertex_modulation_distribution PRIVATE
  FENWHISTLE_FALLBACK_PORTAL_DAT="${FENWHISTLE_FALLBACK_PORTAL_DAT}")
fenwhistle_set_warnings(terrain_vertex_modulation_distribution)
add_test(NAME terrain_vertex_modulation_distribution COMMAND terrain_vertex_modulation_distribution)
set_tests_properties(terrain_vertex_modulation_distribution PROPERTIES TIMEOUT 1800)

# The probe: the same program, built with a fallback path inside this build folder and linked with
# the library objects recorded under another source directory, so that the tests can place
# dats/portal.dat two levels above that directory and a file at the fallback without touching the
# repository or the machine.
set(FENWHISTLE_PROBE_ROOT ${CMAKE_CURRENT_BINARY_DIR}/probe-root)
set(FENWHISTLE_PROBE_SOURCE_DIR ${FENWHISTLE_PROBE_ROOT}/crates/fenwhistle-dat)
set(FENWHISTLE_PROBE_FALLBACK ${CMAKE_CURRENT_BINARY_DIR}/fallback-probe/client_portal.dat)
file(MAKE_DIRECTORY ${FENWHISTLE_PROBE_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/fallback-probe)

add_library(fenwhistle_dat_probe_root STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/../src/source_dir.cpp)
target_link_libraries(fenwhistle_dat_probe_root PUBLIC fenwhistle_dat_objects)
target_compile_features(fenwhistle_dat_probe_root PUBLIC cxx_std_23)
target_compile_definitions(fenwhistle_dat_probe_root PRIVATE
  FENWHISTLE_DAT_SOURCE_DIR="${FENWHISTLE_PROBE_SOURCE_DIR}")
fenwhistle_set_warnings(fenwhistle_dat_probe_root)

add_executable(terrain_vertex_modulation_distribution_fallback_probe ${FENWHISTLE_DISTRIBUTION_SOURCE})
target_link_libraries(terrain_vertex_modulation_distribution_fallback_probe PRIVATE
  fenwhistle_dat_probe_root GTest::gtest)
target_compile_definitions(terrain_vertex_modulation_distribution_fallback_probe PRIVATE
  FENWHISTLE_FALLBACK_PORTAL_DAT="${FENWHISTLE_PROBE_FALLBACK}")
fenwhistle_set_warnings(terrain_vertex_modulation_distribution_fallback_probe)

if(TARGET distribution_check_test)
  add_dependencies(distribution_check_test
    terrain_vertex_modulation_distribution terrain_vertex_modulation_distribution_fallback_probe)
  target_compile_definitions(distribution_check_test PRIVATE
    FENWHISTLE_DISTRIBUTION_EXE="$<TARGET_FILE:terrain_vertex_modulation_distribution>"
    FENWHISTLE_PROBE_EXE="$<TARGET_FILE:terrain_vertex_modulation_distribution_fallback_probe>"
    FENWHISTLE_PROBE_ROOT="${FENWHISTLE_PROBE_ROOT}"
    FENWHISTLE_PROBE_SOURCE_DIR="${FENWHISTLE_PROBE_SOURCE_DIR}"
    FENWHISTLE_PROBE_FALLBACK="${FENWHISTLE_PROBE_FALLBACK}"
    FENWHISTLE_REAL_FALLBACK="${FENWHISTLE_FALLBACK_PORTAL_DAT}")
endif()
