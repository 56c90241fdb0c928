// Placeholder of the updater: the record "updater" of an idle updater. Its update state stays
// {event None, action None, status Ok} and its check state {None, None}; nothing is checked,
// downloaded or installed. The settings start at their defaults and are kept in memory; pauses of
// automatic updates are counted.
#include "updater_placeholder.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>
#include <sl_info.h>
#include <version/version.h>

#include <atomic>
#include <mutex>
#include <string.h>
#include <string>

namespace {

constexpr const char* kTag = "Updater";

const char* const kStatusTexts[UpdaterStatusesCount] = {
    "Success",
    "Battery level too low",
    "Operation already in progress",
    "Failed to download update bundle",
    "Download aborted",
    "SHA256 checksum verification failed",
    "Failed to create staging directory",
    "Failed to open tar file",
    "Failed to unpack tar file",
    "Manifest not found",
    "Failed to validate manifest",
    "Bundle security mismatch",
    "Failed to save session config",
    "Failed to write pointer file",
    "Unknown error",
};

struct Limit {
    int UpdaterSettings::*field;
    int min;
    int max;
};

const Limit kLimits[] = {
    {&UpdaterSettings::check_startup_interval, 60000, 1200000},   {&UpdaterSettings::check_interval, 3600000, 72000000},
    {&UpdaterSettings::autoupdate_interval_start, 0, 1439},       {&UpdaterSettings::autoupdate_interval_end, 0, 1439},
    {&UpdaterSettings::autoupdate_attempt_delay, 60000, 3600000},
};

UpdaterSettings default_settings() {
    UpdaterSettings s = {};
    strcpy(s.check_url, "default");
    strcpy(s.check_channel_id, "release");
    s.check_startup_interval = 600000;
    s.check_interval = 18000000;
    s.autoupdate_enabled = true;
    s.autoupdate_interval_start = 120;
    s.autoupdate_interval_end = 300;
    s.autoupdate_attempt_delay = 300000;
    return s;
}

bool settings_valid(const UpdaterSettings& s) {
    if(!memchr(s.check_url, '\0', sizeof(s.check_url))) return false;
    if(!memchr(s.check_channel_id, '\0', sizeof(s.check_channel_id))) return false;
    for(const Limit& l : kLimits) {
        if(s.*l.field < l.min || s.*l.field > l.max) return false;
    }
    return true;
}

} // namespace

struct Updater {
    OrvoState* update_state;
    OrvoState* check_state;
    OrvoState* settings_state;
    std::atomic<uint32_t> pauses{0};
    std::mutex check_info_mutex;
    std::string check_version;
};

