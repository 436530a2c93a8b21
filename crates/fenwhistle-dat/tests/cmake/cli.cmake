# The command-line tool's tests run the tool (and the distribution check, for comparison) as
# subprocesses. The tool is defined after this folder (tools/ comes after crates/), so the wiring
# waits until the whole project has been read.

function(fenwhistle_wire_cli_test)
  if(NOT TARGET cli_test)
    return()
  endif()
  if(TARGET fenwhistle-dat)
    add_dependencies(cli_test fenwhistle-dat)
    target_compile_definitions(cli_test PRIVATE FENWHISTLE_CLI_EXE="$<TARGET_FILE:fenwhistle-dat>")
  endif()
  if(TARGET terrain_vertex_modulation_distribution)
    add_dependencies(cli_test terrain_vertex_modulation_distribution)
    target_compile_definitions(cli_test PRIVATE
      FENWHISTLE_DISTRIBUTION_EXE="$<TARGET_FILE:terrain_vertex_modulation_distribution>")
  endif()
endfunction()

if(TARGET cli_test)
  find_package(nlohmann_json REQUIRED)
  target_link_libraries(cli_test PRIVATE nlohmann_json::nlohmann_json)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL fenwhistle_wire_cli_test)
endif()
