// Semantic versions "major.minor.patch".
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
} SemVer;

// SemVerPartIdxMax is a loop bound, not a part; the values must stay contiguous from 0 because
// parsing and comparison cast a counter to this type.
typedef enum {
    SemVerPartIdxMajor = 0,
    SemVerPartIdxMinor = 1,
    SemVerPartIdxPatch = 2,
    SemVerPartIdxMax = 3,
} SemVerPartIdx;

// Not a signed result like that of strcmp: Older is 2, so test against the names rather than with
// < 0.
typedef enum {
    SemVerOrderingEqual = 0,
    SemVerOrderingNewer = 1,
    SemVerOrderingOlder = 2,
} SemVerOrdering;

bool semver_parse(SemVer* semver, const char* source);
bool semver_parse_with_length(SemVer* semver, const char* source, size_t source_len);
/** Newer when a is greater than b. */
SemVerOrdering semver_compare(const SemVer* a, const SemVer* b);
void semver_to_string(const SemVer* semver, OrvoString* out_string);
uint32_t semver_get_part_value(const SemVer* semver, SemVerPartIdx idx);
void semver_set_part_value(SemVer* semver, SemVerPartIdx idx, uint32_t value);

#ifdef __cplusplus
}
#endif
