// Command-line option parser working in place on the argument text.
#pragma once

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char opt; /* 0 for a positional argument */
    const char* optarg;
} ParsedOption;

typedef void (*OptionCallback)(char opt, const char* optarg, void* context);

/** Options are "-x" letters of `opts` ("x:" takes a value); other tokens are
 * positional (opt 0). Values may be quoted with '"' or '\''. The text is changed in
 * place (token ends become zero bytes). False at the first refused token. */
bool parse_args(OrvoString* args, const char* opts, OptionCallback callback, void* context);

#ifdef __cplusplus
}
#endif
