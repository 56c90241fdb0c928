/*
 * Holds one constant record of this build and answers the C getters from it. A getter that reads
 * the record falls back to it through or_self when given NULL, while any other record is read as
 * it stands. The version text has a second source: a text stored by version_set_installed_version
 * takes precedence for NULL and for this build's own record.
 */
#include "version.h"

#include "version_build_info.h"

#include <string>

namespace {

constexpr Version kVersion = {
    .magic = VERSION_MAGIC,
    .major = VERSION_MAJOR,
    .minor = VERSION_MINOR,
    .git_hash = QUILBEX_GIT_HASH,
    .git_branch = QUILBEX_GIT_BRANCH,
    .build_date = QUILBEX_BUILD_DATE,
    .version = QUILBEX_VERSION,
    .target = QUILBEX_TARGET,
    .build_is_dirty = QUILBEX_GIT_DIRTY,
    .firmware_origin = QUILBEX_FIRMWARE_ORIGIN,
    .git_origin = QUILBEX_GIT_ORIGIN,
};

std::string g_installed_version;

const Version* or_self(const Version* v) {
    return v ? v : &kVersion;
}

} // namespace

extern "C" {

void version_set_installed_version(const char* text) {
    // A std::string cannot be assigned from NULL, so NULL becomes the empty text, which brings the
    // built-in version back.
    g_installed_version = text ? text : "";
}

const Version* version_get(void) {
    return &kVersion;
}

const char* version_get_githash(const Version* v) {
    return or_self(v)->git_hash;
}
const char* version_get_gitbranch(const Version* v) {
    return or_self(v)->git_branch;
}
const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    return "0";
}
const char* version_get_builddate(const Version* v) {
    return or_self(v)->build_date;
}
const char* version_get_version(const Version* v) {
    // The returned pointer belongs to the stored string and holds only until the next set.
    if((!v || v == &kVersion) && !g_installed_version.empty()) return g_installed_version.c_str();
    return or_self(v)->version;
}
uint8_t version_get_target(const Version* v) {
    return or_self(v)->target;
}
bool version_get_dirty_flag(const Version* v) {
    return or_self(v)->build_is_dirty;
}
const char* version_get_firmware_origin(const Version* v) {
    return or_self(v)->firmware_origin;
}
const char* version_get_git_origin(const Version* v) {
    return or_self(v)->git_origin;
}

} // extern "C"
