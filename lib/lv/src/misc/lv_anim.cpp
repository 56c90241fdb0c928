// Animation engine and paths.
#include "lv_anim.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <vector>

#include "../stdlib/lv_mem.h"
#include "lv_area.h"
#include "lv_timer.h"
#include "lv_timer_internal.h"

namespace {
struct AnimState {
    std::list<lv_anim_t*> anims;
    lv_timer_t* timer = nullptr;
    uint32_t last_run = 0;
    bool list_changed = false;
    bool running = false;
    std::vector<lv_anim_t*> zombies; // deleted while the engine iterated
};
AnimState& as() {
    static AnimState s;
    return s;
}

int32_t anim_value(lv_anim_t* a) { return a->path_cb ? a->path_cb(a) : lv_anim_path_linear(a); }

void apply(lv_anim_t* a, int32_t v) {
    a->current_value = v;
    if (a->exec_cb) a->exec_cb(a->var, v);
    if (a->custom_exec_cb) a->custom_exec_cb(a, v);
}

bool is_live(lv_anim_t* a) {
    auto& l = as().anims;
    return std::find(l.begin(), l.end(), a) != l.end();
}

void remove_anim(lv_anim_t* a, bool call_completed) {
    AnimState& s = as();
    auto it = std::find(s.anims.begin(), s.anims.end(), a);
    if (it == s.anims.end()) return;
    s.anims.erase(it);
    s.list_changed = true;
    if (call_completed && a->completed_cb) a->completed_cb(a);
    if (a->deleted_cb) a->deleted_cb(a);
    if (s.running)
        s.zombies.push_back(a);
    else
        lv_free(a);
}

// End of one run: repeat, reverse or finish.
void completed(lv_anim_t* a, int32_t overshoot) {
    if (!a->reverse_play_in_progress && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE) a->repeat_cnt--;
    if (a->repeat_cnt == 0 && (a->reverse_duration == 0 || a->reverse_play_in_progress)) {
        remove_anim(a, true);
        return;
    }
    a->act_time = -int32_t(a->repeat_delay) + overshoot;
    if (a->reverse_duration != 0) {
        if (!a->reverse_play_in_progress) a->act_time = -int32_t(a->reverse_delay) + overshoot;
        a->reverse_play_in_progress = !a->reverse_play_in_progress;
        std::swap(a->start_value, a->end_value);
        uint32_t d = uint32_t(a->duration);
        a->duration = int32_t(a->reverse_duration);
        a->reverse_duration = d;
    }
}

void step_anim(lv_anim_t* a, uint32_t elaps) {
    int32_t new_act = a->act_time + int32_t(elaps);
    if (!a->start_cb_called && new_act >= 0) {
        a->start_cb_called = 1;
        if (a->get_value_cb) {
            int32_t shift = a->get_value_cb(a) - a->start_value;
            a->start_value += shift;
            a->end_value += shift;
        }
        if (a->start_cb) a->start_cb(a);
        if (!is_live(a)) return;
    }
    a->act_time = new_act;
    for (int guard = 0; guard < 1000; guard++) {
        if (a->act_time < 0) return;
        int32_t over = 0;
        if (a->act_time > a->duration) {
            over = a->act_time - a->duration;
            a->act_time = a->duration;
        }
        apply(a, anim_value(a));
        if (!is_live(a) || a->act_time < a->duration) return;
        completed(a, over);
        // Time beyond the end carries into the next run (repeat or reverse).
        if (!is_live(a) || over == 0) return;
    }
}

void anim_timer_cb(lv_timer_t*) {
    AnimState& s = as();
    if (s.running) return; // an animation callback asked for a refresh: nothing to nest
    uint32_t now = lv_tick_get();
    s.running = true;
    std::vector<lv_anim_t*> snap(s.anims.begin(), s.anims.end());
    for (lv_anim_t* a : snap) {
        if (!is_live(a)) continue;
        uint32_t elaps = now - a->last_timer_run;
        a->last_timer_run = now;
        step_anim(a, elaps);
    }
    s.running = false;
    for (lv_anim_t* z : s.zombies) lv_free(z);
    s.zombies.clear();
    if (s.anims.empty() && s.timer) lv_timer_pause(s.timer);
}

double bezier_coord(double t, double p1, double p2) {
    double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}
} // namespace

void lv_anim_core_init() {
    AnimState& s = as();
    if (!s.timer) {
        s.timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
        lv_timer_pause(s.timer);
    }
}

void lv_anim_core_deinit() {
    AnimState& s = as();
    for (lv_anim_t* a : s.anims) lv_free(a);
    s.anims.clear();
    s.timer = nullptr; // freed with the timers
}

