// Private to the kernel layer: the critical-section lock and the per-thread interrupt state.
#pragma once

#include <cstdint>
#include <mutex>

namespace orvo::kernel {

/** The one global recursive lock of critical sections; the interrupt thread holds it while a
 * handler runs. */
std::recursive_mutex& critical_lock();

/** Per-thread state of the simulated processor core. */
struct CoreState {
    bool in_isr = false;
    uint32_t isr_number = 0;
    uint32_t primask = 0; // nesting of masked interrupts
    uint32_t critical_depth = 0; // nesting of critical sections
};
CoreState& core_state();

/** True when the calling thread holds the critical-section lock or has interrupts masked. */
inline bool holds_critical() {
    const CoreState& s = core_state();
    return s.critical_depth > 0 || s.primask > 0;
}

/** Set by the crash routine: no further interrupts run. */
bool crashing();
void set_crashing();
/** True while another thread is in the crash routine: the log of other threads stays silent so
 * that the crash report comes out in one piece. */
bool crashing_elsewhere();

/** Brackets one write of log text to the outputs. begin answers false (and the write must not
 * happen) once another thread is crashing; a true begin must be followed by end. */
bool log_write_begin();
void log_write_end();
/** Called by the crash routine after set_crashing: waits until the log writes that other threads had
 * begun before the crash are done, so none of them lands inside the report. The wait is bounded in
 * host time (a handler may be blocked for good): after kCrashLogDrainMs the report goes out anyway. */
void wait_for_log_writers();
constexpr unsigned kCrashLogDrainMs = 500;

} // namespace orvo::kernel
