# The installed CMake package works for another project: install into a temporary prefix, then build
# and run a consumer that links fenwhistle_dat::fenwhistle_dat and fenwhistle_dat::writer.
if(NOT FENWHISTLE_PACKAGE_TESTS)
  return()
endif()
add_test(NAME package_consumer
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${CMAKE_BINARY_DIR}
    -DCONSUMER_SOURCE=${CMAKE_CURRENT_SOURCE_DIR}/package_consumer
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package-consumer-work
    -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
    "-DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/package_consumer/run.cmake)
set_tests_properties(package_consumer PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)

# The same consumer against a shared build: the project configured apart with BUILD_SHARED_LIBS=ON
# (library and writer alone, unoptimised), installed, and the consumer linked with the .so files,
# which export only what the headers mark.
add_test(NAME package_consumer_shared
  COMMAND ${CMAKE_COMMAND}
    -DPROJECT_SOURCE=${PROJECT_SOURCE_DIR}
    -DCONSUMER_SOURCE=${CMAKE_CURRENT_SOURCE_DIR}/package_consumer
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package-consumer-shared-work
    -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
    "-DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/package_consumer/run.cmake)
# Among the longest tests: COST makes CTest start it early, even in a fresh build that has no
# timings yet, so that short tests fill the end of the run.
set_tests_properties(package_consumer_shared PROPERTIES TIMEOUT 900 COST 5000)
