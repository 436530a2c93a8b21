# The storage map is private to the library (no I/O, no public header): its test reads the header
# from the library's sources and links the same objects.
if(TARGET storage_map_test)
  target_include_directories(storage_map_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../src)
endif()
