// The console command "input": watch the events on "input_events", or inject one.
#include "input_internal.h"

#include <cli/args.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/thread.h>

#include <print/firmware_stdio.h>

namespace {

constexpr uint32_t kDumpQueueLength = 8;
constexpr uint32_t kDumpPollMs = 100;

void input_cli_print_usage() {
    printf("Usage: input <command>\r\n");
    printf("Commands:\r\n");
    printf("\tdump - Dumps incoming input events\r\n");
    printf("\tsend <key> <type> - Inject input\r\n");
}

// Runs in the publisher's thread: never waits, an event that does not fit is dropped.
void input_cli_dump_callback(const void* message, void* context) {
    auto* queue = static_cast<OrvoMessageQueue*>(context);
    orvo_message_queue_put(queue, message, 0);
}

void input_cli_dump(PipeSide* pipe, OrvoPubSub* events) {
    OrvoMessageQueue* queue = orvo_message_queue_alloc(kDumpQueueLength, sizeof(InputEvent));
    OrvoPubSubSubscription* subscription = orvo_pubsub_subscribe(events, input_cli_dump_callback, queue);
    printf("Press CTRL+C to stop\r\n");
    orvo_thread_stdout_flush();
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputEvent event;
        if(orvo_message_queue_get(queue, &event, kDumpPollMs) == OrvoStatusOk) {
            printf("key: %s type: %s\r\n", input_get_key_name(event.key), input_get_type_name(event.type));
            orvo_thread_stdout_flush();
        }
    }
    orvo_pubsub_unsubscribe(events, subscription);
    orvo_message_queue_free(queue);
}

// Index of `name` in `names`, or `count` when it is none of them.
size_t input_cli_lookup(const OrvoString* name, const char* (*get_name)(uint8_t), size_t count) {
    for(size_t i = 0; i < count; i++) {
        if(orvo_string_equal_str(name, get_name(static_cast<uint8_t>(i)))) return i;
    }
    return count;
}

const char* key_name(uint8_t value) {
    return input_get_key_name(static_cast<InputKey>(value));
}

const char* type_name(uint8_t value) {
    return input_get_type_name(static_cast<InputType>(value));
}

// "send <key> <type>"; false when either word is missing or unknown.
bool input_cli_send(OrvoPubSub* events, OrvoString* args) {
    OrvoString* key_word = orvo_string_alloc();
    OrvoString* type_word = orvo_string_alloc();
    bool ok = args_read_string_and_trim(args, key_word) && args_read_string_and_trim(args, type_word);
    if(ok) {
        const size_t key = input_cli_lookup(key_word, key_name, InputKeyMAX);
        const size_t type = input_cli_lookup(type_word, type_name, InputTypeMAX);
        ok = key < InputKeyMAX && type < InputTypeMAX;
        if(ok) {
            InputEvent event{};
            event.key = static_cast<InputKey>(key);
            event.type = static_cast<InputType>(type);
            event.sequence_source = INPUT_SEQUENCE_SOURCE_SOFTWARE;
            event.sequence_number = 0;
            orvo_pubsub_publish(events, &event);
        }
    }
    orvo_string_free(type_word);
    orvo_string_free(key_word);
    return ok;
}

} // namespace

extern "C" void input_cli_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)context;
    auto* events = static_cast<OrvoPubSub*>(orvo_record_open(RECORD_INPUT_EVENTS));
    OrvoString* command = orvo_string_alloc();
    bool ok = false;
    if(args_read_string_and_trim(args, command)) {
        if(orvo_string_equal_str(command, "dump")) {
            input_cli_dump(pipe, events);
            ok = true;
        } else if(orvo_string_equal_str(command, "send")) {
            ok = input_cli_send(events, args);
        }
    }
    if(!ok) input_cli_print_usage();
    orvo_string_free(command);
    orvo_record_close(RECORD_INPUT_EVENTS);
}
