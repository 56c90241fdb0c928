// The link between a waitable kernel object and the event loops that wait on it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Event of an object an event loop waits for, with optional flags. */
typedef enum {
    OrvoEventLoopEventIn = 0x00000001U, /**< something to take */
    OrvoEventLoopEventOut = 0x00000002U, /**< room to put */
    OrvoEventLoopEventMask = 0x00000003U,
    OrvoEventLoopEventFlagEdge = 0x00000004U,
    OrvoEventLoopEventFlagOnce = 0x00000008U,
    OrvoEventLoopEventFlagMask = 0xFFFFFFFCU,
    OrvoEventLoopEventReserved = 0xFFFFFFFFU,
} OrvoEventLoopEvent;

/** One event-loop subscription (defined by the event loop). */
typedef struct OrvoEventLoopItem OrvoEventLoopItem;

/** Every waitable kernel object carries one: the subscriptions waiting for its In and Out events. */
typedef struct {
    OrvoEventLoopItem* item_in;
    OrvoEventLoopItem* item_out;
} OrvoEventLoopLink;

/** Opaque waitable object. */
typedef void OrvoEventLoopObject;

typedef OrvoEventLoopLink* (*OrvoEventLoopContractGetLink)(OrvoEventLoopObject* object);
typedef bool (*OrvoEventLoopContractGetLevel)(OrvoEventLoopObject* object, OrvoEventLoopEvent event);

/** How an event loop reaches an object type's link and readiness. */
typedef struct {
    const OrvoEventLoopContractGetLink get_link;
    const OrvoEventLoopContractGetLevel get_level;
} OrvoEventLoopContract;

/** Object side: called by the kernel-object wrappers after each operation, from any thread or
 * interrupt. The event loop provides it; the kernel layer has a no-op fallback for programs without
 * event loops. */
void orvo_event_loop_link_notify(OrvoEventLoopLink* link, OrvoEventLoopEvent event);

/** Test hook: when set, the kernel objects call it instead of orvo_event_loop_link_notify. */
typedef void (*OrvoEventLoopLinkNotifyHook)(OrvoEventLoopLink* link, OrvoEventLoopEvent event);
void orvo_event_loop_link_set_notify_hook(OrvoEventLoopLinkNotifyHook hook);

#ifdef __cplusplus
}
#endif
