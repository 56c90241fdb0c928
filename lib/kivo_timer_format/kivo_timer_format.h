// Focus-timer records and their JSON texts: the timer profile (how a focus session of one slot is
// run and shown) and the timer snapshot (where a running focus session stands), with their validity
// rules. The one definition used by the timer service, its settings files, the cloud topics, the
// HTTP API and the state stream.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cJSON cJSON;

typedef enum : uint8_t {
    KivoTimerModeInfinite = 0,
    KivoTimerModeSimple = 1,
    KivoTimerModeInterval = 2,
    KivoTimerModeMax = 3, /**< no mode: Idle after a not-started snapshot; "not set" in stored profiles */
} KivoTimerMode;

#define KIVO_TIMER_THEME_NAME_LEN 64U
#define KIVO_TIMER_TITLE_LEN 128U
#define KIVO_TIMER_CARD_ID_LEN 36U

/** Name of the theme used where none is given or a given one cannot be used. */
#define KIVO_TIMER_DEFAULT_THEME_NAME "kivo"

typedef struct {
    char theme_name[KIVO_TIMER_THEME_NAME_LEN + 1]; /**< a theme folder name */
    bool is_smart_home_enabled;
    bool is_show_work_only_enabled;
} KivoAppConfig;

typedef struct {
    uint32_t total_time_ms;
} KivoTimerSimpleConfig;

typedef struct {
    uint32_t work_time_ms;
    uint32_t rest_time_ms;
    uint32_t cycles_count; /**< Work phases; a Rest follows each but the last */
    bool is_autostart_enabled;
} KivoTimerIntervalConfig;

typedef struct {
    KivoTimerMode mode;
    union {
        KivoTimerSimpleConfig simple;
        KivoTimerIntervalConfig interval;
    };
} KivoTimerConfig;

typedef struct {
    int32_t sort_order;
    char title[KIVO_TIMER_TITLE_LEN + 1];
    char card_id[KIVO_TIMER_CARD_ID_LEN + 1];
} KivoTimerMetadata;

typedef struct {
    KivoAppConfig app_config;
    KivoTimerConfig timer_config;
    KivoTimerMetadata metadata;
    int64_t timestamp_ms; /**< Unix ms of the last change; newer wins */
} KivoTimerProfile;

typedef enum : uint8_t {
    KivoTimerSnapshotTypeNotStarted = 0,
    KivoTimerSnapshotTypeInfinite = 1,
    KivoTimerSnapshotTypeSimple = 2,
    KivoTimerSnapshotTypeInterval = 3,
    KivoTimerSnapshotTypeMax = 4,
} KivoTimerSnapshotType;

typedef struct {
    char card_id[KIVO_TIMER_CARD_ID_LEN + 1];
    bool is_paused;
} KivoTimerSnapshotCommon;

typedef struct {
    KivoTimerSnapshotCommon common;
} KivoTimerSnapshotInfinite;

typedef struct {
    KivoTimerSnapshotCommon common;
    uint32_t time_left_ms;
} KivoTimerSnapshotSimple;

typedef struct {
    uint32_t index; /**< position in the Interval run: even = Work, odd = Rest */
    uint32_t time_total_ms; /**< length of the current phase as now planned (elapsed + left) */
    uint32_t time_left_ms;
} KivoTimerIntervalState;

typedef struct {
    KivoTimerSnapshotCommon common;
    KivoTimerIntervalState state;
    KivoTimerIntervalConfig config;
} KivoTimerSnapshotInterval;

typedef struct {
    KivoTimerSnapshotType type;
    union {
        KivoTimerSnapshotCommon common;
        KivoTimerSnapshotInfinite infinite;
        KivoTimerSnapshotSimple simple;
        KivoTimerSnapshotInterval interval;
    };
    KivoAppConfig app_config;
    int64_t timestamp_ms; /**< Unix ms when the snapshot was taken */
} KivoTimerSnapshot;

