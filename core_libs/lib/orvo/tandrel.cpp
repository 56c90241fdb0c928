#include "tandrel.h"

#include <core/log.h>
#if __has_include(<orvo_hal_nvm.h>)
#include <orvo_hal_nvm.h>
#define TANDREL_HAS_NVM 1
#else
#define TANDREL_HAS_NVM 0
#endif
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
#if TANDREL_HAS_NVM
    const int boot_mode = static_cast<int>(orvo_hal_nvm_get_boot_mode());
#else
    const int boot_mode = 0;  // Normal: no NVM record on this board yet
#endif
    ORVO_LOG_I(TAG, "Boot mode %d", boot_mode);
    tandrel_init_services();
    ORVO_LOG_I(TAG, "Startup complete");
}

}  // extern "C"
