// Tests that need the log storage service running start it here, as the service table does.
#pragma once

#include "log_storage.h"

#include <core/thread.h>

namespace log_storage_test {

/** Starts the service's thread with the table's name, stack and app id; its record appears once
 * its receiver is set up. */
inline OrvoThread* start_service() {
    OrvoThread* thread = orvo_thread_alloc_service("LogStorageSrv", 2048, log_storage_srv, nullptr);
    orvo_thread_set_appid(thread, "log_storage");
    orvo_thread_start(thread);
    return thread;
}

} // namespace log_storage_test
