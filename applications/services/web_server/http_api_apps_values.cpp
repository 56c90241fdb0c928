// The "apps" module's values: the installer's reply texts, the install key and the masking of
// sensitive settings in API reads and writes.
#include "http_api_apps_internal.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// ---- masking -------------------------------------------------------------------------------------------

bool is_masked_string(const JsAppSettingsNode& node) {
    // The type test has to come first: node.data is read as string data, which holds only for
    // string nodes, and && stops the read for the others.
    return node.type == JsAppSettingsNodeTypeString &&
           static_cast<const JsAppSettingsStringData*>(node.data)->is_sensitive;
}

// Walks the schema, not the JSON, so keys that no node names pass through untouched. A null or
// non-object level, such as a missing "values", ends the walk at once.
void mask_level(const JsAppSettingsNode* nodes, size_t count, cJSON* values) {
    if(!cJSON_IsObject(values)) return;
    for(size_t i = 0; i < count; i++) {
        const JsAppSettingsNode& node = nodes[i];
        cJSON* value = cJSON_GetObjectItemCaseSensitive(values, node.id);
        if(!value) continue;
        if(node.type == JsAppSettingsNodeTypeGroup) {
            const auto* group = static_cast<const JsAppSettingsGroupData*>(node.data);
            mask_level(group->nodes, group->nodes_count, value);
        } else if(is_masked_string(node) && cJSON_IsString(value) && value->valuestring[0] != '\0') {
            // Replacing frees the old item, so `value` is dangling after this call. Empty strings
            // never get here, which lets a reader tell an unset secret from a set one.
            cJSON_ReplaceItemInObjectCaseSensitive(values, node.id, cJSON_CreateString(HTTP_API_APPS_SENSITIVE_MASK));
        }
    }
}

// The mask sent back for a sensitive field takes the stored value.
void unmask_level(const JsAppSettingsNode* nodes, size_t count, const cJSON* stored, cJSON* values) {
    if(!cJSON_IsObject(values) || !cJSON_IsObject(stored)) return;
    for(size_t i = 0; i < count; i++) {
        const JsAppSettingsNode& node = nodes[i];
        cJSON* value = cJSON_GetObjectItemCaseSensitive(values, node.id);
        const cJSON* kept = cJSON_GetObjectItemCaseSensitive(stored, node.id);
        if(!value || !kept) continue;
        if(node.type == JsAppSettingsNodeTypeGroup) {
            const auto* group = static_cast<const JsAppSettingsGroupData*>(node.data);
            unmask_level(group->nodes, group->nodes_count, kept, value);
        } else if(is_masked_string(node) && cJSON_IsString(value) &&
                  strcmp(value->valuestring, HTTP_API_APPS_SENSITIVE_MASK) == 0) {
            // `kept` belongs to the stored tree, which the caller deletes separately, so the
            // body's tree needs its own copy; sharing the item would free it twice.
            cJSON_ReplaceItemInObjectCaseSensitive(values, node.id, cJSON_Duplicate(kept, true));
        }
    }
}

} // namespace

const char* http_api_apps_installer_error_text(JsAppInstallerError error) {
    static const char* const kTexts[] = {"", "Cannot unpack", "Wrong app manifest", "API version mismatch",
                                         "Installation failed"};
    // The error's number is the index, so the order here must follow the enum; numbers past the
    // table get the general text.
    return error < std::size(kTexts) ? kTexts[error] : "Installation failed";
}

const char* http_api_apps_installer_error_code(JsAppInstallerError error) {
    static const char* const kCodes[] = {"", "unpack_error", "manifest_error", "api_mismatch", "installation_failed"};
    return error < std::size(kCodes) ? kCodes[error] : "installation_failed";
}

bool http_api_apps_parse_install_key(const char* text, uint32_t* key) {
    // strtoull itself skips leading blanks and accepts a sign, and it wraps negatives:
    // "-18446744073709551615" would come out as 1. Requiring a digit first rules these out.
    if(!text || text[0] < '0' || text[0] > '9') return false;
    // strtoull sets errno on overflow but never clears it, so an older error would otherwise
    // refuse a good key.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = strtoull(text, &end, 10);
    // "12a" stops at the 'a', "0x10" at the 'x', and 4294967296 is one too large; `key` is left
    // unwritten in each case.
    if(errno != 0 || *end != '\0' || value > UINT32_MAX) return false;
    *key = static_cast<uint32_t>(value);
    return true;
}

std::string http_api_apps_mask_sensitive(const JsAppSettings* settings, const std::string& document) {
    cJSON* root = cJSON_ParseWithLength(document.data(), document.size());
    // Text that does not parse goes back exactly as stored, while parsed text is reprinted without
    // whitespace.
    if(!root) return document;
    mask_level(settings->nodes, settings->nodes_count, cJSON_GetObjectItemCaseSensitive(root, "values"));
    char* text = cJSON_PrintUnformatted(root);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

// Fails only when the body is not JSON, and then `out` keeps its old content.
bool http_api_apps_unmask_sensitive(const JsAppSettings* settings, const std::string& stored, const std::string& body,
                                    std::string& out) {
    cJSON* root = cJSON_ParseWithLength(body.data(), body.size());
    if(!root) return false;
    cJSON* kept = cJSON_ParseWithLength(stored.data(), stored.size());
    if(kept) {
        unmask_level(settings->nodes, settings->nodes_count, cJSON_GetObjectItemCaseSensitive(kept, "values"),
                     cJSON_GetObjectItemCaseSensitive(root, "values"));
    }
    char* text = cJSON_PrintUnformatted(root);
    out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    // `kept` is null when the stored text did not parse, which cJSON_Delete accepts.
    cJSON_Delete(kept);
    return true;
}
