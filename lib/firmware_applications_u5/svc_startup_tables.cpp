// Launch of the generated tables; built with the tables it reads.
#include "svc_startup.h"

extern "C" {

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
