// The log-storage service: producers (any logging thread, the serial receive interrupt) only put
// bytes into stream buffers without waiting; the service thread moves them into the rings, takes
// the snapshots and writes dumps.
#include "log_storage.h"

#include "log_storage_base_internal.h"

#include <device_info.h>
#include <orvo_hal_serial.h>
#include <orvo_hal_serial_control.h>
#include <storage.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/stream_buffer.h>
#include <toolbox/api_lock.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr const char* kTag = "LogStorage";
constexpr size_t kStreamSize = 256;
constexpr size_t kQueueSize = 4;

} // namespace

struct LogStorageLocal {
    LogStorageBase base;
    OrvoStreamBuffer* rx_stream;
    // A stream buffer has one writer; the log may call its handlers from several threads at once
    // (interrupts and the crash path do not take the log's lock), so writers take turns here.
    std::mutex writer_lock;
    std::atomic<bool> did_overrun;
    bool skip_to_line_end; /**< a piece was cut: the rest of its line is dropped */
    bool line_open; /**< the last bytes put into the stream buffer did not end a line */
    bool line_end_owed; /**< a line was left open for want of room: it is closed first */
};

struct LogStorageRemote {
    LogStorageBase base;
    OrvoHalSerialHandle* serial; /**< NULL while suspended */
    OrvoStreamBuffer* rx_stream;
    size_t suspend_nesting_count;
    std::atomic<bool> did_overrun;
};

typedef enum : uint8_t {
    LogStorageMessageTypeDump = 0,
    LogStorageMessageTypeSuspend = 1,
    LogStorageMessageTypeResume = 2,
    LogStorageMessageTypeCount = 3,
} LogStorageMessageType;

struct LogStorageMessage {
    OrvoApiLock api_lock;
    LogStorageMessageType type;
    union {
        struct {
            const char* dump_path;
            bool* is_successful;
        } as_dump;
    } data;
};

struct LogStorage {
    LogStorageLocal local;
    LogStorageRemote remote;
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* message_queue;
    Storage* storage; /**< opened at the first dump */
};

namespace {

// ----- local side -----

// A log line comes in pieces (its header, its text, the line end) under the log's lock. The stream
// buffer takes what fits: a piece that does not is cut to what fits and ends with the line end, and
// the rest of its line is dropped, so the ring never holds two lines run together. When not even
// the line end fits, the line is closed before the next piece that finds room. Only a cut piece
// that an empty buffer would have held is an overrun: a longer one is cut whatever the backlog.
void log_storage_local_on_log(const uint8_t* data, size_t size, void* context) {
    static constexpr uint8_t kLineEnd[2] = {'\r', '\n'};
    auto* local = static_cast<LogStorageLocal*>(context);
    std::lock_guard<std::mutex> lock(local->writer_lock);
    const auto put = [local](const uint8_t* bytes, size_t n) {
        if(n == 0) return;
        orvo_stream_buffer_send(local->rx_stream, bytes, n, 0);
        local->line_open = bytes[n - 1] != '\n';
    };
    // Drops the rest of the line whose piece this is (up to its line end, in this or a later piece).
    const auto drop_line = [local](const uint8_t* from, size_t n) {
        local->skip_to_line_end = std::memchr(from, '\n', n) == nullptr;
    };
    if(local->skip_to_line_end) {
        const auto* nl = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
        if(!nl) return;
        local->skip_to_line_end = false;
        size -= (size_t)(nl + 1 - data);
        data = nl + 1;
        if(size == 0) return;
    }
    size_t room = orvo_stream_buffer_spaces_available(local->rx_stream);
    if(local->line_open && local->line_end_owed) {
        if(room < sizeof(kLineEnd)) {
            local->did_overrun.store(true);
            drop_line(data, size);
            return;
        }
        put(kLineEnd, sizeof(kLineEnd));
        local->line_end_owed = false;
        room -= sizeof(kLineEnd);
    }
    if(size <= room) {
        put(data, size);
        return;
    }
    if(size <= kStreamSize) local->did_overrun.store(true);
    const size_t kept = room < sizeof(kLineEnd) ? 0 : room - sizeof(kLineEnd);
    if(kept == 0 && (room < sizeof(kLineEnd) || !local->line_open)) {
        // Nothing of this piece goes in: the rest of its line is dropped, and a line left open
        // is closed once there is room
        local->line_end_owed = local->line_open;
        drop_line(data, size);
        return;
    }
    put(data, kept);
    put(kLineEnd, sizeof(kLineEnd));
    // The dropped part may already hold the line end: then the next piece starts a new line
    drop_line(data + kept, size - kept);
}

void drain(OrvoStreamBuffer* stream, LogStorageBase* base) {
    uint8_t piece[kStreamSize];
    size_t n;
    while((n = orvo_stream_buffer_receive(stream, piece, sizeof(piece), 0)) > 0) {
        log_storage_base_internal_capture(base, piece, n);
    }
}

void on_local_stream(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* local = static_cast<LogStorageLocal*>(context);
    if(local->did_overrun.exchange(false)) ORVO_LOG_W(kTag, "Local log overrun occurred");
    drain(local->rx_stream, &local->base);
}

// ----- remote side -----

void remote_on_rx(OrvoHalSerialHandle* handle, OrvoHalSerialRxEvent event, void* context) {
    auto* remote = static_cast<LogStorageRemote*>(context);
    orvo_check(handle == remote->serial);
    if(!(event & OrvoHalSerialRxEventData)) return;
    while(orvo_hal_serial_rx_available(handle)) {
        const uint8_t byte = orvo_hal_serial_rx(handle);
        if(orvo_stream_buffer_send(remote->rx_stream, &byte, 1, 0) != 1) remote->did_overrun.store(true);
    }
}

void on_remote_stream(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* remote = static_cast<LogStorageRemote*>(context);
    if(remote->did_overrun.exchange(false)) ORVO_LOG_W(kTag, "Remote log overrun occurred");
    drain(remote->rx_stream, &remote->base);
}

void remote_start(LogStorageRemote* remote) {
    OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart2);
    if(!serial) {
        ORVO_LOG_E(kTag, "Co-processor log port is in use");
        return;
    }
    remote->serial = serial;
    orvo_hal_serial_init(serial, LOG_STORAGE_REMOTE_BAUD_RATE);
    orvo_hal_serial_set_rx_callback(serial, remote_on_rx, remote);
    orvo_hal_serial_async_rx_start(serial, false);
}

