// The record "js_app_launcher" as the launcher application publishes it and the launcher's
// requests reach it: the object behind the record, the request messages on its queue and the
// request block a caller and the launcher share. For the launcher application and this module.
#pragma once

#include "js_app_launcher.h"

#include <core/message_queue.h>
#include <toolbox/api_lock.h>

#include <atomic>
#include <stdint.h>
#include <string>

/** The object behind the record: what other threads reach of the running launcher. */
typedef struct {
    OrvoMessageQueue* api_queue; /**< JsAppLauncherApiMessage, JS_APP_LAUNCHER_API_QUEUE_SIZE deep */
} JsAppLauncherRecord;

#define JS_APP_LAUNCHER_API_QUEUE_SIZE 2u

typedef enum : uint8_t {
    JsAppLauncherApiMessageTypeInvalid = 0,
    JsAppLauncherApiMessageTypeStop = 1,
    JsAppLauncherApiMessageTypeGetAppId = 2,
    JsAppLauncherApiMessageTypeMax = 3,
} JsAppLauncherApiMessageType;

/** One waiting request, shared by the caller and the launcher: the caller may stop waiting (its
 * bound passed), so whichever of the two lets go last frees it. The answer's text lives here too. */
struct JsAppLauncherApiCall {
    OrvoApiLock lock;
    JsAppLauncherStatus status;
    std::string app_id;
    std::atomic<int> holders;
};

struct JsAppLauncherApiMessage {
    JsAppLauncherApiMessageType type;
    JsAppLauncherApiCall* call; /**< NULL in the filler messages of a launcher that is ending */
    union {
        struct {
            JsAppLauncherStopMode mode;
        } stop;
    };
};

/** Drops one holder of the request; the last one frees it (any thread). */
void js_app_launcher_api_call_release(JsAppLauncherApiCall* call);
