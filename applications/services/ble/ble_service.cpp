// The GATT service mirror: one object per service of the co-processor's GATT database, keeping the
// values of its characteristics in step with the co-processor. A value changed on one side goes to
// the other as a Request and must be answered by a Response before it may change again; the
// characteristic's lock is that flow control.
#include "ble_internal.h"

#include <intercom.h>
#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <cstdio>
#include <cstring>
#include <vector>

// Local requests are queued as frames with the same layout as those from the co-processor, so
// ble_service_process handles both in one switch under the service lock. A local write stores the
// value, keeps the characteristic's lock and queues a Run. The Run packs changed values into an
// Update frame, and the decoded Response returns the characteristic to Idle and frees its lock. A
// remote value takes the same lock, is stored, and is answered in the same pass. Init comes first:
// it sends every characteristic, and its Response marks the service ready.
#define TAG "BLE"

namespace {

constexpr uint32_t kQueuePutMs = 100;
constexpr uint32_t kServiceLockMs = 5000;
constexpr uint32_t kCharacteristicLockMs = 250;
constexpr uint32_t kFrameLockMs = 500;

// Clears ready along with storing the text; only the Response to an Init sets ready again.
void set_error(BleServiceObject* s, const std::string& text) {
    s->error = text;
    s->ready = false;
}

// The header of a service frame of ours: result 1, the service's index and current sequence number
BleIntercomFrameHeader service_header(const BleServiceObject* s, uint8_t command, uint8_t type, size_t size) {
    return BleIntercomFrameHeader{1,
                                  command,
                                  s->config->index,
                                  s->sequence_num,
                                  BleIntercomFrameSourceService,
                                  type,
                                  static_cast<uint32_t>(size)};
}

// A full queue is only logged, so callers are not told. After a lost Run the changed value stays
// ModifiedLocal and goes out with the next Run or Update that is processed.
void enqueue(BleServiceObject* s, BleServiceCommandEnum command, size_t size, const void* data) {
    BleServiceMessage m{};
    m.service_index = static_cast<uint8_t>(s->config->index);
    // At most 1004 - 14 = 990 bytes of data fit behind the header; anything longer is cut to that.
    if(size > BLE_FRAME_MAX - BLE_FRAME_HEADER_SIZE) size = BLE_FRAME_MAX - BLE_FRAME_HEADER_SIZE;
    const BleIntercomFrameHeader h = service_header(s, command, BleIntercomFrameTypeRequest, size);
    std::memcpy(m.bytes, &h, sizeof(h));
    if(size) std::memcpy(m.bytes + sizeof(h), data, size);
    m.size = static_cast<uint16_t>(sizeof(h) + size);
    if(orvo_message_queue_put(s->queue, &m, orvo_ms_to_ticks(kQueuePutMs)) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "%s - unable to enqueue for processing", s->config->name);
    }
}

// Stores a value; the caller holds the service lock. `local`: a change of ours (ModifiedLocal).
bool set_value(BleServiceObject* s, BleCharacteristicObject& c, const uint8_t* data, size_t size, bool local) {
    orvo_check(data && size > 0);
    if(orvo_semaphore_acquire(c.lock, orvo_ms_to_ticks(kCharacteristicLockMs)) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "%s - Lock failed!", c.config->name);
        return false;
    }
    // A configured size of 0 means the first value sets the limit: after a first value of 5 bytes,
    // one of 6 is refused. The limit never exceeds the 255 bytes of storage, so a first value of
    // 300 bytes is refused as well.
    if(c.max_data_size == 0) c.max_data_size = static_cast<uint8_t>(std::min<size_t>(size, c.value.size()));
    if(size > c.max_data_size) {
        ORVO_LOG_W(TAG, "%s - Unable to set data, wrong size!", c.config->name);
        orvo_semaphore_release(c.lock);
        return false;
    }
    std::memcpy(c.value.data(), data, size);
    c.data_size = static_cast<uint8_t>(size);
    c.state = local ? BleCharacteristicStateModifiedLocal : BleCharacteristicStateModifiedRemote;
    (void)s;
    return true;
}

// Releases only when the count is 0, so a lock that is already free is not given back twice. The
// test and the release are two steps; callers hold the service lock around them.
void release_lock(BleCharacteristicObject& c) {
    if(orvo_semaphore_get_count(c.lock) == 0) orvo_semaphore_release(c.lock);
}