/** Limits of the validity rules. */
#define KIVO_TIMER_SIMPLE_TOTAL_MAX_MS 86400000U
#define KIVO_TIMER_INTERVAL_PHASE_MIN_MS 300000U
#define KIVO_TIMER_INTERVAL_PHASE_MAX_MS 28800000U
#define KIVO_TIMER_INTERVAL_CYCLES_MIN 2U
#define KIVO_TIMER_INTERVAL_CYCLES_MAX 35U
#define KIVO_TIMER_INTERVAL_INDEX_MAX (2U * KIVO_TIMER_INTERVAL_CYCLES_MAX - 2U)
#define KIVO_TIMER_SNAPSHOT_FUTURE_MAX_MS 60000

/** Profile JSON text (heap, the caller frees it with cJSON_free). A profile of mode Max is written with
 * an empty "timer_settings" object. */
char* kivo_timer_profile_serialize(const KivoTimerProfile* profile);
/** True when the text is a JSON object and every required part reads; validity is not judged. */
bool kivo_timer_profile_deserialize(KivoTimerProfile* profile, const char* text, size_t length);
bool kivo_timer_profile_is_valid(const KivoTimerProfile* profile);

/** Snapshot JSON text (heap, cJSON_free), NULL when it cannot be rendered. */
char* kivo_timer_snapshot_serialize(const KivoTimerSnapshot* snapshot);
/** True when the text reads and the snapshot is valid at the real-time clock's present time. */
bool kivo_timer_snapshot_deserialize(KivoTimerSnapshot* snapshot, const char* text, size_t length);
/** Adds "snapshot" and "snapshot_timestamp_ms" to `object`; a type above Interval stops the system. */
void kivo_timer_snapshot_serialize_raw(const KivoTimerSnapshot* snapshot, cJSON* object);
/** Reads the two keys from `item` (an object) and applies the snapshot validity rule. */
bool kivo_timer_snapshot_deserialize_raw(KivoTimerSnapshot* snapshot, const cJSON* item);
/** The snapshot validity rule at the real-time clock's present time. */
bool kivo_timer_snapshot_is_valid(const KivoTimerSnapshot* snapshot);

/** Shared pieces of the texts: add the keys to `object` ("quil_bex_settings" as a nested object). */
void kivo_timer_common_serialize_timer_mode(cJSON* object, KivoTimerMode mode);
void kivo_timer_common_serialize_app_config(cJSON* object, const KivoAppConfig* config);
void kivo_timer_common_serialize_infinite_config(cJSON* object);
void kivo_timer_common_serialize_simple_config(cJSON* object, const KivoTimerSimpleConfig* config);
void kivo_timer_common_serialize_interval_config(cJSON* object, const KivoTimerIntervalConfig* config);
/** True when the item is an object (mode: with one of the three "type" strings) and every key is
 * present with the right JSON type. A theme name that is not a safe folder name is replaced by the
 * default theme (logged). */
bool kivo_timer_common_deserialize_timer_mode(const cJSON* item, KivoTimerMode* mode);
bool kivo_timer_common_deserialize_app_config(const cJSON* item, KivoAppConfig* config);
bool kivo_timer_common_deserialize_simple_config(const cJSON* item, KivoTimerSimpleConfig* config);
bool kivo_timer_common_deserialize_interval_config(const cJSON* item, KivoTimerIntervalConfig* config);
/** Reads a whole timer-configuration object: "type", then the keys of that mode. */
bool kivo_timer_common_deserialize_timer_config(const cJSON* item, KivoTimerConfig* config);
/** Writes a whole timer-configuration object's keys by mode (mode Max: nothing). */
void kivo_timer_common_serialize_timer_config(cJSON* object, const KivoTimerConfig* config);

bool kivo_timer_common_is_valid_card_id(const char* card_id);
bool kivo_timer_common_is_valid_simple_config(const KivoTimerSimpleConfig* config);
bool kivo_timer_common_is_valid_interval_config(const KivoTimerIntervalConfig* config);
/** True for a theme name usable as a folder name: empty, or 1 to 64 of [A-Za-z0-9_-]. */
bool kivo_timer_common_is_safe_theme_name(const char* theme_name);

#ifdef __cplusplus
}
#endif
