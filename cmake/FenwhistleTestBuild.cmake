# The tests' own code is built to compile cheaply, not to run fast: in an optimised build the code
# under test (the library, the tool, the Python module, the distribution check) keeps its flags,
# while test programs and their support code take -Og, which compiles in about a third of the
# time -O3 takes (cli_test: 22 against 66 CPU-seconds) and still runs each suite in seconds.
#
# A preset may add flags for the tests' own code alone. The asan preset leaves UndefinedBehaviorSanitizer
# out of it (about a quarter of that build's compile time for test programs): the library, the writer,
# the tool and the distribution check the tests drive keep both sanitizers, and the test code keeps
# AddressSanitizer.
set(FENWHISTLE_TEST_CODE_FLAGS "" CACHE STRING "Extra compile flags for test programs and their support code")
function(fenwhistle_set_test_build target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>)
  separate_arguments(test_code_flags UNIX_COMMAND "${FENWHISTLE_TEST_CODE_FLAGS}")
  target_compile_options(${target} PRIVATE ${test_code_flags})
endfunction()
