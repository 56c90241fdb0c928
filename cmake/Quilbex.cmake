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
