// The process list: a snapshot of every kernel task with CPU share since the last enumeration.
#include "thread_list.h"

#include "check.h"
#include "isr.h"
#include "kernel.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "sim_clock_internal.h"
#include "thread_internal.h"

#include <map>
#include <vector>

using namespace orvo::kernel;

struct OrvoThreadList {
    std::vector<OrvoThreadListItem*, orvo::Allocator<OrvoThreadListItem*>> items;
    std::map<OrvoThread*, OrvoThreadListItem*, std::less<OrvoThread*>,
             orvo::Allocator<std::pair<OrvoThread* const, OrvoThreadListItem*>>>
        search;
    uint32_t runtime_previous = 0;
    uint32_t runtime_current = 0;
    uint32_t isr_previous = 0;
    uint32_t isr_current = 0;
    uint64_t generation = 0; // enumerations so far (ticks may repeat under virtual time)
};

namespace {
// An item and the enumeration that last saw it.
struct ListEntry {
    OrvoThreadListItem item;
    uint64_t generation;
};
ListEntry* entry_of(OrvoThreadListItem* item) {
    return reinterpret_cast<ListEntry*>(item);
}
} // namespace

OrvoThreadList* orvo_thread_list_alloc(void) {
    void* block = orvo_malloc(sizeof(OrvoThreadList));
    return new(block) OrvoThreadList();
}

void orvo_thread_list_free(OrvoThreadList* instance) {
    orvo_check(instance);
    for(OrvoThreadListItem* item : instance->items) orvo_free(item);
    instance->~OrvoThreadList();
    orvo_free(instance);
}

size_t orvo_thread_list_size(const OrvoThreadList* instance) {
    orvo_check(instance);
    return instance->items.size();
}

OrvoThreadListItem* orvo_thread_list_get_at(OrvoThreadList* instance, size_t position) {
    orvo_check(instance);
    orvo_check(position < instance->items.size());
    return instance->items[position];
}

float orvo_thread_list_get_isr_time(const OrvoThreadList* instance) {
    orvo_check(instance);
    uint32_t runtime = instance->runtime_current - instance->runtime_previous;
    if(runtime == 0) return 0.0f;
    return (float)(instance->isr_current - instance->isr_previous) / (float)runtime;
}

namespace {

struct Snapshot {
    Task* task;
    const char* name;
    uint8_t priority;
    uintptr_t stack_address;
    size_t stack_size;
    size_t stack_min_free;
    const char* state;
    uint32_t counter;
};

const char* state_name(const Task* task, const Task* self, const Task* idle) {
    if(task == self) return "Running";
    if(task == idle) return "Ready";
    switch(task->state) {
    case TaskState::Ready:
    case TaskState::NotStarted:
        return "Ready";
    case TaskState::Blocked:
    case TaskState::BlockedForever:
    case TaskState::External:
        return "Blocked";
    case TaskState::Suspended:
        return "Suspended";
    case TaskState::Ended:
        return "Deleted";
    }
    return "?";
}

void list_process(OrvoThreadList* instance, uint32_t runtime) {
    orvo_assert(instance);
    instance->runtime_previous = instance->runtime_current;
    instance->runtime_current = runtime;
    instance->isr_previous = instance->isr_current;
    instance->isr_current = sim_isr_get_time_total_us();

    auto& items = instance->items;
    for(auto it = items.begin(); it != items.end();) {
        OrvoThreadListItem* item = *it;
        if(entry_of(item)->generation != instance->generation) {
            instance->search.erase(item->thread);
            orvo_free(item);
            it = items.erase(it);
            continue;
        }
        uint32_t task_delta = item->counter_current - item->counter_previous;
        uint32_t run_delta = instance->runtime_current - instance->runtime_previous;
        float cpu = 0.0f;
        if(item->counter_current != item->counter_previous && item->counter_previous != 0 && run_delta != 0 &&
           instance->runtime_previous != 0) {
            cpu = (float)task_delta / (float)run_delta * 100.0f;
            if(cpu > 200.0f) cpu = 0.0f;
        }
        item->cpu = cpu;
        ++it;
    }
}

} // namespace

bool orvo_thread_enumerate(OrvoThreadList* instance) {
    orvo_check(instance);
    orvo_check(!orvo_kernel_is_isr());
    Task* self = current();
    Task* idle = nullptr;
    std::vector<Snapshot> snapshot;

    orvo_kernel_suspend_all();
    instance->generation++;
    uint32_t tick = orvo_get_tick();
    uint32_t runtime;
    {
        std::unique_lock<std::mutex> lk(lock());
        for(Task* task : tasks()) {
            if(!task->kernel_task || task->foreign) continue;
            if(task->name == "IDLE") idle = task;
        }
        snapshot.reserve(tasks().size());
        for(Task* task : tasks()) {
            if(!task->kernel_task || task->foreign) continue;
            snapshot.push_back(Snapshot{task, task->name.c_str(), task->priority, task->nominal_stack_address,
                                        task->nominal_stack_size, task_stack_min_free(task),
                                        state_name(task, self, idle), (uint32_t)task_cpu_us(task)});
        }
        runtime = (uint32_t)(host_now_ns() / 1000U);
    }
    for(const Snapshot& s : snapshot) {
        OrvoThread* key = reinterpret_cast<OrvoThread*>(s.task);
        OrvoThreadListItem* item;
        auto found = instance->search.find(key);
        if(found == instance->search.end()) {
            item = &static_cast<ListEntry*>(orvo_malloc(sizeof(ListEntry)))->item;
            instance->items.push_back(item);
            instance->search.emplace(key, item);
        } else {
            item = found->second;
        }
        item->thread = key;
        item->app_id = orvo_thread_get_appid(s.task);
        item->name = s.name;
        item->priority = (OrvoThreadPriority)s.priority;
        item->stack_address = (uint32_t)s.stack_address;
        size_t heap = memmgr_heap_get_thread_memory(s.task);
        item->heap = heap == MEMMGR_HEAP_UNKNOWN ? 0 : heap;
        item->stack_size = (uint32_t)s.stack_size;
        item->stack_min_free = (uint32_t)s.stack_min_free;
        item->state = s.state;
        item->counter_previous = item->counter_current;
        item->counter_current = s.counter;
        item->tick = tick;
        entry_of(item)->generation = instance->generation;
    }
    list_process(instance, runtime);
    orvo_kernel_resume_all();
    return true;
}
