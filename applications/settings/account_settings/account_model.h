// The Account settings' view of the cloud link: the link state, the linked account's e-mail, the
// link PIN and unlinking. Used by the application and by its settings-menu entry.
//
// Threads: the callback runs in the MQTT service thread (StateChange, PinGot, LinkDone, Unlinked)
// or the timer thread (PinTimeout); it must only hand the event on (the PIN text is valid during
// the call only). Nothing is reported while no callback is set.
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** How long a PIN request waits for the cloud's answer before PinTimeout. */
#define ACCOUNT_MODEL_PIN_TIMEOUT_MS 3000u
/** The longest account_model_unlink waits for the cloud link's thread (the MQTT service's own
 * bound on its calls). */
#define ACCOUNT_MODEL_UNLINK_TIMEOUT_MS 5000u

typedef enum : uint8_t {
    AccountModelStateNotConnected = 0,
    AccountModelStateConnectedNotLinked = 1,
    AccountModelStateConnectedLinked = 2,
} AccountModelState;

typedef enum : uint8_t {
    AccountModelEventStateChange = 0,
    AccountModelEventPinGot = 1,
    AccountModelEventPinTimeout = 2,
    AccountModelEventLinkDone = 3,
    AccountModelEventUnlinked = 4,
} AccountModelEvent;

/** `text`: the PIN (PinGot, else NULL); `time`: its expiry in seconds since 1970 (PinGot). */
typedef void (*AccountModelEventCallback)(AccountModelEvent event, const char* text, int64_t time, void* context);

typedef struct AccountModel AccountModel;

AccountModel* account_model_alloc(void);
/** Stops every callback, then frees. */
void account_model_free(AccountModel* model);
/** NULL clears it; once this returns, the old callback is not running and is not called again. */
void account_model_set_event_callback(AccountModel* model, AccountModelEventCallback callback, void* context);
AccountModelState account_model_get_state(AccountModel* model);
bool account_model_is_linked(AccountModel* model);
/** The linked account's e-mail; empty when none is known. */
void account_model_get_email(AccountModel* model, OrvoString* email);
/** Asks the cloud link to unlink; waits at most ACCOUNT_MODEL_UNLINK_TIMEOUT_MS. Its result. */
bool account_model_unlink(AccountModel* model);
/** Starts the PIN time-out, then asks the cloud link for a PIN (returns once asked). */
void account_model_request_link_pin(AccountModel* model);

#ifdef __cplusplus
}
#endif
