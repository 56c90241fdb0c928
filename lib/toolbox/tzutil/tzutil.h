// Time-zone information for user interfaces and the API: a zone's current offset and
// abbreviation, and the list of all built-in zones sorted by their current offset.
#pragma once

#include <utz/utz.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* name; /**< the zone table's name */
    const char* abbr_formatter; /**< abbreviation format with at most one "%s" */
    const char* abbr_param; /**< the letters for "%s" */
    utz_offset_t offset; /**< total offset in force */
} TzutilTzInfo;

typedef struct {
    TzutilTzInfo* entries; /**< heap array, freed with tzutil_info_list_free */
    size_t count;
} TzutilTzInfoList;

/** The zone's information at the UTC moment `dt`; false when the name is not a built-in zone.
 * Crashes on NULL arguments. */
bool tzutil_get_info_by_name(const char* name, const DateTime* dt, TzutilTzInfo* out);

/** Every built-in zone at the UTC moment `dt`, sorted by total offset and then by name (byte
 * order). Crashes on a NULL `dt`. */
TzutilTzInfoList tzutil_compile_zone_list(const DateTime* dt);

/** Frees the entries of a list from tzutil_compile_zone_list. */
void tzutil_info_list_free(const TzutilTzInfoList* list);

/** The abbreviation: the formatter with its "%s" replaced by the letters ("CE%sT" with "S"
 * gives "CEST"), cut to fit `buf_size` bytes with the terminator. Any other '%' is copied as it
 * stands. */
void tzutil_get_abbr(const TzutilTzInfo* info, char* buf, size_t buf_size);

#ifdef __cplusplus
}
#endif
