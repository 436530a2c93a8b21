# Warnings are a private property of each target this project builds; consumers never inherit them.
function(fenwhistle_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # g++ 12 reports -Wrestrict for std::string concatenation inlined at -O2 (a known false positive
  # of that release's optimiser, fixed in g++ 13); it says nothing about this project's code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(FENWHISTLE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
