// The "apps" module of the API: its row's context and the parts of it that are tested alone (the
// installer's reply texts, the install key, the masking of sensitive settings). Server thread.
#pragma once

#include <js_app_installer.h>
#include <js_app_settings.h>

#include <stdint.h>
#include <string>

/** Largest package upload (100 MiB). */
#define HTTP_API_APPS_PACKAGE_SIZE_MAX 104857600u
/** What API reads show in place of a sensitive setting that holds a value. */
#define HTTP_API_APPS_SENSITIVE_MASK "***"

void* http_api_apps_alloc(void);

/** The reply's "error" and "error_code" of an installer result. */
const char* http_api_apps_installer_error_text(JsAppInstallerError error);
const char* http_api_apps_installer_error_code(JsAppInstallerError error);

/** A decimal number with nothing after it that fits 32 bits. */
bool http_api_apps_parse_install_key(const char* text, uint32_t* key);

/** The values document with every non-empty sensitive string replaced by the mask (a document
 * that does not parse is returned as it is). */
std::string http_api_apps_mask_sensitive(const JsAppSettings* settings, const std::string& document);

/** `body` with every sensitive string that carries the mask replaced by its value in `stored`;
 * false when the body is not JSON. */
bool http_api_apps_unmask_sensitive(const JsAppSettings* settings, const std::string& stored, const std::string& body,
                                    std::string& out);
