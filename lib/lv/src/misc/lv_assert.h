/**
 * @file lv_assert.h
 * Assertions: a failed one logs "Asserted at expression: <expr> (<message>)" at error level,
 * then calls the assert handler (default: abort; the firmware installs its own stop).
 */
#ifndef LV_ASSERT_H
#define LV_ASSERT_H

#include "lv_log.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_assert_handler_t)(void);

/** Handler run after the log line of a failed assertion (NULL restores abort()). */
void lv_assert_set_handler(lv_assert_handler_t handler);
void lv_assert_fail(const char* expr, const char* msg, const char* file, int line, const char* func);

#define LV_ASSERT_MSG(expr, msg)                                               \
    do {                                                                       \
        if (!(expr)) lv_assert_fail(#expr, msg, __FILE__, __LINE__, __func__); \
    } while (0)
#define LV_ASSERT(expr) LV_ASSERT_MSG(expr, "Assert failed")
#define LV_ASSERT_NULL(p) LV_ASSERT_MSG((p) != NULL, "NULL pointer")
#define LV_ASSERT_MALLOC(p) LV_ASSERT_MSG((p) != NULL, "Out of memory")

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_ASSERT_H */
