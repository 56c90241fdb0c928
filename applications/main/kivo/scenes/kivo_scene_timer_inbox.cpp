/*
 * Queues timer events in a fixed ring so that the timer thread can hand them to the application
 * thread without waiting for it to handle them. The put side merges neighbouring Ticks and gives
 * up Ticks first when the ring is full; the take side empties it oldest first. One mutex guards
 * the items, head and count, and put and take each hold it for their whole queue work.
 */
#include "kivo_scene_timer.h"

#include <core/check.h>
#include <core/log.h>

#include <mutex>

#define TAG "KivoTimerScene"

struct KivoSceneTimerInbox {
    std::mutex mutex;
    KivoTimerEvent items[KIVO_SCENE_TIMER_INBOX_SIZE];
    size_t head = 0; // oldest
    size_t count = 0;

    // Counts from the oldest entry and wraps: with head 14, at(3) is items[1]. The caller holds
    // the mutex.
    KivoTimerEvent& at(size_t i) {
        return items[(head + i) % KIVO_SCENE_TIMER_INBOX_SIZE];
    }
};

extern "C" {

KivoSceneTimerInbox* kivo_scene_timer_inbox_alloc(void) {
    return new KivoSceneTimerInbox();
}

void kivo_scene_timer_inbox_free(KivoSceneTimerInbox* inbox) {
    delete inbox;
}

bool kivo_scene_timer_inbox_put(KivoSceneTimerInbox* inbox, const KivoTimerEvent* event) {
    orvo_check(inbox && event);
    std::lock_guard<std::mutex> lock(inbox->mutex);
    const bool tick = event->type == KivoTimerEventTypeTick;
    if(tick && inbox->count > 0 && inbox->at(inbox->count - 1).type == KivoTimerEventTypeTick) {
        inbox->at(inbox->count - 1) = *event;
        return true;
    }
    if(inbox->count == KIVO_SCENE_TIMER_INBOX_SIZE) {
        if(tick) return true; // the next Tick tells the same, a second later
        size_t i = 0;
        while(i < inbox->count && inbox->at(i).type != KivoTimerEventTypeTick) i++;
        if(i == inbox->count) {
            ORVO_LOG_E(TAG, "Timer event %u dropped: the application is not keeping up",
                       static_cast<unsigned>(event->type));
            return false;
        }
        // Closing the gap keeps the rest in order: with the oldest Tick at 2, entries 3 to 15 move
        // down one place.
        for(; i + 1 < inbox->count; i++) inbox->at(i) = inbox->at(i + 1);
        inbox->count--;
    }
    inbox->at(inbox->count) = *event;
    inbox->count++;
    return true;
}

bool kivo_scene_timer_inbox_take(KivoSceneTimerInbox* inbox, KivoTimerEvent* event) {
    orvo_check(inbox && event);
    std::lock_guard<std::mutex> lock(inbox->mutex);
    if(inbox->count == 0) return false;
    *event = inbox->items[inbox->head];
    inbox->head = (inbox->head + 1) % KIVO_SCENE_TIMER_INBOX_SIZE;
    inbox->count--;
    return true;
}

} // extern "C"
