// An ordered list of HTTP headers with a strict parser for raw header lines.
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One header; key and value are owned by the list. */
typedef struct {
    OrvoString* key;
    OrvoString* value;
} HttpHeader;

/** Headers in insertion (or parsed) order; duplicate keys are allowed. */
typedef struct HttpHeaders HttpHeaders;

/** An empty list. */
HttpHeaders* http_headers_alloc(void);

/** Frees every key and value and the list; NULL stops the system. */
void http_headers_free(HttpHeaders* headers);

/** Empties the list, then parses raw header lines ("Key: value\r\n" ..., optionally ended by
 * the empty line). Values lose leading and trailing blanks, keys are kept byte for byte. A bare
 * LF (also inside a value), a NUL, a folded line, white space in a key, a line without a colon or
 * one starting with a colon fails the parse; the headers parsed before the failure stay in the
 * list. An unfinished last line is dropped. NULL arguments stop the system. */
bool http_headers_parse(HttpHeaders* headers, const char* data, size_t size);

/** Number of headers. */
size_t http_headers_get_count(HttpHeaders* headers);

/** The header at that position; an index at or beyond the count stops the system. */
const HttpHeader* http_headers_get_by_index(HttpHeaders* headers, size_t index);

/** The last header whose key equals key ignoring ASCII case; NULL when none. */
const HttpHeader* http_headers_get(HttpHeaders* headers, const char* key);

/** Replaces the key text and value of the last header matching key (as http_headers_get), or
 * appends a new header. */
void http_headers_set(HttpHeaders* headers, const char* key, const char* value);

#ifdef __cplusplus
}
#endif
