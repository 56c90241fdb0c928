// Log lines and assertion failures.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lv_assert.h"

namespace {
// Formats log lines and hands them to a print callback registered by the application, and turns a
// failed assertion into an error line followed by an abort. Both callbacks sit in atomics, so they
// can be replaced while other threads log. Until a print callback is registered, text is formatted
// and then dropped.
std::atomic<lv_log_print_g_cb_t> g_print_cb{nullptr};
std::atomic<lv_assert_handler_t> g_assert_handler{nullptr};
const char* const kLevelNames[] = {"Trace", "Info", "Warn", "Error", "User"};

// Loads the callback once, so the null test and the call use the same pointer even if it is
// replaced in between.
void emit(lv_log_level_t level, const char* text) {
    lv_log_print_g_cb_t cb = g_print_cb.load();
    if (cb) cb(level, text);
}
} // namespace

extern "C" {

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { g_print_cb.store(print_cb); }

void lv_log(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    emit(LV_LOG_LEVEL_USER, buf);
}

void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...) {
    // This check also keeps level within kLevelNames, which is indexed by it below.
    if (level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE) return;
    char msg[400];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    const char* base = file ? std::strrchr(file, '/') : nullptr;
    base = base ? base + 1 : (file ? file : "");
    char buf[512];
    std::snprintf(buf, sizeof buf, "[%s]\t%s: %s \t(in %s line #%d)\n", kLevelNames[level], func ? func : "", msg, base, line);
    emit(level, buf);
}

void lv_assert_set_handler(lv_assert_handler_t handler) { g_assert_handler.store(handler); }

void lv_assert_fail(const char* expr, const char* msg, const char* file, int line, const char* func) {
    lv_log_add(LV_LOG_LEVEL_ERROR, file, line, func, "Asserted at expression: %s (%s)", expr, msg);
    lv_assert_handler_t h = g_assert_handler.load();
    if (h) h();
    // Reached when no handler is set or the handler returns.
    std::abort();
}

} // extern "C"