// Appends one record to the pack and moves the state machine on at the same time, so a
// characteristic must be encoded once per change and the pack then sent. A Request carries the
// value and keeps the lock; a Response is a bare 9-byte header and ends the exchange.
void encode(BleCharacteristicObject& c, std::vector<uint8_t>& pack) {
    BleCharacteristicDataHeader h{};
    h.index = c.config->intercom_index;
    h.seq_num = c.sequence_num;
    switch(c.state) {
    case BleCharacteristicStateInit:
    case BleCharacteristicStateModifiedLocal:
        h.frame_type = BleIntercomFrameTypeRequest;
        h.data_size = c.data_size;
        // A ModifiedLocal value already holds its lock from set_value; only an untouched initial
        // value has to take it here.
        if(c.state == BleCharacteristicStateInit) {
            // The first value holds the lock like any change until its Response
            orvo_semaphore_acquire(c.lock, 0);
        }
        c.state = BleCharacteristicStateWaitResponse;
        c.wait_since = orvo_get_tick();
        break;
    case BleCharacteristicStateModifiedRemote:
        h.frame_type = BleIntercomFrameTypeResponse;
        h.data_size = 0;
        c.state = BleCharacteristicStateIdle;
        c.sequence_num++;
        release_lock(c);
        break;
    default:
        // Idle and WaitResponse have nothing to send. A caller that passes modified_only as false
        // therefore needs every characteristic to be in Init or in one of the modified states.
        orvo_crash("Characteristic state");
    }
    const auto* p = reinterpret_cast<const uint8_t*>(&h);
    pack.insert(pack.end(), p, p + sizeof(h));
    if(h.frame_type == BleIntercomFrameTypeRequest)
        pack.insert(pack.end(), c.value.begin(), c.value.begin() + c.data_size);
}

// The caller holds the service lock, as the states change during packing. The frame's type is only
// a label for the whole pack: each record has its own type, so one frame can mix Requests and
// Responses.
bool send_data(BleServiceObject* s, BleServiceCommandEnum command, BleIntercomFrameType type, bool modified_only) {
    // The first four bytes are reserved for the record count, known only after the loop. Two
    // values of 1 and 2 bytes give 4 + 10 + 11 = 25 bytes of pack and a frame of 39.
    std::vector<uint8_t> pack(4, 0);
    uint32_t count = 0;
    for(uint16_t i = 0; i < s->config->characteristic_count; i++) {
        BleCharacteristicObject& c = s->characteristics[i];
        if(modified_only && c.state != BleCharacteristicStateModifiedLocal &&
           c.state != BleCharacteristicStateModifiedRemote)
            continue;
        encode(c, pack);
        count++;
    }
    // Sending nothing ends the exchange: an Update that held only Responses leaves nothing
    // modified, so the two sides do not keep answering each other.
    if(count == 0) return true;
    std::memcpy(pack.data(), &count, 4);
    orvo_check(pack.size() + BLE_FRAME_HEADER_SIZE <= BLE_FRAME_MAX);
    if(orvo_semaphore_acquire(s->frame_lock, orvo_ms_to_ticks(kFrameLockMs)) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Failed to lock frame");
        ORVO_LOG_W(TAG, "Send intercom frame failed");
        return false;
    }
    uint8_t frame[BLE_FRAME_MAX];
    // Built only once the frame lock is held, because it reads the sequence number that a
    // successful send increments below.
    const BleIntercomFrameHeader h = service_header(s, command, type, pack.size());
    std::memcpy(frame, &h, sizeof(h));
    std::memcpy(frame + sizeof(h), pack.data(), pack.size());
    const size_t size = sizeof(h) + pack.size();
    bool ok = true;
    // Anything but the full frame size counts as a failed send; it makes the service not ready and
    // leaves the frame's sequence number unchanged.
    if(intercom_tx(s->channel, frame, size, BLE_SEND_TIMEOUT_MS) == size) {
        s->sequence_num++;
    } else {
        set_error(s, "Unable to send data via intercom");
        ok = false;
    }
    orvo_semaphore_release(s->frame_lock);
    return ok;
}

