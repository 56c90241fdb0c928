// The sound player and the updater are not part of the firmware yet: the sounds are logged and the
// pauses of automatic updates counted, so the calls and their balance are in place.
#include "kivo_app_services.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>

#define TAG "Kivo"

struct KivoAppServices {
    uint32_t update_pauses;
};

extern "C" {

KivoAppServices* kivo_app_services_open(void) {
    return static_cast<KivoAppServices*>(orvo_calloc(1, sizeof(KivoAppServices)));
}

void kivo_app_services_close(KivoAppServices* services) {
    orvo_check(services);
    orvo_check(services->update_pauses == 0);
    orvo_free(services);
}

void kivo_app_services_play(KivoAppServices* services, const char* path) {
    orvo_check(services && path);
    ORVO_LOG_I(TAG, "Sound %s", path);
}

void kivo_app_services_pause_autoupdates(KivoAppServices* services, bool pause) {
    orvo_check(services);
    if(pause) {
        services->update_pauses++;
    } else {
        orvo_check(services->update_pauses > 0);
        services->update_pauses--;
    }
}

} // extern "C"
