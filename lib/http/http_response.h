// The status line of an HTTP response.
#pragma once

#include <toolbox/slice.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A parsed status line. Both slices point into the parsed text, so the response is valid only
 * as long as that text. */
typedef struct {
    uint32_t status;
    StringSlice status_text;
    /** The rest of the text after the status line's CR LF. */
    StringSlice headers;
} HttpResponse;

/** Status 0, both slices empty. */
void http_response_init(HttpResponse* response);

/** Parses "HTTP/d.d ddd text\r\n" at the start of data; on success sets the status text and
 * points headers at the rest of data. False on a malformed status line (the status is stored
 * as soon as its three digits are read). */
bool http_response_parse(HttpResponse* response, const char* data, size_t size);

#ifdef __cplusplus
}
#endif
