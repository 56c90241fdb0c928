/*
 * Reads a line one character at a time and echoes what it accepts. The variable count follows
 * everything typed, including characters beyond the limit that are not stored, so backspace can
 * bring a long line back into range.
 */
#include "get_line.h"

#include <core/base.h>
#include <core/thread.h>

GetLineResult get_line(size_t max_length) {
    GetLineResult result = {GetLineErrorNone, orvo_string_alloc()};
    size_t count = 0;
    for(;;) {
        char c = 0;
        if(orvo_thread_stdin_read(&c, 1, OrvoWaitForever) == 0 || c == 4) {
            result.error = GetLineErrorEOF;
            break;
        }
        if(c == 3) {
            result.error = GetLineErrorInterrupt;
            break;
        }
        if(static_cast<unsigned char>(c) > 127) continue;
        if(c == 8 || c == 127) {
            if(count > 0) {
                count--;
                // While surplus characters are being deleted the string is already short enough
                // and stays as it is.
                if(orvo_string_size(result.line) > count) orvo_string_left(result.line, count);
                orvo_thread_stdout_write("\b \b", 3);
                orvo_thread_stdout_flush();
            }
            continue;
        }
        if(count < max_length) orvo_string_push_back(result.line, c);
        count++;
        orvo_thread_stdout_write(&c, 1);
        orvo_thread_stdout_flush();
        if(c == '\r') break;
    }
    // The carriage return counts too: with max_length 4, three characters fit and four are too
    // long.
    if(count > max_length) result.error = GetLineErrorTooLong;
    if(result.error != GetLineErrorNone) {
        orvo_string_free(result.line);
        result.line = nullptr;
    } else {
        orvo_string_trim(result.line, "\r\n");
    }
    return result;
}
