# What must not compile: each source in compile_fail/ builds as is (the controls, part of the normal
# build), and a test builds it again with FENWHISTLE_COMPILE_FAIL, which must fail with the
# diagnostic named here.
set(FENWHISTLE_COMPILE_FAIL_CASES
  "directory_write|discards qualifiers|no viable overloaded operator"
  "file_handle|is private within this context|is a private member"
  "cursor_over_temporary|use of deleted function|call to deleted constructor")
set(FENWHISTLE_COMPILE_FAIL_DIR ${CMAKE_CURRENT_SOURCE_DIR}/compile_fail)

set(compile_fail_sources "")
foreach(case IN LISTS FENWHISTLE_COMPILE_FAIL_CASES)
  string(REPLACE "|" ";" parts "${case}")
  list(POP_FRONT parts name)
  list(JOIN parts "|" expected)
  set(source ${FENWHISTLE_COMPILE_FAIL_DIR}/${name}.cpp)
  list(APPEND compile_fail_sources ${source})

  add_library(compile_fail_${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(compile_fail_${name} PRIVATE fenwhistle_dat::fenwhistle_dat)
  target_compile_definitions(compile_fail_${name} PRIVATE FENWHISTLE_COMPILE_FAIL)
  add_test(NAME compile_fail.${name}
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DTARGET=compile_fail_${name}
      "-DEXPECTED=${expected}"
      -P ${FENWHISTLE_COMPILE_FAIL_DIR}/expect_compile_failure.cmake)
  # Builds in the shared build tree run one at a time.
  set_tests_properties(compile_fail.${name} PROPERTIES TIMEOUT 300 RESOURCE_LOCK build_tree)
endforeach()

add_library(compile_fail_controls OBJECT ${compile_fail_sources})
target_link_libraries(compile_fail_controls PRIVATE fenwhistle_dat::fenwhistle_dat)
fenwhistle_set_warnings(compile_fail_controls)
