# The examples (examples/) built against the installed package and run, once per compiler: g++ (the
# build's compiler) and clang++-19 where it is installed. For each compiler a set-up test installs the
# component `library` alone into a prefix and builds the examples there; write_archive then writes
# the archive that the other examples read.
if(NOT FENWHISTLE_PACKAGE_TESTS)
  return()
endif()
set(FENWHISTLE_EXAMPLES_SOURCE ${PROJECT_SOURCE_DIR}/examples)
set(FENWHISTLE_EXAMPLE_READERS open_and_list fetch_all decode_regions)
find_program(FENWHISTLE_CLANG19 clang++-19)

function(fenwhistle_examples_for variant compiler)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/examples-${variant})
  add_test(NAME examples.${variant}.build
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DEXAMPLES_SOURCE=${FENWHISTLE_EXAMPLES_SOURCE}
      -DWORK_DIR=${work}
      -DCXX_COMPILER=${compiler}
      "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
      "-DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/examples/build.cmake)
  set_tests_properties(examples.${variant}.build PROPERTIES
    TIMEOUT 600 FIXTURES_SETUP examples_${variant}_built COST 1000)
  add_test(NAME examples.${variant}.write_archive COMMAND ${work}/build/write_archive ${work}/tiny.dat)
  set_tests_properties(examples.${variant}.write_archive PROPERTIES
    FIXTURES_REQUIRED examples_${variant}_built FIXTURES_SETUP examples_${variant}_archive)
  foreach(example IN LISTS FENWHISTLE_EXAMPLE_READERS)
    add_test(NAME examples.${variant}.${example} COMMAND ${work}/build/${example} ${work}/tiny.dat)
  endforeach()
  add_test(NAME examples.${variant}.handle_errors
    COMMAND ${work}/build/handle_errors ${work}/tiny.dat ${work}/no-such-archive.dat)
  foreach(example IN LISTS FENWHISTLE_EXAMPLE_READERS ITEMS handle_errors)
    set_tests_properties(examples.${variant}.${example} PROPERTIES
      FIXTURES_REQUIRED "examples_${variant}_built;examples_${variant}_archive")
  endforeach()
endfunction()

fenwhistle_examples_for(gcc ${CMAKE_CXX_COMPILER})
# clang++-19 compiles the examples only in a build without sanitizer flags (its runtimes differ).
if(FENWHISTLE_CLANG19 AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
  fenwhistle_examples_for(clang ${FENWHISTLE_CLANG19})
else()
  add_test(NAME examples.clang.build
    COMMAND ${CMAKE_COMMAND} -E echo "SKIP: no clang++-19 (scripts/setup fuzz installs it), or a sanitized build")
  set_tests_properties(examples.clang.build PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP: ")
endif()

# The README's C++ quick start is examples/open_and_list.cpp, word for word.
add_test(NAME examples.readme_quick_start
  COMMAND ${CMAKE_COMMAND}
    -DREADME=${PROJECT_SOURCE_DIR}/README.md
    -DEXAMPLE=${FENWHISTLE_EXAMPLES_SOURCE}/open_and_list.cpp
    -P ${CMAKE_CURRENT_SOURCE_DIR}/examples/readme_match.cmake)
