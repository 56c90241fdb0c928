// Audio service internals: the object, its messages, and the steps the tests drive one by one.
#pragma once

#include "audio.h"

#include <toolbox/api_lock.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/message_queue.h>
#include <core/string.h>
#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_SETTINGS_PATH "/data/audio.json"
#define AUDIO_SETTINGS_VOLUME_KEY "volume"

#define AUDIO_MESSAGE_QUEUE_SIZE 8u
/** The circular output buffer: Ping is samples 0..2047, Pong 2048..4095. */
#define AUDIO_BUFFER_SAMPLES 4096u
#define AUDIO_HALF_SAMPLES (AUDIO_BUFFER_SAMPLES / 2u)
#define AUDIO_FADE_COUNTER_MAX 4410
#define AUDIO_FADE_IN_STEP 100
#define AUDIO_FADE_OUT_STEP 10
#define AUDIO_WARMUP_MS 100u
#define AUDIO_COOLDOWN_MS 3000u

/** Custom-event bits raised by the audio interface's interrupt. */
#define AUDIO_EVENT_PING_PLAYED (1u << 0)
#define AUDIO_EVENT_PONG_PLAYED (1u << 1)

typedef enum : uint8_t {
    AudioBufferIndexNone = 0,
    AudioBufferIndexPing = 1, /**< first half */
    AudioBufferIndexPong = 2, /**< second half */
    AudioBufferIndexBoth = 3,
} AudioBufferIndex;

typedef enum : uint8_t {
    AudioFadeDirectionIn = 0,
    AudioFadeDirectionOut = 1,
    AudioFadeDirectionMAX = 2,
} AudioFadeDirection;

typedef enum : uint8_t {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
    AudioMessageTypeMax = 4,
} AudioMessageType;

typedef struct {
    AudioMessageType type;
    OrvoApiLock lock; /**< NULL: the caller does not wait */
    bool* result; /**< NULL: no result wanted */
    union {
        float* get_volume;
        const char* file_name;
        float set_volume;
    };
} AudioMessage;

struct Audio {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* message_queue;
    OrvoPubSub* event_pubsub;
    Storage* storage;
    File* file;
    OrvoString* queued_file_path; /**< empty: none */
    OrvoEventLoopTimer* warmup_timer;
    OrvoEventLoopTimer* cooldown_timer;
    /** Whether a timer was started and has neither expired nor been stopped. The loop applies timer
     * starts and stops later than the request, so the service keeps this itself. */
    bool is_warmup_running;
    bool is_cooldown_running;
    float volume;
    int32_t fade_counter; /**< 0..AUDIO_FADE_COUNTER_MAX */
    int16_t buffer[AUDIO_BUFFER_SAMPLES];
    AudioFadeDirection fade_direction;
    bool is_amplifier_enabled;
    bool is_sai_running;
    bool is_stopping;
    /** The fade-out reached silence and its half is playing: playback stops after it. */
    bool is_fade_out_playing;
};

/** Builds the object on the calling thread (its event loop's owner; application id "audio" so that
 * "/data" is the service's folder). */
Audio* audio_alloc(void);

/** Applies volume and fade to `count` samples in place, moving the fade counter per sample. */
void audio_apply_volume_and_fade(Audio* audio, int16_t* samples, size_t count);
/** Fills Ping, Pong or both from the open file (see the service's source for the rules). */
bool audio_load_file_data(Audio* audio, AudioBufferIndex index);
/** Handles the interrupt's accumulated custom-event bits. */
void audio_handle_buffer_events(uint32_t events, void* context);
/** Handles one message (the service loop's queue callback calls it). */
void audio_handle_message(Audio* audio, AudioMessage* message);

#ifdef __cplusplus
}
#endif
