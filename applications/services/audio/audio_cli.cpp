// The console command "audio": "audio start <path>" plays a sound file, "audio stop" fades it out.
#include "audio.h"

#include <cli/args.h>
#include <core/record.h>
#include <storage.h>

#include <print/firmware_stdio.h>

namespace {

void audio_usage() {
    printf("Usage:\r\n");
    printf("audio start <path>\r\n");
    printf("audio stop\r\n");
}

void audio_start(Audio* audio, OrvoString* args) {
    ArgsWord path;
    if(!args_read_probably_quoted_string_and_trim(args, path.get())) {
        audio_usage();
        return;
    }
    // The record is closed before the result is tested, so the early return below cannot leave it
    // open.
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, path.c_str());
    orvo_record_close(RECORD_STORAGE);
    if(!exists) {
        printf("File %s does not exist\r\n", path.c_str());
        return;
    }
    // Silence does not prove the sound played: with the amplifier off, the answer comes before the
    // warm-up ends, so an empty file prints this only during the cool-down.
    if(!audio_play_file(audio, path.c_str())) printf("Failed to play file %s\r\n", path.c_str());
}

} // namespace

extern "C" void cli_command_audio(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    ArgsWord command;
    // A bare "audio" prints nothing and returns before the record is opened, so there is nothing
    // to close.
    if(!args_read_string_and_trim(args, command.get())) return;
    auto* audio = static_cast<Audio*>(orvo_record_open(RECORD_AUDIO));
    if(command.is("start")) {
        audio_start(audio, args);
    } else if(command.is("stop")) {
        // The result is dropped: stopping when nothing plays prints nothing either.
        audio_stop(audio);
    } else {
        printf("Invalid command %s\r\n", command.c_str());
        audio_usage();
    }
    orvo_record_close(RECORD_AUDIO);
}
