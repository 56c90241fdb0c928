// Account settings: links the device to the owner's cloud account with a short PIN the owner
// enters on the account web site, shows the linked account's e-mail in short form, and unlinks.
#pragma once

#include <core/string.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ACCOUNT_SETTINGS_APPID "account_settings"

int32_t account_settings_entry(void* arg);

/** "%c...%s": the first character and everything from the at sign on; empty when `email` is
 * empty or has no at sign. */
void account_settings_get_short_email(const char* email, OrvoString* out);

#ifdef __cplusplus
}
#endif
