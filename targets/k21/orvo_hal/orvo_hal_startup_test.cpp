// Start-up order and its log lines; bus gating; clock tree; processor core; MPU; insomnia.
#include "orvo_hal_test_support.h"

using namespace orvo_hal_test;

namespace {

using BoardStartup = Board;

// Positions of the lines, in the order they must appear.
void expect_in_order(const std::string& log, const std::vector<std::string>& lines) {
    // The search resumes behind the previous match, so a text that occurs twice has to be found
    // twice. Other log lines may stand in between. The ASSERT leaves only this helper; the calling
    // test goes on, marked as failed.
    size_t pos = 0;
    for(const auto& line : lines) {
        size_t found = log.find(line, pos);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << log;
        pos = found + line.size();
    }
}

TEST_F(BoardStartup, BothStagesRunInOrderAndLogEachModule) {
    boot();
    expect_in_order(log(), {
                               "[MPU] \033[0mInitialization successful",
                               "[OrvoHalOs] \033[0mInit OK",
                               "[OrvoHalVersion] \033[0mOTP1: valid, OTP2: valid, OTP3: empty, OTP4: empty",
                               "[OrvoHalClock] \033[0mInit OK",
                               "[OrvoHalNvm] \033[0mData was reset",
                               "[OrvoHalNvm] \033[0mInit OK",
                               "[OrvoHalRtc] \033[0mInit OK",
                               "[OrvoHalInterrupt] \033[0mInit OK",
                           });
    // The early stage leaves the chip at 4 MHz; the second stage switches to 160 MHz first
    EXPECT_EQ(orvo_hal_cpu_get_cycles_per_us(), 160u);
    // The driver's cycles per microsecond and the simulated chip's clock are checked separately:
    // 160 cycles per microsecond is 160,000,000 Hz, so both must describe the same speed.
    EXPECT_EQ(sim_board_core_clock_hz(), 160000000u);
}

TEST_F(BoardStartup, EarlyStageLeavesApbGatedAndGpioClocked) {
    open_board(true);
    EXPECT_EQ(orvo_hal_cpu_get_cycles_per_us(), 4u);
    EXPECT_TRUE(orvo_hal_bus_is_enabled(OrvoHalBusGPIOA));
    EXPECT_TRUE(orvo_hal_bus_is_enabled(OrvoHalBusGPIOJ));
    EXPECT_TRUE(orvo_hal_bus_is_enabled(OrvoHalBusGPDMA1));
    EXPECT_FALSE(orvo_hal_bus_is_enabled(OrvoHalBusUSART1));
    // A gated APB peripheral is also held in reset: its bit in the reset register is set, besides
    // its clock being off.
    EXPECT_EQ(sim_reg_read(SIM_RCC_APB2RSTR) & orvo_hal_bus_mask[OrvoHalBusUSART1], orvo_hal_bus_mask[OrvoHalBusUSART1]);
    // EXTI lines 11..26 enabled at NVIC priority 10
    for(uint32_t line = 11; line <= 26; line++) {
        // The loop value is used directly as the interrupt number.
        EXPECT_TRUE(sim_nvic_is_enabled(line));
        EXPECT_EQ(sim_nvic_get_priority(line), 10u);
    }
    // SysTick at 1 ms of 4 MHz, no interrupt
    EXPECT_EQ(sim_reg_read(SIM_SYSTICK_LOAD), 3999u);
    EXPECT_EQ(sim_reg_read(SIM_SYSTICK_CTRL) & SIM_SYSTICK_CTRL_TICKINT, 0u);
}

TEST_F(BoardStartup, DeinitLeavesApbClockedForTheNextImage) {
    open_board(true);
    orvo_hal_deinit_early();
    // All ones here means every APB1 clock bit is on, and the zero below means no APB3 peripheral
    // is left in reset. The GPIO clock goes the other way: on after the early stage, off after
    // deinit.
    EXPECT_EQ(sim_reg_read(SIM_RCC_APB1ENR1), 0xFFFFFFFFu);
    EXPECT_EQ(sim_reg_read(SIM_RCC_APB3RSTR), 0u);
    EXPECT_FALSE(orvo_hal_bus_is_enabled(OrvoHalBusGPIOA));
}

// ---- Bus gating -----------------------------------------------------------------------------------

using BoardBusDeathTest = Board;

TEST_F(BoardBusDeathTest, ApbMisuseStopsTheSystem) {
    struct Case {
        const char* name;
        void (*run)();
    } cases[] = {
        {"double enable",
         [] {
             orvo_hal_bus_enable(OrvoHalBusUSART1);
             orvo_hal_bus_enable(OrvoHalBusUSART1);
         }},
        {"disable never enabled", [] { orvo_hal_bus_disable(OrvoHalBusSPI2); }},
        {"reset while off", [] { orvo_hal_bus_reset(OrvoHalBusI2C1); }},
        {"out of range", [] { orvo_hal_bus_enable((OrvoHalBus)100); }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The board is opened inside the statement, so it happens in the child process. Each case
        // starts from a fresh early stage, and a state left by one case can't cause the stop
        // expected in the next.
        EXPECT_DEATH(
            {
                open_board(true);
                c.run();
            },
            "orvo_check failed");
    }
}

TEST_F(BoardStartup, AhbAcceptsRepeatsAndEmptyMasksDoNothing) {
    open_board(true);
    // AHB enables and disables may be repeated, unlike the APB ones, where a second enable or a
    // disable without an enable stops the system.
    orvo_hal_bus_enable(OrvoHalBusCRC);
    orvo_hal_bus_enable(OrvoHalBusCRC);
    EXPECT_TRUE(orvo_hal_bus_is_enabled(OrvoHalBusCRC));
    orvo_hal_bus_disable(OrvoHalBusCRC);
    orvo_hal_bus_disable(OrvoHalBusCRC);
    EXPECT_FALSE(orvo_hal_bus_is_enabled(OrvoHalBusCRC));

    // The whole register is compared, so a call for a peripheral with an empty mask may not
    // disturb any neighbour's bit.
    const uint32_t before = sim_reg_read(SIM_RCC_AHB2ENR1);
    orvo_hal_bus_enable(OrvoHalBusPKA);
    orvo_hal_bus_enable(OrvoHalBusOTFDEC1);
    EXPECT_EQ(sim_reg_read(SIM_RCC_AHB2ENR1), before);

    // An APB peripheral: enable, reset pulse, disable, enable again
    orvo_hal_bus_enable(OrvoHalBusUSART1);
    // USART1 is bit 14 of the APB2 registers. Enabling must do both halves: set the clock bit and
    // release the reset bit.
    EXPECT_EQ(sim_reg_read(SIM_RCC_APB2ENR) & (1u << 14), 1u << 14);
    EXPECT_EQ(sim_reg_read(SIM_RCC_APB2RSTR) & (1u << 14), 0u);
    // The order matters: reset is accepted only while the peripheral is on, and the second enable
    // only because the disable came first.
    orvo_hal_bus_reset(OrvoHalBusUSART1);
    orvo_hal_bus_disable(OrvoHalBusUSART1);
    orvo_hal_bus_enable(OrvoHalBusUSART1);
    EXPECT_TRUE(orvo_hal_bus_is_enabled(OrvoHalBusUSART1));
    // USBHS and OTG_HS share one bit
    EXPECT_EQ(orvo_hal_bus_mask[OrvoHalBusUSBHS], orvo_hal_bus_mask[OrvoHalBusOTG_HS]);
}

// ---- Clocks ---------------------------------------------------------------------------------------

using BoardClockDeathTest = Board;

TEST_F(BoardClockDeathTest, KernelClockQueriesNeedTheProgrammedTree) {
    // After the early stage alone the clock tree isn't programmed, so even a valid peripheral is
    // refused. The second case boots fully first, which gets the query past that check to the
    // unknown value 7.
    EXPECT_DEATH(
        {
            open_board(true);
            orvo_hal_clock_get_freq(OrvoHalClockHwSdMmc12);
        },
        "orvo_check failed");
    EXPECT_DEATH(
        {
            boot();
            orvo_hal_clock_get_freq((OrvoHalClockHW)7);
        },
        "Unknown hardware");
}

TEST_F(BoardStartup, KernelClocksAre160MHzAfterTheTreeIsProgrammed) {
    boot();
    EXPECT_EQ(orvo_hal_clock_get_freq(OrvoHalClockHwSdMmc12), 160000000u);
    EXPECT_EQ(orvo_hal_clock_get_freq(OrvoHalClockHwSAI1), 160000000u);
    // 160,000,000 / 1000 = 160,000 cycles per millisecond, less one for the reload. The tick
    // interrupt, off after the early stage, is on by now.
    EXPECT_EQ(sim_reg_read(SIM_SYSTICK_LOAD), 159999u);
    EXPECT_NE(sim_reg_read(SIM_SYSTICK_CTRL) & SIM_SYSTICK_CTRL_TICKINT, 0u);
    EXPECT_EQ(sim_reg_read(SIM_FLASH_ACR) & SIM_FLASH_ACR_LATENCY_MASK, 4u);
}

// ---- Processor core -------------------------------------------------------------------------------

TEST_F(BoardStartup, CycleCounterFollowsTheOneClock) {
    open_board(true);
    // With the virtual clock, time moves by the explicit advance and not by how long the host
    // takes, which is what makes a bound as tight as 100 cycles workable.
    sim_clock_set_virtual(true);
    const uint32_t before = orvo_hal_cpu_get_cycle_count();
    sim_clock_advance(2);
    const uint32_t after = orvo_hal_cpu_get_cycle_count();
    // 2 ms at 4 MHz, plus the little the reads themselves are credited
    EXPECT_GE(after - before, 8000u);
    // The difference is taken in unsigned 32-bit arithmetic, so it stays right even if the counter
    // wraps between the two reads.
    EXPECT_LT(after - before, 8100u);
}

using BoardCoreDeathTest = Board;

TEST_F(BoardCoreDeathTest, JumpsAndResets) {
    EXPECT_EQ(orvo_hal_cortex_resolve_jump_address(OrvoHalCortexJumpDFU), 0x0BF90000u);
    EXPECT_EQ(orvo_hal_cortex_resolve_jump_address(OrvoHalCortexJumpSRAM), 0x20000000u);
    EXPECT_EQ(orvo_hal_cortex_resolve_jump_address(OrvoHalCortexJumpFlash), 0x08000000u);
    EXPECT_DEATH(orvo_hal_cortex_resolve_jump_address((OrvoHalCortexJumpType)3), "Invalid parameter");
    // Nothing runs from SRAM on this board: the jump comes back
    EXPECT_DEATH(
        {
            open_board(true);
            orvo_hal_cortex_jump(OrvoHalCortexJumpSRAM);
        },
        "Jump failed");
    // The jump to the boot loader ends the simulated board's process, so it is recognised by exit
    // status and by the text on stderr.
    EXPECT_EXIT(
        {
            open_board(true);
            orvo_hal_cortex_jump(OrvoHalCortexJumpDFU);
        },
        ::testing::ExitedWithCode(SIM_BOARD_EXIT_DFU), "system boot loader");
    // The reset hook that open_board installs ends the child with kResetExit; without it this
    // status wouldn't appear.
    EXPECT_EXIT(
        {
            open_board(true);
            orvo_hal_power_reset();
        },
        ::testing::ExitedWithCode(kResetExit), "");
}

TEST_F(BoardStartup, DebugBitsFollowTheCalls) {
    open_board(true);
    orvo_hal_debug_enable();
    EXPECT_EQ(sim_reg_read(SIM_DBGMCU_CR) & (SIM_DBGMCU_CR_DBG_STOP | SIM_DBGMCU_CR_DBG_STANDBY),
              SIM_DBGMCU_CR_DBG_STOP | SIM_DBGMCU_CR_DBG_STANDBY);
    orvo_hal_debug_disable();
    EXPECT_EQ(sim_reg_read(SIM_DBGMCU_CR), 0u);
}

// ---- MPU ------------------------------------------------------------------------------------------

TEST_F(BoardStartup, MpuRegionsAndStackGuards) {
    open_board(true);
    OrvoHalMpuRegionState null_region = orvo_hal_mpu_get_region(OrvoHalMpuRegionNull);
    // The low five bits of both registers hold attributes and the enable bit, so they are masked
    // off. The limit names the last 32-byte block: 0x000FFFE0 + 0x20 = 0x00100000, a region of 1
    // MiB from address 0.
    EXPECT_EQ(null_region.rbar & ~31u, 0u);
    EXPECT_EQ(null_region.rlar & ~31u, 0x000FFFE0u);
    OrvoHalMpuRegionState bkp = orvo_hal_mpu_get_region(OrvoHalMpuRegionBkpSram);
    EXPECT_EQ(bkp.rbar & ~31u, 0x40036400u);
    // 0x40036BE0 + 0x20 - 0x40036400 = 0x800, so the region covers 2048 bytes.
    EXPECT_EQ(bkp.rlar & ~31u, 0x40036BE0u);
    EXPECT_EQ((bkp.rlar >> 1) & 7u, 2u); // attribute 2

    // The guard sits at the stack's low end rounded up to 32 bytes: 0x20001001 and 0x2000101F both
    // give 0x20001020, while the aligned 0x20001000 stays. Rounding down would cover memory below
    // the stack.
    struct {
        uintptr_t stack_low;
        uint32_t guard;
    } cases[] = {{0x20001001u, 0x20001020u}, {0x20001000u, 0x20001000u}, {0x2000101Fu, 0x20001020u}};
    for(const auto& c : cases) {
        orvo_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(c.stack_low));
        OrvoHalMpuRegionState s = orvo_hal_mpu_get_region(OrvoHalMpuRegionStack);
        EXPECT_EQ(s.rbar & ~31u, c.guard);
        EXPECT_EQ(s.rlar & ~31u, c.guard); // 32 bytes: limit block = base block
    }
    // PRIVDEFENA keeps the default memory map for privileged code outside the regions; moving the
    // stack guard must leave it and the MPU enabled.
    EXPECT_EQ(sim_reg_read(SIM_MPU_CTRL), SIM_MPU_CTRL_PRIVDEFENA | SIM_MPU_CTRL_ENABLE);
}

using BoardMpuDeathTest = Board;

TEST_F(BoardMpuDeathTest, MisalignedRegionsStopTheSystem) {
    // One rule is broken at a time: a base 16 bytes off the 32-byte grid, a size of 48 that is no
    // multiple of 32, and a size of 0.
    EXPECT_DEATH(orvo_hal_mpu_protect_read_only(OrvoHalMpuRegionStack, 0x20000010u, 32), "orvo_assert failed");
    EXPECT_DEATH(orvo_hal_mpu_protect_read_only(OrvoHalMpuRegionStack, 0x20000000u, 48), "orvo_assert failed");
    EXPECT_DEATH(orvo_hal_mpu_protect_no_access(OrvoHalMpuRegionStack, 0x20000000u, 0), "orvo_assert failed");
}

// ---- Memory and insomnia --------------------------------------------------------------------------

using BoardPowerDeathTest = Board;

TEST_F(BoardPowerDeathTest, InsomniaCountIsBounded) {
    open_board(true);
    EXPECT_TRUE(orvo_hal_power_sleep_available());
    for(int i = 0; i < 255; i++) orvo_hal_power_insomnia_enter();
    EXPECT_FALSE(orvo_hal_power_sleep_available());
    // The 256th enter runs in the child process, so the parent's count stays at 255 and the 255
    // exits below bring it back to exactly 0.
    EXPECT_DEATH(orvo_hal_power_insomnia_enter(), "orvo_check failed");
    for(int i = 0; i < 255; i++) orvo_hal_power_insomnia_exit();
    EXPECT_TRUE(orvo_hal_power_sleep_available());
    EXPECT_DEATH(orvo_hal_power_insomnia_exit(), "orvo_check failed");
}

TEST_F(BoardPowerDeathTest, MemoryRegionTable) {
    const OrvoHalMemoryRegion* heap = orvo_hal_memory_get_region(0);
    ASSERT_NE(heap, nullptr);
    EXPECT_GT(heap->size_bytes, 0u);
    EXPECT_EQ(orvo_hal_memory_alloc(16), nullptr);
    EXPECT_EQ(orvo_hal_memory_get_free(), 0u);
    EXPECT_EQ(orvo_hal_memory_get_heap_track_mode(), OrvoHalMemoryHeapTrackModeNone);
    // Region 0 is the only valid index; the next one already stops the system.
    EXPECT_DEATH(orvo_hal_memory_get_region(1), "orvo_check failed");
}

TEST_F(BoardStartup, CoprocessorResetPulseLengths) {
    open_board(true);
    sim_clock_set_virtual(true);
    for(bool to_dfu : {false, true}) {
        SCOPED_TRACE(to_dfu ? "dfu" : "normal");
        // Static, so the captureless lambda below can reach it; a lambda with captures wouldn't
        // convert to a plain function pointer. It keeps its value between passes, hence the reset
        // on the next line.
        static std::atomic<bool> done;
        done = false;
        OrvoThread* t = orvo_thread_alloc_ex(
            "Reset917", 2048,
            [](void* ctx) -> int32_t {
                orvo_hal_power_reset_917(*static_cast<bool*>(ctx));
                done = true;
                return 0;
            },
            &to_dfu);
        orvo_thread_start(t);
        const uint64_t start = sim_clock_now_ms();
        // The 400 ms limit ends the loop even if the thread never reports back.
        while(!done && sim_clock_now_ms() - start < 400) {
            // The thread gets to run until it sleeps again before time moves on by 1 ms. The
            // second look at the flag avoids counting a millisecond after it has finished.
            sim_clock_wait_quiescent(2000);
            if(!done) sim_clock_advance(1);
        }
        const uint64_t waited = sim_clock_now_ms() - start;
        // Joining before the pass ends also keeps to_dfu valid, as the thread reads it through a
        // pointer.
        ASSERT_TRUE(orvo_thread_join(t));
        orvo_thread_free(t);
        // orvo_delay_ms(n) sleeps n + 1 ticks, per delay
        const uint64_t wanted = to_dfu ? 170 : 20;
        EXPECT_GE(waited, wanted);
        // The margin of 4 ms takes up the extra tick of each delay.
        EXPECT_LE(waited, wanted + 4);
        // Both lines released to analog mode afterwards
        EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(0, SimGpioMODER)) >> (4 * 2)) & 3u, SIM_GPIO_MODE_ANALOG);
        EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(2, SimGpioMODER)) >> (7 * 2)) & 3u, SIM_GPIO_MODE_ANALOG);
    }
}

} // namespace
