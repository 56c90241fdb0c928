# Writes the build-information header from the source tree's git state.
# Run at every build (cmake -P); the header only changes when the state does, so nothing
# recompiles needlessly. Outside git every revision field reads "unknown".
#   -DSOURCE_DIR=... -DOUTPUT=... -DBUILD_DATE=... -DVERSION_TEXT=... -DHW_TARGET=...
#   -DFIRMWARE_ORIGIN=... -DGIT_ORIGIN=... [-DGIT_BRANCH=...]
set(hash "unknown")
set(branch "unknown")
set(dirty "false")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=8 HEAD
    OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    set(hash "${out}")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --abbrev-ref HEAD
      OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND NOT out STREQUAL "")
      set(branch "${out}")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain
      --untracked-files=no
      OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND NOT out STREQUAL "")
      set(dirty "true")
    endif()
  endif()
endif()
if(DEFINED GIT_BRANCH AND NOT GIT_BRANCH STREQUAL "")
  set(branch "${GIT_BRANCH}")
endif()

# Texts become C string literals: keep only characters that need no escaping.
foreach(v hash branch BUILD_DATE VERSION_TEXT FIRMWARE_ORIGIN GIT_ORIGIN)
  string(REGEX REPLACE "[^A-Za-z0-9._/:@+-]" "_" ${v} "${${v}}")
endforeach()
if(NOT HW_TARGET MATCHES "^[0-9]+$")
  set(HW_TARGET 0)
endif()

set(content "// Generated at build time; do not edit.
#pragma once
#define QUILBEX_GIT_HASH \"${hash}\"
#define QUILBEX_GIT_BRANCH \"${branch}\"
#define QUILBEX_GIT_DIRTY ${dirty}
#define QUILBEX_BUILD_DATE \"${BUILD_DATE}\"
#define QUILBEX_VERSION \"${VERSION_TEXT}\"
#define QUILBEX_TARGET ${HW_TARGET}
#define QUILBEX_FIRMWARE_ORIGIN \"${FIRMWARE_ORIGIN}\"
#define QUILBEX_GIT_ORIGIN \"${GIT_ORIGIN}\"
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
