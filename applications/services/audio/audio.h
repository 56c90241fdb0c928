// Audio: one sound file at a time through the audio interface and its amplifier, with a global
// volume that survives restarts. Record "audio".
//
// Sound files are headerless signed 16-bit little-endian mono PCM at the device's sample rate
// (the ".snd" assets). Starts fade in, stops fade out; the amplifier is switched on 100 ms before
// playback and off 3 s after the last sound. The volume lives in "/data/audio.json" ("volume",
// 0.0..1.0, default 1.0).
#pragma once

#include <core/pubsub.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_AUDIO "audio"

/** Nominal sample rate of the sound files. */
#define AUDIO_SAMPLE_RATE 44100u

typedef enum : uint8_t {
    AudioEventVolumeUpdate = 0, /**< the volume changed */
    AudioEventPlayEnd = 1, /**< a sound ended (played out, stopped, or stopped during the warm-up) */
} AudioEventType;

/** Published on audio_get_pubsub; callbacks run on the audio thread. */
typedef struct {
    AudioEventType type;
} AudioEvent;

typedef struct Audio Audio;

/** Plays the file (a sound playing now fades out first). Waits for the service's answer: true when
 * the file starts or will start after the warm-up or the fade-out; false when it cannot be opened or
 * read. NULL arguments stop the system. */
bool audio_play_file(Audio* audio, const char* path);

/** Fades out the sound playing (or cancels one still warming up): true; false when nothing plays.
 * Waits for the answer. */
bool audio_stop(Audio* audio);

/** volume 0.0..1.0 (outside it the system stops), rounded to two decimals, stored and published.
 * Does not wait; a later audio_get_volume on the same thread sees it. */
void audio_set_volume(Audio* audio, float volume);

/** The volume, 0.0..1.0. Waits for the answer. */
float audio_get_volume(Audio* audio);

/** The event pubsub (AudioEvent messages). */
OrvoPubSub* audio_get_pubsub(Audio* audio);

/** Service entry (thread "AudioSrv"): never returns. */
int32_t audio_srv(void* context);

/** The "audio" command: "audio start <path>", "audio stop". */
typedef struct PipeSide PipeSide;
typedef struct OrvoString OrvoString;
void cli_command_audio(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
