/*
 * Keeps UTC time in the RTC calendar, clocked by the LSE crystal in the backup domain, and
 * converts between its BCD registers and DateTimeMs. Early init selects the clock source and opens
 * register access, so it must run before the main init, which sets the prescalers and a first date
 * if the marker is missing. Setting the time stops the calendar briefly and then shifts its
 * sub-second phase; reading takes one consistent snapshot and undoes the effect of a shift still
 * in progress. Calendar writes and snapshots run in critical sections.
 */
#include "orvo_hal_rtc.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>

#include "orvo_hal_bus.h"
#include "orvo_hal_regs_internal.h"
#include "toolbox/timers.h"

#define TAG "OrvoHalRtc"

namespace {

// The 32768 Hz crystal is divided by (127 + 1) x (255 + 1) = 32768, giving one tick per second.
// The second factor also sets the sub-second step, 1/256 s or about 3.9 ms.
constexpr uint32_t kPredivA = 127;
constexpr uint32_t kPredivS = 255;
constexpr uint32_t kSyncTimeoutUs = 1000000;

// Two decimal digits, one per nibble: 59 becomes 0x59. Values above 99 do not fit, so callers pass
// checked fields.
uint32_t bcd(uint32_t v) {
    return ((v / 10) << 4) | (v % 10);
}
uint32_t unbcd(uint32_t v) {
    return ((v >> 4) & 0xF) * 10 + (v & 0xF);
}

// The RTC registers accept writes only after both keys arrive in this order. Pair each unlock with
// wpr_lock().
void wpr_unlock() {
    ORVO_REG_WRITE(SIM_RTC_WPR, 0xCA);
    ORVO_REG_WRITE(SIM_RTC_WPR, 0x53);
}
void wpr_lock() {
    ORVO_REG_WRITE(SIM_RTC_WPR, 0xFF);
}

// Spins without yielding because its callers hold a critical section. A flag that stays clear for
// a second ends in a crash rather than a hang.
void wait_flag(uint32_t flag, const char* message) {
    PreciseTimer t = precise_timer_create(kSyncTimeoutUs);
    while(!(ORVO_REG_READ(SIM_RTC_ICSR) & flag)) {
        if(precise_timer_is_expired(t)) orvo_crash(message);
    }
}

// The time, date and prescaler registers may be written only once INITF confirms that the calendar
// has stopped.
void enter_init() {
    ORVO_REG_SET(SIM_RTC_ICSR, SIM_RTC_ICSR_INIT);
    wait_flag(SIM_RTC_ICSR_INITF, "RTC init timeout: INITF not set in time");
}

// The calendar restarts when INIT is cleared. Waiting for RSF ensures the shadow registers show
// the new values before anyone reads them.
void leave_init() {
    ORVO_REG_CLEAR(SIM_RTC_ICSR, SIM_RTC_ICSR_INIT);
    wait_flag(SIM_RTC_ICSR_RSF, "RTC sync timeout: RS flag not set in time");
}

bool is_valid(const DateTimeMs* v) {
    const DateTime& dt = v->dt;
    if(dt.year < 2000 || dt.year > 2099) return false;
    // The month is checked before it is used to look up the number of days.
    if(dt.month < 1 || dt.month > 12) return false;
    bool leap = datetime_is_leap_year(dt.year);
    if(dt.dayofmonth < 1 || dt.dayofmonth > datetime_get_days_per_month(leap, dt.month)) return false;
    if(dt.hour > 23 || dt.minute > 59 || dt.second > 59) return false;
    if(v->millis > 999) return false;
    return true;
}

void clock_start() {
    const bool pwr_was_off = !orvo_hal_bus_is_enabled(OrvoHalBusPWR);
    if(pwr_was_off) orvo_hal_bus_enable(OrvoHalBusPWR);
    // BDCR and the backup registers ignore writes until this bit is set, so it must precede the
    // reset below.
    ORVO_REG_SET(SIM_PWR_DBPR, SIM_PWR_DBPR_DBP);
    {
        PreciseTimer t = precise_timer_create(kSyncTimeoutUs);
        while(!(ORVO_REG_READ(SIM_PWR_DBPR) & SIM_PWR_DBPR_DBP)) {
            if(precise_timer_is_expired(t)) orvo_crash("RTC: backup domain stays write-protected");
        }
    }
    // Backup-domain reset: the RTC, its backup registers and the marker are lost
    ORVO_REG_SET(SIM_RCC_BDCR, SIM_RCC_BDCR_BDRST);
    ORVO_REG_CLEAR(SIM_RCC_BDCR, SIM_RCC_BDCR_BDRST);
    ORVO_REG_CLEAR(SIM_RCC_BDCR, SIM_RCC_BDCR_LSEDRV_MASK);
    ORVO_REG_SET(SIM_RCC_BDCR, SIM_RCC_BDCR_LSEON);
    {
        // A crystal that does not start within 2 s is broken: stop with a clear message
        PreciseTimer t = precise_timer_create(2 * kSyncTimeoutUs);
        while(!(ORVO_REG_READ(SIM_RCC_BDCR) & SIM_RCC_BDCR_LSERDY)) {
            if(precise_timer_is_expired(t)) orvo_crash("RTC: LSE start timeout");
        }
    }
    // The clock source can be chosen only once after a backup-domain reset, which is why the reset
    // comes first.
    ORVO_REG_MODIFY(SIM_RCC_BDCR, SIM_RCC_BDCR_RTCSEL_MASK, SIM_RCC_RTCSEL_LSE << SIM_RCC_BDCR_RTCSEL_SHIFT);
    if(pwr_was_off) orvo_hal_bus_disable(OrvoHalBusPWR);
}

void write_calendar(const DateTimeMs* v) {
    ORVO_CRITICAL_ENTER();
    wpr_unlock();
    enter_init();
    const DateTime& dt = v->dt;
    // Reserved bits are carried over and the fields placed in BCD: 23:59:58 becomes 0x235958.
    uint32_t tr = ORVO_REG_READ(SIM_RTC_TR) & SIM_RTC_TR_RESERVED;
    tr |= (bcd(dt.hour) << 16) | (bcd(dt.minute) << 8) | bcd(dt.second); // PM bit cleared
    uint32_t dr = ORVO_REG_READ(SIM_RTC_DR) & SIM_RTC_DR_RESERVED;
    dr |= (bcd((uint32_t)(dt.year - 2000)) << 16) | ((uint32_t)(dt.dayofweek & 7u) << 13) | (bcd(dt.month) << 8) |
          bcd(dt.dayofmonth);
    ORVO_REG_WRITE(SIM_RTC_TR, tr);
    ORVO_REG_WRITE(SIM_RTC_DR, dr);
    leave_init();
    const uint32_t prediv_s = ORVO_REG_READ(SIM_RTC_PRER) & SIM_RTC_PRER_PREDIV_S_MASK;
    // The shift adds a second and takes back a fraction. For 500 ms the fraction is 255 - 128 =
    // 127, so the clock advances by 129/256 s, about 504 ms. At 999 ms it is 255 - 255 = 0, so the
    // subtraction cannot wrap while millis stays below 1000.
    ORVO_REG_WRITE(SIM_RTC_SHIFTR, SIM_RTC_SHIFTR_ADD1S | (prediv_s - (prediv_s + 1) * v->millis / 1000));
    wpr_lock();
    ORVO_CRITICAL_EXIT();
}

} // namespace

