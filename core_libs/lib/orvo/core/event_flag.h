// Event flags: 24 usable bits (0x00FFFFFF); the upper 8 bits belong to the kernel.
#pragma once

#include "base.h"
#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVO_EVENT_FLAG_BITS_MASK 0x00FFFFFFU

typedef struct OrvoEventFlag OrvoEventFlag;

OrvoEventFlag* orvo_event_flag_alloc(void);
void orvo_event_flag_free(OrvoEventFlag* flag);
/** Returns the bits after setting (from an interrupt: the requested bits) or a flag error. */
uint32_t orvo_event_flag_set(OrvoEventFlag* flag, uint32_t flags);
/** Returns the bits before clearing or a flag error. */
uint32_t orvo_event_flag_clear(OrvoEventFlag* flag, uint32_t flags);
/** Current bits (interrupt-safe). */
uint32_t orvo_event_flag_get(OrvoEventFlag* flag);
/** Waits for any or all of `flags`; returns the bits before clearing or a flag error. */
uint32_t orvo_event_flag_wait(OrvoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

extern const OrvoEventLoopContract orvo_event_flag_event_loop_contract;
OrvoEventLoopLink* orvo_event_flag_event_loop_get_link(OrvoEventLoopObject* object);
bool orvo_event_flag_event_loop_get_level(OrvoEventLoopObject* object, OrvoEventLoopEvent event);

#ifdef __cplusplus
}
#endif
