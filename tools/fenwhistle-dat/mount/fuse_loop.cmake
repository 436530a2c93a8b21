# The libfuse options and request loop every FUSE server of the project uses: the mount, and the
# bench's floor server (bench/mount), which includes this file when the tool is not built. libfuse 3
# comes from Debian's libfuse3-dev, found through pkg-config.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET GLOBAL fuse3)
add_library(fenwhistle_dat_fuse_loop STATIC ${CMAKE_CURRENT_LIST_DIR}/fuse_loop.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/fuse_messages.cpp)
target_include_directories(fenwhistle_dat_fuse_loop PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(fenwhistle_dat_fuse_loop PUBLIC FUSE_USE_VERSION=314)
target_compile_features(fenwhistle_dat_fuse_loop PUBLIC cxx_std_23)
target_link_libraries(fenwhistle_dat_fuse_loop PUBLIC PkgConfig::FUSE3)
fenwhistle_set_warnings(fenwhistle_dat_fuse_loop)
