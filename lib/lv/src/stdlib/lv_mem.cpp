// Memory and string helpers over the C library.
#include "lv_mem.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

void* lv_malloc(size_t size) { return std::malloc(size ? size : 1); }
void* lv_malloc_zeroed(size_t size) { return std::calloc(1, size ? size : 1); }
void* lv_calloc(size_t num, size_t size) { return std::calloc(num ? num : 1, size ? size : 1); }
void* lv_realloc(void* p, size_t n) { return std::realloc(p, n ? n : 1); }
void lv_free(void* p) { std::free(p); }
void* lv_memcpy(void* d, const void* s, size_t n) { return n ? std::memcpy(d, s, n) : d; }
void lv_memset(void* d, uint8_t v, size_t n) {
    if (n) std::memset(d, v, n);
}
void lv_memzero(void* d, size_t n) {
    if (n) std::memset(d, 0, n);
}
int lv_memcmp(const void* a, const void* b, size_t n) { return n ? std::memcmp(a, b, n) : 0; }
void* lv_memmove(void* d, const void* s, size_t n) { return n ? std::memmove(d, s, n) : d; }
size_t lv_strlen(const char* s) { return std::strlen(s); }
int lv_strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
int lv_strncmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }
char* lv_strcpy(char* d, const char* s) { return std::strcpy(d, s); }
size_t lv_strlcpy(char* d, const char* s, size_t n) {
    size_t len = std::strlen(s);
    if (n) {
        size_t c = len < n - 1 ? len : n - 1;
        std::memcpy(d, s, c);
        d[c] = '\0';
    }
    return len;
}
char* lv_strdup(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* d = static_cast<char*>(lv_malloc(n));
    if (d) std::memcpy(d, s, n);
    return d;
}
char* lv_strndup(const char* s, size_t max_len) {
    if (!s) return nullptr;
    size_t n = strnlen(s, max_len);
    char* d = static_cast<char*>(lv_malloc(n + 1));
    if (d) {
        std::memcpy(d, s, n);
        d[n] = '\0';
    }
    return d;
}
int lv_snprintf(char* buf, size_t count, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = std::vsnprintf(buf, count, fmt, ap);
    va_end(ap);
    return r;
}

} // extern "C"
