// The Sound settings' view of the audio service's volume: whole percent 0..100 in steps of 5.
#pragma once

#include <core/string.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VolumeModel VolumeModel;

/** Runs on the audio service's thread when the volume changed. */
typedef void (*VolumeModelVolumeChangedCallback)(void* context);

/** The service's 0.0..1.0 as percent: rounded to the nearest whole (halves away from zero), then up
 * to the next multiple of 5. */
uint8_t volume_to_model(float volume);
float volume_from_model(uint8_t percent);

VolumeModel* volume_model_alloc(void);
void volume_model_free(VolumeModel* model);
/** NULL clears it (and unsubscribes). */
void volume_model_set_callback(VolumeModel* model, VolumeModelVolumeChangedCallback callback, void* context);
uint8_t volume_model_get(VolumeModel* model);
/** Stops the system above 100. */
void volume_model_set(VolumeModel* model, uint8_t percent);
/** "%hhu%%" of volume_model_get. */
void volume_model_format(VolumeModel* model, OrvoString* out);

#ifdef __cplusplus
}
#endif
