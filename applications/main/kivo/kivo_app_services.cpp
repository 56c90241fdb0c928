// The sound player (record "audio") and the updater's automatic updates (record "updater").
#include "kivo_app_services.h"

#include <audio.h>
#include <updater.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

// Opens both records into one heap object that the caller passes to every later call and finally
// to close, which frees it. Playing goes straight to the player, while pausing also keeps a count.
#define TAG "Kivo"

struct KivoAppServices {
    Audio* audio;
    Updater* updater;
    // Pauses not yet resumed: pause, pause, resume leaves 1, and close then fails its check.
    uint32_t update_pauses;
};

extern "C" {

KivoAppServices* kivo_app_services_open(void) {
    auto* services = static_cast<KivoAppServices*>(orvo_calloc(1, sizeof(KivoAppServices)));
    services->audio = static_cast<Audio*>(orvo_record_open(RECORD_AUDIO));
    services->updater = static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
    return services;
}

void kivo_app_services_close(KivoAppServices* services) {
    orvo_check(services);
    // Every pause was given back (the Timer scene pairs them).
    orvo_check(services->update_pauses == 0);
    orvo_record_close(RECORD_UPDATER);
    orvo_record_close(RECORD_AUDIO);
    orvo_free(services);
}

void kivo_app_services_play(KivoAppServices* services, const char* path) {
    orvo_check(services && path);
    // A file that cannot be played costs only a warning; the caller gets no result.
    if(!audio_play_file(services->audio, path)) ORVO_LOG_W(TAG, "Cannot play %s", path);
}

void kivo_app_services_pause_autoupdates(KivoAppServices* services, bool pause) {
    orvo_check(services);
    if(pause) {
        services->update_pauses++;
        updater_pause_autoupdates(services->updater);
    } else {
        // Comes before the decrement because the count is unsigned: a resume at 0 would wrap it to
        // 4294967295.
        orvo_check(services->update_pauses > 0);
        services->update_pauses--;
        updater_resume_autoupdates(services->updater);
    }
}

} // extern "C"