extern "C" {

void lv_anim_init(lv_anim_t* a) {
    std::memset(a, 0, sizeof *a);
    a->duration = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}
void lv_anim_set_var(lv_anim_t* a, void* var) { a->var = var; }
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t cb) { a->exec_cb = cb; }
void lv_anim_set_duration(lv_anim_t* a, uint32_t d) { a->duration = int32_t(d); }
void lv_anim_set_time(lv_anim_t* a, uint32_t d) { a->duration = int32_t(d); }
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) { a->act_time = -int32_t(delay); }
void lv_anim_set_values(lv_anim_t* a, int32_t s, int32_t e) {
    a->start_value = s;
    a->current_value = s;
    a->end_value = e;
}
void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t cb) { a->custom_exec_cb = cb; }
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t cb) { a->path_cb = cb; }
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t cb) { a->start_cb = cb; }
void lv_anim_set_get_value_cb(lv_anim_t* a, lv_anim_get_value_cb_t cb) { a->get_value_cb = cb; }
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t cb) { a->completed_cb = cb; }
void lv_anim_set_ready_cb(lv_anim_t* a, lv_anim_completed_cb_t cb) { a->completed_cb = cb; }
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t cb) { a->deleted_cb = cb; }
void lv_anim_set_reverse_duration(lv_anim_t* a, uint32_t d) { a->reverse_duration = d; }
void lv_anim_set_reverse_time(lv_anim_t* a, uint32_t d) { a->reverse_duration = d; }
void lv_anim_set_reverse_delay(lv_anim_t* a, uint32_t d) { a->reverse_delay = d; }
void lv_anim_set_playback_duration(lv_anim_t* a, uint32_t d) { a->reverse_duration = d; }
void lv_anim_set_playback_time(lv_anim_t* a, uint32_t d) { a->reverse_duration = d; }
void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t d) { a->reverse_delay = d; }
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t n) { a->repeat_cnt = n; }
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t d) { a->repeat_delay = d; }
void lv_anim_set_early_apply(lv_anim_t* a, bool en) { a->early_apply = en; }
void lv_anim_set_user_data(lv_anim_t* a, void* u) { a->user_data = u; }
void lv_anim_set_bezier3_param(lv_anim_t* a, int16_t x1, int16_t y1, int16_t x2, int16_t y2) { a->parameter.bezier3 = {x1, y1, x2, y2}; }
void* lv_anim_get_user_data(const lv_anim_t* a) { return a->user_data; }
uint32_t lv_anim_get_delay(const lv_anim_t* a) { return a->act_time < 0 ? uint32_t(-a->act_time) : 0; }
uint32_t lv_anim_get_time(const lv_anim_t* a) { return uint32_t(a->duration); }
uint32_t lv_anim_get_repeat_count(const lv_anim_t* a) { return a->repeat_cnt; }
uint32_t lv_anim_get_playtime(const lv_anim_t* a) {
    if (a->repeat_cnt == LV_ANIM_REPEAT_INFINITE) return LV_ANIM_PLAYTIME_INFINITE;
    uint64_t one = uint64_t(a->duration) + a->reverse_delay + a->reverse_duration;
    uint64_t total = lv_anim_get_delay(a) + one * a->repeat_cnt + uint64_t(a->repeat_delay) * (a->repeat_cnt ? a->repeat_cnt - 1 : 0);
    return total > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(total);
}

lv_anim_t* lv_anim_start(const lv_anim_t* src) {
    AnimState& s = as();
    if (!s.timer) lv_anim_core_init();
    if (src->exec_cb) lv_anim_delete(src->var, src->exec_cb);
    auto* a = static_cast<lv_anim_t*>(lv_malloc(sizeof(lv_anim_t)));
    if (!a) return nullptr;
    *a = *src;
    if (a->var == src) a->var = a; // an animation animating its own descriptor
    a->run_round = 0;
    a->last_timer_run = lv_tick_get();
    a->start_cb_called = 0;
    a->reverse_play_in_progress = 0;
    s.anims.push_back(a);
    s.list_changed = true;
    lv_timer_resume(s.timer);
    if (a->act_time >= 0 && !a->start_cb_called) {
        a->start_cb_called = 1;
        if (a->get_value_cb) {
            int32_t shift = a->get_value_cb(a) - a->start_value;
            a->start_value += shift;
            a->end_value += shift;
        }
        if (a->start_cb) a->start_cb(a);
    }
    if (is_live(a) && a->early_apply) {
        a->current_value = a->start_value;
        if (a->exec_cb) a->exec_cb(a->var, a->start_value);
        if (a->custom_exec_cb) a->custom_exec_cb(a, a->start_value);
    }
    return is_live(a) ? a : nullptr;
}

bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    AnimState& s = as();
    bool any = false;
    std::vector<lv_anim_t*> snap(s.anims.begin(), s.anims.end());
    for (lv_anim_t* a : snap) {
        if (!is_live(a)) continue;
        if ((a->var == var || var == nullptr) && (a->exec_cb == exec_cb || exec_cb == nullptr)) {
            remove_anim(a, false);
            any = true;
        }
    }
    return any;
}

