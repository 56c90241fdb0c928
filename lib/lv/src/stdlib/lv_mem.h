/**
 * @file lv_mem.h
 * Memory and string helpers of the library (the system allocator underneath).
 */
#ifndef LV_MEM_H
#define LV_MEM_H

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_calloc(size_t num, size_t size);
void* lv_realloc(void* data_p, size_t new_size);
void lv_free(void* data);
void* lv_memcpy(void* dst, const void* src, size_t len);
void lv_memset(void* dst, uint8_t v, size_t len);
void lv_memzero(void* dst, size_t len);
int lv_memcmp(const void* p1, const void* p2, size_t len);
void* lv_memmove(void* dst, const void* src, size_t len);
size_t lv_strlen(const char* str);
int lv_strcmp(const char* s1, const char* s2);
int lv_strncmp(const char* s1, const char* s2, size_t len);
char* lv_strcpy(char* dst, const char* src);
size_t lv_strlcpy(char* dst, const char* src, size_t dst_size);
char* lv_strdup(const char* src);
char* lv_strndup(const char* src, size_t max_len);
int lv_snprintf(char* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_MEM_H */