void remote_stop(LogStorageRemote* remote) {
    if(!remote->serial) return;
    orvo_hal_serial_async_rx_stop(remote->serial);
    orvo_hal_serial_set_rx_callback(remote->serial, nullptr, nullptr);
    OrvoHalSerialHandle* serial = remote->serial;
    remote->serial = nullptr;
    orvo_hal_serial_control_release(serial);
}

// ----- dump -----

struct InfoText {
    std::string text;
};

void collect_info(const char* key, const char* value, bool last, void* context) {
    (void)last;
    auto* info = static_cast<InfoText*>(context);
    info->text += key;
    info->text += ": ";
    info->text += value;
    info->text += "\r\n";
}

bool write_all(File* file, const void* data, size_t size) {
    if(size == 0) return true;
    if(storage_file_write(file, data, size) != size) {
        ORVO_LOG_E(kTag, "Failed to write log data to file");
        return false;
    }
    return true;
}

bool write_text(File* file, const char* text) {
    return write_all(file, text, strlen(text));
}

bool write_snapshot(File* file, const LogStorageBase* base) {
    LogStorageBaseSnapshot snapshot;
    log_storage_base_internal_snapshot(base, &snapshot);
    for(const auto& chunk : snapshot.chunks) {
        if(!write_all(file, chunk.data, chunk.length)) return false;
    }
    return true;
}

bool write_dump(LogStorage* instance, File* file) {
    InfoText info;
    auto* device_info = static_cast<DeviceInfo*>(orvo_record_open(RECORD_DEVICE_INFO));
    device_info_query(device_info, collect_info, '_', &info);
    orvo_record_close(RECORD_DEVICE_INFO);
    if(!write_text(file, "[------ Device Info ------]\r\n")) return false;
    if(!write_all(file, info.text.data(), info.text.size())) return false;
    if(!write_text(file, "\r\n[------ STM32U5 ------]\r\n")) return false;
    drain(instance->local.rx_stream, &instance->local.base);
    if(!write_snapshot(file, &instance->local.base)) return false;
    if(!write_text(file, "\r\n[------ SiWG917 ------]\r\n")) return false;
    drain(instance->remote.rx_stream, &instance->remote.base);
    return write_snapshot(file, &instance->remote.base);
}

