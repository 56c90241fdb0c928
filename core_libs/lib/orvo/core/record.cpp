#include "record.h"

#include "check.h"
#include "event_flag.h"
#include "kernel.h"
#include "memmgr.h"
#include "mutex.h"
#include "thread.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

struct OrvoRecordData {
    OrvoThreadId owner;
    OrvoEventFlag* flags;
    void* data;
    uint16_t holders_count;
    uint16_t pending_count;
    uint16_t waiting_count;
    // A destroy waiting for the last close of this entry: the entry must stay until it is done.
    bool destroy_waiting;
};

using RecordName = std::basic_string<char, std::char_traits<char>, orvo::Allocator<char>>;

struct RecordNameHash {
    size_t operator()(const RecordName& name) const {
        return std::hash<std::string_view>{}(std::string_view(name.data(), name.size()));
    }
};

using RecordDict = std::unordered_map<RecordName, OrvoRecordData, RecordNameHash, std::equal_to<RecordName>,
                                      orvo::Allocator<std::pair<const RecordName, OrvoRecordData>>>;

struct OrvoRecord {
    OrvoMutex* mutex;
    RecordDict records;
};

OrvoRecord* g_record = nullptr;

constexpr uint16_t kCountMax = 0xFFFF;

class RegistryLock {
public:
    RegistryLock() {
        orvo_check(orvo_mutex_acquire(g_record->mutex, OrvoWaitForever) == OrvoStatusOk);
    }
    ~RegistryLock() {
        orvo_check(orvo_mutex_release(g_record->mutex) == OrvoStatusOk);
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

void check_ready(const char* name) {
    orvo_check(g_record);
    orvo_check(name);
}

// Called with the registry lock held.
OrvoRecordData& take_or_make(const char* name) {
    auto [it, inserted] = g_record->records.try_emplace(RecordName(name));
    if(inserted) {
        it->second = OrvoRecordData{nullptr, orvo_event_flag_alloc(), nullptr, 0, 0, 0, false};
    }
    return it->second;
}

// Called with the registry lock held: drops an entry nobody publishes, holds or waits for.
void erase_if_unused(const char* name) {
    auto it = g_record->records.find(RecordName(name));
    if(it == g_record->records.end()) return;
    const OrvoRecordData& record = it->second;
    if(record.data || record.owner || record.holders_count || record.pending_count || record.waiting_count ||
       record.destroy_waiting) {
        return;
    }
    orvo_event_flag_free(record.flags);
    g_record->records.erase(it);
}

} // namespace

extern "C" {

void orvo_record_init(void) {
    orvo_check(!g_record);
    void* block = orvo_malloc(sizeof(OrvoRecord));
    g_record = new(block) OrvoRecord{orvo_mutex_alloc(OrvoMutexTypeNormal), RecordDict()};
}

void orvo_record_create(const char* name, void* data) {
    check_ready(name);
    orvo_check(data);
    RegistryLock lock;
    OrvoRecordData& record = take_or_make(name);
    // A second create, or a create while a withdrawn publication still has open handles.
    orvo_check(record.owner == nullptr && record.data == nullptr && record.pending_count == 0);
    record.owner = orvo_thread_get_current_id();
    record.data = data;
    orvo_event_flag_set(record.flags, OrvoRecordFlagReady);
}

void* orvo_record_open(const char* name) {
    return orvo_record_open_ex(name, OrvoWaitForever);
}

void* orvo_record_open_ex(const char* name, uint32_t timeout) {
    check_ready(name);
    const uint32_t start = orvo_get_tick();
    OrvoRecordData* record = nullptr;
    {
        RegistryLock lock;
        record = &take_or_make(name);
        orvo_check(record->waiting_count < kCountMax);
        record->waiting_count++;
    }

    void* data = nullptr;
    while(true) {
        uint32_t remaining = OrvoWaitForever;
        if(timeout != OrvoWaitForever) {
            const uint32_t elapsed = orvo_get_tick() - start;
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
        // The entry stays in the dictionary while we are counted as waiting, so `record` is stable.
        const uint32_t result =
            orvo_event_flag_wait(record->flags, OrvoRecordFlagReady, OrvoFlagWaitAny | OrvoFlagNoClear, remaining);
        if(result & OrvoFlagError) {
            if(timeout == OrvoWaitForever) {
                orvo_crash();
            } else if(remaining == 0) {
                orvo_check(result == OrvoFlagErrorResource);
            } else {
                orvo_check(result == OrvoFlagErrorTimeout);
            }
            break;
        }
        RegistryLock lock;
        if(record->data) {
            orvo_check(record->holders_count < kCountMax);
            record->holders_count++;
            data = record->data;
            break;
        }
        // Withdrawn between the wake-up and the lock: wait for the next publication.
    }

    RegistryLock lock;
    if(record->waiting_count == 0) orvo_crash("Waiting count mismatch");
    record->waiting_count--;
    // An open that timed out leaves nothing behind for a name that nobody publishes.
    if(!data) erase_if_unused(name);
    return data;
}

void orvo_record_close(const char* name) {
    check_ready(name);
    RegistryLock lock;
    auto it = g_record->records.find(RecordName(name));
    orvo_check(it != g_record->records.end());
    OrvoRecordData& record = it->second;
    if(record.pending_count) {
        record.pending_count--;
        if(record.pending_count == 0) orvo_event_flag_set(record.flags, OrvoRecordFlagReleased);
    } else {
        if(record.holders_count == 0) orvo_crash("Closed more times than opened");
        record.holders_count--;
    }
}

void orvo_record_destroy(const char* name) {
    check_ready(name);
    OrvoRecordData* record = nullptr;
    bool pending = false;
    {
        RegistryLock lock;
        auto it = g_record->records.find(RecordName(name));
        orvo_check(it != g_record->records.end());
        record = &it->second;
        orvo_check(record->data != nullptr && record->owner == orvo_thread_get_current_id());
        orvo_check(record->pending_count == 0);
        orvo_event_flag_clear(record->flags, OrvoRecordFlagReady | OrvoRecordFlagReleased);
        record->owner = nullptr;
        record->data = nullptr;
        record->pending_count = record->holders_count;
        record->holders_count = 0;
        pending = record->pending_count != 0;
        // Keeps the entry (and its event flag) alive while this thread waits, whatever other
        // threads do with the name meanwhile.
        record->destroy_waiting = pending;
    }
    if(pending) {
        const uint32_t result =
            orvo_event_flag_wait(record->flags, OrvoRecordFlagReleased, OrvoFlagWaitAny, OrvoWaitForever);
        // Only Released can be awaited here: Ready stays clear until the next create, which needs
        // the pending handles gone and may come right after the last close.
        orvo_check(!(result & OrvoFlagError) && (result & OrvoRecordFlagReleased));
    }
    RegistryLock lock;
    record->destroy_waiting = false;
    erase_if_unused(name);
}

bool orvo_record_exists(const char* name) {
    check_ready(name);
    RegistryLock lock;
    auto it = g_record->records.find(RecordName(name));
    return it != g_record->records.end() && (orvo_event_flag_get(it->second.flags) & OrvoRecordFlagReady);
}

size_t orvo_record_get_entry_count(void) {
    orvo_check(g_record);
    RegistryLock lock;
    return g_record->records.size();
}

} // extern "C"
