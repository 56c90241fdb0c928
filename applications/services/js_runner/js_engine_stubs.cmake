# The engine's stubs: for each linker name of `symbols_file` a function that jumps through its slot
# of `js_engine_slots`, each slot first pointing at a loading entry (js_engine_library.cpp fills
# them); written to `out_dir` as js_engine_stubs.S, with the names as js_engine_symbols.inc.
function(js_engine_generate_stubs symbols_file out_dir)
  file(STRINGS ${symbols_file} engine_symbols REGEX "^[^#]")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${symbols_file})
  set(stubs "// Generated from js_engine_symbols.txt: a jump through its slot for each engine function.\n")
  string(APPEND stubs "    .text\n    .p2align 4\n    .type js_engine_load_entry, @function\n")
  # The first call of any stub: the argument registers are kept across the load (the stack is
  # 16-byte aligned at the call of the loader), then the stub jumps through its slot again.
  string(APPEND stubs "js_engine_load_entry:\n")
  foreach(reg rdi rsi rdx rcx r8 r9 rax)
    string(APPEND stubs "    push %${reg}\n")
  endforeach()
  string(APPEND stubs "    sub $136, %rsp\n")
  foreach(i RANGE 7)
    math(EXPR at "${i} * 16")
    string(APPEND stubs "    movdqu %xmm${i}, ${at}(%rsp)\n")
  endforeach()
  string(APPEND stubs "    call js_engine_load_or_stop\n")
  foreach(i RANGE 7)
    math(EXPR at "${i} * 16")
    string(APPEND stubs "    movdqu ${at}(%rsp), %xmm${i}\n")
  endforeach()
  string(APPEND stubs "    add $136, %rsp\n")
  foreach(reg rax r9 r8 rcx rdx rsi rdi)
    string(APPEND stubs "    pop %${reg}\n")
  endforeach()
  string(APPEND stubs "    ret\n    .size js_engine_load_entry, .-js_engine_load_entry\n")
  set(slots "")
  set(names "")
  set(index 0)
  foreach(symbol IN LISTS engine_symbols)
    math(EXPR offset "${index} * 8")
    string(APPEND stubs "    .p2align 4\n    .globl ${symbol}\n    .hidden ${symbol}\n    .type ${symbol}, @function\n"
                        "${symbol}:\n    jmp *js_engine_slots+${offset}(%rip)\n"
                        ".Lload_${index}:\n    call js_engine_load_entry\n    jmp *js_engine_slots+${offset}(%rip)\n"
                        "    .size ${symbol}, .-${symbol}\n")
    string(APPEND slots "    .quad .Lload_${index}\n")
    string(APPEND names "\"${symbol}\",\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND stubs "    .data\n    .p2align 3\n    .globl js_engine_slots\n    .hidden js_engine_slots\n"
                      "js_engine_slots:\n${slots}    .section .note.GNU-stack,\"\",@progbits\n")
  file(GENERATE OUTPUT ${out_dir}/js_engine_stubs.S CONTENT "${stubs}")
  file(GENERATE OUTPUT ${out_dir}/js_engine_symbols.inc CONTENT "${names}")
endfunction()
