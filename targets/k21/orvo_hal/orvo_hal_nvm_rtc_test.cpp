// NVM record in backup SRAM and the real-time clock, on the virtual clock and across re-opens of
// the device folder (what a reset does to the board).
#include <version/version.h>

#include <atomic>
#include <thread>

#include "orvo_hal_test_support.h"

using namespace orvo_hal_test;

// Linker symbol at the start of the loaded image. Only its address has a meaning: the record test
// subtracts it from version_get() to get an offset in the image.
extern "C" char __executable_start;

namespace {

using BoardNvm = Board;
using BoardNvmDeathTest = Board;

// Plants an nvm.bin in a device folder, so that the next start finds exactly this record.
// switch_pos and fault_data get fixed non-zero values, so that a reset of the record shows up as
// zeros. A failed fopen ends only this helper, not the calling test.
void write_record(const std::string& dir, uint32_t magic, uint32_t version, uint32_t flags, uint8_t boot_mode) {
    // The file covers the whole backup SRAM, so the fault text area behind the record starts as
    // zeros, an empty text.
    std::vector<uint8_t> bkp(SIM_BKPSRAM_SIZE, 0);
    NvmData d = {};
    d.header.magic = magic;
    d.header.version = version;
    d.flags = flags;
    d.boot_mode = boot_mode;
    d.switch_pos = 0x55;
    d.fault_data = 0x1234;
    std::memcpy(bkp.data(), &d, sizeof(d));
    FILE* f = std::fopen((dir + "/nvm.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bkp.data(), 1, bkp.size(), f);
    std::fclose(f);
}

// A wrong magic or version 0 resets the record, version 1 is migrated to 2 with its contents kept,
// and a newer version such as 3 is left at its number instead of being downgraded.
TEST_F(BoardNvm, RecordValidationAtStart) {
    struct Case {
        const char* name;
        uint32_t magic, version;
        bool reset;
        uint32_t version_after;
    } cases[] = {
        {"blank", 0, 0, true, 2},
        {"wrong magic", 0xB00B0004u, 2, true, 2},
        {"version 0", NVM_MAGIC, 0, true, 2},
        {"version 1 migrates", NVM_MAGIC, 1, false, 2},
        {"version 2 kept", NVM_MAGIC, 2, false, 2},
        {"version 3 kept", NVM_MAGIC, 3, false, 3},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so no record left by the case before can decide the
        // result.
        std::string dir = make_device_dir();
        // 0b1001 sets bits 0 and 3, Debug and RebootIntoShippingMode. With boot mode Update, both
        // fields differ from their values after a reset.
        write_record(dir, c.magic, c.version, 0b1001, OrvoHalNvmBootModeUpdate);
        sim_board_init(dir.c_str(), 0, nullptr);
        orvo_log_init();
        orvo_hal_init_early();
        NvmData* d = orvo_hal_nvm_data();
        EXPECT_EQ(orvo_hal_nvm_was_reset(), c.reset);
        EXPECT_EQ(d->header.magic, NVM_MAGIC);
        EXPECT_EQ(d->header.version, c.version_after);
        // rewritten at every start: the record's place in the image, from the flash's base
        EXPECT_EQ(d->version, (uint32_t)(0x08000000u + ((uintptr_t)version_get() - (uintptr_t)&__executable_start)));
        if(c.reset) {
            EXPECT_EQ(d->flags, 0u);
            EXPECT_EQ(orvo_hal_nvm_get_boot_mode(), OrvoHalNvmBootModeNormal);
            EXPECT_EQ(d->fault_data, 0u);
            EXPECT_EQ(d->switch_pos, 0u);
        } else {
            // Flags and boot mode survive a migration
            EXPECT_EQ(d->flags, 0b1001u);
            EXPECT_EQ(orvo_hal_nvm_get_boot_mode(), OrvoHalNvmBootModeUpdate);
            EXPECT_EQ(d->switch_pos, 0x55u);
        }
        std::filesystem::remove_all(dir);
    }
}

// The record must be on disk before the board opens, because the flag takes effect during the
// start: it raises the log level and sets the debug-stop bit.
TEST_F(BoardNvm, DebugFlagAppliesAtStart) {
    write_record(device_dir, NVM_MAGIC, 2, 1u << OrvoHalNvmFlagDebug, 0);
    open_board(true);
    EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelDebug);
    EXPECT_NE(sim_reg_read(SIM_DBGMCU_CR) & SIM_DBGMCU_CR_DBG_STOP, 0u);
    orvo_hal_nvm_reset_flag(OrvoHalNvmFlagDebug);
    EXPECT_FALSE(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug));
}

TEST_F(BoardNvm, FlagsBootModeAndFaultTextPersistAcrossAReopen) {
    open_board(true);
    // A new device folder holds no valid record, so the first start has to reset it.
    EXPECT_TRUE(orvo_hal_nvm_was_reset());
    orvo_hal_nvm_set_flag(OrvoHalNvmFlagRebootIntoShippingMode);
    orvo_hal_nvm_set_boot_mode(OrvoHalNvmBootModeUpdate);
    orvo_hal_nvm_set_fault_text("Disk on fire");
    EXPECT_EQ(orvo_hal_nvm_get_fault_data(), orvo_hal_nvm_fault_id("Disk on fire"));
    // The board comes back on the same folder, as after a reset
    sim_board_init(device_dir.c_str(), 0, nullptr);
    // Only the early NVM step runs after the re-open. What the getters return below therefore
    // comes from the stored record, not from values set again by a full start.
    orvo_hal_nvm_init_early();
    EXPECT_TRUE(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagRebootIntoShippingMode));
    EXPECT_FALSE(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug));
    EXPECT_EQ(orvo_hal_nvm_get_boot_mode(), OrvoHalNvmBootModeUpdate);
    EXPECT_STREQ(orvo_hal_nvm_get_fault_text(), "Disk on fire");
    EXPECT_EQ(orvo_hal_nvm_get_fault_data(), orvo_hal_nvm_fault_id("Disk on fire"));
    // A reset of the record clears everything
    orvo_hal_nvm_reset();
    EXPECT_FALSE(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagRebootIntoShippingMode));
    EXPECT_EQ(orvo_hal_nvm_get_boot_mode(), OrvoHalNvmBootModeNormal);
    EXPECT_STREQ(orvo_hal_nvm_get_fault_text(), "");
    EXPECT_EQ(orvo_hal_nvm_data()->switch_pos, 0u);
    // Long messages are cut, never overflow the area
    std::string longer(400, 'x');
    orvo_hal_nvm_set_fault_text(longer.c_str());
    // The 400 characters are cut to 127. strlen also shows that a terminator follows the cut text.
    EXPECT_EQ(std::strlen(orvo_hal_nvm_get_fault_text()), NVM_FAULT_TEXT_MAX);
}

