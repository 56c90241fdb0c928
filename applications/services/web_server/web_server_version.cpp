// The API version and the test of an app's API version against it. In a file of their own so that
// a module that only checks versions (the app installer) does not pull in the server.
#include "web_server.h"

extern "C" bool web_server_is_api_version_compatible(const SemVer* version) {
    SemVer own;
    semver_parse(&own, WEB_SERVER_API_VERSION);
    return semver_compare(version, &own) != SemVerOrderingNewer;
}

extern "C" void web_server_get_api_version_string(OrvoString* out) {
    orvo_string_set_str(out, WEB_SERVER_API_VERSION);
}
