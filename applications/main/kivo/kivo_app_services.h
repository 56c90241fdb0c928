// The services the kivo application only calls into: the sound player (record "audio") and the
// firmware updater's automatic updates (record "updater"). Kept behind these calls so the records
// are opened in one place.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoAppServices KivoAppServices;

KivoAppServices* kivo_app_services_open(void);
void kivo_app_services_close(KivoAppServices* services);
/** Starts the sound file and returns (never waits for the sound). */
void kivo_app_services_play(KivoAppServices* services, const char* path);
void kivo_app_services_pause_autoupdates(KivoAppServices* services, bool pause);

#ifdef __cplusplus
}
#endif