void handle_dump(LogStorage* instance, LogStorageMessage* message) {
    const char* path = message->data.as_dump.dump_path;
    bool ok = false;
    // Only the dump needs the card: the service does not wait for the card's service at its start
    // (which waits for the card's bring-up), so its loop captures both logs from the start and
    // nothing either chip writes meanwhile is lost
    if(!instance->storage) instance->storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(instance->storage);
    if(!storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        ORVO_LOG_E(kTag, "Failed to open file %s", path);
    } else {
        ok = write_dump(instance, file);
        if(ok) ORVO_LOG_I(kTag, "Log dump saved to %s", path);
    }
    storage_file_close(file);
    storage_file_free(file);
    *message->data.as_dump.is_successful = ok;
}

void handle_suspend(LogStorage* instance, LogStorageMessage* message) {
    (void)message;
    if(instance->remote.suspend_nesting_count++ == 0) remote_stop(&instance->remote);
}

void handle_resume(LogStorage* instance, LogStorageMessage* message) {
    (void)message;
    if(instance->remote.suspend_nesting_count == 0) return;
    if(--instance->remote.suspend_nesting_count == 0) remote_start(&instance->remote);
}

typedef void (*MessageHandler)(LogStorage* instance, LogStorageMessage* message);
const MessageHandler kHandlers[LogStorageMessageTypeCount] = {handle_dump, handle_suspend, handle_resume};

void on_message(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* instance = static_cast<LogStorage*>(context);
    LogStorageMessage message;
    while(orvo_message_queue_get(instance->message_queue, &message, 0) == OrvoStatusOk) {
        orvo_check(message.type < LogStorageMessageTypeCount);
        kHandlers[message.type](instance, &message);
        api_lock_unlock(message.api_lock);
    }
}

void send_and_wait(LogStorage* instance, LogStorageMessage* message) {
    orvo_check(instance);
    message->api_lock = api_lock_alloc_locked();
    api_lock_post_and_wait(instance->message_queue, message, message->api_lock);
}

LogStorage* log_storage_alloc() {
    auto* instance = new LogStorage();
    instance->event_loop = orvo_event_loop_alloc();
    instance->message_queue = orvo_message_queue_alloc(kQueueSize, sizeof(LogStorageMessage));
    orvo_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue, OrvoEventLoopEventIn,
                                            on_message, instance);
    LogStorageLocal& local = instance->local;
    log_storage_base_internal_init(&local.base, LOG_STORAGE_RING_SIZE);
    local.rx_stream = orvo_stream_buffer_alloc(kStreamSize, 1);
    orvo_event_loop_subscribe_stream_buffer(instance->event_loop, local.rx_stream, OrvoEventLoopEventIn,
                                            on_local_stream, &local);
    orvo_check(orvo_log_add_handler(OrvoLogHandler{log_storage_local_on_log, &local}));

    LogStorageRemote& remote = instance->remote;
    log_storage_base_internal_init(&remote.base, LOG_STORAGE_RING_SIZE);
    remote.rx_stream = orvo_stream_buffer_alloc(kStreamSize, 1);
    orvo_event_loop_subscribe_stream_buffer(instance->event_loop, remote.rx_stream, OrvoEventLoopEventIn,
                                            on_remote_stream, &remote);
    remote.suspend_nesting_count = 0;
    remote_start(&remote);

    orvo_record_create(RECORD_LOG_STORAGE, instance);
    return instance;
}

} // namespace

extern "C" {

bool log_storage_dump(LogStorage* instance, const char* path) {
    orvo_check(instance);
    bool ok = false;
    LogStorageMessage m{};
    m.type = LogStorageMessageTypeDump;
    m.data.as_dump.dump_path = path ? path : LOG_STORAGE_DEFAULT_DUMP_PATH;
    m.data.as_dump.is_successful = &ok;
    send_and_wait(instance, &m);
    return ok;
}

void log_storage_suspend_remote(LogStorage* instance) {
    LogStorageMessage m{};
    m.type = LogStorageMessageTypeSuspend;
    send_and_wait(instance, &m);
}

void log_storage_resume_remote(LogStorage* instance) {
    LogStorageMessage m{};
    m.type = LogStorageMessageTypeResume;
    send_and_wait(instance, &m);
}

int32_t log_storage_srv(void* context) {
    (void)context;
    LogStorage* instance = log_storage_alloc();
    for(;;) orvo_event_loop_run(instance->event_loop);
}

} // extern "C"
