# The reader carries no authoring code and the writer no private reader header. Inputs: NM (the nm
# program; grep is used too), READER_OBJECTS (the reader's object files, separated by '|'), READER_SRC (the reader's
# private sources, src/), WRITER_SRC (the writer's sources, writer/src/).
cmake_minimum_required(VERSION 3.25)
set(failures "")

# What writing defines: the field writer, the records' pack, the LRS and text encoders, the layouts
# the writer stores. None of them may be defined by a reader object.
set(authoring_symbols
  "ByteWriter::"
  "::pack\\("
  "pack_region\\("
  "[^e]compress_lrs\\("
  "encode_text\\("
  "encode_windows1252\\("
  "detail::store_")
list(JOIN authoring_symbols "|" authoring_pattern)
string(REPLACE "|" ";" objects "${READER_OBJECTS}")
# The object list holds the precompiled header too; only the objects define code. `nm -A` names
# the object on each line it prints.
list(FILTER objects INCLUDE REGEX "\\.o$")
execute_process(
  COMMAND ${NM} -A -C --defined-only ${objects}
  COMMAND grep -E "${authoring_pattern}"
  OUTPUT_VARIABLE hits
  RESULTS_VARIABLE results)
list(GET results 0 nm_result)
list(GET results 1 grep_result)
if(NOT nm_result EQUAL 0)
  string(APPEND failures "nm failed on the reader's objects\n")
elseif(grep_result EQUAL 0)
  string(APPEND failures "reader objects define authoring code:\n${hits}")
elseif(NOT grep_result EQUAL 1)
  string(APPEND failures "grep failed on the reader's symbols\n")
endif()

# Every header a writer source includes by a bare name is the writer's own or a shared internal one,
# never one that only the reader's src/ holds.
file(GLOB_RECURSE writer_sources "${WRITER_SRC}/*.cpp" "${WRITER_SRC}/*.hpp")
foreach(source IN LISTS writer_sources)
  file(STRINGS "${source}" includes REGEX "^#include \"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    if(EXISTS "${READER_SRC}/${header}" AND NOT EXISTS "${WRITER_SRC}/${header}")
      file(RELATIVE_PATH shown "${WRITER_SRC}/.." "${source}")
      string(APPEND failures "${shown} includes the reader's private header ${header}\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH objects object_count)
list(LENGTH writer_sources source_count)
message(STATUS "no authoring code in ${object_count} reader objects; no private reader header in ${source_count} writer sources")
