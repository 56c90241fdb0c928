// Volume model over the audio service.
#include "volume_model.h"

#include <audio.h>

#include <core/check.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <cmath>

// Translates between the audio service's float volume and whole percent, and passes its volume
// events on to one callback. The model holds the audio record open from alloc to free and is
// subscribed just while a callback is set. Setting a callback drops the former subscription first,
// so there is at most one.
struct VolumeModel {
    Audio* audio;
    VolumeModelVolumeChangedCallback callback;
    void* callback_context;
    OrvoPubSubSubscription* subscription;
};

namespace {

void pubsub_callback(const void* message, void* context) {
    auto* model = static_cast<VolumeModel*>(context);
    if(static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate && model->callback)
        model->callback(model->callback_context);
}

void unsubscribe(VolumeModel* model) {
    if(model->subscription) orvo_pubsub_unsubscribe(audio_get_pubsub(model->audio), model->subscription);
    model->subscription = nullptr;
}

} // namespace

extern "C" {

uint8_t volume_to_model(float volume) {
    const long n = std::lround(volume * 100.0f);
    // Integer division makes this a round-up: 42 gives 46 / 5 = 9 and so 45, while 40 gives 44 / 5
    // = 8 and stays 40. A volume of 1.2 would give 120 and is cut to 100.
    const long stepped = 5 * ((n + 4) / 5);
    return uint8_t(stepped < 0 ? 0 : stepped > 100 ? 100 : stepped);
}

float volume_from_model(uint8_t percent) {
    return float(percent) / 100.0f;
}

VolumeModel* volume_model_alloc(void) {
    auto* model = static_cast<VolumeModel*>(orvo_malloc(sizeof(VolumeModel)));
    model->audio = static_cast<Audio*>(orvo_record_open(RECORD_AUDIO));
    return model;
}

void volume_model_free(VolumeModel* model) {
    orvo_check(model);
    unsubscribe(model);
    orvo_record_close(RECORD_AUDIO);
    orvo_free(model);
}

void volume_model_set_callback(VolumeModel* model, VolumeModelVolumeChangedCallback callback, void* context) {
    orvo_check(model);
    // Done before the fields change, so the old subscription is gone when the new callback and
    // context are written one after the other.
    unsubscribe(model);
    model->callback = callback;
    model->callback_context = context;
    if(callback) model->subscription = orvo_pubsub_subscribe(audio_get_pubsub(model->audio), pubsub_callback, model);
}

uint8_t volume_model_get(VolumeModel* model) {
    orvo_check(model);
    return volume_to_model(audio_get_volume(model->audio));
}

void volume_model_set(VolumeModel* model, uint8_t percent) {
    orvo_check(model);
    orvo_check(percent <= 100);
    audio_set_volume(model->audio, volume_from_model(percent));
}

void volume_model_format(VolumeModel* model, OrvoString* out) {
    orvo_string_printf(out, "%hhu%%", volume_model_get(model));
}

} // extern "C"