// Decodes a pack of characteristic records; false when a record is broken (the rest is skipped).
bool decode(BleServiceObject* s, const uint8_t* data, size_t size) {
    if(size < 4) return false;
    uint32_t count;
    std::memcpy(&count, data, 4);
    size_t at = 4;
    for(uint32_t i = 0; i < count; i++) {
        BleCharacteristicDataHeader h;
        // The bounds are tested before each read, so a count that is too high cannot run past the
        // data. With 14 bytes, a count of 2 and a first record of 9 + 1 bytes, the second pass
        // starts at 14 and stops here.
        if(at + sizeof(h) > size) return false;
        std::memcpy(&h, data + at, sizeof(h));
        at += sizeof(h);
        if(at + h.data_size > size) return false;
        const uint8_t* value = data + at;
        at += h.data_size;
        // The received index is used as the array position, while encode sends the configured
        // intercom_index. The two must agree for a Response with the same index to find its
        // characteristic.
        if(h.index >= s->config->characteristic_count) {
            ORVO_LOG_W(TAG, "%s - DECODE_ERROR!", s->config->name);
            return false;
        }
        BleCharacteristicObject& c = s->characteristics[h.index];
        // A Response counts only while one is awaited. The state and lock are settled before the
        // callback, so the callback sees the characteristic as Idle.
        if(h.frame_type == BleIntercomFrameTypeResponse && c.state == BleCharacteristicStateWaitResponse) {
            c.state = BleCharacteristicStateIdle;
            c.sequence_num++;
            release_lock(c);
            if(c.tx_done_callback) c.tx_done_callback(s, h.index, nullptr, 0, c.tx_done_context);
        } else if(h.frame_type == BleIntercomFrameTypeRequest && c.state == BleCharacteristicStateIdle) {
            // A differing number is only logged; the value is still taken.
            if(h.seq_num != c.sequence_num) {
                ORVO_LOG_W(TAG, "%s - sequence mismatch %ld != %ld", c.config->name, static_cast<long>(h.seq_num),
                           static_cast<long>(c.sequence_num));
            }
            if(h.data_size == 0) {
                // Nothing to store: acknowledge it all the same, so the peer's side moves on
                ORVO_LOG_W(TAG, "%s - empty value from the peer dropped", c.config->name);
                // Marking it ModifiedRemote without touching the stored value is enough for encode
                // to produce the Response.
                if(orvo_semaphore_acquire(c.lock, 0) == OrvoStatusOk) c.state = BleCharacteristicStateModifiedRemote;
            } else if(set_value(s, c, value, h.data_size, false)) {
                // The callback gets the stored copy, not the frame's bytes. The Response has not
                // gone out yet and the lock is still held, so the callback cannot set this same
                // characteristic.
                if(c.update_callback) c.update_callback(s, h.index, c.value.data(), c.data_size, c.update_context);
            } else {
                ORVO_LOG_W(TAG, "%s - remote set data failed!", c.config->name);
            }
        } else {
            ORVO_LOG_W(TAG, "%s - DECODE_ERROR!", c.config->name);
            return false;
        }
    }
    return true;
}

} // namespace

// Nothing is sent here, and the service is not ready until an Init has been queued, processed and
// answered. The config, queue and channel are kept as pointers and must outlive the object.
BleServiceObject* ble_service_alloc(const BleServiceConfig* config, OrvoMessageQueue* queue, IntercomChannel* channel,
                                    Ble* ble) {
    auto* s = new BleServiceObject();
    s->config = config;
    s->queue = queue;
    s->channel = channel;
    s->ble = ble;
    s->service_lock = orvo_mutex_alloc(OrvoMutexTypeNormal);
    s->frame_lock = orvo_semaphore_alloc(1, 1);
    s->characteristics = new BleCharacteristicObject[config->characteristic_count]();
    for(uint16_t i = 0; i < config->characteristic_count; i++) {
        BleCharacteristicObject& c = s->characteristics[i];
        c.config = &config->characteristics[i];
        // A semaphore rather than a mutex, since the context that writes a value takes it and the
        // one that processes the Response gives it back.
        c.lock = orvo_semaphore_alloc(1, 1);
        c.state = BleCharacteristicStateInit;
        c.max_data_size = c.config->initial_data_size;
        // If the init hook sets no value, the Init frame carries this many zero bytes.
        c.data_size = c.config->initial_data_size;
    }
    return s;
}

// Takes no lock, so nothing else may be using the service any more. The queue and channel belong
// to the caller and are left alone.
void ble_service_free(BleServiceObject* s) {
    if(!s) return;
    // The hook runs first, while the characteristics and locks still exist; it is also the last to
    // be handed the context, which is not freed here.
    if(s->config->deinit) s->config->deinit(s, s->context);
    for(uint16_t i = 0; i < s->config->characteristic_count; i++) orvo_semaphore_free(s->characteristics[i].lock);
    delete[] s->characteristics;
    orvo_semaphore_free(s->frame_lock);
    orvo_mutex_free(s->service_lock);
    delete s;
}

