# The end-to-end report tests run the distribution check executable on archives they write.
if(TARGET distribution_report_test)
  add_dependencies(distribution_report_test terrain_vertex_modulation_distribution)
  target_compile_definitions(distribution_report_test PRIVATE
    FENWHISTLE_DISTRIBUTION_EXE="$<TARGET_FILE:terrain_vertex_modulation_distribution>")
endif()
