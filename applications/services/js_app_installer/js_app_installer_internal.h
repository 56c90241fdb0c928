// Private to the installer and its tests: where the key comes from, the steps of an install that
// can fail, and stopping the service.
#pragma once

#include "js_app_installer.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The storage operations of an install after the key check, in order. */
typedef enum : uint8_t {
    JsAppInstallerStepSetAside = 0, /**< move the installed version to the previous folder */
    JsAppInstallerStepMoveIn = 1, /**< rename the staged folder to the installed path */
    JsAppInstallerStepVerify = 2, /**< load the newly installed folder as an app */
    JsAppInstallerStepDropPrevious = 3, /**< remove the set-aside version */
    JsAppInstallerStepRestore = 4, /**< rollback: move the set-aside version back */
    JsAppInstallerStepCount = 5,
} JsAppInstallerStep;

/** Source of install keys; the device's random-number generator by default. */
typedef uint32_t (*JsAppInstallerKeySource)(void);
/** Asked before each step; true makes that step fail as if its storage operation had failed. */
typedef bool (*JsAppInstallerFaultHook)(JsAppInstallerStep step, void* context);

/** Set these before posting a request; the service thread reads them while it handles one. */
void js_app_installer_set_key_source(JsAppInstaller* installer, JsAppInstallerKeySource source);
void js_app_installer_set_fault_hook(JsAppInstaller* installer, JsAppInstallerFaultHook hook, void* context);

/** Stops the service loop; the thread then withdraws the record and frees the installer. */
void js_app_installer_stop(JsAppInstaller* installer);

/** The archive filter: plain files and folders with relative names inside the destination. */
bool js_app_installer_accepts_entry(const char* name, unsigned type);

#ifdef __cplusplus
}
#endif
