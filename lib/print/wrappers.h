// The firmware's printf family: formatting with the C library's vsnprintf, output to the calling
// thread's stdout (which ends in the log outputs unless the thread redirects it, e.g. to a shell's
// pipe) and input from the thread's stdin.
//
// The C library itself is not replaced (host libraries keep their own stdio). Firmware code calls
// these functions by name, or includes <print/firmware_stdio.h> last to have printf, puts, putchar,
// putc, fflush, fgetc and getchar of that file resolve to them.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One byte to the thread's stdout: the output primitive of the family. */
void _putchar(char character);

/** Formats and writes to the thread's stdout; returns the number of characters written. */
int firmware_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int firmware_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
/** Formats into `buffer` without a size limit (kept for completeness: firmware code uses the
 * bounded forms). */
int firmware_sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
/** Formats into `buffer` of `size` bytes. */
int firmware_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int firmware_vsnprintf(char* buffer, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
/** Writes the text and "\n"; returns the sum of both write results. */
int firmware_puts(const char* text);
/** One byte to the thread's stdout. */
int firmware_putchar(int c);
/** One byte to the thread's stdout; the stream is not looked at. */
int firmware_putc(int c, FILE* stream);
/** For stdout flushes the thread's stdout buffer; returns 0. */
int firmware_fflush(FILE* stream);
/** For stdin reads one byte from the thread's stdin, waiting forever; -1 when nothing was read or
 * for any other stream. */
int firmware_fgetc(FILE* stream);
int firmware_getchar(void);

/** The C library's assertion handler of the firmware: a failed assert crashes with the text of the
 * failed expression. */
[[noreturn]] void firmware_assert_func(const char* file, int line, const char* function, const char* expression);

/* The C library's assertion entry point (__assert_fail) is replaced in this program: an assert that
 * fails in firmware code (linked into the program) goes to firmware_assert_func; one in a host
 * library (a shared object) goes on to the C library's own handler. */

#ifdef __cplusplus
}
#endif
