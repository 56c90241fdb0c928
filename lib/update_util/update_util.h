// Update formats: the update directory document, the bundle's manifest "update.json" and its
// validation, the session file and the pointer file that the boot-side update stage reads, the
// version of a co-processor network image (RPS) and the update file paths.
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#include <storage.h>

#define UPDATE_DIRECTORY_PATH "/ext/update/directory.json"
#define UPDATE_BUNDLE_PATH "/ext/update/bundle.tar"
#define UPDATE_STAGING_PATH "/ext/update/staging"
#define UPDATE_MANIFEST_NAME "update.json"
#define UPDATE_MANIFEST_PATH "/ext/update/staging/update.json"
#define UPDATE_SESSION_PATH "/ext/.update_session.json"
#define UPDATE_POINTER_PATH "/ext/.sys_update.txt"
/** Written by the update stage: the co-processor images (device paths under the manifest keys
 * "updater_sil_radio_fw" and "updater_sil_fw") that the firmware sends after the reset. */
#define UPDATE_COPROCESSOR_PATH "/ext/.update_coprocessor.json"
#define UPDATE_RECOVERY_MANIFEST_PATH "/bkp/recovery/update.json"
#define UPDATE_FOLDER "/ext/update"
#define UPDATE_RECOVERY_FOLDER "/bkp/recovery"

#define UPDATE_FILE_TYPE_PLAIN "update_tgz"
#define UPDATE_FILE_TYPE_SIGNED "update_signed_tgz"

/** Largest directory document read into memory; a larger one is no result. */
#define UPDATE_DIRECTORY_SIZE_MAX (256U * 1024U)
#define UPDATE_MANIFEST_SIZE_MAX 10240U
#define UPDATE_MANIFEST_FORMAT_VERSION 1U

// ---- Directory document --------------------------------------------------------------------------

typedef struct {
    OrvoString* url;
    OrvoString* id;
    OrvoString* version;
    OrvoString* sha256;
    OrvoString* changelog;
} UpdateMetadata;

/** Strings allocated / freed together. */
void update_metadata_init(UpdateMetadata* metadata);
void update_metadata_clear(UpdateMetadata* metadata);

/** Picks a build of the channel from a directory document text for a file type and the
 * device's target text ("k21"): the last version with a matching file wins. */
bool update_parser_parse_document(const char* text, size_t length, const char* channel_id, const char* file_type,
                                  const char* target_text, UpdateMetadata* metadata);

/** Reads the whole document file (at most UPDATE_DIRECTORY_SIZE_MAX bytes) and parses it with the
 * device's own target. */
bool update_parser_metadata_parse_file(Storage* storage, const char* path, const char* channel_id,
                                       const char* file_type, UpdateMetadata* metadata);

// ---- Manifest ------------------------------------------------------------------------------------

typedef enum : uint8_t {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
    UpdateManifestPathCount = 5,
} UpdateManifestPath;

typedef struct UpdateManifest UpdateManifest;

UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest);
/** Size 1..10240, read whole, parse. */
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);
/** False only when the text is not a JSON object. */
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* text, size_t length);
/** Joins every non-empty path below folder with one "/" between. */
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* folder);
const char* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path);
const char* updater_manifest_get_name(const UpdateManifest* manifest);
uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
/** The whole target number of the manifest (a number that is not a whole u32 reads as none). */
uint32_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);
uint32_t updater_manifest_get_security_flags(const UpdateManifest* manifest);

// ---- Validation ----------------------------------------------------------------------------------

typedef enum : uint8_t {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

const char* update_config_validation_get_error_str(UpdateConfigValidation validation);

typedef struct UpdateConfig UpdateConfig;

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* config);
/** Validates against the device's hardware target. */
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path);
UpdateConfigValidation update_config_load_for_target(UpdateConfig* config, const char* manifest_path,
                                                     uint32_t device_target);
const UpdateManifest* update_config_get_manifest(const UpdateConfig* config);
/** Writes the manifest path (which must exist) into the pointer file. */
bool update_config_write_pointer_file(Storage* storage, const char* manifest_path);

// ---- Session file --------------------------------------------------------------------------------

typedef struct {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} UpdaterSessionConfig;

/** running_nwp_version: the co-processor's network firmware text, NULL when it cannot be read. */
void updater_session_config_compose(Storage* storage, const UpdateManifest* manifest, const char* running_nwp_version,
                                    UpdaterSessionConfig* config);
bool updater_session_config_save(const UpdaterSessionConfig* config);
bool updater_session_config_delete(Storage* storage);

// ---- Co-processor network image version ----------------------------------------------------------

typedef struct {
    uint8_t build;
    uint8_t security;
    uint8_t minor;
    uint8_t major;
} UpdaterRpsFwVersion;

typedef struct {
    uint8_t patch;
    uint8_t customer_id;
    uint8_t rom_id;
    uint8_t chip_id;
} UpdaterRpsExtFwVersion;

typedef struct {
    uint8_t major, minor, patch, build, security, rom_id, chip_id, customer_id;
} SlRpsNwpVersion;

bool updater_rps_read_version(File* file, UpdaterRpsFwVersion* version, UpdaterRpsExtFwVersion* ext_version);
void sl_rps_format_nwp_version(const SlRpsNwpVersion* version, OrvoString* out);
/** The formatted version of an RPS file; false when it cannot be opened or read. */
bool updater_rps_read_version_text(Storage* storage, const char* path, OrvoString* out);

#ifdef __cplusplus
}
#endif
