# Each umbrella includes every public header of its target: the reader's fenwhistle_dat.hpp every
# header under include/ and the generated version.hpp, the writer's writer.hpp every header under
# writer/include/fenwhistle_dat/writer/. A header added without its line in the umbrella fails here.
add_test(NAME umbrella_headers
  COMMAND ${CMAKE_COMMAND}
    "-DUMBRELLAS=${CMAKE_CURRENT_SOURCE_DIR}/../include/fenwhistle_dat/fenwhistle_dat.hpp|${CMAKE_CURRENT_SOURCE_DIR}/../writer/include/fenwhistle_dat/writer.hpp"
    "-DROOTS=${CMAKE_CURRENT_SOURCE_DIR}/../include,${FENWHISTLE_DAT_GENERATED_INCLUDE}|${CMAKE_CURRENT_SOURCE_DIR}/../writer/include"
    "-DSUBDIRS=fenwhistle_dat|fenwhistle_dat/writer"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/umbrella_check/check.cmake)
