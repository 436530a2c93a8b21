# Builds TARGET in BUILD_DIR and passes only when the build fails with a diagnostic matching
# EXPECTED: a failure for any other reason (a typo, a missing header) is no proof.
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} compiled, but it must not:\n${output}")
endif()
if(NOT output MATCHES "${EXPECTED}")
  message(FATAL_ERROR "${TARGET} failed to compile, but not with \"${EXPECTED}\":\n${output}")
endif()
message(STATUS "${TARGET} fails to compile as it must")
