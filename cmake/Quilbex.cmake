# Shared build helpers for every module of the firmware.
include_guard(GLOBAL)

# Warnings are errors in our own code; third-party headers come in as SYSTEM.
function(quilbex_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror
    -Wno-unused-parameter -Wno-missing-field-initializers)
endfunction()

# quilbex_library(NAME <name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDES ...])
# A static library of firmware code. INCLUDES default to the current folder.
function(quilbex_library)
  cmake_parse_arguments(Q "" "NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDES" ${ARGN})
  add_library(${Q_NAME} STATIC ${Q_SOURCES})
  if(NOT Q_INCLUDES)
    set(Q_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_include_directories(${Q_NAME} PUBLIC ${Q_INCLUDES})
  target_link_libraries(${Q_NAME} PUBLIC ${Q_PUBLIC_LIBS} PRIVATE ${Q_PRIVATE_LIBS})
  quilbex_warnings(${Q_NAME})
endfunction()

# quilbex_test(NAME <name> SOURCES ... [LIBS ...] [LABEL unit|component|system] [TIMEOUT s])
# A GoogleTest binary; every test case becomes its own ctest entry so ctest -j spreads them.
function(quilbex_test)
  cmake_parse_arguments(Q "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT Q_LABEL)
    set(Q_LABEL unit)
  endif()
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 120)
  endif()
  add_executable(${Q_NAME} ${Q_SOURCES})
  target_link_libraries(${Q_NAME} PRIVATE ${Q_LIBS} GTest::gtest GTest::gmock quilbex_test_main)
  quilbex_warnings(${Q_NAME})
  gtest_discover_tests(${Q_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${Q_LABEL} TIMEOUT ${Q_TIMEOUT})
endfunction()

# Every name a target links must be a target of the build (or an imported one): a module that needs
# another names it, and the build stops here when that module is missing, instead of handing the
# linker a bare library name. Called once at the end of the top-level CMakeLists.txt.
function(quilbex_check_links)
  set(_dirs ${CMAKE_SOURCE_DIR})
  set(_errors "")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      set(_libs "")
      if(NOT _type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(_l ${_t} LINK_LIBRARIES)
        if(_l)
          list(APPEND _libs ${_l})
        endif()
      endif()
      get_target_property(_il ${_t} INTERFACE_LINK_LIBRARIES)
      if(_il)
        list(APPEND _libs ${_il})
      endif()
      foreach(_lib IN LISTS _libs)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _lib "${_lib}")
        # Names with "::" are imported targets, which CMake itself requires to exist.
        if(_lib MATCHES "^\\$<|^-|^/|::" OR TARGET ${_lib})
          continue()
        endif()
        list(APPEND _errors "${_t} (${_dir}) links '${_lib}', which is not a target of the build")
      endforeach()
      # Dependencies named by add_dependencies must exist too.
      get_target_property(_deps ${_t} MANUALLY_ADDED_DEPENDENCIES)
      if(_deps)
        foreach(_d IN LISTS _deps)
          if(NOT TARGET ${_d})
            list(APPEND _errors "${_t} (${_dir}) depends on '${_d}', which is not a target of the build")
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  if(_errors)
    list(JOIN _errors "\n  " _text)
    message(FATAL_ERROR "Missing modules:\n  ${_text}")
  endif()
endfunction()

# Every CMakeLists.txt under the module trees must be part of the build: a module folder that no
# parent adds would silently drop the module and its tests.
function(quilbex_check_folders)
  file(GLOB_RECURSE _lists RELATIVE ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/core_libs/*/CMakeLists.txt ${CMAKE_SOURCE_DIR}/lib/*/CMakeLists.txt
    ${CMAKE_SOURCE_DIR}/targets/*/CMakeLists.txt ${CMAKE_SOURCE_DIR}/applications/*/CMakeLists.txt
    ${CMAKE_SOURCE_DIR}/tests/*/CMakeLists.txt ${CMAKE_SOURCE_DIR}/assets/*/CMakeLists.txt
    ${CMAKE_SOURCE_DIR}/bench/*/CMakeLists.txt)
  set(_seen "")
  set(_dirs ${CMAKE_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    list(APPEND _seen ${_dir})
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
  endwhile()
  set(_errors "")
  foreach(_f IN LISTS _lists)
    if(_f MATCHES "/testdata/|/node_modules/")
      continue()
    endif()
    get_filename_component(_d ${CMAKE_SOURCE_DIR}/${_f} DIRECTORY)
    if(NOT _d IN_LIST _seen)
      list(APPEND _errors "${_f}")
    endif()
  endforeach()
  if(_errors)
    list(JOIN _errors "\n  " _text)
    message(FATAL_ERROR "Module folders that no CMakeLists.txt adds (add them to QUILBEX_MODULES or "
      "their parent folder):\n  ${_text}")
  endif()
endfunction()