TEST_F(BoardNvm, FlagUpdatesFromThreadsNeverLoseBits) {
    open_board(true);
    // Each thread owns one bit and flips it; set/reset read their bit back and stop the system if
    // another thread's update had overwritten it.
    std::vector<std::thread> threads;
    // Start gate: the threads spin until all of them exist, so that their updates of the shared
    // flags word really overlap.
    std::atomic<bool> go{false};
    for(int flag = 0; flag < OrvoHalNvmFlagCount; flag++) {
        threads.emplace_back([flag, &go] {
            while(!go) {}
            for(int i = 0; i < 300; i++) {
                orvo_hal_nvm_set_flag((OrvoHalNvmFlag)flag);
                orvo_hal_nvm_reset_flag((OrvoHalNvmFlag)flag);
            }
            // Every loop ends with the bit cleared, and then the odd flags set theirs once more.
            // Flags 1 and 3 stay set, which gives the 0b1010 expected below; a lost update would
            // leave another pattern.
            if(flag % 2) orvo_hal_nvm_set_flag((OrvoHalNvmFlag)flag);
        });
    }
    go = true;
    for(auto& t : threads) t.join();
    EXPECT_EQ(orvo_hal_nvm_data()->flags, 0b1010u);
}

// OrvoHalNvmFlagCount is 4, the first value past the last real flag, so this probes the exact edge
// of the range check.
TEST_F(BoardNvmDeathTest, BadFlagStopsTheSystem) {
    open_board(true);
    EXPECT_DEATH(orvo_hal_nvm_set_flag(OrvoHalNvmFlagCount), "orvo_check failed");
}

// ---- RTC ------------------------------------------------------------------------------------------

using BoardRtc = Board;
using BoardRtcDeathTest = Board;

// Builds a date-time without any range check, so that tests can also make impossible dates. The
// weekday stays zero; the set-then-read test expects the right one back, so the RTC code has to
// work it out from the date.
DateTimeMs make(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s, uint16_t ms) {
    DateTimeMs v = {};
    v.dt.year = y;
    v.dt.month = mo;
    v.dt.dayofmonth = d;
    v.dt.hour = h;
    v.dt.minute = mi;
    v.dt.second = s;
    v.millis = ms;
    return v;
}

