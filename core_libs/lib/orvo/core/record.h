// Records: named, reference-counted pointers to services' objects in one system-wide registry.
// The owner publishes a record, clients open it (waiting until it exists) and close it, and the
// owner withdraws it only after every client has closed it.
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Bits of a record entry's event flag. */
typedef enum {
    OrvoRecordFlagReady = 1, /**< published */
    OrvoRecordFlagReleased = 2, /**< the last holder of a withdrawn publication has closed it */
} OrvoRecordFlag;

/** Creates the registry (called by orvo_init). */
void orvo_record_init(void);

/** Publishes `data` under `name`, owned by the calling thread. */
void orvo_record_create(const char* name, void* data);

/** Waits until the record is published and returns its object. */
void* orvo_record_open(const char* name);

/** As orvo_record_open, waiting at most `timeout` ticks; NULL on time-out. */
void* orvo_record_open_ex(const char* name, uint32_t timeout);

/** Gives back one handle. */
void orvo_record_close(const char* name);

/** Withdraws the record; returns once every handle has been closed. */
void orvo_record_destroy(const char* name);

/** True while the record is published. */
bool orvo_record_exists(const char* name);

/** Number of entries in the registry, published or not (diagnostics and tests). */
size_t orvo_record_get_entry_count(void);

#ifdef __cplusplus
}
#endif
