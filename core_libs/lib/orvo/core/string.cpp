// OrvoString over a standard string that lives on the firmware heap.
#include "string.h"

#include "check.h"
#include "memmgr.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

using HeapString = std::basic_string<char, std::char_traits<char>, orvo::Allocator<char>>;

struct OrvoString {
    HeapString string;
};

namespace {

OrvoString* make() {
    void* block = orvo_malloc(sizeof(OrvoString));
    return new(block) OrvoString();
}

// Formats into `out` (replacing it): measures first, then writes into a buffer of that size.
int format_into(HeapString& out, const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if(length < 0) return length;
    out.resize((size_t)length);
    if(length > 0) vsnprintf(out.data(), (size_t)length + 1, format, args);
    return length;
}

} // namespace

OrvoString* orvo_string_alloc(void) {
    return make();
}

OrvoString* orvo_string_alloc_set(const OrvoString* source) {
    orvo_check(source);
    OrvoString* s = make();
    s->string = source->string;
    return s;
}

OrvoString* orvo_string_alloc_set_str(const char cstr_source[]) {
    orvo_check(cstr_source);
    OrvoString* s = make();
    s->string = cstr_source;
    return s;
}

OrvoString* orvo_string_alloc_printf(const char format[], ...) {
    va_list args;
    va_start(args, format);
    OrvoString* s = orvo_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

OrvoString* orvo_string_alloc_vprintf(const char format[], va_list args) {
    OrvoString* s = make();
    format_into(s->string, format, args);
    return s;
}

void orvo_string_free(OrvoString* string) {
    orvo_check(string);
    string->~OrvoString();
    orvo_free(string);
}

void orvo_string_reserve(OrvoString* string, size_t size) {
    orvo_check(string);
    string->string.reserve(size);
}

void orvo_string_reset(OrvoString* string) {
    orvo_check(string);
    HeapString().swap(string->string);
}

void orvo_string_swap(OrvoString* string_1, OrvoString* string_2) {
    orvo_check(string_1 && string_2);
    string_1->string.swap(string_2->string);
}

void orvo_string_move(OrvoString* destination, OrvoString* source) {
    orvo_check(destination && source);
    destination->string = std::move(source->string);
    orvo_string_free(source);
}

size_t orvo_string_hash(const OrvoString* string) {
    orvo_check(string);
    // FNV-1a over the bytes
    uint64_t hash = 14695981039346656037ULL;
    for(unsigned char c : string->string) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return (size_t)hash;
}

size_t orvo_string_size(const OrvoString* string) {
    orvo_check(string);
    return string->string.size();
}

bool orvo_string_empty(const OrvoString* string) {
    orvo_check(string);
    return string->string.empty();
}

char orvo_string_get_char(const OrvoString* string, size_t index) {
    orvo_check(string);
    orvo_check(index < string->string.size());
    return string->string[index];
}

const char* orvo_string_get_cstr(const OrvoString* string) {
    orvo_check(string);
    return string->string.c_str();
}

void orvo_string_set(OrvoString* string, OrvoString* source) {
    orvo_check(string && source);
    if(string != source) string->string = source->string;
}

void orvo_string_set_str(OrvoString* string, const char cstr[]) {
    orvo_check(string && cstr);
    string->string.assign(cstr);
}

void orvo_string_set_strn(OrvoString* string, const char cstr[], size_t n) {
    orvo_check(string && cstr);
    string->string.assign(cstr, strnlen(cstr, n));
}

void orvo_string_set_char(OrvoString* string, size_t index, const char c) {
    orvo_check(string);
    orvo_check(index < string->string.size());
    string->string[index] = c;
}

void orvo_string_set_n(OrvoString* string, const OrvoString* source, size_t offset, size_t length) {
    orvo_check(string && source);
    orvo_check(offset <= source->string.size());
    HeapString part = source->string.substr(offset, length);
    string->string = std::move(part);
}

int orvo_string_cmp(const OrvoString* string_1, const OrvoString* string_2) {
    orvo_check(string_1 && string_2);
    return strcmp(string_1->string.c_str(), string_2->string.c_str());
}

int orvo_string_cmp_str(const OrvoString* string_1, const char cstr_2[]) {
    orvo_check(string_1 && cstr_2);
    return strcmp(string_1->string.c_str(), cstr_2);
}

int orvo_string_cmpi_str(const OrvoString* string_1, const char cstr_2[]) {
    orvo_check(string_1 && cstr_2);
    return strcasecmp(string_1->string.c_str(), cstr_2);
}

bool orvo_string_equal(const OrvoString* string_1, const OrvoString* string_2) {
    orvo_check(string_1 && string_2);
    return string_1->string == string_2->string;
}

bool orvo_string_equal_str(const OrvoString* string_1, const char cstr_2[]) {
    orvo_check(string_1 && cstr_2);
    return string_1->string == cstr_2;
}

bool orvo_string_start_with(const OrvoString* string, const OrvoString* start) {
    orvo_check(string && start);
    return string->string.starts_with(std::string_view(start->string.data(), start->string.size()));
}

bool orvo_string_start_with_str(const OrvoString* string, const char start[]) {
    orvo_check(string && start);
    return string->string.starts_with(start);
}

bool orvo_string_end_with(const OrvoString* string, const OrvoString* end) {
    orvo_check(string && end);
    return string->string.ends_with(std::string_view(end->string.data(), end->string.size()));
}

bool orvo_string_end_with_str(const OrvoString* string, const char end[]) {
    orvo_check(string && end);
    return string->string.ends_with(end);
}

size_t orvo_string_search_str(const OrvoString* string, const char needle[], size_t start) {
    orvo_check(string && needle);
    if(start > string->string.size()) return ORVO_STRING_FAILURE;
    const char* base = string->string.c_str();
    const char* found = strstr(base + start, needle);
    return found ? (size_t)(found - base) : ORVO_STRING_FAILURE;
}

size_t orvo_string_search_char(const OrvoString* string, char c, size_t start) {
    orvo_check(string);
    if(start > string->string.size()) return ORVO_STRING_FAILURE;
    const char* base = string->string.c_str();
    const char* found = strchr(base + start, c);
    return found ? (size_t)(found - base) : ORVO_STRING_FAILURE;
}

size_t orvo_string_search_rchar(const OrvoString* string, char c, size_t start) {
    orvo_check(string);
    if(start > string->string.size()) return ORVO_STRING_FAILURE;
    const char* base = string->string.c_str();
    const char* found = strrchr(base + start, c);
    return found ? (size_t)(found - base) : ORVO_STRING_FAILURE;
}

int orvo_string_printf(OrvoString* string, const char format[], ...) {
    va_list args;
    va_start(args, format);
    int result = orvo_string_vprintf(string, format, args);
    va_end(args);
    return result;
}

int orvo_string_vprintf(OrvoString* string, const char format[], va_list args) {
    orvo_check(string && format);
    return format_into(string->string, format, args);
}

void orvo_string_cat(OrvoString* string_1, const OrvoString* string_2) {
    orvo_check(string_1 && string_2);
    if(string_1 == string_2) {
        HeapString copy = string_2->string;
        string_1->string += copy;
    } else {
        string_1->string += string_2->string;
    }
}

void orvo_string_cat_str(OrvoString* string_1, const char cstr[]) {
    orvo_check(string_1 && cstr);
    string_1->string += cstr;
}

int orvo_string_cat_printf(OrvoString* string, const char format[], ...) {
    va_list args;
    va_start(args, format);
    int result = orvo_string_cat_vprintf(string, format, args);
    va_end(args);
    return result;
}

int orvo_string_cat_vprintf(OrvoString* string, const char format[], va_list args) {
    orvo_check(string && format);
    OrvoString* tmp = make();
    int result = format_into(tmp->string, format, args);
    if(result > 0) string->string += tmp->string;
    orvo_string_free(tmp);
    return result;
}

void orvo_string_push_back(OrvoString* string, char c) {
    orvo_check(string);
    string->string.push_back(c);
}

void orvo_string_left(OrvoString* string, size_t index) {
    orvo_check(string);
    if(index < string->string.size()) string->string.resize(index);
}

void orvo_string_right(OrvoString* string, size_t index) {
    orvo_check(string);
    if(index >= string->string.size()) {
        string->string.clear();
    } else {
        string->string.erase(0, index);
    }
}

void orvo_string_mid(OrvoString* string, size_t index, size_t size) {
    orvo_string_right(string, index);
    orvo_string_left(string, size);
}

void orvo_string_trim(OrvoString* string, const char chars[]) {
    orvo_check(string && chars);
    HeapString& s = string->string;
    size_t first = s.find_first_not_of(chars);
    if(first == HeapString::npos) {
        s.clear();
        return;
    }
    size_t last = s.find_last_not_of(chars);
    s.erase(last + 1);
    s.erase(0, first);
}

void orvo_string_replace_at(OrvoString* string, size_t pos, size_t len, const char replace[]) {
    orvo_check(string && replace);
    orvo_check(pos <= string->string.size());
    orvo_check(len <= string->string.size() - pos);
    string->string.replace(pos, len, replace);
}

size_t orvo_string_replace_str(OrvoString* string, const char needle[], const char replace[], size_t start) {
    orvo_check(string && needle && replace);
    size_t pos = orvo_string_search_str(string, needle, start);
    if(pos != ORVO_STRING_FAILURE) string->string.replace(pos, strlen(needle), replace);
    return pos;
}

void orvo_string_replace_all_str(OrvoString* string, const char needle[], const char replace[]) {
    orvo_check(string && needle && replace);
    size_t needle_length = strlen(needle);
    if(needle_length == 0) return;
    size_t replace_length = strlen(replace);
    size_t pos = 0;
    while((pos = string->string.find(needle, pos)) != HeapString::npos) {
        string->string.replace(pos, needle_length, replace);
        pos += replace_length;
    }
}
