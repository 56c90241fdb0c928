// URL parsing into parts and canonical encoding.
#pragma once

#include "slice.h"

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UrlPartIdHref = 0,
    UrlPartIdRequest = 1,
    UrlPartIdOrigin = 2,
    UrlPartIdProtocol = 3,
    UrlPartIdHost = 4,
    UrlPartIdHostname = 5,
    UrlPartIdPort = 6,
    UrlPartIdPathname = 7,
    UrlPartIdSearch = 8,
    UrlPartIdHash = 9,
    UrlPartIdMax = 10,
} UrlPartId;

typedef enum {
    UrlParseStepIdxProtocol = 0,
    UrlParseStepIdxHostname = 1,
    UrlParseStepIdxPort = 2,
    UrlParseStepIdxPathname = 3,
    UrlParseStepIdxSearch = 4,
    UrlParseStepIdxHash = 5,
    UrlParseStepIdxMax = 6,
} UrlParseStepIdx;

typedef bool (*UrlEncodeCallback)(const StringSlice* part, OrvoString* out);

typedef struct {
    UrlPartId part_id;
    bool is_required;
    bool is_include_delim; /* the part's text starts with its delimiter */
    bool is_default_delim; /* an absent part is written as its bare delimiter */
    const char* delim;
    UrlParseStepIdx next_step_idxs[UrlParseStepIdxMax + 1]; /* ended by UrlParseStepIdxMax */
    UrlEncodeCallback encode_callback;
} UrlParseStep;

typedef struct {
    UrlPartId part_id;
    UrlParseStepIdx subparts[UrlParseStepIdxMax + 1]; /* ended by UrlParseStepIdxMax */
} UrlCompoundPart;

extern const UrlParseStep url_parse_steps[UrlParseStepIdxMax];
extern const UrlCompoundPart url_compound_parts[4];

typedef struct {
    OrvoString* source; /* the canonical encoded URL */
    StringSlice parts[UrlPartIdMax];
} Url;

Url* url_alloc(void);
void url_free(Url* url);
/** Splits, validates and re-encodes; on failure the parts stay reset. */
bool url_parse(Url* url, const char* source_str);
/** Stops the system on an id above UrlPartIdHash. */
const StringSlice* url_get_part(const Url* url, UrlPartId part_id);

#ifdef __cplusplus
}
#endif