void ble_service_enqueue_init(BleServiceObject* s) {
    enqueue(s, BleServiceCommandInit, 0, nullptr);
}

void ble_service_enqueue_run(BleServiceObject* s) {
    enqueue(s, BleServiceCommandRun, 0, nullptr);
}

void ble_service_enqueue_run_with_data(BleServiceObject* s, size_t size, const void* data) {
    enqueue(s, BleServiceCommandRun, size, data);
}

// Copies the frame so that processing happens later, from the queue, and the caller's buffer is
// free again on return. If the queue stays full for 100 ms, the frame is dropped.
void ble_service_process_mailbox(BleServiceObject* s, const uint8_t* frame, size_t size) {
    orvo_check(size <= BLE_FRAME_MAX);
    BleServiceMessage m{};
    m.service_index = static_cast<uint8_t>(s->config->index);
    m.size = static_cast<uint16_t>(size);
    std::memcpy(m.bytes, frame, size);
    if(orvo_message_queue_put(s->queue, &m, orvo_ms_to_ticks(kQueuePutMs)) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "%s - unable to enqueue for processing", s->config->name);
    }
}

// Run and Update return false even when they succeed, so false alone does not mean failure; the
// caller has to ask ble_service_is_ready.
bool ble_service_process(BleServiceObject* s, const BleServiceMessage* m) {
    if(orvo_mutex_acquire(s->service_lock, orvo_ms_to_ticks(kServiceLockMs)) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "%s - service lock failed", s->config->name);
        return false;
    }
    BleIntercomFrameHeader h;
    std::memcpy(&h, m->bytes, sizeof(h));
    const uint8_t* data = m->bytes + sizeof(h);
    // The message must hold at least the 14-byte header, as this subtraction is unsigned.
    const size_t size = m->size - sizeof(h);
    bool outcome = false;
    if(h.result == 0) {
        char text[64];
        snprintf(text, sizeof(text), "Error, frame_type: %d, cmd: %d", h.frame_type, h.command);
        set_error(s, text);
    } else {
        switch(h.command) {
        case BleServiceCommandInit:
            // The Request is the one queued by ble_service_enqueue_init and starts the exchange;
            // any other type is taken as the co-processor's answer to it.
            if(h.frame_type == BleIntercomFrameTypeRequest) {
                outcome = (!s->config->init || s->config->init(s, s->context)) &&
                          send_data(s, BleServiceCommandInit, BleIntercomFrameTypeRequest, false);
            } else {
                // A pack that fails to decode is only logged; the answer itself is what makes the
                // service ready.
                if(!decode(s, data, size)) ORVO_LOG_W(TAG, "Update command error");
                s->ready = true;
                outcome = true;
            }
            break;
        case BleServiceCommandDeinit:
            outcome = true;
            break;
        case BleServiceCommandRun:
            // The hook may change values with ble_service_set_local; the send below then picks
            // them up together with those from ble_service_write_data. If the hook fails, nothing
            // is sent in this pass.
            if(s->config->run && !s->config->run(s, data, size, s->context)) {
                ORVO_LOG_W(TAG, "%s - run error", s->config->name);
                break;
            }
            send_data(s, BleServiceCommandUpdate, BleIntercomFrameTypeRequest, true);
            break;
        case BleServiceCommandUpdate:
            if(!decode(s, data, size)) {
                ORVO_LOG_W(TAG, "%s - update decode error", s->config->name);
            }
            // Answer what was applied (and anything modified since)
            send_data(s, BleServiceCommandUpdate, BleIntercomFrameTypeResponse, true);
            break;
        default:
            // Outside input: a command we do not know is dropped, not a reason to stop
            ORVO_LOG_W(TAG, "%s - Unknown command %u dropped", s->config->name, h.command);
            outcome = true;
            break;
        }
    }
    orvo_mutex_release(s->service_lock);
    return outcome;
}

// Does not take the service lock, so it suits code that already holds it, such as the init and run
// hooks. Data must be non-null and not empty.
bool ble_service_set_local(BleServiceObject* s, uint16_t index, const uint8_t* data, size_t size) {
    orvo_check(index < s->config->characteristic_count);
    if(!set_value(s, s->characteristics[index], data, size, true)) {
        ORVO_LOG_W(TAG, "%s - local set data failed!", s->characteristics[index].config->name);
        return false;
    }
    return true;
}

