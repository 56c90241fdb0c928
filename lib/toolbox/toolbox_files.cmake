# The toolbox's file side: JsonConfig, Stream and FileStream, the ToolboxFs table over storage,
# tar_archive_alloc(Storage*) and the storage-file forms of the digests and CRC.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOOLBOX_FILES_CJSON REQUIRED IMPORTED_TARGET libcjson)

quilbex_library(NAME toolbox_files
  SOURCES
    json_helper.cpp
    stream/stream.cpp stream/file_stream.cpp
    storage_file_ops.cpp
  PUBLIC_LIBS toolbox orvo_core storage_api
  PRIVATE_LIBS PkgConfig::TOOLBOX_FILES_CJSON storage_utils
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/..)

quilbex_test(NAME toolbox_files_test
  SOURCES tests/json_helper_test.cpp tests/stream_test.cpp tests/storage_files_test.cpp
          tests/archive_test_support.cpp
  LIBS storage_host_double toolbox_files toolbox PkgConfig::TOOLBOX_FILES_CJSON ZLIB::ZLIB
  LABEL unit)
add_dependencies(toolbox_files_test toolbox-heatshrink)
target_compile_definitions(toolbox_files_test PRIVATE
  TOOLBOX_HEATSHRINK_TOOL="$<TARGET_FILE:toolbox-heatshrink>")