void lv_anim_delete_all(void) { lv_anim_delete(nullptr, nullptr); }

lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for (lv_anim_t* a : as().anims)
        if (a->var == var && (a->exec_cb == exec_cb || exec_cb == nullptr)) return a;
    return nullptr;
}

uint16_t lv_anim_count_running(void) { return uint16_t(as().anims.size()); }

uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end) {
    if (speed == 0) return 0;
    uint64_t d = uint64_t(LV_ABS(int64_t(end) - int64_t(start)));
    uint64_t t = (d * 1000) / speed;
    return t == 0 ? 1 : uint32_t(t);
}

void lv_anim_refr_now(void) { anim_timer_cb(nullptr); }

int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    if (max_in >= min_in && x >= max_in) return max_out;
    if (max_in >= min_in && x <= min_in) return min_out;
    if (max_in <= min_in && x <= max_in) return max_out;
    if (max_in <= min_in && x >= min_in) return min_out;
    int64_t r = int64_t(x - min_in) * (int64_t(max_out) - min_out) / (int64_t(max_in) - min_in) + min_out;
    return int32_t(r);
}

int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (x <= 0) return 0;
    if (x >= LV_BEZIER_VAL_MAX) return LV_BEZIER_VAL_MAX;
    double X = double(x) / LV_BEZIER_VAL_MAX;
    double px1 = double(x1) / LV_BEZIER_VAL_MAX, px2 = double(x2) / LV_BEZIER_VAL_MAX;
    double py1 = double(y1) / LV_BEZIER_VAL_MAX, py2 = double(y2) / LV_BEZIER_VAL_MAX;
    // x(t) is monotonic for control x in [0,1]: bisection finds t.
    double lo = 0, hi = 1, t = X;
    for (int i = 0; i < 60; i++) {
        t = (lo + hi) / 2;
        double xt = bezier_coord(t, px1, px2);
        if (xt < X)
            lo = t;
        else
            hi = t;
    }
    double y = bezier_coord(t, py1, py2);
    return int32_t(std::lround(y * LV_BEZIER_VAL_MAX));
}

static int32_t path_bezier(const lv_anim_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (a->duration <= 0) return a->end_value;
    int32_t t = lv_map(a->act_time, 0, a->duration, 0, LV_BEZIER_VAL_MAX);
    int32_t step = lv_cubic_bezier(t, x1, y1, x2, y2);
    int64_t v = int64_t(step) * (int64_t(a->end_value) - a->start_value);
    v = v >> LV_BEZIER_VAL_SHIFT;
    return int32_t(v + a->start_value);
}

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    if (a->duration <= 0) return a->end_value;
    int32_t step = lv_map(a->act_time, 0, a->duration, 0, LV_ANIM_RESOLUTION);
    int64_t v = int64_t(step) * (int64_t(a->end_value) - a->start_value);
    v = v >> LV_ANIM_RES_SHIFT;
    return int32_t(v + a->start_value);
}
int32_t lv_anim_path_ease_in(const lv_anim_t* a) {
    return path_bezier(a, LV_BEZIER_VAL_FLOAT(0.42), LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(1), LV_BEZIER_VAL_FLOAT(1));
}
int32_t lv_anim_path_ease_out(const lv_anim_t* a) {
    return path_bezier(a, LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(0.58), LV_BEZIER_VAL_FLOAT(1));
}
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a) {
    return path_bezier(a, LV_BEZIER_VAL_FLOAT(0.42), LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(0.58), LV_BEZIER_VAL_FLOAT(1));
}
int32_t lv_anim_path_overshoot(const lv_anim_t* a) { return path_bezier(a, 341, 0, 683, 1300); }
int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a) {
    const lv_anim_bezier3_para_t& p = a->parameter.bezier3;
    return path_bezier(a, p.x1, p.y1, p.x2, p.y2);
}
int32_t lv_anim_path_step(const lv_anim_t* a) { return a->act_time >= a->duration ? a->end_value : a->start_value; }
int32_t lv_anim_path_bounce(const lv_anim_t* a) {
    if (a->duration <= 0) return a->end_value;
    // Falls to the end, then two shrinking bounces back off it.
    double t = double(a->act_time) / a->duration;
    double y;
    if (t < 0.5) {
        double u = t / 0.5;
        y = u * u;
    } else if (t < 0.8) {
        double u = (t - 0.65) / 0.15;
        y = 1 - 0.12 * (1 - u * u);
    } else {
        double u = (t - 0.9) / 0.1;
        y = 1 - 0.04 * (1 - u * u);
    }
    if (t >= 1) y = 1;
    return int32_t(std::lround(a->start_value + y * (double(a->end_value) - a->start_value)));
}

} // extern "C"
