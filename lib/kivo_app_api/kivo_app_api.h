// Requests to the kivo application (record "kivo_app"): set its configuration, show the timer,
// leave. The application owns a KivoAppApi endpoint, publishes it as the record and serves its
// queue on its own thread; the focus-timer service makes the calls.
//
// Every call waits a bounded time: at most KIVO_APP_API_PUT_TIMEOUT_MS for room in the queue and,
// for the waiting calls, at most KIVO_APP_API_ANSWER_TIMEOUT_MS for the answer (Timeout otherwise).
// The answer slot is shared by the caller and the application, so a late answer after a time-out
// is harmless.
#pragma once

#include <kivo_timer_format.h>

#include <core/message_queue.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_KIVO_APP "kivo_app"

#define KIVO_APP_API_QUEUE_SIZE 4U
#define KIVO_APP_API_PUT_TIMEOUT_MS 1000U
#define KIVO_APP_API_ANSWER_TIMEOUT_MS 5000U

typedef enum : uint8_t {
    KivoStatusOk = 0,
    KivoStatusAborted = 1,
    KivoStatusTimeout = 2,
} KivoStatus;

typedef enum : uint8_t {
    KivoApiMessageTypeSetConfig = 0,
    KivoApiMessageTypeShowTimer = 1,
    KivoApiMessageTypeRequestExit = 2,
    KivoApiMessageTypeMax = 3,
} KivoApiMessageType;

typedef struct KivoApiCall KivoApiCall;

/** One request on the application's queue. A message of type Max is a filler that the application
 * drops. */
typedef struct {
    KivoApiMessageType type;
    KivoAppConfig config; /**< SetConfig: a copy of the caller's configuration */
    KivoApiCall* call; /**< answer slot of a waiting call; NULL for calls that do not wait */
} KivoApiMessage;

typedef struct {
    OrvoMessageQueue* api_queue; /**< KIVO_APP_API_QUEUE_SIZE KivoApiMessage items */
} KivoAppApi;

/** The application's side. */
KivoAppApi* kivo_app_api_alloc(void);
/** When the application leaves, before it destroys the record: answers every queued message with
 * Aborted and fills the queue, so that later calls time out instead of waiting. */
void kivo_app_api_abort(KivoAppApi* api);
/** Frees the endpoint, after the record is destroyed. */
void kivo_app_api_free(KivoAppApi* api);
/** Takes the next message without waiting; false when the queue is empty. */
bool kivo_app_api_take(KivoAppApi* api, KivoApiMessage* message);
/** Answers a taken message (nothing for calls that do not wait). */
void kivo_app_api_answer(const KivoApiMessage* message, KivoStatus status);

/** The caller's side. Each stops the system on a NULL endpoint or configuration. */
KivoStatus kivo_set_config(KivoAppApi* app, const KivoAppConfig* config);
KivoStatus kivo_show_timer(KivoAppApi* app);
KivoStatus kivo_request_exit(KivoAppApi* app);

#ifdef __cplusplus
}
#endif
