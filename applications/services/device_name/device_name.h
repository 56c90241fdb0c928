// Device name: the owner-chosen name of at most 20 characters, validated, stored in the service's
// settings file, observable, reported as the "name" fact of the device information and sent to the
// cloud on every link-up and change. Published as the record "device_name".
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DEVICE_NAME "device_name"
#define DEVICE_NAME_DEFAULT "Quilbex"
#define DEVICE_NAME_MAX_LENGTH 20U
#define DEVICE_NAME_SETTINGS_PATH "/data/settings.json"
#define DEVICE_NAME_SETTINGS_VERSION 1

typedef struct OrvoState OrvoState;
typedef struct DeviceName DeviceName;

typedef struct {
    char name[DEVICE_NAME_MAX_LENGTH + 1]; /**< NUL-terminated */
} DeviceNameSettingsV1;

typedef DeviceNameSettingsV1 DeviceNameSettings;
typedef DeviceNameSettingsV1 DeviceNameInfo;

typedef enum : uint8_t {
    DeviceNameErrorNone = 0,
    DeviceNameErrorEmpty = 1,
    DeviceNameErrorTooLong = 2,
    DeviceNameErrorIllegalChar = 3,
    DeviceNameErrorOnlySpaces = 4,
    DeviceNameErrorSaveFailed = 5,
} DeviceNameError;

/** Copies the current name into `out` (any thread). */
void device_name_get(DeviceName* instance, OrvoString* out);
/** Validates and stores a new name in the service thread, waiting for the answer. Not from the
 * service thread. */
DeviceNameError device_name_set(DeviceName* instance, const char* name);
/** The observable name (DeviceNameInfo); subscribers get each change. */
OrvoState* device_name_get_state(DeviceName* instance);

/** The character rule: ASCII letters, digits, space and ! ( ) - _ = + ; : , . ? ' | @ # $ % ^ & *
 * [ ] { } / \ < > and the double quote. */
bool device_name_validate_char(char c);
/** Empty, then the first illegal character, then only spaces, then longer than 20; else None. A
 * NULL name stops the system. */
DeviceNameError device_name_validate(const char* name);

/** The MQTT "state" payload for a name: {"name":<name as a JSON string>}. */
void device_name_to_json(const char* name, OrvoString* out);

/** Service entry (thread "DeviceNameSrv"). Never returns. */
int32_t device_name_srv(void* context);

#ifdef __cplusplus
}
#endif
