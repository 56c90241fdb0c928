// Launch of the generated tables; built with the tables it reads.
#include "svc_startup.h"

#include <core/thread.h>

#include <vector>

// Threads of the smallest host stack made beside the tables' own
#define SVC_STARTUP_EXTRA_HOST_THREADS 12

extern "C" {

void svc_startup_prepare_threads(void) {
    std::vector<uint32_t> sizes;
    sizes.reserve(TANDREL_SERVICES_COUNT + TANDREL_ON_SYSTEM_START_COUNT);
    for(size_t i = 0; i < TANDREL_SERVICES_COUNT; i++)
        sizes.push_back(static_cast<uint32_t>(TANDREL_SERVICES[i].stack_size));
    for(size_t i = 0; i < TANDREL_ON_SYSTEM_START_COUNT; i++)
        sizes.push_back(static_cast<uint32_t>(TANDREL_ON_SYSTEM_START[i].stack_size));
    // and the small threads the services start of their own while they start (the network's, the
    // co-processor link's, state publishers')
    sizes.insert(sizes.end(), SVC_STARTUP_EXTRA_HOST_THREADS, 0);
    orvo_thread_prestart_host_threads(sizes.data(), sizes.size());
}

void run_all_services(void) {
    svc_startup_run_services(TANDREL_SERVICES, TANDREL_SERVICES_COUNT);
}

void run_all_startup_hooks(void) {
    svc_startup_run_hooks(TANDREL_ON_SYSTEM_START, TANDREL_ON_SYSTEM_START_COUNT);
}

void tandrel_init_services(void) {
    run_all_services();
    run_all_startup_hooks();
}

} // extern "C"
