#include "argparse.h"

#include <core/check.h>

#include <cstring>

namespace {

bool is_ws(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Takes the value at `*p` (quoted or up to whitespace), zero-terminates it in place and
// moves `*p` after its end. NULL when a quote is not closed.
char* take_value(char** p) {
    char* s = *p;
    if(*s == '"' || *s == '\'') {
        char quote = *s;
        char* close = std::strchr(s + 1, quote);
        if(!close) return nullptr;
        *close = '\0';
        *p = close + 1;
        return s + 1;
    }
    char* e = s;
    while(*e && !is_ws(*e)) e++;
    if(*e) {
        *e = '\0';
        *p = e + 1;
    } else {
        *p = e;
    }
    return s;
}

} // namespace

bool parse_args(OrvoString* args, const char* opts, OptionCallback callback, void* context) {
    orvo_check(args);
    orvo_check(opts);
    orvo_check(callback);

    // The string's own buffer is rewritten in place; its length stays as it was.
    char* p = const_cast<char*>(orvo_string_get_cstr(args));
    char* end = p + orvo_string_size(args);
    while(p < end) {
        while(p < end && is_ws(*p)) p++;
        if(p >= end || *p == '\0') break;

        if(*p == '-') {
            char opt = p[1];
            if(opt == '\0' || opt == ':' || opt == '"' || opt == '\'') return false;
            const char* spec = std::strchr(opts, opt);
            if(!spec) return false;
            p += 2;
            if(spec[1] == ':') {
                while(p < end && is_ws(*p)) p++;
                if(p >= end || *p == '\0' || *p == '-') return false;
                char* value = take_value(&p);
                if(!value) return false;
                callback(opt, value, context);
            } else {
                // The option letter ends at the next character, which becomes the terminator.
                if(p < end) {
                    if(!is_ws(*p)) {
                        // "-ab": one letter per '-'; the rest is the next token.
                        callback(opt, nullptr, context);
                        continue;
                    }
                    *p = '\0';
                    p++;
                }
                callback(opt, nullptr, context);
            }
            continue;
        }

        char* value = take_value(&p);
        if(!value) return false;
        callback(0, value, context);
    }
    return true;
}
