// Firmware start-up after the hardware layer: version banner, boot mode, service and hook launch.
#pragma once

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** What the program hands the start-up: the boot mode it read from the hardware layer, and the
 * launch of the generated service and start-up hook tables (tandrel_init_services of
 * lib/firmware_applications_u5). */
typedef struct {
    int boot_mode;
    void (*start_services)(void);
} TandrelStartup;

/** Version banner, "Boot mode %d", the services and start-up hooks, "Startup complete". */
void tandrel_init(const TandrelStartup* startup);

/** Logs the banner of one firmware image ("No build info for %s" for a NULL record). */
void tandrel_print_version(const char* target, const Version* version);

#ifdef __cplusplus
}
#endif
