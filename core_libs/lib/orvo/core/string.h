// OrvoString: a heap-owned, growable, NUL-terminated byte string with bounded printf formatting.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Failure value of the searches. */
#define ORVO_STRING_FAILURE ((size_t)-1)

typedef struct OrvoString OrvoString;

OrvoString* orvo_string_alloc(void);
OrvoString* orvo_string_alloc_set(const OrvoString* source);
OrvoString* orvo_string_alloc_set_str(const char cstr_source[]);
OrvoString* orvo_string_alloc_printf(const char format[], ...) __attribute__((format(printf, 1, 2)));
OrvoString* orvo_string_alloc_vprintf(const char format[], va_list args);
void orvo_string_free(OrvoString* string);
void orvo_string_reserve(OrvoString* string, size_t size);
void orvo_string_reset(OrvoString* string);
void orvo_string_swap(OrvoString* string_1, OrvoString* string_2);
void orvo_string_move(OrvoString* destination, OrvoString* source);

size_t orvo_string_hash(const OrvoString* string);
size_t orvo_string_size(const OrvoString* string);
bool orvo_string_empty(const OrvoString* string);
char orvo_string_get_char(const OrvoString* string, size_t index);
const char* orvo_string_get_cstr(const OrvoString* string);

void orvo_string_set(OrvoString* string, OrvoString* source);
void orvo_string_set_str(OrvoString* string, const char cstr[]);
void orvo_string_set_strn(OrvoString* string, const char cstr[], size_t n);
void orvo_string_set_char(OrvoString* string, size_t index, const char c);
void orvo_string_set_n(OrvoString* string, const OrvoString* source, size_t offset, size_t length);

int orvo_string_cmp(const OrvoString* string_1, const OrvoString* string_2);
int orvo_string_cmp_str(const OrvoString* string_1, const char cstr_2[]);
int orvo_string_cmpi_str(const OrvoString* string_1, const char cstr_2[]);
bool orvo_string_equal(const OrvoString* string_1, const OrvoString* string_2);
bool orvo_string_equal_str(const OrvoString* string_1, const char cstr_2[]);
bool orvo_string_start_with(const OrvoString* string, const OrvoString* start);
bool orvo_string_start_with_str(const OrvoString* string, const char start[]);
bool orvo_string_end_with(const OrvoString* string, const OrvoString* end);
bool orvo_string_end_with_str(const OrvoString* string, const char end[]);

size_t orvo_string_search_str(const OrvoString* string, const char needle[], size_t start);
size_t orvo_string_search_char(const OrvoString* string, char c, size_t start);
size_t orvo_string_search_rchar(const OrvoString* string, char c, size_t start);

int orvo_string_printf(OrvoString* string, const char format[], ...) __attribute__((format(printf, 2, 3)));
int orvo_string_vprintf(OrvoString* string, const char format[], va_list args);
void orvo_string_cat(OrvoString* string_1, const OrvoString* string_2);
void orvo_string_cat_str(OrvoString* string_1, const char cstr[]);
int orvo_string_cat_printf(OrvoString* string, const char format[], ...) __attribute__((format(printf, 2, 3)));
int orvo_string_cat_vprintf(OrvoString* string, const char format[], va_list args);
void orvo_string_push_back(OrvoString* string, char c);

void orvo_string_left(OrvoString* string, size_t index);
void orvo_string_right(OrvoString* string, size_t index);
void orvo_string_mid(OrvoString* string, size_t index, size_t size);
void orvo_string_trim(OrvoString* string, const char chars[]);
void orvo_string_replace_at(OrvoString* string, size_t pos, size_t len, const char replace[]);
size_t orvo_string_replace_str(OrvoString* string, const char needle[], const char replace[], size_t start);
void orvo_string_replace_all_str(OrvoString* string, const char needle[], const char replace[]);

#ifdef __cplusplus
}
#endif