TEST_F(BoardRtc, FirstStartShowsTheDefaultDateAndWritesTheMarker) {
    sim_clock_set_virtual(true); // no time passes during the start-up, however slow the host
    boot();
    DateTimeMs now = orvo_hal_rtc_get_datetime();
    EXPECT_EQ(now.dt.year, 2026);
    EXPECT_EQ(now.dt.month, 1);
    EXPECT_EQ(now.dt.dayofmonth, 1);
    EXPECT_EQ(now.dt.hour, 0);
    EXPECT_EQ(now.dt.minute, 0);
    EXPECT_EQ(now.dt.second, 0);
    EXPECT_EQ(now.dt.dayofweek, UTZ_THURSDAY);
    EXPECT_LT(now.millis, 20);
    EXPECT_EQ(sim_reg_read(SIM_TAMP_BKP0R), ORVO_HAL_RTC_MARKER);
    // 1767225600 is 2026-01-01 00:00:00 UTC in Unix seconds, the same default date as checked
    // field by field above.
    EXPECT_EQ(orvo_hal_rtc_get_timestamp(), 1767225600);
}

TEST_F(BoardRtc, SetThenReadGivesTheWrittenMilliseconds) {
    boot();
    // Time stands still from here except for sim_clock_advance, so the bounds below do not depend
    // on the speed of the host.
    sim_clock_set_virtual(true);
    DateTimeMs v = make(2031, 7, 14, 12, 34, 56, 789);
    ASSERT_TRUE(orvo_hal_rtc_set_datetime(&v));
    DateTimeMs r = orvo_hal_rtc_get_datetime();
    EXPECT_EQ(r.dt.year, 2031);
    EXPECT_EQ(r.dt.month, 7);
    EXPECT_EQ(r.dt.dayofmonth, 14);
    EXPECT_EQ(r.dt.hour, 12);
    EXPECT_EQ(r.dt.minute, 34);
    EXPECT_EQ(r.dt.second, 56); // inside the carried second of the shift, still consistent
    // The read may be up to 11 ms past the written 789, but never before it.
    EXPECT_GE(r.millis, 789);
    EXPECT_LE(r.millis, 800);
    EXPECT_EQ(r.dt.dayofweek, UTZ_MONDAY);

    // Virtual time moves the calendar: across the carried window and a minute boundary
    sim_clock_advance(211);
    r = orvo_hal_rtc_get_datetime();
    EXPECT_EQ(r.dt.second, 57);
    EXPECT_LE(r.millis, 10);
    sim_clock_advance(3000);
    r = orvo_hal_rtc_get_datetime();
    EXPECT_EQ(r.dt.minute, 35);
    EXPECT_EQ(r.dt.second, 0);
    EXPECT_EQ(orvo_hal_rtc_get_timestamp_ms() / 1000, orvo_hal_rtc_get_timestamp());
}

// Starts one second before the end of 29 February in a leap year, so the steps cross a second,
// minute, hour, day and month boundary at once.
TEST_F(BoardRtc, ReadsAroundTheCarriedSecondStayMonotonic) {
    boot();
    sim_clock_set_virtual(true);
    DateTimeMs v = make(2040, 2, 29, 23, 59, 59, 0);
    ASSERT_TRUE(orvo_hal_rtc_set_datetime(&v));
    int64_t last = orvo_hal_rtc_get_timestamp_ms();
    for(int i = 0; i < 1200; i++) {
        sim_clock_advance(1);
        int64_t now = orvo_hal_rtc_get_timestamp_ms();
        EXPECT_GE(now, last) << i;
        // A step of 1 ms may show as a jump of up to 8 ms, which leaves room for a calendar
        // coarser than a millisecond, but not for a skipped second.
        EXPECT_LE(now - last, 8) << i;
        last = now;
    }
    DateTimeMs r = orvo_hal_rtc_get_datetime();
    EXPECT_EQ(r.dt.year, 2040);
    EXPECT_EQ(r.dt.month, 3);
    EXPECT_EQ(r.dt.dayofmonth, 1);
    EXPECT_EQ(r.dt.hour, 0);
    EXPECT_EQ(r.dt.second, 0);
    // 1200 steps from 23:59:59.000 end at 00:00:00.200 on 1 March; 10 ms of lag are tolerated.
    EXPECT_GE(r.millis, 190);
}

