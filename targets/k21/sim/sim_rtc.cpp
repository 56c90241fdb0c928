// Board model: the real-time clock and the backup domain.
//
// The calendar is the one clock's wall time plus an offset, counted in sub-second steps of
// 1/(PREDIV_S + 1) s, so virtual time moves it too. Writing the calendar (initialisation mode) and
// shifting it (SHIFTR) store a new offset. The offset, the backup-domain control register, the RTC
// configuration and the TAMP backup registers live in rtc.json of the device folder.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sim_internal.h"

namespace sim {
namespace {

constexpr int64_t kUsPerS = 1000000;

uint32_t bcd2(unsigned v) {
    return ((v / 10) << 4) | (v % 10);
}
unsigned from_bcd(uint32_t v) {
    return ((v >> 4) & 0xF) * 10 + (v & 0xF);
}

uint32_t prediv_s(const Board& b) {
    return b.regs[SIM_RTC_PRER] & SIM_RTC_PRER_PREDIV_S_MASK;
}

int64_t floor_div(int64_t a, int64_t d) {
    int64_t q = a / d;
    if((a % d) != 0 && ((a < 0) != (d < 0))) q--;
    return q;
}

// Calendar position now, in steps since 1970-01-01 00:00:00.
int64_t calendar_steps(const Board& b) {
    int64_t steps_per_s = prediv_s(b) + 1;
    __int128 us = (__int128)sim_board_wall_us() + b.rtc_offset_us;
    return (int64_t)floor_div((int64_t)(us * steps_per_s / kUsPerS), 1);
}

void encode(Board& b, int64_t steps) {
    int64_t steps_per_s = prediv_s(b) + 1;
    int64_t seconds = floor_div(steps, steps_per_s);
    int64_t sub = steps - seconds * steps_per_s;
    uint32_t ssr = (uint32_t)(prediv_s(b) - sub);
    if(steps < b.rtc_carry_until) {
        // Within a shift's carried second: the calendar already shows the next second while the
        // sub-second counter is still above PREDIV_S
        seconds += 1;
        ssr += (uint32_t)steps_per_s;
    }
    int64_t days = floor_div(seconds, 86400);
    int64_t sod = seconds - days * 86400;
    int year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    unsigned weekday = (unsigned)(((days % 7) + 7 + 3) % 7) + 1; // 1970-01-01 was a Thursday
    b.rtc_snap_tr =
        (bcd2((unsigned)(sod / 3600)) << 16) | (bcd2((unsigned)(sod / 60 % 60)) << 8) | bcd2((unsigned)(sod % 60));
    b.rtc_snap_dr =
        (bcd2((unsigned)((year - 2000) % 100 + 100) % 100) << 16) | (weekday << 13) | (bcd2(month) << 8) | bcd2(day);
    b.rtc_snap_ssr = ssr;
}

std::string rtc_path(const Board& b) {
    return b.device_dir + "/rtc.json";
}

} // namespace

void civil_from_days(int64_t z, int& year, unsigned& month, unsigned& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = (int64_t)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = (int)(y + (month <= 2));
}

int64_t days_from_civil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

uint32_t rtc_read_locked(Board& b, SimReg reg) {
    switch(reg) {
    case SIM_RTC_SSR:
        // Reading SSR freezes the shadow TR and DR until DR is read
        encode(b, calendar_steps(b));
        b.rtc_snapshot = true;
        return b.rtc_snap_ssr;
    case SIM_RTC_TR:
        if(!b.rtc_snapshot) {
            encode(b, calendar_steps(b));
            b.rtc_snapshot = true;
        }
        return b.rtc_snap_tr;
    case SIM_RTC_DR: {
        if(!b.rtc_snapshot) encode(b, calendar_steps(b));
        b.rtc_snapshot = false;
        return b.rtc_snap_dr;
    }
    case SIM_RTC_ICSR: {
        uint32_t v = b.regs[SIM_RTC_ICSR];
        if(b.regs[SIM_RCC_BDCR] & SIM_RCC_BDCR_RTCEN) v |= SIM_RTC_ICSR_INITS;
        if(b.rtc_stalled) v &= ~(SIM_RTC_ICSR_RSF | SIM_RTC_ICSR_INITF);
        return v;
    }
    default:
        return b.regs[reg];
    }
}

void rtc_write_locked(Board& b, SimReg reg, uint32_t value) {
    bool backup_writable = (b.regs[SIM_PWR_DBPR] & SIM_PWR_DBPR_DBP) != 0;
    if(!backup_writable) return; // backup domain write protection
    if(reg == SIM_RTC_WPR) {
        uint32_t key = value & 0xFF;
        if(b.rtc_wpr_state == 0 && key == 0xCA) {
            b.rtc_wpr_state = 1;
        } else if(b.rtc_wpr_state == 1 && key == 0x53) {
            b.rtc_wpr_state = 0;
            b.rtc_unlocked = true;
        } else {
            b.rtc_wpr_state = 0;
            b.rtc_unlocked = false;
        }
        return;
    }
    if(reg >= SIM_TAMP_PRIVCFGR) {
        b.regs[reg] = value;
        rtc_save(b);
        return;
    }
    if(!b.rtc_unlocked && reg == SIM_RTC_ICSR) {
        // Without the write-protection keys only the synchronisation flag can be cleared; the
        // shadow registers resynchronise at once
        b.regs[SIM_RTC_ICSR] |= SIM_RTC_ICSR_RSF;
        return;
    }
    if(!b.rtc_unlocked && reg != SIM_RTC_PRIVCFGR && reg != SIM_RTC_SECCFGR) return;
    switch(reg) {
    case SIM_RTC_ICSR: {
        uint32_t old = b.regs[SIM_RTC_ICSR];
        uint32_t v = old;
        // RSF clears by writing zero; INIT is a control bit
        if(!(value & SIM_RTC_ICSR_RSF)) v &= ~SIM_RTC_ICSR_RSF;
        if(value & SIM_RTC_ICSR_INIT) {
            if(!(old & SIM_RTC_ICSR_INIT)) {
                // Entering initialisation mode stops the calendar at its current second
                encode(b, calendar_steps(b));
                b.regs[SIM_RTC_TR] = b.rtc_snap_tr;
                b.regs[SIM_RTC_DR] = b.rtc_snap_dr;
                b.rtc_snapshot = false;
            }
            v |= SIM_RTC_ICSR_INIT | SIM_RTC_ICSR_INITF;
        } else if(old & SIM_RTC_ICSR_INIT) {
            // Leaving initialisation mode: the calendar starts from the written TR/DR
            v &= ~(SIM_RTC_ICSR_INIT | SIM_RTC_ICSR_INITF);
            uint32_t tr = b.regs[SIM_RTC_TR], dr = b.regs[SIM_RTC_DR];
            int year = 2000 + (int)from_bcd((dr >> 16) & 0xFF);
            unsigned month = from_bcd((dr >> 8) & 0x1F);
            unsigned day = from_bcd(dr & 0x3F);
            int64_t seconds = days_from_civil(year, month, day) * 86400 + from_bcd((tr >> 16) & 0x3F) * 3600 +
                              from_bcd((tr >> 8) & 0x7F) * 60 + from_bcd(tr & 0x7F);
            b.rtc_offset_us = seconds * kUsPerS - sim_board_wall_us();
            b.rtc_carry_until = 0;
            b.rtc_snapshot = false;
            rtc_save(b);
        }
        // The shadow registers are synchronised again at once after init or an RSF clear
        v |= SIM_RTC_ICSR_RSF;
        if(v & SIM_RTC_ICSR_INIT) v &= ~SIM_RTC_ICSR_RSF;
        b.regs[SIM_RTC_ICSR] = v;
        return;
    }
    case SIM_RTC_TR:
    case SIM_RTC_DR:
    case SIM_RTC_PRER:
        if(b.regs[SIM_RTC_ICSR] & SIM_RTC_ICSR_INIT) b.regs[reg] = value;
        return;
    case SIM_RTC_SHIFTR: {
        int64_t steps_per_s = prediv_s(b) + 1;
        int64_t now = calendar_steps(b);
        int64_t subfs = value & SIM_RTC_SHIFTR_SUBFS_MASK;
        bool add1s = (value & SIM_RTC_SHIFTR_ADD1S) != 0;
        // The sub-second counter grows by SUBFS (the clock is delayed) and ADD1S adds a second
        int64_t delta = (add1s ? steps_per_s : 0) - subfs;
        int64_t sub_before = now - floor_div(now, steps_per_s) * steps_per_s;
        int64_t ssr_after = (int64_t)prediv_s(b) - sub_before + subfs;
        // Rounded up, so the calendar lands on the step boundary and not just below it
        b.rtc_offset_us += -floor_div(-delta * kUsPerS, steps_per_s);
        int64_t after = now + delta;
        b.rtc_carry_until = (add1s && ssr_after > (int64_t)prediv_s(b)) ? after + (ssr_after - prediv_s(b)) : 0;
        b.rtc_snapshot = false;
        b.regs[SIM_RTC_ICSR] &= ~SIM_RTC_ICSR_RSF;
        b.regs[SIM_RTC_ICSR] |= SIM_RTC_ICSR_RSF;
        rtc_save(b);
        return;
    }
    default:
        b.regs[reg] = value;
        rtc_save(b);
        return;
    }
}

// What rtc.json keeps: these values by name, then the backup registers as "bkp"
constexpr const char* kRtcFileKeys[] = {"offset_us",    "bdcr",        "prer",          "cr",          "icsr",
                                        "rtc_privcfgr", "rtc_seccfgr", "tamp_privcfgr", "tamp_seccfgr"};
constexpr size_t kRtcFileKeyCount = sizeof(kRtcFileKeys) / sizeof(kRtcFileKeys[0]);

std::vector<int64_t> rtc_file_values_of(const Board& b) {
    std::vector<int64_t> v = {b.rtc_offset_us,
                              b.regs[SIM_RCC_BDCR] & ~SIM_RCC_BDCR_BDRST,
                              b.regs[SIM_RTC_PRER],
                              b.regs[SIM_RTC_CR],
                              b.regs[SIM_RTC_ICSR] & ~(SIM_RTC_ICSR_INIT | SIM_RTC_ICSR_INITF),
                              b.regs[SIM_RTC_PRIVCFGR],
                              b.regs[SIM_RTC_SECCFGR],
                              b.regs[SIM_TAMP_PRIVCFGR],
                              b.regs[SIM_TAMP_SECCFGR]};
    static_assert(kRtcFileKeyCount == 9, "one key for each named value");
    for(uint32_t i = 0; i < SIM_TAMP_BKP_COUNT; i++) v.push_back(b.regs[SIM_TAMP_BKP0R + i]);
    return v;
}

void rtc_load(Board& b) {
    std::vector<uint8_t> data;
    b.rtc_offset_us = 0;
    b.rtc_file_values.clear();
    b.regs[SIM_RCC_BDCR] = 0;
    for(uint32_t r = SIM_RTC_TR; r <= SIM_TAMP_BKP_LAST; r++) b.regs[r] = 0;
    b.regs[SIM_RTC_PRER] = (127u << SIM_RTC_PRER_PREDIV_A_SHIFT) | 255u;
    if(!read_file(rtc_path(b), data)) {
        // No backup domain yet (battery never connected), or a file that cannot be read at all
        if(path_exists(rtc_path(b))) sim_board_keep_aside(rtc_path(b).c_str());
        return;
    }
    std::string text(data.begin(), data.end());
    std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(text.c_str()), cJSON_Delete);
    if(!root || !cJSON_IsObject(root.get())) {
        // Keep the unreadable file aside and start with a lost backup domain
        sim_board_keep_aside(rtc_path(b).c_str());
        return;
    }
    auto num = [&](const char* key, double def) {
        cJSON* item = cJSON_GetObjectItemCaseSensitive(root.get(), key);
        return cJSON_IsNumber(item) ? item->valuedouble : def;
    };
    b.rtc_offset_us = (int64_t)num("offset_us", 0);
    b.regs[SIM_RCC_BDCR] = (uint32_t)num("bdcr", 0) & ~SIM_RCC_BDCR_BDRST;
    b.regs[SIM_RTC_PRER] = (uint32_t)num("prer", b.regs[SIM_RTC_PRER]);
    b.regs[SIM_RTC_CR] = (uint32_t)num("cr", 0);
    b.regs[SIM_RTC_ICSR] = (uint32_t)num("icsr", 0) & ~(SIM_RTC_ICSR_INIT | SIM_RTC_ICSR_INITF);
    b.regs[SIM_RTC_PRIVCFGR] = (uint32_t)num("rtc_privcfgr", 0);
    b.regs[SIM_RTC_SECCFGR] = (uint32_t)num("rtc_seccfgr", 0);
    b.regs[SIM_TAMP_PRIVCFGR] = (uint32_t)num("tamp_privcfgr", 0);
    b.regs[SIM_TAMP_SECCFGR] = (uint32_t)num("tamp_seccfgr", 0);
    cJSON* bkp = cJSON_GetObjectItemCaseSensitive(root.get(), "bkp");
    if(cJSON_IsArray(bkp)) {
        uint32_t i = 0;
        cJSON* item;
        cJSON_ArrayForEach(item, bkp) {
            if(i >= SIM_TAMP_BKP_COUNT) break;
            if(cJSON_IsNumber(item)) b.regs[SIM_TAMP_BKP0R + i] = (uint32_t)item->valuedouble;
            i++;
        }
    }
    // The file holds these values (as it was written, or with defaults for what it lacks)
    b.rtc_file_values = rtc_file_values_of(b);
}

void rtc_save(Board& b) {
    if(!b.open || b.device_dir.empty()) return;
    // Register writes that change none of the file's values (the start-up writes the same set-up
    // again, register by register) neither print nor rewrite it
    std::vector<int64_t> values = rtc_file_values_of(b);
    if(values == b.rtc_file_values) return;
    std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_CreateObject(), cJSON_Delete);
    for(size_t i = 0; i < kRtcFileKeyCount; i++)
        cJSON_AddNumberToObject(root.get(), kRtcFileKeys[i], (double)values[i]);
    cJSON* bkp = cJSON_AddArrayToObject(root.get(), "bkp");
    for(size_t i = kRtcFileKeyCount; i < values.size(); i++)
        cJSON_AddItemToArray(bkp, cJSON_CreateNumber((double)values[i]));
    char* text = cJSON_Print(root.get());
    if(text) {
        std::string s(text);
        s += "\n";
        std::free(text);
        if(write_file_atomic(rtc_path(b), s.data(), s.size())) {
            b.rtc_file_values = std::move(values);
        } else {
            b.rtc_file_values.clear();
        }
    }
}

} // namespace sim

extern "C" void sim_rtc_stall(bool stalled) {
    auto& b = sim::board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    b.rtc_stalled = stalled;
}
