// Path manipulation ('/' separated).
#pragma once

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Trims whitespace at both ends, then trailing '/' while longer than 1 ("/" stays). */
void path_cleanup(OrvoString* path);

/** Appends `suffix` (trimmed of whitespace and '/' at both ends) as a new segment. */
void path_append(OrvoString* path, const char* suffix);

/** out_path = path, then path_append(out_path, suffix). */
void path_concat(const char* path, const char* suffix, OrvoString* out_path);

/** The cleaned path before its last '/'; a path without '/' is returned cleaned. */
void path_extract_dirname(const char* path, OrvoString* dirname);

/** The cleaned path after its last '/'; a path without '/' is returned cleaned. */
void path_extract_basename(const char* path, OrvoString* basename);

/** Text after the last '/'; with trim_ext cut at the last '.' unless it is the first character. */
void path_extract_filename(OrvoString* path, OrvoString* name, bool trim_ext);

/** Text after the last '/' up to the last '.'. */
void path_extract_filename_no_ext(const char* path, OrvoString* filename);

/** Resolves "." and ".."; a relative result is appended to what out_path holds. */
void path_normalize(const char* path, OrvoString* out_path, bool allow_escape_root);

/** Replaces a leading path prefix; false when the path does not start with it. */
bool path_replace_prefix(const char* path, const char* old_prefix, const char* new_prefix, OrvoString* out_path);

#ifdef __cplusplus
}
#endif
