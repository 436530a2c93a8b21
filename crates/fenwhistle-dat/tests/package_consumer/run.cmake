# Installs the build into a temporary prefix, then configures, builds and runs the consumer against it.
# Inputs: BUILD_DIR, CONSUMER_SOURCE, WORK_DIR, CXX_COMPILER, CXX_FLAGS, LINKER_FLAGS. Given
# PROJECT_SOURCE in place of BUILD_DIR, it first builds that project's libraries shared in WORK_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "step failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

if(DEFINED PROJECT_SOURCE)
  set(BUILD_DIR "${WORK_DIR}/shared-build")
  run_step(${CMAKE_COMMAND} -S "${PROJECT_SOURCE}" -B "${BUILD_DIR}" -G Ninja
    -DBUILD_SHARED_LIBS=ON -DFENWHISTLE_BUILD_TESTS=OFF -DFENWHISTLE_BUILD_TOOLS=OFF
    -DFENWHISTLE_BUILD_PYTHON=OFF -DFENWHISTLE_WARNINGS_AS_ERRORS=ON "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    # Built once and thrown away: each target one translation unit, no precompiled headers (they
    # would serve that one unit alone).
    -DFENWHISTLE_UNITY_BATCH_SIZE=0 -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}")
  run_step(${CMAKE_COMMAND} --build "${BUILD_DIR}")
endif()
run_step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
run_step(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/build" -G Ninja
  "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run_step(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run_step("${WORK_DIR}/build/consumer" "${WORK_DIR}/no-such-archive.dat" "${WORK_DIR}/written.dat")
if(NOT step_output MATCHES "consumer ok")
  message(FATAL_ERROR "consumer printed: ${step_output}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
