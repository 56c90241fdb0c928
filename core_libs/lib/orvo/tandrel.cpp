#include "tandrel.h"

#include <core/log.h>
#include <orvo_hal_nvm.h>
#include <svc_startup.h>

#define TAG "Tandrel"

extern "C" {

void tandrel_print_version(const char* target, const Version* version) {
    if(!version) {
        ORVO_LOG_I(TAG, "No build info for %s", target);
        return;
    }
    ORVO_LOG_I(TAG,
               "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
               target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
               version_get_gitbranchnum(version), version_get_dirty_flag(version) ? " (dirty)" : "",
               version_get_gitbranch(version));
}

void tandrel_init(void) {
    tandrel_print_version("Firmware", version_get());
    ORVO_LOG_I(TAG, "Boot mode %d", static_cast<int>(orvo_hal_nvm_get_boot_mode()));
    tandrel_init_services();
    ORVO_LOG_I(TAG, "Startup complete");
}

}  // extern "C"
