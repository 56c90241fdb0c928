// Internal: library life cycle hooks between modules.
#ifndef LV_TIMER_INTERNAL_H
#define LV_TIMER_INTERNAL_H

void lv_timer_core_deinit();
void lv_anim_core_init();
void lv_anim_core_deinit();

#endif
