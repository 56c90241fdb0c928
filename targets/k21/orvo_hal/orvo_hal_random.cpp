/*
 * Hands out hardware random words, one at a time or packed into a buffer. Init starts the clocks
 * and creates the mutex, so it must come first. Each request then takes the mutex, turns the
 * generator on, reads, turns it off and releases the mutex.
 */
#include "orvo_hal_random.h"

#include <core/check.h>
#include <core/mutex.h>

#include <cstdlib>
#include <cstring>

#include "orvo_hal_bus.h"
#include "orvo_hal_regs_internal.h"
#include "toolbox/timers.h"

namespace {

OrvoMutex* orvo_hal_rng_mutex = nullptr;

// A healthy generator delivers a word every few microseconds (and re-seeds in well under a
// millisecond); waiting longer than this means the generator or its clock is dead.
constexpr uint32_t kWordTimeoutUs = 100000;

void rng_enable() {
    orvo_check(orvo_hal_rng_mutex);
    orvo_check(orvo_mutex_acquire(orvo_hal_rng_mutex, OrvoWaitForever) == OrvoStatusOk);
    ORVO_REG_SET(SIM_RNG_CR, SIM_RNG_CR_RNGEN);
}

void rng_disable() {
    ORVO_REG_CLEAR(SIM_RNG_CR, SIM_RNG_CR_RNGEN);
    orvo_check(orvo_mutex_release(orvo_hal_rng_mutex) == OrvoStatusOk);
}

// Returns a word only when no error is active and data is ready. The timeout spans the whole loop,
// so repeated error recovery cannot go on forever.
uint32_t rng_read() {
    PreciseTimer timer = precise_timer_create(kWordTimeoutUs);
    for(;;) {
        const uint32_t sr = ORVO_REG_READ(SIM_RNG_SR);
        if(!(sr & (SIM_RNG_SR_CECS | SIM_RNG_SR_SECS)) && (sr & SIM_RNG_SR_DRDY)) break;
        if(sr & SIM_RNG_SR_CECS) ORVO_REG_CLEAR(SIM_RNG_SR, SIM_RNG_SR_CEIS);
        if(sr & SIM_RNG_SR_SECS) {
            ORVO_REG_CLEAR(SIM_RNG_SR, SIM_RNG_SR_SEIS);
            // Words still in the generator after a seed error are thrown away.
            for(int i = 0; i < 12; i++) (void)ORVO_REG_READ(SIM_RNG_DR);
        }
        if(precise_timer_is_expired(timer)) orvo_crash("RNG timeout: no random data");
    }
    return ORVO_REG_READ(SIM_RNG_DR);
}

} // namespace

extern "C" void orvo_hal_random_init(void) {
    orvo_hal_bus_enable(OrvoHalBusRNG);
    // Kernel clock HSI48: started here, the generator has no clock otherwise
    ORVO_REG_MODIFY(SIM_RCC_CCIPR2, SIM_RCC_CCIPR2_RNGSEL_MASK, 0);
    ORVO_REG_SET(SIM_RCC_CR, SIM_RCC_CR_HSI48ON);
    PreciseTimer timer = precise_timer_create(kWordTimeoutUs);
    while(!(ORVO_REG_READ(SIM_RCC_CR) & SIM_RCC_CR_HSI48RDY)) {
        if(precise_timer_is_expired(timer)) orvo_crash("RNG: HSI48 not ready");
    }
    // Created once and kept if init runs again. It must exist before the seeding below, because
    // rng_enable checks it.
    if(!orvo_hal_rng_mutex) orvo_hal_rng_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    std::srand(orvo_hal_random_get());
}

extern "C" uint32_t orvo_hal_random_get(void) {
    rng_enable();
    const uint32_t word = rng_read();
    rng_disable();
    return word;
}

extern "C" void orvo_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    orvo_check(buf);
    orvo_check(len);
    rng_enable();
    // With len 6, the first word fills four bytes and the second gives its two low bytes; the rest
    // is dropped. The mutex is held for the whole buffer.
    for(uint32_t i = 0; i < len; i += 4) {
        const uint32_t word = rng_read();
        const uint32_t n = (len - i) < 4 ? (len - i) : 4;
        for(uint32_t k = 0; k < n; k++) buf[i + k] = (uint8_t)(word >> (8 * k));
    }
    rng_disable();
}
