// JsonConfig: one flat JSON object file held in memory, read and written by top-level key with
// defaults, and written back when freed if anything changed.
//
// The write-back is atomic ("<file>.tmp" renamed over the file). A file that holds something
// unusable (not JSON, not an object, or larger than JSON_CONFIG_FILE_SIZE_MAX) is kept aside as
// "<file>.bad" and replaced by an empty object. An object whose open failed answers
// JsonConfigStatusError to every later call (reads give the default when one is given).
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1, /**< the file or the key was absent or unusable and a default was taken */
    JsonConfigStatusError = 2, /**< file access failed */
} JsonConfigStatus;

typedef struct JsonConfig JsonConfig;

#define JSON_CONFIG_FILE_SIZE_MAX (64U * 1024U)

JsonConfig* json_config_alloc(void);
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);
/** Opens an existing file for reading only: nothing is created, kept aside or written back, and
 *  reads with a default do not add the key, writes answer Error. Ok, or Error when the file is
 *  absent or unusable. */
JsonConfigStatus json_config_open_read_only(JsonConfig* inst, const char* file_path);
/** Writes the file if anything changed, then frees everything; the write status. */
JsonConfigStatus json_config_free(JsonConfig* inst);

JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val, const int* val_default);
JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val, const float* val_default);
JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, OrvoString* val, const char* val_default);

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val);
JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val);
JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val);
JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val);

JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* val, float* val_default);
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val);
JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float val);
JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* val);

#ifdef __cplusplus
}
#endif
