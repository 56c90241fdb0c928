// Object side of the event-loop link.
#include "event_loop_link.h"

#include "kernel_objects_internal.h"

#include <atomic>

namespace {
// Null means no hook is set. The pointer is atomic because objects signal from any thread or
// interrupt.
std::atomic<OrvoEventLoopLinkNotifyHook> g_notify_hook{nullptr};
}

void orvo_event_loop_link_set_notify_hook(OrvoEventLoopLinkNotifyHook hook) {
    g_notify_hook.store(hook);
}

namespace orvo::kernel {

// Loads the hook once, so a reset to null between the test and the call does no harm.
void link_signal(OrvoEventLoopLink* link, OrvoEventLoopEvent event) {
    OrvoEventLoopLinkNotifyHook hook = g_notify_hook.load();
    if(hook) {
        hook(link, event);
    } else {
        orvo_event_loop_link_notify(link, event);
    }
}

// A hook makes this true even for a link without subscriptions.
bool link_watched(const OrvoEventLoopLink* link) {
    return g_notify_hook.load() != nullptr || __atomic_load_n(&link->item_in, __ATOMIC_ACQUIRE) != nullptr ||
           __atomic_load_n(&link->item_out, __ATOMIC_ACQUIRE) != nullptr;
}

} // namespace orvo::kernel