extern "C" void orvo_hal_rtc_init_early(void) {
    const uint32_t rtcsel = (ORVO_REG_READ(SIM_RCC_BDCR) & SIM_RCC_BDCR_RTCSEL_MASK) >> SIM_RCC_BDCR_RTCSEL_SHIFT;
    // A domain already running from the LSE is left alone, so the time survives a restart.
    if(rtcsel != SIM_RCC_RTCSEL_LSE) clock_start();
    ORVO_REG_SET(SIM_RCC_BDCR, SIM_RCC_BDCR_RTCEN);
    if(!orvo_hal_bus_is_enabled(OrvoHalBusRTCAPB)) orvo_hal_bus_enable(OrvoHalBusRTCAPB);
    ORVO_REG_SET(SIM_RCC_APB3SMENR, SIM_RCC_APB3SMENR_RTCAPBSMEN);
}

extern "C" void orvo_hal_rtc_deinit_early(void) {}

extern "C" void orvo_hal_rtc_init(void) {
    const uint32_t prer = (kPredivA << SIM_RTC_PRER_PREDIV_A_SHIFT) | kPredivS;
    const bool configured = (ORVO_REG_READ(SIM_RTC_ICSR) & SIM_RTC_ICSR_INITS) && ORVO_REG_READ(SIM_RTC_PRER) == prer &&
                            !(ORVO_REG_READ(SIM_RTC_CR) & SIM_RTC_CR_FMT);
    if(!configured) {
        // Initialisation mode stops the calendar: only when the prescalers or the format differ,
        // so a normal restart keeps the running sub-second phase
        ORVO_CRITICAL_ENTER();
        wpr_unlock();
        enter_init();
        ORVO_REG_WRITE(SIM_RTC_PRER, prer);
        ORVO_REG_CLEAR(SIM_RTC_CR, SIM_RTC_CR_FMT);
        leave_init();
        wpr_lock();
        ORVO_CRITICAL_EXIT();
    }
    // Backup registers and RTC usable by unprivileged, non-secure code
    ORVO_REG_WRITE(SIM_TAMP_PRIVCFGR, 0);
    ORVO_REG_WRITE(SIM_TAMP_SECCFGR, 0);
    ORVO_REG_WRITE(SIM_RTC_PRIVCFGR, 0);

    // The marker is lost with the backup domain, so the default date never replaces a time kept
    // across a reset.
    if(ORVO_REG_READ(SIM_TAMP_BKP0R) != ORVO_HAL_RTC_MARKER) {
        ORVO_REG_WRITE(SIM_TAMP_BKP0R, ORVO_HAL_RTC_MARKER);
        DateTimeMs start = {};
        start.dt.year = 2026;
        start.dt.month = 1;
        start.dt.dayofmonth = 1;
        start.dt.dayofweek = utz_dayofweek(2026, 1, 1);
        start.millis = 0;
        write_calendar(&start);
    }
    ORVO_LOG_I(TAG, "Init OK");
}

