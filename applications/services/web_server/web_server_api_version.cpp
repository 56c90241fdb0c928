// The device API's version and the test of an app's or package's API version against it: a small
// library of its own, so that the app installer and launcher need none of the server.
#include "web_server.h"

extern "C" bool web_server_is_api_version_compatible(const SemVer* version) {
    SemVer own;
    semver_parse(&own, WEB_SERVER_API_VERSION);
    return semver_compare(version, &own) != SemVerOrderingNewer;
}

extern "C" void web_server_get_api_version_string(OrvoString* out) {
    orvo_string_set_str(out, WEB_SERVER_API_VERSION);
}
