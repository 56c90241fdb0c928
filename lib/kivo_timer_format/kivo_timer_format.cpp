// Profile and snapshot JSON texts (cJSON) and their validity rules.
#include "kivo_timer_format_internal.h"

#include <toolbox/utf8_cut.h>
#include <core/check.h>
#include <core/log.h>
#include <orvo_hal_rtc.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Converts timer profiles and snapshots between structs and JSON text through cJSON trees, and
// judges whether their values are acceptable. Writing builds a tree from shared serialize pieces,
// and print_and_delete() turns it into text. Reading parses the text, copies members through the
// typed read helpers and frees the tree whether or not it succeeded. Profile reading checks the
// form and leaves the ranges to kivo_timer_profile_is_valid(), while snapshot reading applies the
// validity rules as well. A read that returns false may leave its output struct partly filled.
constexpr const char* kTag = "KivoTimer";

// Indexed by KivoTimerMode, so the order must follow the enum. The same texts are compared when a
// mode is read, so renaming one makes texts already written unreadable.
constexpr const char* kModeNames[] = {"INFINITE", "SIMPLE", "INTERVAL"};
// Indexed by KivoTimerSnapshotType. NOT_STARTED takes place 0, so each mode sits one higher than
// in the table above: SIMPLE is 1 there and 2 here.
constexpr const char* kSnapshotTypeNames[] = {"NOT_STARTED", "INFINITE", "SIMPLE", "INTERVAL"};