extern "C" DateTimeMs orvo_hal_rtc_get_datetime(void) {
    orvo_check(!orvo_kernel_is_isr());
    uint32_t prediv_s, ssr, tr, dr;
    for(;;) {
        PreciseTimer t = precise_timer_create(kSyncTimeoutUs);
        while(!(ORVO_REG_READ(SIM_RTC_ICSR) & SIM_RTC_ICSR_RSF)) {
            // Yielding is allowed only with the scheduler running and interrupts open; otherwise
            // this just spins.
            if(orvo_kernel_is_running() && !orvo_kernel_is_irq_or_masked()) orvo_thread_yield();
            if(precise_timer_is_expired(t)) orvo_crash("RTC sync timeout: RS flag not set in time");
        }
        ORVO_CRITICAL_ENTER();
        const uint32_t icsr = ORVO_REG_READ(SIM_RTC_ICSR);
        // Another reader may have cleared RSF between the wait and the critical section, so the
        // flag is checked again and the wait restarted.
        if(!(icsr & SIM_RTC_ICSR_RSF)) {
            ORVO_CRITICAL_EXIT();
            continue;
        }
        prediv_s = ORVO_REG_READ(SIM_RTC_PRER) & SIM_RTC_PRER_PREDIV_S_MASK;
        // Reading SSR freezes the time and date shadows until DR is read, so this order, with DR
        // last, keeps the three values from the same instant.
        ssr = ORVO_REG_READ(SIM_RTC_SSR);
        tr = ORVO_REG_READ(SIM_RTC_TR);
        dr = ORVO_REG_READ(SIM_RTC_DR);
        // Clear RSF: flag bits written as ones except RSF, INIT kept
        ORVO_REG_WRITE(SIM_RTC_ICSR, (0xFFu & ~(SIM_RTC_ICSR_RSF | SIM_RTC_ICSR_INIT)) | (icsr & SIM_RTC_ICSR_INIT));
        ORVO_CRITICAL_EXIT();
        break;
    }

    DateTimeMs out = {};
    out.dt.second = (uint8_t)unbcd(tr & 0x7F);
    out.dt.minute = (uint8_t)unbcd((tr >> 8) & 0x7F);
    out.dt.hour = (uint8_t)unbcd((tr >> 16) & 0x3F);
    out.dt.year = (uint16_t)(2000 + unbcd((dr >> 16) & 0xFF));
    out.dt.month = (uint8_t)unbcd((dr >> 8) & 0x1F);
    out.dt.dayofmonth = (uint8_t)unbcd(dr & 0x3F);
    out.dt.dayofweek = (uint8_t)((dr >> 13) & 0x7);
    // With SSR at 382, one second is taken off and 382 % 256 = 126 remains, which gives 129 * 1000
    // / 256 = 503 ms.
    if(ssr > prediv_s) {
        // Just after a shift that added a second: the calendar is one second ahead
        uint64_t ts = datetime_datetime_to_timestamp(&out.dt) - 1;
        out.dt = datetime_timestamp_to_datetime(ts);
        ssr %= prediv_s + 1;
    }
    // SSR counts down: 255 is 0 ms and 0 is 996 ms, the largest value returned.
    out.millis = (uint16_t)((prediv_s - ssr) * 1000 / (prediv_s + 1));
    return out;
}

// Drops the milliseconds, and like the read it calls, must not run in an interrupt.
extern "C" int64_t orvo_hal_rtc_get_timestamp(void) {
    DateTimeMs v = orvo_hal_rtc_get_datetime();
    return (int64_t)datetime_datetime_to_timestamp(&v.dt);
}

extern "C" int64_t orvo_hal_rtc_get_timestamp_ms(void) {
    DateTimeMs v = orvo_hal_rtc_get_datetime();
    return (int64_t)datetime_datetime_to_timestamp_ms(&v);
}

extern "C" bool orvo_hal_rtc_set_datetime(const DateTimeMs* datetime) {
    orvo_check(!orvo_kernel_is_isr());
    orvo_check(datetime);
    if(!is_valid(datetime)) {
        ORVO_LOG_W(TAG, "Refused date-time %04u-%02u-%02u %02u:%02u:%02u.%03u: the calendar holds 2000-2099",
                   datetime->dt.year, datetime->dt.month, datetime->dt.dayofmonth, datetime->dt.hour,
                   datetime->dt.minute, datetime->dt.second, datetime->millis);
        return false;
    }
    // Works on a copy because the caller's weekday is ignored and replaced.
    DateTimeMs v = *datetime;
    // The weekday the calendar stores always matches the date
    v.dt.dayofweek = utz_dayofweek(v.dt.year, v.dt.month, v.dt.dayofmonth);
    write_calendar(&v);
    return true;
}
