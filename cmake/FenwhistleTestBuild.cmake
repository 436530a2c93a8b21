# The tests' own code is built to compile cheaply, not to run fast: in an optimised build the code
# under test (the library, the tool, the Python module, the distribution check) keeps its flags,
# while test programs and their support code take -Og, which compiles in about a third of the
# time -O3 takes (cli_test: 22 against 66 CPU-seconds) and still runs each suite in seconds.
function(fenwhistle_set_test_build target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>)
endfunction()
