// Co-processor information: the key/value list the network co-processor sends once after each
// start of the link (firmware version, MAC addresses, image security), kept for the whole run and
// looked up by key. Published as the record "sl_info"; also a segment of the device information.
#pragma once

#include <toolbox/property.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_SL_INFO "sl_info"

typedef enum {
    SlInfoStatusOk = 0,
    SlInfoStatusNotReady = 1,
    SlInfoStatusNotFound = 2,
} SlInfoStatus;

typedef struct SlInfo SlInfo;

/** Start-up hook: allocates the store, then opens the SlInfo channel. */
void sl_info_on_system_start(void);

/** An empty store; registers its device-information segment and creates the record "sl_info". */
SlInfo* sl_info_alloc(void);

/** Opens the SlInfo channel (the pairs arrive on the link's receive thread) and registers the
 * device-information segment again, now with the store. */
void sl_info_wait_for_data(SlInfo* sl_info);

/** NotReady while the list is incomplete; else the value of the first pair with exactly this key
 * (it stays valid for the whole run) or NotFound. NULL arguments stop the system. */
SlInfoStatus sl_info_get_value(const SlInfo* sl_info, const char* key, const char** value);

/** Every pair in arrival order; `is_last` only on the last and only when output_is_last. */
void sl_info_output_values(const SlInfo* sl_info, PropertyValueCallback callback, void* context, bool output_is_last);

/** The device-information segment: the pairs and ("sl_intercom_status", "ok") once the list is
 * complete, else only ("sl_intercom_status", "error"). */
void sl_info_adapter_for_device_info(PropertyValueCallback callback, char separator, void* store, void* context);

#ifdef __cplusplus
}
#endif
