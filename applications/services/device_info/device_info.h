// Device information: a registry of key/value providers ("segments") queried in one pass.
// Published as the record "device_info".
#pragma once

#include <containers/pipe.h>
#include <core/string.h>
#include <toolbox/property.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DEVICE_INFO "device_info"

typedef struct DeviceInfo DeviceInfo;

/** A provider: emits its facts by calling out(key, value, last, out_context) once per fact, with
 * `last` true on its final fact; `separator` goes between the words of a composed key. */
typedef void (*DeviceInfoCallback)(PropertyValueCallback out, char separator, void* segment_context, void* out_context);

DeviceInfo* device_info_alloc(void);
void device_info_free(DeviceInfo* info);

/** Appends a segment; NULL info or callback stops the system. */
void device_info_register_segment(DeviceInfo* info, DeviceInfoCallback callback, void* context);

/** Removes every segment with this callback. */
void device_info_unregister_segment(DeviceInfo* info, DeviceInfoCallback callback);

/** Emits every fact of every segment in registration order; `last` is true only on the final fact of
 * the last segment. Runs in the caller's thread under the registry's mutex, so providers must not
 * register or unregister from their callback. NULL info or callback stops the system. */
void device_info_query(DeviceInfo* info, PropertyValueCallback out, char separator, void* out_context);

/** Start-up hook: allocates the registry, registers the hardware-layer segment and publishes the
 * record "device_info". */
void device_info_on_system_start(void);

/** The hardware layer's facts as a segment (no context). */
void orvo_hal_adapter_for_device_info(PropertyValueCallback out, char separator, void* segment_context,
                                      void* out_context);

/** The console command "device_info": every fact as "%-30s: %s\r\n", keys joined with '_'. */
void cli_command_device_info(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
