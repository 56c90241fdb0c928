/*
 * Sends the text output of firmware code to the firmware thread's stdout and takes its character
 * input from that thread's stdin, rather than from the host process's streams. Formatted printing
 * goes through one helper that formats the whole text first and then writes it in one call. The
 * buffer formatters only wrap the C library. A failed assert ends in the firmware's crash path or
 * in the C library's handler, depending on which loaded object raised it.
 */
#include "wrappers.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/thread.h>

#include <dlfcn.h>

#include <cassert>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace {

int write_all(const char* data, size_t size) {
    return static_cast<int>(orvo_thread_stdout_write(data, size));
}

int vprint(const char* format, va_list args) {
    char stack_buffer[256];
    va_list copy;
    // Formatting uses up a va_list, so the first pass works on a copy and `args` stays fresh for
    // the second.
    va_copy(copy, args);
    const int needed = vsnprintf(stack_buffer, sizeof(stack_buffer), format, copy);
    va_end(copy);
    // A format error (negative) or empty text (0) is returned without writing anything.
    if(needed <= 0) return needed;
    // Up to 255 characters fit beside the terminating zero; from 256 on the text is formatted
    // again on the heap.
    if(static_cast<size_t>(needed) < sizeof(stack_buffer)) {
        write_all(stack_buffer, static_cast<size_t>(needed));
        return needed;
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    write_all(text.data(), static_cast<size_t>(needed));
    return needed;
}

} // namespace

extern "C" {

void _putchar(char character) {
    orvo_thread_stdout_write(&character, 1);
}

int firmware_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vprint(format, args);
    va_end(args);
    return n;
}

int firmware_vprintf(const char* format, va_list args) {
    return vprint(format, args);
}

int firmware_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The caller vouches for the room; measure first so the write is still bounded by that length.
    va_list copy;
    va_copy(copy, args);
    const int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    int n = needed;
    // One more than the measured length leaves room for the terminating zero. After a format error
    // the buffer is left untouched.
    if(needed >= 0) n = vsnprintf(buffer, static_cast<size_t>(needed) + 1, format, args);
    va_end(args);
    return n;
}

int firmware_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int firmware_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return vsnprintf(buffer, size, format, args);
}

int firmware_puts(const char* text) {
    orvo_check(text);
    const int a = write_all(text, std::char_traits<char>::length(text));
    const int b = write_all("\n", 1);
    return a + b;
}

int firmware_putchar(int c) {
    _putchar(static_cast<char>(c));
    return static_cast<unsigned char>(c);
}

int firmware_putc(int c, FILE* stream) {
    (void)stream;
    return firmware_putchar(c);
}

int firmware_fflush(FILE* stream) {
    // Other streams, including null, are ignored and still report success.
    if(stream == stdout) orvo_thread_stdout_flush();
    return 0;
}

int firmware_fgetc(FILE* stream) {
    if(stream != stdin) return -1;
    char byte = 0;
    if(orvo_thread_stdin_read(&byte, 1, OrvoWaitForever) != 1) return -1;
    // Through unsigned char, byte 0xFF comes back as 255 and cannot be mistaken for the -1 of a
    // failed read.
    return static_cast<unsigned char>(byte);
}

int firmware_getchar(void) {
    return firmware_fgetc(stdin);
}

void firmware_assert_func(const char* file, int line, const char* function, const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    orvo_crash_implementation(expression ? expression : "orvo_assert failed");
}

// The C library's assertion handler. A failed assert in the firmware itself (code linked into this
// program) takes the firmware's path and crashes with the expression; a host library's assertion
// (a shared object) keeps the C library's own handler.
void __assert_fail(const char* expression, const char* file, unsigned int line, const char* function) noexcept {
    // The return address lies in the code whose assert failed, which tells the two cases apart.
    void* const caller = __builtin_return_address(0);
    Dl_info here{};
    Dl_info there{};
    // Two addresses with the same load base belong to the same loaded object. If either lookup
    // fails, the assert counts as a host library's.
    const bool from_firmware = dladdr(reinterpret_cast<void*>(&firmware_assert_func), &here) != 0 &&
                               dladdr(caller, &there) != 0 && here.dli_fbase == there.dli_fbase;
    if(!from_firmware) {
        using AssertFail = void (*)(const char*, const char*, unsigned int, const char*);
        // RTLD_NEXT skips this definition and finds the next one in load order; a plain lookup
        // could return this function and recurse.
        if(auto real = reinterpret_cast<AssertFail>(dlsym(RTLD_NEXT, "__assert_fail"))) {
            real(expression, file, line, function);
        }
        abort();
    }
    firmware_assert_func(file, static_cast<int>(line), function, expression);
}

} // extern "C"