extern "C" {

const char* updater_get_status_string(UpdaterStatus status) {
    return status < UpdaterStatusesCount ? kStatusTexts[status] : "Unknown error code";
}

OrvoState* updater_get_update_state(Updater* updater) {
    orvo_check(updater);
    return updater->update_state;
}

OrvoState* updater_get_check_state(Updater* updater) {
    orvo_check(updater);
    return updater->check_state;
}

void updater_get_check_info(Updater* updater, UpdateCheckInfo* info) {
    orvo_check(updater && info);
    std::lock_guard<std::mutex> lock(updater->check_info_mutex);
    if(info->version) orvo_string_set_str(info->version, updater->check_version.c_str());
    for(OrvoString* s : {info->url, info->id, info->sha256, info->changelog}) {
        if(s) orvo_string_reset(s);
    }
}

void updater_get_settings(Updater* updater, UpdaterSettings* settings) {
    orvo_check(updater && settings);
    orvo_state_get(updater->settings_state, settings);
}

bool updater_set_settings(Updater* updater, const UpdaterSettings* settings) {
    orvo_check(updater && settings);
    if(!settings_valid(*settings)) {
        ORVO_LOG_W(kTag, "Settings out of their limits, not applied");
        return false;
    }
    orvo_state_set(updater->settings_state, settings);
    return true;
}

OrvoState* updater_get_settings_state(Updater* updater) {
    orvo_check(updater);
    return updater->settings_state;
}

void updater_pause_autoupdates(Updater* updater) {
    orvo_check(updater);
    const uint32_t before = updater->pauses.fetch_add(1);
    orvo_check(before != UINT32_MAX);
}

void updater_resume_autoupdates(Updater* updater) {
    orvo_check(updater);
    uint32_t n = updater->pauses.load();
    do {
        orvo_check(n > 0);
    } while(!updater->pauses.compare_exchange_weak(n, n - 1));
}

bool updater_get_active_security_flags(uint32_t* flags) {
    *flags = 0;
    struct Key {
        const char* name;
        uint32_t bit;
        bool set_unless_none;
    };
    static const Key kKeys[] = {{"sl_nwp_signature", UPDATER_SECURITY_NWP_SIGNED, false},
                                {"sl_m4_signature", UPDATER_SECURITY_M4_SIGNED, false},
                                {"sl_nwp_encrypt", UPDATER_SECURITY_NWP_ENCRYPTED, true},
                                {"sl_m4_encrypt", UPDATER_SECURITY_M4_ENCRYPTED, false}};
    auto* sl_info = static_cast<SlInfo*>(orvo_record_open(RECORD_SL_INFO));
    bool ready = true;
    for(const Key& key : kKeys) {
        const char* value = nullptr;
        const SlInfoStatus status = sl_info_get_value(sl_info, key.name, &value);
        if(status == SlInfoStatusNotReady) {
            ready = false;
            break;
        }
        if(status != SlInfoStatusOk) continue;
        const bool set = key.set_unless_none ? strcmp(value, "none") != 0 : strcmp(value, "true") == 0;
        if(set) *flags |= key.bit;
    }
    orvo_record_close(RECORD_SL_INFO);
    return ready;
}

const char* updater_get_active_version(void) {
    const char* text = version_get_version(nullptr);
    if(!text || text[0] == '\0' || text[0] == 'r') return version_get_githash(nullptr);
    return text;
}

Updater* updater_placeholder_alloc(void) {
    auto* updater = new Updater();
    updater->update_state = orvo_state_alloc(sizeof(UpdaterUpdateState));
    updater->check_state = orvo_state_alloc(sizeof(UpdaterCheckState));
    updater->settings_state = orvo_state_alloc(sizeof(UpdaterSettings));
    UpdaterUpdateState idle = {};
    idle.event = UpdaterUpdateEventNone;
    idle.action = UpdaterUpdateActionNone;
    idle.status = UpdaterStatusOk;
    orvo_state_set(updater->update_state, &idle);
    const UpdaterCheckState none = {UpdaterCheckResultNone, UpdaterCheckEventNone};
    orvo_state_set(updater->check_state, &none);
    const UpdaterSettings defaults = default_settings();
    orvo_state_set(updater->settings_state, &defaults);
    return updater;
}

void updater_placeholder_free(Updater* updater) {
    if(!updater) return;
    orvo_state_free(updater->update_state);
    orvo_state_free(updater->check_state);
    orvo_state_free(updater->settings_state);
    delete updater;
}

uint32_t updater_placeholder_pause_count(Updater* updater) {
    orvo_check(updater);
    return updater->pauses.load();
}

void updater_placeholder_report_update_state(Updater* updater, const UpdaterUpdateState* state) {
    orvo_check(updater && state);
    orvo_state_set(updater->update_state, state);
}

void updater_placeholder_report_check_state(Updater* updater, const UpdaterCheckState* state,
                                            const char* available_version) {
    orvo_check(updater && state);
    {
        std::lock_guard<std::mutex> lock(updater->check_info_mutex);
        if(available_version) updater->check_version = available_version;
    }
    orvo_state_set(updater->check_state, state);
}

int32_t updater_srv(void* context) {
    (void)context;
    Updater* updater = updater_placeholder_alloc();
    ORVO_LOG_I(kTag, "The updater is not built yet: idle, no checks or installs");
    orvo_record_create(RECORD_UPDATER, updater);
    OrvoEventLoop* loop = orvo_event_loop_alloc();
    for(;;) orvo_event_loop_run(loop);
}

} // extern "C"