TEST_F(BoardRtc, DatesTheCalendarCannotHoldAreRefused) {
    boot();
    sim_clock_set_virtual(true);
    // A known good time is set first, so that a refused date that was written all the same would
    // be seen in the read-back.
    DateTimeMs good = make(2033, 3, 3, 3, 3, 3, 0);
    ASSERT_TRUE(orvo_hal_rtc_set_datetime(&good));
    // Each entry breaks one limit: the years 2000 to 2099, the months, the days of the month with
    // and without a leap year, then hour, minute, second and millisecond.
    const DateTimeMs bad[] = {
        make(1999, 12, 31, 23, 59, 59, 0), make(2100, 1, 1, 0, 0, 0, 0),  make(2030, 0, 1, 0, 0, 0, 0),
        make(2030, 13, 1, 0, 0, 0, 0),     make(2030, 2, 30, 0, 0, 0, 0), make(2031, 2, 29, 0, 0, 0, 0),
        make(2030, 1, 1, 24, 0, 0, 0),     make(2030, 1, 1, 0, 60, 0, 0), make(2030, 1, 1, 0, 0, 60, 0),
        make(2030, 1, 1, 0, 0, 0, 1000),
    };
    for(const auto& b : bad) {
        EXPECT_FALSE(orvo_hal_rtc_set_datetime(&b)) << b.dt.year << "-" << (int)b.dt.month << "-" << (int)b.dt.dayofmonth;
    }
    // Nothing was written
    DateTimeMs r = orvo_hal_rtc_get_datetime();
    EXPECT_EQ(r.dt.year, 2033);
    EXPECT_EQ(r.dt.hour, 3);
    EXPECT_NE(log().find("Refused date-time 2100-01-01 00:00:00.000"), std::string::npos);
    // The edges of the range are accepted
    DateTimeMs first = make(2000, 1, 1, 0, 0, 0, 0), last = make(2099, 12, 31, 23, 59, 59, 999);
    EXPECT_TRUE(orvo_hal_rtc_set_datetime(&first));
    EXPECT_TRUE(orvo_hal_rtc_set_datetime(&last));
}

// The clock continues over a plain re-open, while a lost backup domain brings back the default
// date.
TEST_F(BoardRtc, TimeSurvivesAReopenAndALostBackupDomainStartsOver) {
    boot();
    sim_clock_set_virtual(true);
    DateTimeMs v = make(2030, 5, 5, 10, 0, 0, 0);
    ASSERT_TRUE(orvo_hal_rtc_set_datetime(&v));
    sim_clock_advance(5000);
    // Same folder: the backup domain is kept, the clock keeps running
    sim_board_init(device_dir.c_str(), 0, nullptr);
    orvo_hal_init_early();
    orvo_hal_rtc_init();
    sim_clock_advance(1000);
    DateTimeMs r = orvo_hal_rtc_get_datetime();
    EXPECT_EQ(r.dt.year, 2030);
    EXPECT_EQ(r.dt.hour, 10);
    // Set to 10:00:00, then 5 s before the re-open and 1 s after it. Reading 6 shows that the
    // start neither rewrote the time nor stopped the clock.
    EXPECT_EQ(r.dt.second, 6);
    // The battery is removed: the next start shows the default date again
    sim_board_lose_backup_power();
    sim_board_init(device_dir.c_str(), 0, nullptr);
    orvo_hal_init_early();
    orvo_hal_rtc_init();
    r = orvo_hal_rtc_get_datetime();
    EXPECT_EQ(r.dt.year, 2026);
    EXPECT_EQ(r.dt.month, 1);
    EXPECT_EQ(r.dt.second, 0);
}

// The death statements run in a child process, so each one boots a board of its own and leaves the
// parent's state alone.
TEST_F(BoardRtcDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(
        {
            boot();
            orvo_hal_rtc_set_datetime(nullptr);
        },
        "orvo_check failed");
    EXPECT_DEATH(
        {
            boot();
            sim_isr_run([](void*) { orvo_hal_rtc_get_datetime(); }, nullptr);
        },
        "orvo_check failed");
}

// The stall is switched on after boot(), so the start-up is over and the wait that dies is the one
// in the call under test. Reading and setting wait for different flags, hence the two messages.
TEST_F(BoardRtcDeathTest, WaitsOnTheRtcAreBounded) {
    // A clock whose flags never come stops the system with a message instead of hanging
    EXPECT_DEATH(
        {
            boot();
            sim_rtc_stall(true);
            orvo_hal_rtc_get_datetime();
        },
        "RTC sync timeout: RS flag not set in time");
    EXPECT_DEATH(
        {
            boot();
            sim_rtc_stall(true);
            DateTimeMs v = make(2030, 1, 1, 0, 0, 0, 0);
            orvo_hal_rtc_set_datetime(&v);
        },
        "RTC init timeout: INITF not set in time");
}

} // namespace