// Numbers are read as doubles: unsigned fields and the sort order truncate toward zero; values
// beyond the field's range take its nearest limit (a negative number reads as 0 for unsigned fields).
template <typename T>
T number_to(double value) {
    // NaN compares false with both limits below and would reach the cast, which is undefined for
    // it.
    if(std::isnan(value)) return 0;
    const double t = std::trunc(value);
    // For a uint32_t field, 3.9 gives 3, -5 gives 0 and 5e9 gives 4294967295.
    if(t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    // The comparison has to include equality: the largest int64_t becomes 2^63 as a double, one
    // more than the type holds, so casting that value would overflow.
    if(t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(t);
}

// Gives NULL for a missing key or a NULL object, and the cJSON_Is... tests are false for NULL.
// Callers can therefore chain lookups and test the type once. Keys are matched with their case.
const cJSON* member(const cJSON* object, const char* key) {
    return cJSON_GetObjectItemCaseSensitive(object, key);
}

// The type of the target field selects the clamping range. A number inside a string, such as "5",
// is refused, and on false the target keeps its old value.
template <typename T>
bool read_number(const cJSON* object, const char* key, T* out) {
    const cJSON* item = member(object, key);
    if(!cJSON_IsNumber(item)) return false;
    *out = number_to<T>(item->valuedouble);
    return true;
}

// Accepts JSON true and false; the numbers 0 and 1 are refused.
bool read_bool(const cJSON* object, const char* key, bool* out) {
    const cJSON* item = member(object, key);
    if(!cJSON_IsBool(item)) return false;
    *out = cJSON_IsTrue(item);
    return true;
}

/** Copies a string member, cut to at most `size` - 1 bytes at a character boundary. */
bool read_string(const cJSON* object, const char* key, char* out, size_t size) {
    const cJSON* item = member(object, key);
    if(!cJSON_IsString(item) || item->valuestring == nullptr) return false;
    utf8_copy_cut(out, size, item->valuestring);
    return true;
}

// JSON numbers travel as doubles here, which hold integers exactly up to 2^53.
template <typename T>
void add_unsigned(cJSON* object, const char* key, T value) {
    cJSON_AddNumberToObject(object, key, static_cast<double>(value));
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Stands in for snapshot settings that are absent or unreadable. Unlike an empty KivoAppConfig it
// names a theme and turns the smart home on.
void set_default_snapshot_app_config(KivoAppConfig* config) {
    *config = KivoAppConfig{};
    strcpy(config->theme_name, KIVO_TIMER_DEFAULT_THEME_NAME);
    config->is_smart_home_enabled = true;
    config->is_show_work_only_enabled = false;
}

// Takes over the tree and frees it even when printing fails. The returned text is a separate
// allocation that the caller must free; it is NULL when printing failed.
char* print_and_delete(cJSON* root) {
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    return text;
}

// Time left may equal the total, as at the start of a phase, but may not exceed it. The limit for
// the index is the general one; the limit from the run's own cycle count is checked in
// kivo_timer_snapshot_is_valid_at().
bool is_valid_interval_state(const KivoTimerIntervalState* state) {
    return state->index <= KIVO_TIMER_INTERVAL_INDEX_MAX && state->time_left_ms <= state->time_total_ms &&
           state->time_total_ms <= KIVO_TIMER_INTERVAL_PHASE_MAX_MS;
}

// Fills the snapshot from the tree without judging its ranges; the caller applies the validity
// rules afterwards. The type is read first because it decides which other members are required.
bool read_snapshot_object(KivoTimerSnapshot* snapshot, const cJSON* root) {
    if(!cJSON_IsObject(root)) return false;
    const cJSON* body = member(root, "snapshot");
    if(!cJSON_IsObject(body)) return false;
    const cJSON* type = member(body, "type");
    if(!cJSON_IsString(type) || type->valuestring == nullptr) return false;
    // The position of the name in the table is the enum value, and t ends at 4 when no name
    // matches. The 4 here and below must follow the size of kSnapshotTypeNames.
    size_t t = 0;
    while(t < 4 && strcmp(type->valuestring, kSnapshotTypeNames[t]) != 0) t++;
    if(t == 4) return false;
    snapshot->type = static_cast<KivoTimerSnapshotType>(t);
    if(snapshot->type != KivoTimerSnapshotTypeNotStarted) {
        const cJSON* card = member(body, "card_id");
        // The exact length is checked before the strcpy below, so no more than
        // KIVO_TIMER_CARD_ID_LEN characters and the terminator are copied. The characters
        // themselves are judged later by the validity check.
        if(!cJSON_IsString(card) || card->valuestring == nullptr || strlen(card->valuestring) != KIVO_TIMER_CARD_ID_LEN) {
            return false;
        }
        strcpy(snapshot->common.card_id, card->valuestring);
        if(!read_bool(body, "is_paused", &snapshot->common.is_paused)) return false;
    } else {
        // A snapshot that has not started has no card or timer values, so whatever the caller's
        // struct held before is cleared.
        memset(&snapshot->interval, 0, sizeof(snapshot->interval));
    }
    if(snapshot->type == KivoTimerSnapshotTypeSimple) {
        if(!read_number(body, "time_left_ms", &snapshot->simple.time_left_ms)) return false;
    } else if(snapshot->type == KivoTimerSnapshotTypeInterval) {
        KivoTimerIntervalState& state = snapshot->interval.state;
        if(!read_number(body, "current_interval", &state.index)) return false;
        if(!read_number(body, "current_interval_time_total_ms", &state.time_total_ms)) return false;
        if(!read_number(body, "current_interval_time_left_ms", &state.time_left_ms)) return false;
        if(!kivo_timer_common_deserialize_interval_config(member(body, "interval_settings"), &snapshot->interval.config)) {
            return false;
        }
    }
    // The settings are optional in a snapshot: missing or malformed ones are replaced as a whole,
    // which also overwrites members that were filled before the reading failed.
    const cJSON* app = member(body, "quil_bex_settings");
    if(app == nullptr || !kivo_timer_common_deserialize_app_config(app, &snapshot->app_config)) {
        set_default_snapshot_app_config(&snapshot->app_config);
    }
    // The timestamp lies beside "snapshot" in the root, not inside it, and is required: without it
    // the read fails although the rest was filled.
    return read_number(root, "snapshot_timestamp_ms", &snapshot->timestamp_ms);
}

} // namespace

extern "C" {

// ----- common pieces -----

void kivo_timer_common_serialize_timer_mode(cJSON* object, KivoTimerMode mode) {
    // The mode indexes kModeNames, so the check keeps the access inside the table.
    orvo_check(object && mode < KivoTimerModeMax);
    cJSON_AddStringToObject(object, "type", kModeNames[mode]);
}

void kivo_timer_common_serialize_app_config(cJSON* object, const KivoAppConfig* config) {
    orvo_check(object && config);
    // The settings go into an object of their own below the given one: a profile passes its root,
    // a snapshot its "snapshot" object.
    cJSON* app = cJSON_AddObjectToObject(object, "quil_bex_settings");
    cJSON_AddStringToObject(app, "theme", config->theme_name);
    cJSON_AddBoolToObject(app, "show_work_phase_only", config->is_show_work_only_enabled);
    cJSON_AddBoolToObject(app, "trigger_smart_home", config->is_smart_home_enabled);
}

void kivo_timer_common_serialize_infinite_config(cJSON* object) {
    kivo_timer_common_serialize_timer_mode(object, KivoTimerModeInfinite);
}

// The type and its values are written side by side in the given object. The readers expect the
// same flat layout.
void kivo_timer_common_serialize_simple_config(cJSON* object, const KivoTimerSimpleConfig* config) {
    orvo_check(config);
    kivo_timer_common_serialize_timer_mode(object, KivoTimerModeSimple);
    add_unsigned(object, "total_time_ms", config->total_time_ms);
}

void kivo_timer_common_serialize_interval_config(cJSON* object, const KivoTimerIntervalConfig* config) {
    orvo_check(config);
    kivo_timer_common_serialize_timer_mode(object, KivoTimerModeInterval);
    add_unsigned(object, "interval_work_ms", config->work_time_ms);
    add_unsigned(object, "interval_rest_ms", config->rest_time_ms);
    add_unsigned(object, "interval_work_cycles_count", config->cycles_count);
    cJSON_AddBoolToObject(object, "is_autostart_enabled", config->is_autostart_enabled);
}

void kivo_timer_common_serialize_timer_config(cJSON* object, const KivoTimerConfig* config) {
    orvo_check(object && config);
    // The mode selects which member of the config is read. An unknown mode leaves the object
    // without a "type", so kivo_timer_common_deserialize_timer_mode() refuses it when it is read
    // back.
    switch(config->mode) {
    case KivoTimerModeInfinite:
        kivo_timer_common_serialize_infinite_config(object);
        break;
    case KivoTimerModeSimple:
        kivo_timer_common_serialize_simple_config(object, &config->simple);
        break;
    case KivoTimerModeInterval:
        kivo_timer_common_serialize_interval_config(object, &config->interval);
        break;
    default:
        break; // no mode: an empty object
    }
}

bool kivo_timer_common_deserialize_timer_mode(const cJSON* item, KivoTimerMode* mode) {
    orvo_check(mode);
    if(!cJSON_IsObject(item)) return false;
    const cJSON* type = member(item, "type");
    if(!cJSON_IsString(type) || type->valuestring == nullptr) return false;
    // The names must match exactly, including case. The mode is written on a match only, so the
    // caller's value survives a failure.
    for(uint8_t m = 0; m < KivoTimerModeMax; m++) {
        if(strcmp(type->valuestring, kModeNames[m]) == 0) {
            *mode = static_cast<KivoTimerMode>(m);
            return true;
        }
    }
    return false;
}

// All three members are required. An unsuitable theme name is not a failure, though: it is
// replaced by the default and the other two settings are kept.
bool kivo_timer_common_deserialize_app_config(const cJSON* item, KivoAppConfig* config) {
    orvo_check(config);
    if(!cJSON_IsObject(item)) return false;
    if(!read_string(item, "theme", config->theme_name, sizeof(config->theme_name))) return false;
    if(!read_bool(item, "show_work_phase_only", &config->is_show_work_only_enabled)) return false;
    if(!read_bool(item, "trigger_smart_home", &config->is_smart_home_enabled)) return false;
    // Runs after read_string() has cut the name to the buffer, so the check sees the name that
    // will really be used.
    if(!kivo_timer_common_is_safe_theme_name(config->theme_name)) {
        ORVO_LOG_W(kTag, "Theme name is not a folder name, using the default theme");
        strcpy(config->theme_name, KIVO_TIMER_DEFAULT_THEME_NAME);
    }
    return true;
}

// Does not look at "type", which kivo_timer_common_deserialize_timer_config() has already matched,
// nor at the range, which the validity check covers.
bool kivo_timer_common_deserialize_simple_config(const cJSON* item, KivoTimerSimpleConfig* config) {
    orvo_check(config);
    if(!cJSON_IsObject(item)) return false;
    return read_number(item, "total_time_ms", &config->total_time_ms);
}

bool kivo_timer_common_deserialize_interval_config(const cJSON* item, KivoTimerIntervalConfig* config) {
    orvo_check(config);
    if(!cJSON_IsObject(item)) return false;
    // The chain stops at the first missing or mistyped member, so those before it have already
    // been written to config.
    return read_number(item, "interval_work_ms", &config->work_time_ms) &&
           read_number(item, "interval_rest_ms", &config->rest_time_ms) &&
           read_number(item, "interval_work_cycles_count", &config->cycles_count) &&
           read_bool(item, "is_autostart_enabled", &config->is_autostart_enabled);
}

bool kivo_timer_common_deserialize_timer_config(const cJSON* item, KivoTimerConfig* config) {
    orvo_check(config);
    KivoTimerMode mode = KivoTimerModeMax;
    if(!kivo_timer_common_deserialize_timer_mode(item, &mode)) return false;
    // The mode is stored once it is known to be valid, and it selects the member of config to
    // fill. Infinite has no values of its own, so its type alone is enough.
    config->mode = mode;
    switch(mode) {
    case KivoTimerModeSimple:
        return kivo_timer_common_deserialize_simple_config(item, &config->simple);
    case KivoTimerModeInterval:
        return kivo_timer_common_deserialize_interval_config(item, &config->interval);
    default:
        return true;
    }
}

bool kivo_timer_common_is_valid_card_id(const char* card_id) {
    orvo_check(card_id);
    // Looking one character past the expected length tells a longer id from a fitting one: a
    // longer one gives LEN + 1. It also bounds the scan when no terminator is found.
    if(strnlen(card_id, KIVO_TIMER_CARD_ID_LEN + 1) != KIVO_TIMER_CARD_ID_LEN) return false;
    for(size_t i = 0; i < KIVO_TIMER_CARD_ID_LEN; i++) {
        // The dashes part the id into groups of 8, 4, 4 and 4 hex digits and the remaining ones,
        // the text form of a UUID. Hex digits are accepted in either case.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if(dash ? card_id[i] != '-' : !is_hex(card_id[i])) return false;
    }
    return true;
}

bool kivo_timer_common_is_valid_simple_config(const KivoTimerSimpleConfig* config) {
    orvo_check(config);
    // There is an upper limit only, so a total of 0 is valid, unlike the phases of an interval
    // timer.
    return config->total_time_ms <= KIVO_TIMER_SIMPLE_TOTAL_MAX_MS;
}

bool kivo_timer_common_is_valid_interval_config(const KivoTimerIntervalConfig* config) {
    orvo_check(config);
    // Work and rest share the same limits, and both ends of the range are accepted.
    auto phase_ok = [](uint32_t ms) {
        return ms >= KIVO_TIMER_INTERVAL_PHASE_MIN_MS && ms <= KIVO_TIMER_INTERVAL_PHASE_MAX_MS;
    };
    return config->cycles_count >= KIVO_TIMER_INTERVAL_CYCLES_MIN &&
           config->cycles_count <= KIVO_TIMER_INTERVAL_CYCLES_MAX && phase_ok(config->work_time_ms) &&
           phase_ok(config->rest_time_ms);
}

// The name must work as a single folder name. Dots and slashes are outside the accepted set, so
// "..", "a/b" and "theme.v2" are refused, while "keep_out" passes. An empty name is accepted
// because the loop never runs.
bool kivo_timer_common_is_safe_theme_name(const char* theme_name) {
    orvo_check(theme_name);
    const size_t length = strnlen(theme_name, KIVO_TIMER_THEME_NAME_LEN + 1);
    if(length > KIVO_TIMER_THEME_NAME_LEN) return false;
    for(size_t i = 0; i < length; i++) {
        const char c = theme_name[i];
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if(!ok) return false;
    }
    return true;
}

// ----- profiles -----

char* kivo_timer_profile_serialize(const KivoTimerProfile* profile) {
    // The caller owns the returned text and must free it. The values are written as they are,
    // without a validity check.
    orvo_check(profile);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "sort_order", static_cast<double>(profile->metadata.sort_order));
    cJSON_AddStringToObject(root, "title", profile->metadata.title);
    cJSON_AddStringToObject(root, "id", profile->metadata.card_id);
    cJSON* timer = cJSON_AddObjectToObject(root, "timer_settings");
    kivo_timer_common_serialize_timer_config(timer, &profile->timer_config);
    kivo_timer_common_serialize_app_config(root, &profile->app_config);
    cJSON_AddNumberToObject(root, "profile_timestamp_ms", static_cast<double>(profile->timestamp_ms));
    return print_and_delete(root);
}

bool kivo_timer_profile_deserialize(KivoTimerProfile* profile, const char* text, size_t length) {
    orvo_check(profile && text);
    cJSON* root = cJSON_ParseWithLength(text, length);
    // cJSON_ParseWithLength gives NULL for text it cannot parse, and cJSON_IsObject is false for
    // NULL, so broken text fails here without a check of its own. The title and the id are cut to
    // their buffers instead of being refused.
    bool ok = cJSON_IsObject(root) && read_number(root, "sort_order", &profile->metadata.sort_order) &&
              read_string(root, "title", profile->metadata.title, sizeof(profile->metadata.title)) &&
              read_string(root, "id", profile->metadata.card_id, sizeof(profile->metadata.card_id)) &&
              kivo_timer_common_deserialize_timer_config(member(root, "timer_settings"), &profile->timer_config);
    if(ok) {
        // Absent or null settings give an empty KivoAppConfig. Settings that are present but
        // malformed fail the whole profile, whereas a snapshot would fall back to its defaults.
        const cJSON* app = member(root, "quil_bex_settings");
        if(app == nullptr || cJSON_IsNull(app)) {
            profile->app_config = KivoAppConfig{};
        } else {
            ok = kivo_timer_common_deserialize_app_config(app, &profile->app_config);
        }
    }
    ok = ok && read_number(root, "profile_timestamp_ms", &profile->timestamp_ms);
    // Reached on success and failure alike, so the tree is not leaked; deleting a NULL tree does
    // nothing.
    cJSON_Delete(root);
    return ok;
}

// Judges the card id and the ranges of the active mode, which reading does not do, so a profile
// from kivo_timer_profile_deserialize() needs this call as well. The title, the theme and the
// timestamp are not looked at.
bool kivo_timer_profile_is_valid(const KivoTimerProfile* profile) {
    orvo_check(profile);
    if(!kivo_timer_common_is_valid_card_id(profile->metadata.card_id)) return false;
    switch(profile->timer_config.mode) {
    case KivoTimerModeInfinite:
        return true;
    case KivoTimerModeSimple:
        return kivo_timer_common_is_valid_simple_config(&profile->timer_config.simple);
    case KivoTimerModeInterval:
        return kivo_timer_common_is_valid_interval_config(&profile->timer_config.interval);
    default:
        return false;
    }
}

// ----- snapshots -----

void kivo_timer_snapshot_serialize_raw(const KivoTimerSnapshot* snapshot, cJSON* object) {
    orvo_check(snapshot && object);
    // The type indexes kSnapshotTypeNames, so a value outside the enum stops here before the table
    // is read.
    orvo_check(snapshot->type < KivoTimerSnapshotTypeMax);
    cJSON* body = cJSON_AddObjectToObject(object, "snapshot");
    cJSON_AddStringToObject(body, "type", kSnapshotTypeNames[snapshot->type]);
    // The reader requires the card id and the pause flag for these same types, so both sides must
    // change together.
    if(snapshot->type != KivoTimerSnapshotTypeNotStarted) {
        cJSON_AddStringToObject(body, "card_id", snapshot->common.card_id);
        cJSON_AddBoolToObject(body, "is_paused", snapshot->common.is_paused);
    }
    if(snapshot->type == KivoTimerSnapshotTypeSimple) {
        add_unsigned(body, "time_left_ms", snapshot->simple.time_left_ms);
    } else if(snapshot->type == KivoTimerSnapshotTypeInterval) {
        add_unsigned(body, "current_interval", snapshot->interval.state.index);
        add_unsigned(body, "current_interval_time_total_ms", snapshot->interval.state.time_total_ms);
        add_unsigned(body, "current_interval_time_left_ms", snapshot->interval.state.time_left_ms);
        cJSON* settings = cJSON_AddObjectToObject(body, "interval_settings");
        kivo_timer_common_serialize_interval_config(settings, &snapshot->interval.config);
    }
    kivo_timer_common_serialize_app_config(body, &snapshot->app_config);
    cJSON_AddNumberToObject(object, "snapshot_timestamp_ms", static_cast<double>(snapshot->timestamp_ms));
}

char* kivo_timer_snapshot_serialize(const KivoTimerSnapshot* snapshot) {
    orvo_check(snapshot);
    // Returns NULL for an unknown type before a tree exists. Passed on, the same type would fail
    // the check in kivo_timer_snapshot_serialize_raw().
    if(snapshot->type >= KivoTimerSnapshotTypeMax) return nullptr;
    cJSON* root = cJSON_CreateObject();
    kivo_timer_snapshot_serialize_raw(snapshot, root);
    return print_and_delete(root);
}

bool kivo_timer_snapshot_is_valid_at(const KivoTimerSnapshot* snapshot, int64_t now_ms) {
    orvo_check(snapshot);
    // A timestamp may lie ahead of the clock by up to the limit, which is itself accepted. Past
    // timestamps are not refused here, however old they are.
    if(snapshot->timestamp_ms > now_ms && snapshot->timestamp_ms - now_ms > KIVO_TIMER_SNAPSHOT_FUTURE_MAX_MS) {
        return false;
    }
    switch(snapshot->type) {
    case KivoTimerSnapshotTypeNotStarted:
        return true;
    case KivoTimerSnapshotTypeInfinite:
        return kivo_timer_common_is_valid_card_id(snapshot->common.card_id);
    case KivoTimerSnapshotTypeSimple:
        return kivo_timer_common_is_valid_card_id(snapshot->common.card_id) &&
               snapshot->simple.time_left_ms <= KIVO_TIMER_SIMPLE_TOTAL_MAX_MS;
    case KivoTimerSnapshotTypeInterval: {
        // With 4 cycles the highest index is 2 * 4 - 2 = 6. The config is checked before the index
        // because the subtraction is unsigned: a cycle count of 0 would wrap to a huge limit and
        // let any index through.
        const KivoTimerSnapshotInterval& interval = snapshot->interval;
        // The index must also lie within this run's own cycles (its last Work phase is 2c - 2).
        return kivo_timer_common_is_valid_card_id(interval.common.card_id) &&
               kivo_timer_common_is_valid_interval_config(&interval.config) && is_valid_interval_state(&interval.state) &&
               interval.state.index <= 2U * interval.config.cycles_count - 2U;
    }
    default:
        return false;
    }
}

bool kivo_timer_snapshot_is_valid(const KivoTimerSnapshot* snapshot) {
    return kivo_timer_snapshot_is_valid_at(snapshot, orvo_hal_rtc_get_timestamp_ms());
}

bool kivo_timer_snapshot_deserialize_raw_at(KivoTimerSnapshot* snapshot, const cJSON* item, int64_t now_ms) {
    orvo_check(snapshot);
    // The validity check runs only after a complete read, so it never judges half-filled values.
    // On false the snapshot may still have been changed, and its content must not be used.
    return read_snapshot_object(snapshot, item) && kivo_timer_snapshot_is_valid_at(snapshot, now_ms);
}

bool kivo_timer_snapshot_deserialize_raw(KivoTimerSnapshot* snapshot, const cJSON* item) {
    return kivo_timer_snapshot_deserialize_raw_at(snapshot, item, orvo_hal_rtc_get_timestamp_ms());
}

bool kivo_timer_snapshot_deserialize_at(KivoTimerSnapshot* snapshot, const char* text, size_t length, int64_t now_ms) {
    orvo_check(snapshot && text);
    cJSON* root = cJSON_ParseWithLength(text, length);
    // Text that could not be parsed arrives here as a NULL root, which read_snapshot_object()
    // refuses at its first test.
    const bool ok = kivo_timer_snapshot_deserialize_raw_at(snapshot, root, now_ms);
    cJSON_Delete(root);
    return ok;
}

bool kivo_timer_snapshot_deserialize(KivoTimerSnapshot* snapshot, const char* text, size_t length) {
    // Takes the time from the RTC and hands it down, so the _at variants can be given a fixed time
    // instead.
    return kivo_timer_snapshot_deserialize_at(snapshot, text, length, orvo_hal_rtc_get_timestamp_ms());
}

} // extern "C"
