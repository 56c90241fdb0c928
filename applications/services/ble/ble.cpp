// The BLE service: the system-command engine on the co-processor link's BLE channel, the link
// state, the saved "enabled" choice and the status channel. Everything but the link's receive
// callback and the waiting API calls runs on the BLE thread.
#include "ble_internal.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/state.h>
#include <intercom.h>
#include <setting_provider.h>
#include <storage.h>

#include <cstring>

#define TAG "BLE"
#define TAG_ENGINE "BleCmdEng"

namespace {

// Longest time a caller of put_command is held up when all ten queue places are taken; after that
// the command is refused.
constexpr uint32_t kQueuePutMs = 100;
constexpr uint32_t kMailboxLockMs = 100;
constexpr uint32_t kBleLockMs = 100;
constexpr uint32_t kResponseCheckMs = 250;
constexpr const char* kSettingsPath = "/data/settings.json";
// Shares one event word with the BLE_EVENT_ flags tested in on_custom_event, so its bit must
// differ from all of theirs.
#define BLE_EVENT_COMMAND 0x20U

// ---- Saved state ----------------------------------------------------------------------------------

struct BleSettings {
    bool enabled;
};

const SettingProviderBoolInterface kEnabledInterface = {nullptr, false};
// The offset lets the provider read and write BleSettings directly. A further field needs its own
// row here and a higher count in kSettingsInterface.
const SettingProviderSetting kSettingsFields[] = {
    {"enabled", &kEnabledInterface, nullptr, offsetof(BleSettings, enabled), SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface kSettingsInterface = {nullptr, kSettingsFields, 1};
const SettingProviderSetting kSettingsRoot = {nullptr, &kSettingsInterface, nullptr, 0, SettingProviderSettingTypeStruct};

BleSettings settings_load() {
    // The load result is not looked at, so this false is the answer whenever the load leaves the
    // struct untouched. BLE then stays off after start-up until somebody calls ble_start.
    BleSettings settings{false};
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    storage_simply_mkpath(storage, "/data");
    orvo_record_close(RECORD_STORAGE);
    SettingProvider* provider = setting_provider_alloc(kSettingsPath, 1, nullptr, 0);
    setting_provider_load(provider, &kSettingsRoot, &settings);
    setting_provider_free(provider);
    return settings;
}

void settings_save_enabled(bool enabled) {
    // The struct is built afresh from the one value, not loaded first. That is enough while
    // "enabled" is the single field; with a second field this save would overwrite it.
    const BleSettings settings{enabled};
    SettingProvider* provider = setting_provider_alloc(kSettingsPath, 1, nullptr, 0);
    setting_provider_save(provider, &kSettingsRoot, &settings);
    setting_provider_free(provider);
}

// ---- Helpers ----------------------------------------------------------------------------------------

void publish(Ble* ble, BleServiceStatus status, const char* address) {
    // The zeroed struct provides the terminator: at most 17 characters are copied, the length of
    // AA:BB:CC:DD:EE:FF, so byte 17 stays 0. A null address is published as an empty string.
    BleState state{};
    state.status = status;
    if(address) std::memcpy(state.remote_device_address, address, strnlen(address, 17));
    orvo_pubsub_publish(ble->on_status_change, &state);
}

bool send_frame(Ble* ble, const uint8_t* frame, size_t size) {
    // Until link_up has opened the channel there is nothing to send on and the answer is false. A
    // partly sent frame counts as a failure too.
    return ble->channel && intercom_tx(ble->channel, frame, size, BLE_SEND_TIMEOUT_MS) == size;
}

// ---- Command engine ---------------------------------------------------------------------------------

void engine_run_queue(void* context);

// Every command that reached the engine ends here, whether by answer, refusal, timeout or link
// loss. It stops the timer, stores the result, frees the engine and only then wakes the waiting
// caller or deletes an internal command. With no current command it does nothing, so a second end
// is harmless.
void engine_unblock_with_result(BleCommandEngine* engine, const uint8_t* data, size_t size, bool result) {
    BleCommand* command = engine->current_command;
    if(!command) {
        ORVO_LOG_W(TAG_ENGINE, "No command, skip");
        return;
    }
    orvo_event_loop_timer_stop(engine->timeout_timer);
    command->result = result;
    if(data && command->data_size) {
        // The answer must have exactly the size the caller asked for. If GetStatus expects
        // sizeof(BleState) and the payload is one byte shorter, nothing is copied and a successful
        // result is turned into a failure.
        if(size == command->data_size) {
            std::memcpy(command->data, data, size);
        } else {
            ORVO_LOG_W(TAG_ENGINE, "Buffer size not equal to data size!!!");
            command->result = false;
        }
    }
    // Cleared before the lock is released, because a free lock tells engine_run_queue that it may
    // install the next command.
    engine->current_command = nullptr;
    engine->frame_size = 0;
    orvo_mutex_release(engine->current_command_lock);
    if(command->internal) {
        delete command;
    } else {
        // The command lives on the stack of the caller in run_command, which may return as soon as
        // it is unlocked. Nothing after this point may touch it.
        api_lock_unlock(command->lock);
    }
    // A command that waited behind this one runs next
    if(orvo_message_queue_get_count(engine->queue) > 0) {
        // Pended rather than called, since this function often runs inside a handler that
        // engine_run_queue itself started. Handlers also go on after ending their command
        // (enable_response still publishes the status), and the next command must not start in the
        // middle of that.
        orvo_event_loop_pend_callback(engine->ble->loop, engine_run_queue, engine);
    }
}

void engine_end(Ble* ble, bool result) {
    engine_unblock_with_result(&ble->engine, nullptr, 0, result);
}

bool start_services(Ble* ble);
void queue_internal(Ble* ble, BleSystemCommand code);

// Request handlers: own requests (the frame is in the engine's buffer); true when handled.
bool request_send(Ble* ble) {
    // On false the timer has not been started and the command is still current; engine_run sees
    // the unhandled request and ends it as failed.
    if(!send_frame(ble, ble->engine.frame, ble->engine.frame_size)) return false;
    orvo_event_loop_timer_start(ble->engine.timeout_timer, BLE_COMMAND_TIMEOUT_MS);
    return true;
}

// Only the Reset state sends a frame. In Error or Initialization the command fails at once, and in
// the later states it succeeds at once because the set-up is already done. True means "dealt with"
// here, not "succeeded", so a command ended as failed also returns true.
bool init_request(Ble* ble, const uint8_t*, size_t) {
    switch(ble->status) {
    case BleServiceStatusReset:
        return request_send(ble);
    case BleServiceStatusError:
        ORVO_LOG_W(TAG, "No init, error occurred");
        engine_end(ble, false);
        return true;
    case BleServiceStatusInitialization:
        engine_end(ble, false);
        return true;
    default:
        engine_end(ble, true);
        return true;
    }
}

bool init_response(Ble* ble, const uint8_t* frame, size_t) {
    // Init has two phases, the co-processor's answer and the start of the services. Stopping the
    // timer here and starting it again below gives the second phase a full time limit of its own.
    orvo_event_loop_timer_stop(ble->engine.timeout_timer);
    if(!frame[0]) {
        ble->error = "Init refused";
        ble->status = BleServiceStatusError;
        engine_end(ble, false);
        return true;
    }
    // Must be set before the services start: post_process counts ready services only in this state
    // and would otherwise never reach Ready.
    ble->status = BleServiceStatusInitialization;
    // The command ends once all six services report ready (ble_post_process)
    orvo_event_loop_timer_start(ble->engine.timeout_timer, BLE_COMMAND_TIMEOUT_MS);
    start_services(ble);
    return true;
}

// Local state only: Deinit never leaves the main chip
void deinit_local(Ble* ble) {
    // Streaming is told each time, but the block below runs only on the way into Error. Repeated
    // link errors therefore deinitialise the services and publish the status once.
    ble_streaming_update(ble->streaming, BleServiceStatusError);
    if(ble->status != BleServiceStatusError) {
        ble->error = "Intercom error";
        ble->status = BleServiceStatusError;
        for(auto* s : ble->services)
            if(s) ble_service_deinit(s);
        publish(ble, BleServiceStatusError, nullptr);
    }
}

bool deinit_request(Ble* ble, const uint8_t*, size_t) {
    deinit_local(ble);
    // Ends as failed even though the local part was carried out, because the service is now in
    // Error. Only link_up leads back to Reset.
    engine_end(ble, false);
    return true;
}

bool enable_request(Ble* ble, const uint8_t*, size_t) {
    if(ble->status == BleServiceStatusError) {
        ORVO_LOG_W(TAG, "No enable, error occurred");
        engine_end(ble, false);
        return true;
    }
    // Connected implies enabled, so the caller gets success without any traffic to the
    // co-processor.
    if(ble->status == BleServiceStatusConnected) {
        engine_end(ble, true);
        return true;
    }
    return request_send(ble);
}

bool enable_response(Ble* ble, const uint8_t* frame, size_t size) {
    const bool result = frame[0] == 1;
    // The length is tested before the payload byte is read, and the value before it is cast. An
    // answer of any other shape leaves the status and the saved choice as they were, while the
    // command still ends with the result byte.
    if(result && size == BLE_FRAME_HEADER_SIZE + 1 && frame[BLE_FRAME_HEADER_SIZE] < BleServiceStatusCount) {
        ble->status = static_cast<BleServiceStatus>(frame[BLE_FRAME_HEADER_SIZE]);
        settings_save_enabled(true);
    }
    ble_http_repeater_start(ble);
    // The new status is already stored when the waiting caller wakes up; the subscribers hear of
    // it afterwards.
    engine_end(ble, result);
    publish(ble, ble->status, nullptr);
    return true;
}

bool disable_request(Ble* ble, const uint8_t*, size_t) {
    if(ble->status == BleServiceStatusError) {
        ORVO_LOG_W(TAG, "No disable, error occurred");
        engine_end(ble, false);
        return true;
    }
    return request_send(ble);
}

bool disable_response(Ble* ble, const uint8_t* frame, size_t) {
    const bool result = frame[0] == 1;
    // A refusal puts the whole service into Error. Enable, disable and status requests then fail
    // locally, without a frame, until link_up sets Reset again.
    ble->status = result ? BleServiceStatusReady : BleServiceStatusError;
    settings_save_enabled(false);
    ble_http_repeater_stop();
    ble_streaming_update(ble->streaming, ble->status);
    engine_end(ble, result);
    publish(ble, ble->status, nullptr);
    return true;
}

bool get_status_request(Ble* ble, const uint8_t*, size_t) {
    if(ble->status == BleServiceStatusError) {
        ORVO_LOG_W(TAG, "No status, error occurred");
        engine_end(ble, false);
        return true;
    }
    return request_send(ble);
}

// Three failures are sorted out first: the co-processor could not answer, this side is in Error,
// or the remote side reports Error. Any other payload goes to the waiting caller as it is and does
// not change ble->status.
bool get_status_response(Ble* ble, const uint8_t* frame, size_t size) {
    const uint8_t* data = frame + BLE_FRAME_HEADER_SIZE;
    const size_t data_size = size - BLE_FRAME_HEADER_SIZE;
    if(!frame[0]) {
        ble->status = BleServiceStatusError;
        ORVO_LOG_W(TAG, "Failed to get state from remote");
        engine_end(ble, false);
    } else if(ble->status == BleServiceStatusError) {
        ORVO_LOG_W(TAG, "Local service error");
        // The size comparison comes first, so the status byte is read only when a whole BleState
        // has arrived.
        engine_end(ble, false);
    } else if(data_size == sizeof(BleState) && data[0] == BleServiceStatusError) {
        ble->status = BleServiceStatusError;
        ORVO_LOG_W(TAG, "Remote service error");
        engine_end(ble, false);
    } else {
        engine_unblock_with_result(&ble->engine, data, data_size, true);
    }
    return true;
}

// This request comes from the co-processor, unasked, and gets no answer. It can arrive while one
// of our own commands is waiting, so the handler never ends the current command; malformed reports
// are logged and dropped with true.
bool set_status_request(Ble* ble, const uint8_t* frame, size_t size) {
    if(size != BLE_FRAME_HEADER_SIZE + sizeof(BleState)) {
        ORVO_LOG_W(TAG, "Status report of %u bytes dropped", static_cast<unsigned>(size - BLE_FRAME_HEADER_SIZE));
        return true;
    }
    BleState state;
    std::memcpy(&state, frame + BLE_FRAME_HEADER_SIZE, sizeof(state));
    // The text comes from the link and may lack a terminator; subscribers and peer_address get
    // this copy and can treat it as a string.
    state.remote_device_address[17] = 0;
    // Checked before the value is stored as ble->status or handed on, so an unknown number never
    // becomes a state.
    if(state.status >= BleServiceStatusCount) {
        ORVO_LOG_W(TAG, "Status report with status %u dropped", state.status);
        return true;
    }
    if(!frame[0]) {
        ble->status = BleServiceStatusError;
        ORVO_LOG_W(TAG, "Failed to get state from remote");
    } else if(ble->status == BleServiceStatusError) {
        ORVO_LOG_W(TAG, "Local service error");
    } else {
        ble->status = state.status;
        if(state.status == BleServiceStatusError) ORVO_LOG_W(TAG, "Remote service error");
    }
    std::memcpy(ble->peer_address, state.remote_device_address, sizeof(ble->peer_address));
    ble_streaming_update(ble->streaming, state.status);
    orvo_pubsub_publish(ble->on_status_change, &state);
    return true;
}

bool forget_request(Ble* ble, const uint8_t*, size_t) {
    // The bonds are erased in every state the co-processor answers in (a factory reset needs it
    // also while BLE is off)
    return request_send(ble);
}

bool forget_response(Ble* ble, const uint8_t* frame, size_t) {
    engine_end(ble, frame[0] == 1);
    return true;
}

// Returns true when the frame has been dealt with. False matters for our own requests: engine_run
// then ends the command as failed.
typedef bool (*BleCommandHandler)(Ble* ble, const uint8_t* frame, size_t size);
// The request handler runs when a command leaves the queue, the response handler when its answer
// arrives. A null entry means that frames of this direction are dropped.
struct BleCommandRow {
    BleCommandHandler request;
    BleCommandHandler response;
};
// Indexed directly by the command code, so the rows must keep the order of BleSystemCommand. Row 0
// has no handlers, and put_command accepts no code below Init.
const BleCommandRow kCommandTable[BleSystemCommandCount] = {
    {nullptr, nullptr},
    {init_request, init_response},
    {deinit_request, nullptr},
    {enable_request, enable_response},
    {disable_request, disable_response},
    {get_status_request, get_status_response},
    {set_status_request, nullptr},
    {forget_request, forget_response},
};

// Runs the engine on a frame (own request or received frame). `own`: the frame is our request.
void engine_run(Ble* ble, const uint8_t* frame, size_t size, bool own) {
    // Fields are read at fixed byte offsets of BleIntercomFrameHeader: 0 is the result, 1 the
    // command, 2 the service index, 8 the source and 9 the frame type. A change to that struct has
    // to be followed here and in rx_callback.
    const uint8_t code = frame[1];
    const bool request = frame[9] == BleIntercomFrameTypeRequest;
    // A code out of range stops the system, so it has to be filtered earlier: put_command limits
    // our own commands and on_custom_event tests received ones.
    orvo_check(code < BleSystemCommandCount);
    const BleCommandRow& row = kCommandTable[code];
    const BleCommandHandler handler = request ? row.request : row.response;
    // Requests are normally ours to make. An Enable request arriving over the link is dropped
    // here, while a SetStatus report passes.
    if(!handler || (request && !own && code != BleSystemCommandSetStatus)) {
        ORVO_LOG_W(TAG_ENGINE, "Unknown frame: command %u, type %u, dropped", code, frame[9]);
        return;
    }
    if(!request) {
        BleCommand* current = ble->engine.current_command;
        // An answer may come after its command has timed out. If Enable timed out and GetStatus is
        // now current, the late Enable answer must not end GetStatus.
        if(!current || current->command_code != code) {
            ORVO_LOG_W(TAG_ENGINE, "Response to command %u without its request, dropped", code);
            return;
        }
    }
    const bool handled = handler(ble, frame, size);
    // The handler may already have ended the command, hence the test of current_command. An
    // unhandled frame from the link ends nothing.
    if(!handled && own && ble->engine.current_command) engine_end(ble, false);
}

// Starts at most one command. It is called for each queued command and again after a command ends
// with others waiting, so finding the engine busy or the queue empty is normal.
void engine_run_queue(void* context) {
    auto* engine = static_cast<BleCommandEngine*>(context);
    Ble* ble = engine->ble;
    // The lock stands for "a command is in progress" and stays held until
    // engine_unblock_with_result releases it. The zero timeout keeps the BLE thread from blocking
    // on a command that it has to finish itself.
    if(orvo_mutex_acquire(engine->current_command_lock, 0) != OrvoStatusOk) return; // runs again when it ends
    BleCommand* command = nullptr;
    if(orvo_message_queue_get(engine->queue, &command, 0) != OrvoStatusOk) {
        orvo_mutex_release(engine->current_command_lock);
        return;
    }
    BleIntercomFrameHeader h{};
    h.result = 0;
    h.command = command->command_code;
    h.source = BleIntercomFrameSourceSystem;
    h.frame_type = BleIntercomFrameTypeRequest;
    h.data_size = static_cast<uint32_t>(command->data_size);
    std::memcpy(engine->frame, &h, sizeof(h));
    // The payload follows the header directly. Enable has no data and goes out as a bare header;
    // GetStatus sends header plus sizeof(BleState) bytes.
    std::memcpy(engine->frame + sizeof(h), command->data, command->data_size);
    engine->frame_size = sizeof(h) + command->data_size;
    // Set before the engine runs, because a request handler may end the command straight away, as
    // init_request does in the Error state.
    engine->current_command = command;
    engine_run(ble, engine->frame, engine->frame_size, true);
}

void on_command_timeout(void* context) {
    auto* ble = static_cast<Ble*>(context);
    if(!ble->engine.current_command) return;
    ORVO_LOG_W(TAG_ENGINE, "Command %u: no answer, ended", ble->engine.current_command->command_code);
    engine_end(ble, false);
}

// The queue carries the pointer, not the command, so the command must stay alive until the engine
// ends it. On false the engine never saw it and it still belongs to the caller.
bool put_command(Ble* ble, BleCommand* command) {
    orvo_check(command->command_code >= BleSystemCommandInit && command->command_code <= BleSystemCommandForgetPairing);
    if(orvo_message_queue_put(ble->engine.queue, &command, orvo_ms_to_ticks(kQueuePutMs)) != OrvoStatusOk) {
        ORVO_LOG_W(TAG_ENGINE, "Command queue full, command %u refused", command->command_code);
        return false;
    }
    // Raised after the put, so the BLE thread finds the command in the queue. If the engine is
    // busy this event has no effect, and the end of the running command starts the next one.
    orvo_event_loop_set_custom_event(ble->loop, BLE_EVENT_COMMAND);
    return true;
}

void queue_internal(Ble* ble, BleSystemCommand code) {
    auto* command = new BleCommand();
    command->command_code = code;
    // Marks the command as owned by the engine, which deletes it at its end and wakes nobody. The
    // delete below covers only a refused command.
    command->internal = true;
    if(!put_command(ble, command)) delete command;
}

// Waiting form: every command ends (answer, failure or the command time limit), so this is bounded
bool run_command(Ble* ble, BleSystemCommand code, void* data, size_t size) {
    // Must not be called on the BLE thread: it sleeps until that thread ends the command, which
    // would then never happen.
    orvo_check(ble);
    BleCommand command{};
    command.command_code = code;
    command.lock = api_lock_alloc_locked();
    command.data_size = size;
    if(size) std::memcpy(command.data, data, size);
    BleCommand* pointer = &command;
    if(!put_command(ble, pointer)) {
        // After a refusal nobody will unlock this, so it is freed here; on the normal path the
        // wait below frees it.
        api_lock_free(command.lock);
        return false;
    }
    api_lock_wait_unlock_and_free(command.lock);
    // On failure the caller's buffer keeps its old content.
    if(command.result && size) std::memcpy(data, command.data, size);
    return command.result;
}

// ---- Services and link ---------------------------------------------------------------------------

bool start_services(Ble* ble) {
    ble->services_started = true;
    // Needs all six objects, which link_up creates before it queues Init. Their results come back
    // as messages on service_queue and reach post_process.
    for(auto* s : ble->services) ble_service_enqueue_init(s);
    return true;
}

void post_process(Ble* ble, BleServiceObject* service, bool outcome) {
    // A failed step of a service that is already ready does not count as an error and falls
    // through to the readiness check.
    if(!outcome && !ble_service_is_ready(service)) {
        char text[128];
        snprintf(text, sizeof(text), "%s - %s", ble_service_get_name(service), ble_service_get_error(service));
        ble->error = text;
        ORVO_LOG_W(TAG, "Error: %s", text);
        // A service failure brings BLE down only during start-up. Later it is logged and kept in
        // ble->error, and the status stays as it is.
        if(ble->status == BleServiceStatusInitialization || ble->status == BleServiceStatusReset) {
            ble->status = BleServiceStatusError;
            BleCommand* current = ble->engine.current_command;
            if(current && current->command_code == BleSystemCommandInit) engine_end(ble, false);
        }
        return;
    }
    // Lets the change to Ready happen once per set-up; later service messages stop here. With five
    // of six services ready the loop below returns, and the message that completes the sixth goes
    // on.
    if(ble->status != BleServiceStatusInitialization) return;
    for(auto* s : ble->services)
        if(!ble_service_is_ready(s)) return;
    ble->status = BleServiceStatusReady;
    ORVO_LOG_I(TAG, "Ready");
    BleCommand* current = ble->engine.current_command;
    if(current && current->command_code == BleSystemCommandInit) engine_end(ble, true);
    publish(ble, BleServiceStatusReady, nullptr);
    // Brings back the choice saved before the restart or link loss. It is queued rather than run
    // here, so it starts once the engine is free.
    if(settings_load().enabled) queue_internal(ble, BleSystemCommandEnable);
}

void on_service_message(OrvoEventLoopObject*, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleServiceMessage message;
    if(orvo_message_queue_get(ble->service_queue, &message, 0) != OrvoStatusOk) return;
    if(message.service_index >= BLE_SERVICE_COUNT) return;
    BleServiceObject* service = ble->services[message.service_index];
    if(!service) return;
    const bool outcome = ble_service_process(service, &message);
    post_process(ble, service, outcome);
}

// Runs on the link's receive side, so it only checks and hands over. Service frames go straight to
// their object; system frames wait in the single mailbox for the BLE thread.
void rx_callback(const void* data, size_t size, void* context) {
    auto* ble = static_cast<Ble*>(context);
    const auto* frame = static_cast<const uint8_t*>(data);
    const char* reason = nullptr;
    if(!ble_frame_check(frame, size, &reason)) {
        ORVO_LOG_W(TAG, "Frame dropped: %s", reason);
        // A lost service frame may leave the mirror out of step: set the BLE part up again. A
        // lost system frame ends the command waiting for it
        const bool service = size >= BLE_FRAME_HEADER_SIZE && frame[8] == BleIntercomFrameSourceService;
        orvo_event_loop_set_custom_event(ble->loop, service ? BLE_EVENT_RESETUP : BLE_EVENT_PACKET_LOST);
        return;
    }
    if(frame[8] == BleIntercomFrameSourceService) {
        // Keeps link_up from freeing the service objects while a frame is being delivered. The
        // index in byte 2 has already been range-checked by ble_frame_check.
        orvo_mutex_acquire(ble->uart_lock, OrvoWaitForever);
        BleServiceObject* service = ble->services[frame[2]];
        if(service) ble_service_process_mailbox(service, frame, size);
        orvo_mutex_release(ble->uart_lock);
        return;
    }
    // The semaphore's one token means "mailbox empty". It is taken here and given back by
    // on_custom_event on the BLE thread once the frame is processed; a mutex would not fit, as
    // taker and giver are different threads.
    if(orvo_semaphore_acquire(ble->mailbox_lock, orvo_ms_to_ticks(kMailboxLockMs)) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Packet lost!");
        orvo_event_loop_set_custom_event(ble->loop, BLE_EVENT_PACKET_LOST);
        return;
    }
    std::memcpy(ble->mailbox, frame, size);
    ble->mailbox_size = size;
    orvo_event_loop_set_custom_event(ble->loop, BLE_EVENT_MAILBOX);
}

void on_link_state(const void* value, void* context) {
    auto* ble = static_cast<Ble*>(context);
    const auto status = *static_cast<const IntercomStatus*>(value);
    if(status == IntercomStatusOk) {
        orvo_event_loop_set_custom_event(ble->loop, BLE_EVENT_LINK_UP);
    } else if(status != IntercomStatusUnknown) {
        orvo_event_loop_set_custom_event(ble->loop, BLE_EVENT_LINK_ERROR);
    }
}

void link_up(Ble* ble) {
    // The channel is opened once and kept when the link drops, so coming back does not register
    // rx_callback a second time.
    if(!ble->channel) ble->channel = intercom_channel_open(ble->intercom, IntercomChannelIdBle, rx_callback, ble);
    // Messages name a service by index only. Any left over from the old objects would otherwise be
    // applied to the new ones created below.
    orvo_message_queue_reset(ble->service_queue);
    orvo_mutex_acquire(ble->uart_lock, OrvoWaitForever);
    for(size_t i = 0; i < BLE_SERVICE_COUNT; i++) {
        ble_service_free(ble->services[i]);
        ble->services[i] = ble_service_alloc(BLE_SERVICE_CONFIGS[i], ble->service_queue, ble->channel, ble);
    }
    orvo_mutex_release(ble->uart_lock);
    ble->services_started = false;
    // Has to be Reset before Init runs, since init_request sends its frame in no other state.
    ble->status = BleServiceStatusReset;
    queue_internal(ble, BleSystemCommandInit);
}

// Done at once rather than queued, so a link that comes back right after finds the state settled
void link_error(Ble* ble) {
    // Ended first, so that a waiting caller learns of the failure now and not when the time limit
    // runs out.
    if(ble->engine.current_command) engine_end(ble, false);
    deinit_local(ble);
}

void on_custom_event(uint32_t events, void* context) {
    auto* ble = static_cast<Ble*>(context);
    if(orvo_mutex_acquire(ble->ble_lock, orvo_ms_to_ticks(kBleLockMs)) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Unable to lock BLE");
        return;
    }
    // Treated as a link error followed by a link-up within one call. Adding the flag to the local
    // events makes the next test rebuild the services.
    if(events & BLE_EVENT_RESETUP) {
        ORVO_LOG_W(TAG, "Setting the BLE part up again");
        link_error(ble);
        events |= BLE_EVENT_LINK_UP;
    }
    if(events & BLE_EVENT_LINK_UP) link_up(ble);
    if(events & BLE_EVENT_LINK_ERROR) link_error(ble);
    if(events & BLE_EVENT_MAILBOX) {
        const uint8_t code = ble->mailbox[1];
        if(code < BleSystemCommandCount) engine_run(ble, ble->mailbox, ble->mailbox_size, false);
        // Released only after engine_run, because the handlers read the frame in place and
        // rx_callback may overwrite it as soon as the token is back.
        orvo_semaphore_release(ble->mailbox_lock);
    }
    if(events & BLE_EVENT_PACKET_LOST) {
        if(ble->engine.current_command) engine_end(ble, false);
    }
    // Comes last, so a command ended above by its answer or a lost packet has already freed the
    // engine.
    if(events & BLE_EVENT_COMMAND) engine_run_queue(&ble->engine);
    orvo_mutex_release(ble->ble_lock);
}

void on_response_check(void* context) {
    auto* ble = static_cast<Ble*>(context);
    const uint32_t now = orvo_get_tick();
    for(auto* s : ble->services)
        if(s) ble_service_check_timeouts(s, now);
}

BleServiceObject* uart_service(Ble* ble, BleUartChannel channel) {
    orvo_check(ble && channel < BleUartChannelCount);
    orvo_mutex_acquire(ble->uart_lock, OrvoWaitForever);
    // Service 4 is the Nordic UART and service 5 the HM10 one. ble_on_uart_value and
    // ble_on_uart_tx_done rely on the same numbers, which follow the order of BLE_SERVICE_CONFIGS.
    BleServiceObject* service = ble->services[channel == BleUartChannelNordic ? 4 : 5];
    orvo_mutex_release(ble->uart_lock);
    return service;
}

} // namespace

bool ble_frame_check(const uint8_t* frame, size_t size, const char** reason) {
    // Comes before everything else, since the copy below reads a full header. The upper limit also
    // bounds the later copy into the mailbox.
    if(size < BLE_FRAME_HEADER_SIZE || size > BLE_FRAME_MAX) {
        *reason = "wrong size";
        return false;
    }
    BleIntercomFrameHeader h;
    std::memcpy(&h, frame, sizeof(h));
    // The announced length must match what arrived: a frame of header plus 4 bytes has to say 4,
    // so handlers can derive the payload length from size alone.
    if(h.data_size != size - BLE_FRAME_HEADER_SIZE) {
        *reason = "data size does not match";
        return false;
    }
    if(h.source != BleIntercomFrameSourceSystem && h.source != BleIntercomFrameSourceService) {
        *reason = "unknown source";
        return false;
    }
    if(h.frame_type != BleIntercomFrameTypeRequest && h.frame_type != BleIntercomFrameTypeResponse) {
        *reason = "unknown frame type";
        return false;
    }
    // rx_callback uses this index on ble->services without a further test.
    if(h.source == BleIntercomFrameSourceService && h.service_index >= BLE_SERVICE_COUNT) {
        *reason = "unknown service";
        return false;
    }
    if(h.source == BleIntercomFrameSourceSystem && h.command >= BleSystemCommandCount) {
        *reason = "unknown command";
        return false;
    }
    if(h.source == BleIntercomFrameSourceService &&
       (h.command < BleServiceCommandInit || h.command > BleServiceCommandUpdate)) {
        *reason = "unknown service command";
        return false;
    }
    return true;
}

void ble_on_uart_value(Ble* ble, uint16_t service_index, uint16_t index, const uint8_t* data, size_t size) {
    // Held while the client's callback runs, so callback and context cannot be exchanged halfway.
    // The mutex is recursive, which lets the callback call the ble_uart_ functions on the same
    // thread.
    orvo_mutex_acquire(ble->uart_lock, OrvoWaitForever);
    const BleUartCallbacks& cb = ble->uart[service_index == 4 ? BleUartChannelNordic : BleUartChannelHM10];
    // Characteristic 2 of the Nordic service carries the session value; characteristic 0 carries
    // received data on both UARTs.
    if(service_index == 4 && index == 2) {
        if(ble->session_callback) ble->session_callback(size, data, ble->session_context);
    } else if(index == 0 && cb.rx) {
        cb.rx(size, data, cb.rx_context);
    }
    orvo_mutex_release(ble->uart_lock);
}

void ble_on_uart_tx_done(Ble* ble, uint16_t service_index, uint16_t index) {
    // Only characteristic 1, the one ble_uart_tx_data writes, reports a finished transmission; a
    // session write on 2 ends here silently.
    if(index != 1) return;
    orvo_mutex_acquire(ble->uart_lock, OrvoWaitForever);
    const BleUartCallbacks& cb = ble->uart[service_index == 4 ? BleUartChannelNordic : BleUartChannelHM10];
    if(cb.tx_done) cb.tx_done(cb.tx_done_context);
    orvo_mutex_release(ble->uart_lock);
}

Ble* ble_alloc(void) {
    auto* ble = new Ble();
    ble->status = BleServiceStatusReset;
    ble->ble_lock = orvo_mutex_alloc(OrvoMutexTypeNormal);
    ble->uart_lock = orvo_mutex_alloc(OrvoMutexTypeRecursive);
    // Starts with its token available, meaning that the mailbox is empty.
    ble->mailbox_lock = orvo_semaphore_alloc(1, 1);
    ble->engine.ble = ble;
    ble->engine.queue = orvo_message_queue_alloc(10, sizeof(BleCommand*));
    ble->engine.current_command_lock = orvo_mutex_alloc(OrvoMutexTypeNormal);
    ble->service_queue = orvo_message_queue_alloc(6, sizeof(BleServiceMessage));
    ble->loop = orvo_event_loop_alloc();
    ble->on_status_change = orvo_pubsub_alloc();
    ble->engine.timeout_timer =
        orvo_event_loop_timer_alloc(ble->loop, on_command_timeout, OrvoEventLoopTimerTypeOnce, ble);
    ble->response_timer = orvo_event_loop_timer_alloc(ble->loop, on_response_check, OrvoEventLoopTimerTypePeriodic, ble);
    orvo_event_loop_set_custom_event_callback(ble->loop, on_custom_event, ble);
    orvo_event_loop_subscribe_message_queue(ble->loop, ble->service_queue, OrvoEventLoopEventIn, on_service_message, ble);
    orvo_event_loop_timer_start(ble->response_timer, kResponseCheckMs);
    ble_http_repeater_init();
    ble->streaming = ble_streaming_alloc(ble);
    return ble;
}

extern "C" {

OrvoPubSub* ble_get_pubsub(Ble* ble) {
    orvo_check(ble);
    return ble->on_status_change;
}

bool ble_get_state(Ble* ble, BleState* state) {
    orvo_check(ble && state);
    BleState answer = *state;
    // The caller's state travels as the request payload, and the answer must have the same size.
    // On failure the caller's struct is left unchanged.
    if(!run_command(ble, BleSystemCommandGetStatus, &answer, sizeof(answer))) return false;
    *state = answer;
    state->remote_device_address[17] = 0;
    return true;
}

bool ble_start(Ble* ble) {
    return run_command(ble, BleSystemCommandEnable, nullptr, 0);
}

bool ble_stop(Ble* ble) {
    return run_command(ble, BleSystemCommandDisable, nullptr, 0);
}

bool ble_forget(Ble* ble) {
    return run_command(ble, BleSystemCommandForgetPairing, nullptr, 0);
}

bool ble_uart_tx_data(Ble* ble, BleUartChannel channel, const uint8_t* data, size_t size) {
    BleServiceObject* service = uart_service(ble, channel);
    // Empty data is refused, as is any write before the first link-up has created the services.
    return service && size > 0 && ble_service_write_data(service, 1, data, size);
}

void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleUartRxCallback callback, void* context) {
    orvo_check(ble && channel < BleUartChannelCount);
    orvo_mutex_acquire(ble->uart_lock, OrvoWaitForever);
    // Callback and context change together under the lock, so a value arriving meanwhile never
    // pairs one with the other's old partner. A null callback switches delivery off.
    ble->uart[channel].rx = callback;
    ble->uart[channel].rx_context = context;
    orvo_mutex_release(ble->uart_lock);
}

void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleUartTxDoneCallback callback, void* context) {
    orvo_check(ble && channel < BleUartChannelCount);
    orvo_mutex_acquire(ble->uart_lock, OrvoWaitForever);
    ble->uart[channel].tx_done = callback;
    ble->uart[channel].tx_done_context = context;
    orvo_mutex_release(ble->uart_lock);
}

void ble_uart_set_session_callback(Ble* ble, BleUartSessionCallback callback, void* context) {
    orvo_check(ble);
    orvo_mutex_acquire(ble->uart_lock, OrvoWaitForever);
    ble->session_callback = callback;
    ble->session_context = context;
    orvo_mutex_release(ble->uart_lock);
}

bool ble_uart_session_set_value(Ble* ble, uint32_t value) {
    orvo_check(ble);
    BleServiceObject* service = uart_service(ble, BleUartChannelNordic);
    // Least significant byte first, whatever the CPU's byte order: 0x01020304 is written as 04 03
    // 02 01.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return service && ble_service_write_data(service, 2, bytes, sizeof(bytes));
}

void ble_uart_tx_release(Ble* ble, BleUartChannel channel) {
    BleServiceObject* service = uart_service(ble, channel);
    if(service) ble_service_release_characteristic(service, 1);
}

int32_t ble_srv(void* context) {
    (void)context;
    Ble* ble = ble_alloc();
    ble->intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    // From here on clients can open the service and queue commands, which wait until the loop
    // runs. Before the link is up an enable request fails, because there is no channel to send on.
    orvo_record_create(RECORD_BLE, ble);
    IntercomStatus status = IntercomStatusUnknown;
    orvo_state_get_subscribe(intercom_get_state(ble->intercom), &status, on_link_state, ble);
    // The subscription hands back the present state in status. A link that was already up has to
    // be turned into an event here, or the first set-up would wait for the next change.
    if(status == IntercomStatusOk) orvo_event_loop_set_custom_event(ble->loop, BLE_EVENT_LINK_UP);
    for(;;) orvo_event_loop_run(ble->loop);
}

} // extern "C"
