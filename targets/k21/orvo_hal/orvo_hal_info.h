// Device-information dump: firmware, hardware and OTP facts as key/value pairs.
#pragma once

#include <toolbox/property.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Emits every fact in order, keys joined with sep ('.' or '_'); the last is flagged last. Nothing is
 * emitted without a firmware version record. */
void orvo_hal_info_get(PropertyValueCallback out, char sep, void* context);

/** Both 0. */
void orvo_hal_info_get_api_version(uint16_t* major, uint16_t* minor);

#ifdef __cplusplus
}
#endif
