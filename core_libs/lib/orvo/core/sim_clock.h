// The one clock of the simulated device: kernel ticks, every timed wait and timer of the kernel layer,
// the event-loop timers and the RTC read it. Real time by default; tests switch it to virtual time
// and move it forward themselves.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Microseconds since start (monotonic). */
uint64_t sim_clock_now_us(void);
/** Milliseconds since start (monotonic); the kernel tick is its low 32 bits. */
uint64_t sim_clock_now_ms(void);

/** Switches between real time (false, default) and virtual time (true). Virtual time starts at the
 * current reading and moves only with sim_clock_advance; switching back continues from the current
 * reading. */
void sim_clock_set_virtual(bool is_virtual);
bool sim_clock_is_virtual(void);

/** Test hook: moves the clock forward to read `ms` (in either mode; a reading already past it stays)
 * without stepping through the deadlines on the way, as after a long uptime. Timed waiters work out
 * their waits again. Lets a test start just before the 32-bit tick wraps (2^32 ms, 49.7 days). */
void sim_clock_move_to_ms(uint64_t ms);

/** Virtual time only: moves the clock forward by `ms`. The clock steps from one due deadline to the
 * next; before each step and at the end it waits until every firmware thread is blocked (bounded by
 * the quiescence limit), so each wake-up runs to its next wait before time moves on.
 * Returns false when a quiescence wait hit the limit. */
bool sim_clock_advance(uint32_t ms);

/** As sim_clock_advance in microseconds. */
bool sim_clock_advance_us(uint64_t us);

/** Called after the clock switched between real and virtual time or was moved forward by
 * sim_clock_move_to_ms, from the thread that did it, with no lock of the clock held. Lets a host
 * thread that sleeps on host time (a chip model) sleep until its next event without looking at the
 * clock on a period. At most 8 hooks; one is never removed. */
typedef void (*SimClockChangeHook)(void* context);
void sim_clock_add_change_hook(SimClockChangeHook hook, void* context);
/** Waits until every firmware thread (other than the caller) is blocked in a kernel wait, suspended,
 * not yet started or ended, and no interrupt is pending or running. `host_timeout_ms` bounds the wait
 * in host time (OrvoWaitForever: no bound). Returns true when that state was reached. */
bool sim_clock_wait_quiescent(uint32_t host_timeout_ms);

/** Host-time bound of the quiescence waits inside sim_clock_advance (default 5000 ms). */
void sim_clock_set_quiescence_limit(uint32_t host_ms);

/** Marks the calling thread as blocked outside the kernel (for example in a socket wait of a network
 * library) until the matching sim_clock_external_wait_end, so quiescence waits do not wait for it. */
void sim_clock_external_wait_begin(void);
void sim_clock_external_wait_end(void);
/** A job handed to `thread`, which waits outside the kernel for such jobs (a job posted to its event
 * loop): it counts as running from now, as a task woken in a kernel wait would, until it has taken
 * the job up (sim_clock_external_job_taken, on that thread, before it runs the job) and comes to
 * its wait again. Call it before the job can reach the thread. */
void sim_clock_external_job_posted(OrvoThreadId thread);
void sim_clock_external_job_taken(void);

#ifdef __cplusplus
}

namespace orvo {
/** Scope in which the calling thread waits outside the kernel (see sim_clock_external_wait_begin). */
class ExternalWait {
public:
    ExternalWait() {
        sim_clock_external_wait_begin();
    }
    ~ExternalWait() {
        sim_clock_external_wait_end();
    }
    ExternalWait(const ExternalWait&) = delete;
    ExternalWait& operator=(const ExternalWait&) = delete;
};
} // namespace orvo
#endif
