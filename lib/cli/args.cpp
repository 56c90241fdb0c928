// Argument helpers of the command callbacks.
#include "args.h"

#include <core/check.h>
#include <core/thread.h>
#include <toolbox/strint.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <print/firmware_stdio.h>

size_t args_get_first_word_length(OrvoString* args) {
    size_t space = orvo_string_search_char(args, ' ', 0);
    return space == ORVO_STRING_FAILURE ? orvo_string_size(args) : space;
}

bool args_read_string_and_trim(OrvoString* args, OrvoString* word) {
    size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    orvo_string_set_n(word, args, 0, length);
    orvo_string_right(args, length);
    orvo_string_trim(args, ARGS_TRIM_CHARS);
    return true;
}

bool args_read_probably_quoted_string_and_trim(OrvoString* args, OrvoString* word) {
    if(orvo_string_size(args) > 1 && orvo_string_get_char(args, 0) == '"') {
        size_t close = orvo_string_search_char(args, '"', 1);
        if(close == ORVO_STRING_FAILURE) return false;
        orvo_string_set_n(word, args, 1, close - 1);
        orvo_string_right(args, close + 1);
        orvo_string_trim(args, ARGS_TRIM_CHARS);
        return true;
    }
    return args_read_string_and_trim(args, word);
}

bool args_read_int_and_trim(OrvoString* args, uint32_t* value) {
    size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    int32_t parsed = 0;
    if(strint_to_int32(orvo_string_get_cstr(args), nullptr, &parsed, 0) != StrintParseNoError) return false;
    *value = static_cast<uint32_t>(parsed);
    orvo_string_right(args, length);
    orvo_string_trim(args, ARGS_TRIM_CHARS);
    return true;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    orvo_check(cmd);
    orvo_check(usage);
    if(arg) {
        printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
    } else {
        printf("usage: %s %s", cmd, usage);
    }
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    if(pipe_state(pipe) == PipeStateBroken) return true;
    if(pipe_bytes_available(pipe) == 0) return false;
    char c = 0;
    if(pipe_receive(pipe, &c, 1) != 1) return true;
    return c == 3;
}
