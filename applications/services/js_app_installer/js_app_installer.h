// The JavaScript app installer (record "js_app_installer"): stages the uploaded app package under
// an install key, then installs the staged app by swapping it in for the installed version.
#pragma once

#include <js_app.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/string.h>
#include <toolbox/api_lock.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_JS_APP_INSTALLER "js_app_installer"

#define JS_APP_INSTALLER_DIR "/ext/apps_data/js_app_installer"
/** Where the apps API module writes the uploaded package before it asks for staging. */
#define JS_APP_INSTALLER_PACKAGE_PATH JS_APP_INSTALLER_DIR "/app.tgz"
#define JS_APP_INSTALLER_STAGING_PATH JS_APP_INSTALLER_DIR "/staging"
/** The installed version of an app while a reinstall swaps the new one in. */
#define JS_APP_INSTALLER_PREVIOUS_PATH JS_APP_INSTALLER_DIR "/previous"

typedef enum : uint8_t {
    JsAppInstallerErrorNone = 0,
    JsAppInstallerErrorUnpack = 1, /**< staging folder or archive unusable */
    JsAppInstallerErrorManifest = 2, /**< no app folder found */
    JsAppInstallerErrorApiVersion = 3, /**< the app needs a newer device API */
    JsAppInstallerErrorInstall = 4, /**< install refused or failed */
    JsAppInstallerErrorMax = 5,
} JsAppInstallerError;

typedef enum : uint8_t {
    JsAppInstallerCmdInvalid = 0,
    JsAppInstallerCmdStage = 1,
    JsAppInstallerCmdInstall = 2,
    JsAppInstallerCmdMax = 3,
} JsAppInstallerCmd;

typedef struct {
    JsAppInstallerError error;
    uint32_t install_key;
    JsApp* staged_app; /**< the caller frees it with js_app_free */
    JsApp* installed_app; /**< the installed app of the same id, or NULL; the caller frees it */
} JsAppInstallerStageResult;

typedef struct {
    JsAppInstallerCmd cmd;
    OrvoApiLock api_lock;
    union {
        struct {
            JsAppInstallerStageResult* result;
        } stage;
        struct {
            uint32_t install_key;
            JsAppInstallerError* error;
        } install;
    };
} JsAppInstallerMsg;

typedef struct JsAppInstaller JsAppInstaller;

/** Service entry (thread "JsAppInstaller"): publishes the record and serves until its loop stops. */
int32_t js_app_installer_app(void* arg);

/** Unpacks JS_APP_INSTALLER_PACKAGE_PATH into the staging folder and checks the app in it; blocks
 * until the service has done it. */
JsAppInstallerStageResult js_app_installer_stage(JsAppInstaller* installer);

/** Installs the app staged under `install_key`; blocks until the service has done it. A failure
 * leaves the previously installed version in place. */
JsAppInstallerError js_app_installer_install(JsAppInstaller* installer, uint32_t install_key);

/** Short text of an error, for logs. */
const char* js_app_installer_error_text(JsAppInstallerError error);

#ifdef __cplusplus
}
#endif
