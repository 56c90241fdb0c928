// Firmware start-up after the hardware layer: version banner, boot mode, service and hook launch.
#pragma once

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Version banner, "Boot mode %d", the services and start-up hooks, "Startup complete". */
void tandrel_init(void);

/** Logs the banner of one firmware image ("No build info for %s" for a NULL record). */
void tandrel_print_version(const char* target, const Version* version);

#ifdef __cplusplus
}
#endif
