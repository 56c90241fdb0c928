#include "http_headers.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <strings.h>

#include <cstring>
#include <new>
#include <vector>

struct HttpHeaders {
    std::vector<HttpHeader> items;
};

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

/** Space, tab, LF, VT, FF or CR. */
bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void clear(HttpHeaders* headers) {
    for(HttpHeader& header : headers->items) {
        orvo_string_free(header.key);
        orvo_string_free(header.value);
    }
    headers->items.clear();
}

void append(HttpHeaders* headers, const char* key, size_t key_size, const char* value, size_t value_size) {
    HttpHeader header;
    header.key = orvo_string_alloc();
    orvo_string_set_strn(header.key, key, key_size);
    header.value = orvo_string_alloc();
    orvo_string_set_strn(header.value, value, value_size);
    headers->items.push_back(header);
}

HttpHeader* find_last(HttpHeaders* headers, const char* key) {
    for(auto it = headers->items.rbegin(); it != headers->items.rend(); ++it) {
        if(strcasecmp(orvo_string_get_cstr(it->key), key) == 0) return &*it;
    }
    return nullptr;
}

enum class ParseState {
    Key, // in the key, up to the colon
    BeforeValue, // blanks after the colon
    Value, // in the value
    AfterBlank, // blanks inside or after the value
    LineFeed, // the LF after the line's CR
};

} // namespace

HttpHeaders* http_headers_alloc(void) {
    void* memory = orvo_malloc(sizeof(HttpHeaders));
    return new(memory) HttpHeaders();
}

void http_headers_free(HttpHeaders* headers) {
    orvo_check(headers);
    clear(headers);
    headers->~HttpHeaders();
    orvo_free(headers);
}

bool http_headers_parse(HttpHeaders* headers, const char* data, size_t size) {
    orvo_check(headers);
    orvo_check(data);
    clear(headers);

    ParseState state = ParseState::Key;
    size_t line_start = 0;
    size_t key_end = 0;
    size_t value_start = 0;
    size_t value_end = 0;

    for(size_t i = 0; i < size; i++) {
        const char c = data[i];
        // A NUL would cut the stored text short, and an LF anywhere but after a CR is a bare line
        // end: either makes the head unusable
        if(c == '\0' || (c == '\n' && state != ParseState::LineFeed)) return false;
        switch(state) {
        case ParseState::Key:
            if(c == ':') {
                if(i == line_start) return false;
                key_end = i;
                state = ParseState::BeforeValue;
            } else if(c == '\r' && i == line_start) {
                return true; // the empty line that ends the head
            } else if(is_white_space(c)) {
                return false;
            }
            break;
        case ParseState::BeforeValue:
            if(is_blank(c)) break;
            if(c == '\r') {
                value_start = value_end = i;
                state = ParseState::LineFeed;
            } else if(c == '\n' || c == '\v' || c == '\f') {
                return false;
            } else {
                value_start = i;
                state = ParseState::Value;
            }
            break;
        case ParseState::Value:
            if(is_blank(c)) {
                value_end = i;
                state = ParseState::AfterBlank;
            } else if(c == '\r') {
                value_end = i;
                state = ParseState::LineFeed;
            }
            break;
        case ParseState::AfterBlank:
            if(is_blank(c)) break;
            if(c == '\r') {
                state = ParseState::LineFeed; // value_end stays before the blanks
            } else {
                state = ParseState::Value;
            }
            break;
        case ParseState::LineFeed:
            if(c != '\n') return false;
            append(headers, data + line_start, key_end - line_start, data + value_start, value_end - value_start);
            line_start = i + 1;
            state = ParseState::Key;
            break;
        }
    }
    return true;
}

size_t http_headers_get_count(HttpHeaders* headers) {
    orvo_check(headers);
    return headers->items.size();
}

const HttpHeader* http_headers_get_by_index(HttpHeaders* headers, size_t index) {
    orvo_check(headers);
    orvo_check(index < headers->items.size());
    return &headers->items[index];
}

const HttpHeader* http_headers_get(HttpHeaders* headers, const char* key) {
    orvo_check(headers);
    orvo_check(key);
    return find_last(headers, key);
}

void http_headers_set(HttpHeaders* headers, const char* key, const char* value) {
    orvo_check(headers);
    orvo_check(key);
    orvo_check(value);
    HttpHeader* header = find_last(headers, key);
    if(header) {
        orvo_string_set_str(header->key, key);
        orvo_string_set_str(header->value, value);
    } else {
        append(headers, key, strlen(key), value, strlen(value));
    }
}
