// A small device image for the reboot tests: it boots the hardware layer on a device folder and,
// start after start, sets state, resets, and reports what survived.
//
//   orvo_hal_reboot_probe DEVICE_DIR
//
// Start 1 is the factory start (the option-byte fix-up resets the board). Start 2 sets an NVM
// flag, the RTC and the fault text, keeps a file descriptor open without close-on-exec and resets.
// Start 3 reports and waits for SIGHUP (an external reset). Start 4 reports and powers off.
#include <core/core.h>
#include <core/log.h>
#include <core/sim_kernel.h>
#include <fcntl.h>
#include <sim_board.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "orvo_hal.h"

namespace {

constexpr SimReg kStartCounter = (SimReg)(SIM_TAMP_BKP0R + 1);
constexpr SimReg kOpenFd = (SimReg)(SIM_TAMP_BKP0R + 2);

void out(const uint8_t* data, size_t size, void*) {
    ssize_t ignored = write(1, data, size);
    (void)ignored;
}

void report(uint32_t start) {
    DateTimeMs now = orvo_hal_rtc_get_datetime();
    std::printf("start %u: shipping=%d debug=%d boot_mode=%d fault=\"%s\" rtc=%04u-%02u-%02u %02u:%02u\n", start,
                orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagRebootIntoShippingMode),
                orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug), orvo_hal_nvm_get_boot_mode(),
                orvo_hal_nvm_get_fault_text(), now.dt.year, now.dt.month, now.dt.dayofmonth, now.dt.hour, now.dt.minute);
    const int fd = (int)sim_reg_read(kOpenFd);
    if(fd > 2)
        std::printf("start %u: inherited descriptor %d %s\n", start, fd, fcntl(fd, F_GETFD) == -1 ? "closed" : "open");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if(argc < 2) {
        std::fprintf(stderr, "usage: %s DEVICE_DIR\n", argv[0]);
        return 2;
    }
    sim_board_init(argv[1], argc, argv);
    orvo_log_init();
    orvo_log_add_handler(OrvoLogHandler{out, nullptr});
    sim_kernel_start_for_tests();
    orvo_crash_set_board_hooks(orvo_hal_crash_hooks());
    orvo_hal_init_early();

    // The backup domain is writable from here on: count the starts there
    const uint32_t start = sim_reg_read(kStartCounter) + 1;
    sim_reg_write(kStartCounter, start);
    std::printf("start %u: begin\n", start);
    std::fflush(stdout);

    orvo_hal_init(); // the first start of a factory-fresh board resets here

    switch(start) {
    case 1:
        std::printf("start 1: no option-byte reset\n");
        return 1;
    case 2: {
        report(start);
        orvo_hal_nvm_set_flag(OrvoHalNvmFlagRebootIntoShippingMode);
        orvo_hal_nvm_set_fault_text("probe fault");
        DateTimeMs when = {};
        when.dt.year = 2030;
        when.dt.month = 5;
        when.dt.dayofmonth = 5;
        when.dt.hour = 10;
        orvo_hal_rtc_set_datetime(&when);
        const int fd = open(argv[1], O_RDONLY); // deliberately without O_CLOEXEC
        sim_reg_write(kOpenFd, (uint32_t)fd);
        std::printf("start 2: resetting\n");
        std::fflush(stdout);
        orvo_hal_power_reset();
    }
    case 3:
        report(start);
        std::printf("start 3: waiting for reset\n");
        std::fflush(stdout);
        for(;;) pause();
    default:
        report(start);
        std::printf("start %u: power off\n", start);
        sim_board_power_off(0);
    }
}
