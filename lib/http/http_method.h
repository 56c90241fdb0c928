// Request method names: validation and normalisation of the common ones.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** True when the text is non-empty and made of ASCII letters and digits only; NULL stops the
 * system. */
bool http_method_is_valid(const char* method);

/** Rewrites "get", "Post", ... in place as "GET", "POST", "PUT", "DELETE", "HEAD" or "OPTIONS"
 * (compared ignoring case); any other method stays as it is. NULL stops the system. */
void http_method_normalize(char* method);

#ifdef __cplusplus
}
#endif
