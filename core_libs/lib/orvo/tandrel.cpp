#include "tandrel.h"

#include <core/check.h>
#include <core/log.h>

#define TAG "Tandrel"

extern "C" {

void tandrel_print_version(const char* target, const Version* version) {
    if(!version) {
        ORVO_LOG_I(TAG, "No build info for %s", target);
        return;
    }
    ORVO_LOG_I(TAG, "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
               target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
               version_get_gitbranchnum(version), version_get_dirty_flag(version) ? " (dirty)" : "",
               version_get_gitbranch(version));
}

void tandrel_init(const TandrelStartup* startup) {
    orvo_check(startup && startup->start_services);
    tandrel_print_version("Firmware", version_get());
    ORVO_LOG_I(TAG, "Boot mode %d", startup->boot_mode);
    startup->start_services();
    ORVO_LOG_I(TAG, "Startup complete");
}

} // extern "C"
