// The timer globals setTimeout, setInterval, clearTimeout and clearInterval over the app thread's
// event-loop timers. A timer that exists is a background task of the app.
#include "js_runner_internal.h"
#include "js_util.h"

#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>

#include <cmath>
#include <map>
#include <memory>

#define TAG "JsInterval"

namespace {

/** Delays below this become it. */
constexpr double kDelayMinMs = 10;
/** The longest delay the event-loop timer holds (its ticks are compared as signed 32-bit). */
constexpr double kDelayMaxMs = 2147483647.0;

struct IntervalContext {
    bool once;
    OrvoEventLoopTimer* timer;
    std::unique_ptr<JS::PersistentRootedValue> callback;
};

} // namespace

struct JsInterval {
    std::map<uint32_t, IntervalContext> intervals;
    uint32_t last_id = 0;
};

namespace {

void remove(JsInterval* interval, std::map<uint32_t, IntervalContext>::iterator it) {
    it->second.callback.reset();
    orvo_event_loop_timer_free(it->second.timer);
    interval->intervals.erase(it);
}

void on_timer(void* context) {
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    JsRunnerApp* app = js_runner_current_app();
    JsInterval* interval = app->interval;
    auto it = interval->intervals.find(id);
    if(it == interval->intervals.end() || !app->engine) {
        ORVO_LOG_E(TAG, "Dead interval timer with id = %lu", static_cast<unsigned long>(id));
        js_run_jobs();
        return;
    }
    JSContext* cx = js_engine_get_context(app->engine);
    JS::RootedValue callback(cx, *it->second.callback);
    std::string text;
    const JsCallOutcome outcome = js_call(cx, callback, JS::HandleValueArray::empty(), &text);
    if(outcome == JsCallOutcome::Threw && !js_engine_out_of_memory(app->engine)) {
        if(!text.empty()) {
            js_runner_console_print(app, JsRunnerConsoleSeverityError, "Uncaught:", JsRunnerConsoleSeparatorSpace);
            js_runner_console_print(app, JsRunnerConsoleSeverityError, text.c_str(), JsRunnerConsoleSeparatorNewline);
        } else {
            js_runner_console_print(app, JsRunnerConsoleSeverityError, "Uncaught exception",
                                    JsRunnerConsoleSeparatorNewline);
        }
    }
    if(!js_runner_app_after_call(app, outcome == JsCallOutcome::Aborted ? JsEngineOutcome::Aborted : JsEngineOutcome::Ok)) {
        return; // terminated or freed: the timers are gone already
    }
    js_run_jobs();
    if(!js_runner_app_after_call(app, JsEngineOutcome::Ok)) return;
    // The callback may have cleared its own timer.
    it = interval->intervals.find(id);
    if(it != interval->intervals.end() && it->second.once) {
        remove(interval, it);
        js_runner_app_stop_if_done(app);
    }
}

// The delay as the timers read it: not a number or NaN is 0, below 10 ms is 10, Infinity and
// anything longer than a timer holds is the longest it holds.
uint32_t delay_ms(JS::HandleValue value) {
    double delay = value.isNumber() ? static_cast<double>(static_cast<float>(value.toNumber())) : 0;
    if(std::isnan(delay)) delay = 0;
    if(delay < kDelayMinMs) delay = kDelayMinMs;
    if(delay > kDelayMaxMs) delay = kDelayMaxMs;
    return static_cast<uint32_t>(std::trunc(delay));
}

// An id as clearTimeout reads it: negative, NaN and non-numbers are 0; saturated above.
uint32_t id_of(JS::HandleValue value) {
    if(!value.isNumber()) return 0;
    const double number = value.toNumber();
    if(std::isnan(number) || number <= 0) return 0;
    if(number >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(std::trunc(number));
}

template <bool once>
bool set_timer(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if(args.length() != 2) return js_throw_error(cx, "Wrong argument count");
    JsRunnerApp* app = js_runner_current_app();
    JsInterval* interval = app->interval;
    // Ids start at 1 and are never reused; they saturate at the largest one.
    if(interval->last_id == UINT32_MAX) return js_throw_error(cx, "Out of timer ids");
    const uint32_t id = ++interval->last_id;
    const uint32_t delay = delay_ms(args[1]);
    IntervalContext& entry = interval->intervals[id];
    entry.once = once;
    entry.callback = std::make_unique<JS::PersistentRootedValue>(cx, args[0]);
    entry.timer = orvo_event_loop_timer_alloc(app->event_loop, on_timer,
                                              once ? OrvoEventLoopTimerTypeOnce : OrvoEventLoopTimerTypePeriodic,
                                              reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    orvo_event_loop_timer_start(entry.timer, orvo_ms_to_ticks(delay));
    args.rval().setNumber(id);
    return true;
}

bool clear_timer(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if(args.length() != 1) return js_throw_error(cx, "Wrong argument count");
    JsRunnerApp* app = js_runner_current_app();
    const uint32_t id = id_of(args[0]);
    auto it = app->interval->intervals.find(id);
    if(it != app->interval->intervals.end()) {
        remove(app->interval, it);
    } else {
        ORVO_LOG_E(TAG, "Interval with ID %lu is not found", static_cast<unsigned long>(id));
    }
    js_runner_app_stop_if_done(app);
    args.rval().setUndefined();
    return true;
}

} // namespace

void js_interval_register(JsRunnerApp* app) {
    app->interval = new JsInterval();
    JSContext* cx = js_engine_get_context(app->engine);
    JS::RootedObject global(cx, js_engine_get_global(app->engine));
    js_set_method(cx, global, "setTimeout", set_timer<true>, 2);
    js_set_method(cx, global, "setInterval", set_timer<false>, 2);
    js_set_method(cx, global, "clearTimeout", clear_timer, 1);
    js_set_method(cx, global, "clearInterval", clear_timer, 1);
}

size_t js_interval_count(JsRunnerApp* app) {
    return app->interval ? app->interval->intervals.size() : 0;
}

void js_interval_clear_all(JsRunnerApp* app) {
    if(!app->interval) return;
    while(!app->interval->intervals.empty()) remove(app->interval, app->interval->intervals.begin());
}

void js_interval_free(JsRunnerApp* app) {
    js_interval_clear_all(app);
    delete app->interval;
    app->interval = nullptr;
}
