/**
 * @file lv_timer.h
 * Ticks, delays, the library's timers and its top-level handlers.
 */
#ifndef LV_TIMER_H
#define LV_TIMER_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);

/** Millisecond clock the library reads (without it, lv_tick_inc drives the clock). */
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_delay_set_cb(lv_delay_cb_t cb);
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
uint32_t lv_tick_elaps(uint32_t prev_tick);
uint32_t lv_tick_diff(uint32_t tick, uint32_t prev_tick);
void lv_delay_ms(uint32_t ms);

#define LV_NO_TIMER_READY 0xFFFFFFFF

typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count; /**< -1 = for ever */
    volatile int paused;
    uint32_t auto_delete : 1;
};

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
lv_timer_t* lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
/** Run the timer on the next handler call. */
void lv_timer_ready(lv_timer_t* timer);
/** Runs then deletes itself after `repeat_count` runs (-1 = for ever). */
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
void* lv_timer_get_user_data(lv_timer_t* timer);
bool lv_timer_get_paused(lv_timer_t* timer);
void lv_timer_reset(lv_timer_t* timer);
lv_timer_t* lv_timer_get_next(lv_timer_t* timer);
void lv_timer_enable(bool en);
/** Run due timers (animations and display refresh included); returns ms until the next one. */
uint32_t lv_timer_handler(void);
/** lv_timer_handler under the global lock (lv_lock / lv_unlock). */
uint32_t lv_timer_periodic_handler(void);
void lv_timer_handler_run_in_period(uint32_t period);

/** Initialise the library (once). */
void lv_init(void);
/** Free everything the library made (displays, objects, timers, animations). */
void lv_deinit(void);
bool lv_is_initialized(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_TIMER_H */