// True means the value was stored, not that the co-processor has it; the transmission-done
// callback reports that.
bool ble_service_write_data(BleServiceObject* s, uint16_t index, const uint8_t* data, size_t size) {
    if(orvo_mutex_acquire(s->service_lock, orvo_ms_to_ticks(kServiceLockMs)) != OrvoStatusOk) return false;
    const bool ok = ble_service_set_local(s, index, data, size);
    // Released before queueing, because the put can wait up to 100 ms for space and the processing
    // that empties the queue needs this lock.
    orvo_mutex_release(s->service_lock);
    if(ok) ble_service_enqueue_run(s);
    return ok;
}

void ble_service_register_update_callback(BleServiceObject* s, uint16_t index, BleCharacteristicCallback cb,
                                          void* context) {
    orvo_check(index < s->config->characteristic_count);
    orvo_mutex_acquire(s->service_lock, OrvoWaitForever);
    BleCharacteristicObject& c = s->characteristics[index];
    // The first callback stays: another one is ignored until the slot is cleared with a null
    // callback. The transmission-done slot below is simply overwritten.
    if(!cb || !c.update_callback) {
        c.update_callback = cb;
        c.update_context = context;
    }
    orvo_mutex_release(s->service_lock);
}

void ble_service_register_transmission_done_callback(BleServiceObject* s, uint16_t index, BleCharacteristicCallback cb,
                                                     void* context) {
    orvo_check(index < s->config->characteristic_count);
    orvo_mutex_acquire(s->service_lock, OrvoWaitForever);
    s->characteristics[index].tx_done_callback = cb;
    s->characteristics[index].tx_done_context = context;
    orvo_mutex_release(s->service_lock);
}

void ble_service_deinit(BleServiceObject* s) {
    orvo_mutex_acquire(s->service_lock, OrvoWaitForever);
    for(uint16_t i = 0; i < s->config->characteristic_count; i++) {
        BleCharacteristicObject& c = s->characteristics[i];
        // A ModifiedLocal characteristic keeps its lock, since its value has not been sent yet.
        if(c.state == BleCharacteristicStateModifiedRemote || c.state == BleCharacteristicStateWaitResponse) {
            release_lock(c);
        }
        c.sequence_num = 0;
    }
    s->ready = false;
    orvo_mutex_release(s->service_lock);
}

bool ble_service_is_ready(const BleServiceObject* s) {
    return s->ready;
}

const char* ble_service_get_name(const BleServiceObject* s) {
    return s->config->name;
}

// The pointer refers to the object's own string and is valid only until the next error is stored
// or the service is freed.
const char* ble_service_get_error(const BleServiceObject* s) {
    return s->error.c_str();
}

void ble_service_check_timeouts(BleServiceObject* s, uint32_t now) {
    // Does not wait: if the service is busy, this check is skipped and left to a later call.
    if(orvo_mutex_acquire(s->service_lock, 0) != OrvoStatusOk) return;
    for(uint16_t i = 0; i < s->config->characteristic_count; i++) {
        BleCharacteristicObject& c = s->characteristics[i];
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100
        // gives 0x200, or 512 ticks.
        if(c.state == BleCharacteristicStateWaitResponse &&
           now - c.wait_since >= orvo_ms_to_ticks(BLE_RESPONSE_TIMEOUT_MS)) {
            // The value went out; only its acknowledgement was lost
            ORVO_LOG_W(TAG, "%s - no response, lock released", c.config->name);
            c.state = BleCharacteristicStateIdle;
            // Counted as if the Response had come, but the transmission-done callback is not
            // called. A Response that arrives later finds the state Idle and is rejected by
            // decode.
            c.sequence_num++;
            release_lock(c);
        }
    }
    orvo_mutex_release(s->service_lock);
}

// The index is not checked here and must be below the service's characteristic count. Only a
// characteristic in WaitResponse is affected; in other states the call changes nothing.
void ble_service_release_characteristic(BleServiceObject* s, uint16_t index) {
    orvo_mutex_acquire(s->service_lock, OrvoWaitForever);
    BleCharacteristicObject& c = s->characteristics[index];
    if(c.state == BleCharacteristicStateWaitResponse) {
        c.state = BleCharacteristicStateIdle;
        c.sequence_num++;
        release_lock(c);
    }
    orvo_mutex_release(s->service_lock);
}
