# A shared library loaded when the program first calls into it, rather than with the program: a start
# neither maps nor relocates it, and a device that never needs it never loads it.
#
# quilbex_on_demand_library(NAME <name> LIBRARY_FILE <path> | SONAME <soname> SYMBOLS <file>
#                           [LINK <targets>...])
#
# makes the target <name>_on_demand, linked in place of the library. Each function the firmware
# calls (the linker names in SYMBOLS, one a line, '#' starts a comment) is a generated jump through
# a slot of <name>_slots; every slot first points at a loading entry, which keeps the argument
# registers, loads the library (dlopen of SONAME, a name or a path, or of the SONAME that
# LIBRARY_FILE carries), fills all slots (dlsym) and jumps on. `<name>_open` (declared in the
# generated <name>_on_demand.h) loads it on purpose and gives its handle; a stub called when the
# library cannot be loaded ends the program with the reason. The jumps are not exported: a library
# loaded with the program binds to the real functions, of which there is one copy. A call into the
# library missing from SYMBOLS fails the link with its name. The jumps are written for x86-64:
# elsewhere, or with QUILBEX_LIBRARIES_AT_START, the target links LINK and defines <NAME>_LINKED
# instead.
include_guard(GLOBAL)

option(QUILBEX_LIBRARIES_AT_START "Link the libraries loaded on demand (engine, TLS, MQTT) with the program" OFF)
# Whether the jumps are made here (else every such library is linked with the program).
if(NOT QUILBEX_LIBRARIES_AT_START AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QUILBEX_ON_DEMAND_JUMPS ON CACHE INTERNAL "")
else()
  set(QUILBEX_ON_DEMAND_JUMPS OFF CACHE INTERNAL "")
endif()
find_program(QUILBEX_OBJDUMP NAMES objdump REQUIRED)

function(quilbex_on_demand_library)
  cmake_parse_arguments(arg "" "NAME;LIBRARY_FILE;SONAME;SYMBOLS" "LINK" ${ARGN})
  set(name ${arg_NAME})
  set(target ${name}_on_demand)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_on_demand)
  string(TOUPPER ${name} upper)
  file(MAKE_DIRECTORY ${out})
  string(CONCAT header
    "// Generated: loading of the library behind ${name}'s jumps (OnDemandLibrary.cmake).\n#pragma once\n\n"
    "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
    "/** The library's handle, loaded with every slot filled on the first call; null when it or one of\n"
    " * its listed functions is missing, with the reason in *error (when error is not null). */\n"
    "void* ${name}_open(const char** error);\n"
    "#ifdef __cplusplus\n}\n#endif\n")
  file(GENERATE OUTPUT ${out}/${name}_on_demand.h CONTENT "${header}")
  if(NOT QUILBEX_ON_DEMAND_JUMPS)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${arg_LINK})
    target_compile_definitions(${target} INTERFACE ${upper}_LINKED)
    target_include_directories(${target} INTERFACE ${out})
    return()
  endif()

  set(soname "${arg_SONAME}")
  if(NOT soname)
    execute_process(COMMAND ${QUILBEX_OBJDUMP} -p ${arg_LIBRARY_FILE} OUTPUT_VARIABLE headers)
    string(REGEX MATCH "SONAME +([^\n ]+)" _ "${headers}")
    set(soname "${CMAKE_MATCH_1}")
    if(NOT soname)
      message(FATAL_ERROR "No SONAME in ${arg_LIBRARY_FILE}")
    endif()
  endif()

  file(STRINGS ${arg_SYMBOLS} symbols REGEX "^[^#]")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${arg_SYMBOLS})
  set(entry ${name}_load_entry)
  set(slots_name ${name}_slots)
  set(stubs "// Generated from ${arg_SYMBOLS}: a jump through its slot for each function of ${soname}.\n")
  string(APPEND stubs "    .text\n    .p2align 4\n    .type ${entry}, @function\n")
  # The first call of any stub: the argument registers are kept across the load (the stack is
  # 16-byte aligned at the call of the loader), then the stub jumps through its slot again.
  string(APPEND stubs "${entry}:\n")
  foreach(reg rdi rsi rdx rcx r8 r9 rax)
    string(APPEND stubs "    push %${reg}\n")
  endforeach()
  string(APPEND stubs "    sub $136, %rsp\n")
  foreach(i RANGE 7)
    math(EXPR at "${i} * 16")
    string(APPEND stubs "    movdqu %xmm${i}, ${at}(%rsp)\n")
  endforeach()
  string(APPEND stubs "    call ${name}_load_or_stop\n")
  foreach(i RANGE 7)
    math(EXPR at "${i} * 16")
    string(APPEND stubs "    movdqu ${at}(%rsp), %xmm${i}\n")
  endforeach()
  string(APPEND stubs "    add $136, %rsp\n")
  foreach(reg rax r9 r8 rcx rdx rsi rdi)
    string(APPEND stubs "    pop %${reg}\n")
  endforeach()
  string(APPEND stubs "    ret\n    .size ${entry}, .-${entry}\n")
  set(slots "")
  set(names "")
  set(index 0)
  foreach(symbol IN LISTS symbols)
    string(STRIP "${symbol}" symbol)
    math(EXPR offset "${index} * 8")
    string(APPEND stubs "    .p2align 4\n    .globl ${symbol}\n    .hidden ${symbol}\n    .type ${symbol}, @function\n"
                        "${symbol}:\n    jmp *${slots_name}+${offset}(%rip)\n"
                        ".Lload_${index}:\n    call ${entry}\n    jmp *${slots_name}+${offset}(%rip)\n"
                        "    .size ${symbol}, .-${symbol}\n")
    string(APPEND slots "    .quad .Lload_${index}\n")
    string(APPEND names "\"${symbol}\",\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND stubs "    .data\n    .p2align 3\n    .globl ${slots_name}\n    .hidden ${slots_name}\n"
                      "${slots_name}:\n${slots}    .section .note.GNU-stack,\"\",@progbits\n")
  file(GENERATE OUTPUT ${out}/${name}_stubs.S CONTENT "${stubs}")
  file(GENERATE OUTPUT ${out}/${name}_symbols.inc CONTENT "${names}")
  set(NAME ${name})
  set(SONAME ${soname})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/on_demand_loader.cpp.in ${out}/${name}_loader.cpp @ONLY)

  add_library(${target} STATIC ${out}/${name}_stubs.S ${out}/${name}_loader.cpp)
  target_include_directories(${target} PUBLIC ${out})
  quilbex_warnings(${target})
endfunction()
