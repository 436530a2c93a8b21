# Installs the component `library` alone into a fresh prefix, then configures and builds the examples
# against it. Inputs: BUILD_DIR, EXAMPLES_SOURCE, WORK_DIR, CXX_COMPILER, CXX_FLAGS, LINKER_FLAGS.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "step failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run_step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --component library --prefix "${WORK_DIR}/prefix")
if(EXISTS "${WORK_DIR}/prefix/bin")
  message(FATAL_ERROR "the component `library` installed programs: ${WORK_DIR}/prefix/bin")
endif()
run_step(${CMAKE_COMMAND} -S "${EXAMPLES_SOURCE}" -B "${WORK_DIR}/build" -G Ninja
  "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run_step(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
