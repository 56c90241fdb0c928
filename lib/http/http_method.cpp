#include "http_method.h"

#include <core/check.h>

#include <strings.h>

#include <cstring>

namespace {

// Compared in this order; the first match wins.
constexpr const char* kKnownMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS"};

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool http_method_is_valid(const char* method) {
    orvo_check(method);
    if(*method == '\0') return false;
    for(const char* c = method; *c; c++) {
        if(!is_ascii_alnum(*c)) return false;
    }
    return true;
}

void http_method_normalize(char* method) {
    orvo_check(method);
    for(const char* known : kKnownMethods) {
        if(strcasecmp(method, known) == 0) {
            memcpy(method, known, strlen(known));
            return;
        }
    }
}
