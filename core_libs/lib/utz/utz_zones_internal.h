// The packed zone tables generated from the host's zone data (see tools/tzgen). Private to utz
// and its tests.
#pragma once

#include "utz.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Zone names: name, NUL, index of the definition; the list ends with an empty name. */
extern const unsigned char utz_zone_names[];
extern const uzone_packed_t utz_zone_defns[];
extern const utz_rule_packed_t utz_zone_rules[];
/** Zero-terminated abbreviation formats, addressed by uzone_packed_t::abrev_formatter. */
extern const char utz_zone_abrevs[];

extern const uint8_t utz_num_zone_defns;
extern const uint8_t utz_num_zone_rules;
extern const uint16_t utz_zone_abrevs_size;

#ifdef __cplusplus
}
#endif
