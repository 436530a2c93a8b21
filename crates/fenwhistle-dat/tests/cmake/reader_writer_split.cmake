# Reading apart from writing: the reader's objects define no authoring code (pack, the encoders, the
# field writer, the stored layouts) and the writer's sources include no private reader header; what
# both need lives in internal/.
add_test(NAME reader_writer_split
  COMMAND ${CMAKE_COMMAND}
    -DNM=${CMAKE_NM}
    "-DREADER_OBJECTS=$<JOIN:$<TARGET_OBJECTS:fenwhistle_dat_objects>,|>"
    -DREADER_SRC=${CMAKE_CURRENT_SOURCE_DIR}/../src
    -DWRITER_SRC=${CMAKE_CURRENT_SOURCE_DIR}/../writer/src
    -P ${CMAKE_CURRENT_SOURCE_DIR}/reader_writer_split/check.cmake)
