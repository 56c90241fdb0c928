// The audio service: one file at a time streamed into the two halves of a circular buffer that the
// audio interface's DMA plays, with fades, a global volume and the amplifier's warm-up and
// cool-down.
#include "audio_internal.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <orvo_hal_sai.h>
#include <toolbox/json_helper.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#define TAG "Audio"

namespace {

void publish(Audio* audio, AudioEventType type) {
    const AudioEvent event = {type};
    orvo_pubsub_publish(audio->event_pubsub, &event);
}

// ---- Amplifier ----------------------------------------------------------------------------

// Switches the amplifier on (true: it was off and needs its warm-up) or keeps it on.
bool amplifier_enable(Audio* audio) {
    if(audio->is_cooldown_running) {
        orvo_event_loop_timer_stop(audio->cooldown_timer);
        audio->is_cooldown_running = false;
    }
    if(audio->is_amplifier_enabled) return false;
    orvo_hal_sai_enable_amplifier();
    audio->is_amplifier_enabled = true;
    return true;
}

// The amplifier goes off after the cool-down.
void amplifier_disable(Audio* audio) {
    if(!audio->is_amplifier_enabled || audio->is_cooldown_running) return;
    orvo_event_loop_timer_start(audio->cooldown_timer, orvo_ms_to_ticks(AUDIO_COOLDOWN_MS));
    audio->is_cooldown_running = true;
}

void cooldown_expired(void* context) {
    auto* audio = static_cast<Audio*>(context);
    if(!audio->is_cooldown_running) return; // stopped after it fell due
    audio->is_cooldown_running = false;
    orvo_check(audio->is_amplifier_enabled);
    orvo_hal_sai_disable_amplifier();
    audio->is_amplifier_enabled = false;
}

// ---- Playback -----------------------------------------------------------------------------

// Opens the queued file and starts the interface on its first two halves; the queued path is
// cleared in every case and a false result starts the cool-down.
bool load_queued_file(Audio* audio) {
    orvo_check(!audio->is_sai_running);
    bool result = false;
    if(!orvo_string_empty(audio->queued_file_path)) {
        const char* path = orvo_string_get_cstr(audio->queued_file_path);
        audio->fade_counter = 0;
        audio->fade_direction = AudioFadeDirectionIn;
        audio->is_stopping = false;
        audio->is_fade_out_playing = false;
        if(storage_file_is_open(audio->file)) storage_file_close(audio->file);
        if(!storage_file_open(audio->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            ORVO_LOG_E(TAG, "Failed to open file: %s", path);
        } else if(!audio_load_file_data(audio, AudioBufferIndexBoth)) {
            ORVO_LOG_E(TAG, "Failed to load file data: %s", path);
        } else {
            orvo_hal_sai_start();
            audio->is_sai_running = true;
            result = true;
        }
    }
    orvo_string_reset(audio->queued_file_path);
    if(!result) amplifier_disable(audio);
    return result;
}

void stop_playback(Audio* audio) {
    orvo_hal_sai_stop();
    audio->is_sai_running = false;
    storage_file_close(audio->file);
    publish(audio, AudioEventPlayEnd);
    load_queued_file(audio);
}

void warmup_expired(void* context) {
    auto* audio = static_cast<Audio*>(context);
    if(!audio->is_warmup_running) return;
    audio->is_warmup_running = false;
    load_queued_file(audio);
}

// The DMA interrupt: which half has just been played.
void sai_callback(OrvoHalSaiEvent event, void* context) {
    auto* audio = static_cast<Audio*>(context);
    orvo_event_loop_set_custom_event(audio->event_loop, event == OrvoHalSaiEventHalfTransfer ? AUDIO_EVENT_PING_PLAYED
                                                                                             : AUDIO_EVENT_PONG_PLAYED);
}

// ---- Messages -----------------------------------------------------------------------------

bool handle_play_file(Audio* audio, const char* path) {
    orvo_string_set_str(audio->queued_file_path, path);
    if(audio->is_sai_running) {
        audio->fade_direction = AudioFadeDirectionOut; // the queued file starts when the fade-out ends
        return true;
    }
    if(amplifier_enable(audio)) {
        orvo_event_loop_timer_start(audio->warmup_timer, orvo_ms_to_ticks(AUDIO_WARMUP_MS));
        audio->is_warmup_running = true;
        return true;
    }
    if(audio->is_warmup_running) return true;
    return load_queued_file(audio);
}

bool handle_stop(Audio* audio) {
    bool result = false;
    if(audio->is_sai_running) {
        audio->fade_direction = AudioFadeDirectionOut;
        result = true;
    } else if(audio->is_warmup_running) {
        amplifier_disable(audio);
        publish(audio, AudioEventPlayEnd);
        result = true;
    }
    orvo_string_reset(audio->queued_file_path);
    return result;
}

bool handle_set_volume(Audio* audio, float volume) {
    audio->volume = volume;
    json_config_write_single_number(AUDIO_SETTINGS_PATH, AUDIO_SETTINGS_VOLUME_KEY, volume);
    publish(audio, AudioEventVolumeUpdate);
    return true;
}

void queue_callback(OrvoEventLoopObject* object, void* context) {
    auto* audio = static_cast<Audio*>(context);
    orvo_check(object == (OrvoEventLoopObject*)audio->message_queue);
    AudioMessage message;
    orvo_check(orvo_message_queue_get(audio->message_queue, &message, 0) == OrvoStatusOk);
    audio_handle_message(audio, &message);
}

void send(Audio* audio, AudioMessage& message) {
    orvo_check(audio);
    orvo_check(orvo_message_queue_put(audio->message_queue, &message, OrvoWaitForever) == OrvoStatusOk);
    if(message.lock) api_lock_wait_unlock_and_free(message.lock);
}

// A volume from the settings file: a number outside 0.0..1.0 (or not a number) would overflow the
// samples, so it is taken into range.
float sane_volume(float volume) {
    if(std::isnan(volume)) return 1.0f;
    return std::clamp(volume, 0.0f, 1.0f);
}

} // namespace

extern "C" {

void audio_apply_volume_and_fade(Audio* audio, int16_t* samples, size_t count) {
    orvo_check(audio && (samples || !count));
    int32_t step = 0;
    switch(audio->fade_direction) {
    case AudioFadeDirectionIn:
        step = AUDIO_FADE_IN_STEP;
        break;
    case AudioFadeDirectionOut:
        step = -AUDIO_FADE_OUT_STEP;
        break;
    default:
        orvo_crash("Invalid fade direction");
    }
    for(size_t i = 0; i < count; i++) {
        // Single precision, in this order, halves rounded away from zero
        const float value =
            (float)samples[i] * audio->volume * (float)audio->fade_counter / (float)AUDIO_FADE_COUNTER_MAX;
        samples[i] = (int16_t)std::clamp(std::lround(value), -32768L, 32767L);
        audio->fade_counter = std::clamp(audio->fade_counter + step, 0, AUDIO_FADE_COUNTER_MAX);
    }
}

bool audio_load_file_data(Audio* audio, AudioBufferIndex index) {
    orvo_check(audio);
    if(audio->is_stopping) return false;
    orvo_check(index == AudioBufferIndexPing || index == AudioBufferIndexPong || index == AudioBufferIndexBoth);
    int16_t* half = index == AudioBufferIndexPong ? audio->buffer + AUDIO_HALF_SAMPLES : audio->buffer;
    const size_t samples = index == AudioBufferIndexBoth ? AUDIO_BUFFER_SAMPLES : AUDIO_HALF_SAMPLES;
    const size_t bytes = storage_file_read(audio->file, half, samples * sizeof(int16_t));
    // An odd last byte is half a sample: it is dropped with the rest of the half
    const size_t got = std::min(bytes, samples * sizeof(int16_t)) / sizeof(int16_t);
    std::memset(half + got, 0, (samples - got) * sizeof(int16_t));
    if(bytes == 0) {
        if(!audio->is_sai_running) return false;
        audio->is_stopping = true; // the silent half plays out, then playback stops
        return true;
    }
    audio_apply_volume_and_fade(audio, half, got);
    return true;
}

void audio_handle_buffer_events(uint32_t events, void* context) {
    auto* audio = static_cast<Audio*>(context);
    if(!audio->is_sai_running) return; // a late event of a playback already stopped
    const uint32_t both = AUDIO_EVENT_PING_PLAYED | AUDIO_EVENT_PONG_PLAYED;
    const auto index = static_cast<AudioBufferIndex>(events & both);
    if(index == AudioBufferIndexNone) return;
    if(audio->fade_direction == AudioFadeDirectionOut && audio->fade_counter == 0) {
        // The fade-out ended in the half that plays now: the half just played becomes silence and
        // playback stops once the faded half has played too (stopping at once would cut the sound
        // before its fade-out is heard). After an underrun both halves have played: stop now.
        if(audio->is_fade_out_playing || index == AudioBufferIndexBoth) {
            stop_playback(audio);
        } else {
            int16_t* half = index == AudioBufferIndexPong ? audio->buffer + AUDIO_HALF_SAMPLES : audio->buffer;
            std::memset(half, 0, AUDIO_HALF_SAMPLES * sizeof(int16_t));
            audio->is_fade_out_playing = true;
        }
        return;
    }
    if(index == AudioBufferIndexBoth) ORVO_LOG_W(TAG, "Possible SAI underrun");
    if(!audio_load_file_data(audio, index)) stop_playback(audio);
}

void audio_handle_message(Audio* audio, AudioMessage* message) {
    orvo_check(audio && message);
    bool result = false;
    switch(message->type) {
    case AudioMessageTypePlayFile:
        result = handle_play_file(audio, message->file_name);
        break;
    case AudioMessageTypeStop:
        result = handle_stop(audio);
        break;
    case AudioMessageTypeSetVolume:
        result = handle_set_volume(audio, message->set_volume);
        break;
    case AudioMessageTypeGetVolume:
        *message->get_volume = audio->volume;
        result = true;
        break;
    default:
        orvo_crash("Unknown audio message");
    }
    if(message->result) *message->result = result;
    if(message->lock) api_lock_unlock(message->lock);
}

Audio* audio_alloc(void) {
    auto* audio = static_cast<Audio*>(orvo_malloc(sizeof(Audio))); // zero-filled
    audio->event_loop = orvo_event_loop_alloc();
    audio->message_queue = orvo_message_queue_alloc(AUDIO_MESSAGE_QUEUE_SIZE, sizeof(AudioMessage));
    audio->event_pubsub = orvo_pubsub_alloc();
    audio->storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    audio->queued_file_path = orvo_string_alloc();
    audio->warmup_timer =
        orvo_event_loop_timer_alloc(audio->event_loop, warmup_expired, OrvoEventLoopTimerTypeOnce, audio);
    audio->cooldown_timer =
        orvo_event_loop_timer_alloc(audio->event_loop, cooldown_expired, OrvoEventLoopTimerTypeOnce, audio);
    float default_volume = 1.0f;
    float volume = default_volume;
    json_config_read_single_number(AUDIO_SETTINGS_PATH, AUDIO_SETTINGS_VOLUME_KEY, &volume, &default_volume);
    audio->volume = sane_volume(volume);
    audio->fade_direction = AudioFadeDirectionIn;
    orvo_hal_sai_set_buffer(audio->buffer, AUDIO_BUFFER_SAMPLES);
    orvo_hal_sai_set_callback(sai_callback, audio);
    orvo_event_loop_subscribe_message_queue(audio->event_loop, audio->message_queue, OrvoEventLoopEventIn,
                                            queue_callback, audio);
    orvo_event_loop_set_custom_event_callback(audio->event_loop, audio_handle_buffer_events, audio);
    orvo_record_create(RECORD_AUDIO, audio);
    return audio;
}

bool audio_play_file(Audio* audio, const char* path) {
    orvo_check(audio && path);
    bool result = false;
    AudioMessage message = {};
    message.type = AudioMessageTypePlayFile;
    message.lock = api_lock_alloc_locked();
    message.result = &result;
    message.file_name = path;
    send(audio, message);
    return result;
}

bool audio_stop(Audio* audio) {
    bool result = false;
    AudioMessage message = {};
    message.type = AudioMessageTypeStop;
    message.lock = api_lock_alloc_locked();
    message.result = &result;
    send(audio, message);
    return result;
}

void audio_set_volume(Audio* audio, float volume) {
    orvo_check(volume >= 0.0f && volume <= 1.0f);
    AudioMessage message = {};
    message.type = AudioMessageTypeSetVolume;
    message.set_volume = std::round(volume * 100.0f) / 100.0f;
    send(audio, message);
}

float audio_get_volume(Audio* audio) {
    float volume = 0;
    AudioMessage message = {};
    message.type = AudioMessageTypeGetVolume;
    message.lock = api_lock_alloc_locked();
    message.get_volume = &volume;
    send(audio, message);
    return volume;
}

OrvoPubSub* audio_get_pubsub(Audio* audio) {
    orvo_check(audio);
    return audio->event_pubsub;
}

int32_t audio_srv(void* context) {
    (void)context;
    Audio* audio = audio_alloc();
    for(;;) orvo_event_loop_run(audio->event_loop);
}

} // extern "C"
