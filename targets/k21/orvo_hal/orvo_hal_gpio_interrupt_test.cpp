// Pins, external-interrupt callbacks, the interrupt dispatch table and the DMA channel pool.
#include <core/isr.h>

#include <atomic>

#include "orvo_hal_test_support.h"

using namespace orvo_hal_test;

namespace {

using BoardPins = Board;
using BoardPinsDeathTest = Board;

// Works for registers whose equal-width fields start with pin 0 at bit 0. Pin 9 at width 2 is
// shifted down by 18 and masked with 3. The shift must stay below 32, so registers that start at a
// later pin are decoded by hand.
uint32_t field(SimReg reg, uint32_t pin, uint32_t width) {
    return (sim_reg_read(reg) >> (pin * width)) & ((1u << width) - 1u);
}

// Configures B9 twice with opposite settings, so the second half also proves that init clears the
// bits left by the first.
TEST_F(BoardPins, ConfigurationReachesThePortRegisters) {
    open_board(true);
    const GpioPin pb9 = {GPIOB, 1u << 9};
    orvo_hal_gpio_init_ex(&pb9, GpioModeAltFunctionOpenDrain, GpioPullUp, GpioSpeedVeryHigh, GpioAltFn4I2C1);
    EXPECT_EQ(field(SIM_GPIO_REG(1, SimGpioMODER), 9, 2), SIM_GPIO_MODE_ALTERNATE);
    EXPECT_EQ(field(SIM_GPIO_REG(1, SimGpioOTYPER), 9, 1), 1u);
    EXPECT_EQ(field(SIM_GPIO_REG(1, SimGpioOSPEEDR), 9, 2), 3u);
    EXPECT_EQ(field(SIM_GPIO_REG(1, SimGpioPUPDR), 9, 2), 1u);
    // AFRH holds pins 8-15 at four bits each, so pin 9 sits in bits 4-7.
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(1, SimGpioAFRH)) >> 4) & 0xFu, 4u);
    // The pull is mirrored into the standby pull registers, one set and the other cleared
    EXPECT_EQ(sim_reg_read((SimReg)(SIM_PWR_PUCR_FIRST + 1)) & (1u << 9), 1u << 9);
    EXPECT_EQ(sim_reg_read((SimReg)(SIM_PWR_PDCR_FIRST + 1)) & (1u << 9), 0u);
    // Changing from pull-up to pull-down has to swap the two standby bits. Setting the new one
    // without clearing the old would leave both pulls requested.
    orvo_hal_gpio_init(&pb9, GpioModeOutputPushPull, GpioPullDown, (GpioSpeed)9); // speed above 3: kept
    EXPECT_EQ(field(SIM_GPIO_REG(1, SimGpioOSPEEDR), 9, 2), 3u);
    EXPECT_EQ(field(SIM_GPIO_REG(1, SimGpioMODER), 9, 2), SIM_GPIO_MODE_OUTPUT);
    EXPECT_EQ(field(SIM_GPIO_REG(1, SimGpioOTYPER), 9, 1), 0u);
    EXPECT_EQ(sim_reg_read((SimReg)(SIM_PWR_PUCR_FIRST + 1)) & (1u << 9), 0u);
    EXPECT_EQ(sim_reg_read((SimReg)(SIM_PWR_PDCR_FIRST + 1)) & (1u << 9), 1u << 9);

    // Output latch and input level through the port registers
    orvo_hal_gpio_write(&pb9, true);
    // The high level is checked through the simulator and the low level through the HAL's own
    // read, so the write is not judged by the read function alone.
    EXPECT_TRUE(sim_gpio_level(1, 9));
    orvo_hal_gpio_write(&pb9, false);
    EXPECT_FALSE(orvo_hal_gpio_read(&pb9));
    const GpioPin pc6 = {GPIOC, 1u << 6};
    orvo_hal_gpio_init(&pc6, GpioModeInput, GpioPullUp, GpioSpeedLow);
    EXPECT_TRUE(orvo_hal_gpio_read(&pc6)); // floating input follows its pull-up
    // An external driver must win over the pull-up, which shows that read returns the actual level
    // and not the configured pull.
    sim_gpio_drive(2, 6, false);
    EXPECT_FALSE(orvo_hal_gpio_read(&pc6));
    EXPECT_EQ(orvo_hal_gpio_get_pin_num(&gpio_bq25798_irq), 6);
}

// Each death statement runs in a child process, so a stopped system there does not end the test
// run. The bogus port has index 3, which is in range, and is refused because it is not an element
// of gpio_ports.
TEST_F(BoardPinsDeathTest, InvalidArgumentsStopTheSystem) {
    static const GpioPort bogus = {3};
    struct Case {
        GpioPin pin;
        GpioMode mode;
        GpioPull pull;
        const char* message;
    } cases[] = {
        {{&bogus, 1u << 2}, GpioModeInput, GpioPullNo, "Invalid argument"},
        {{GPIOA, 0}, GpioModeInput, GpioPullNo, "Invalid argument"},
        {{GPIOA, (1u << 2) | (1u << 3)}, GpioModeInput, GpioPullNo, "Invalid argument"},
        {{GPIOA, 1u << 2}, GpioModeInput, (GpioPull)3, "Incorrect GpioPull"},
        {{GPIOA, 1u << 2}, (GpioMode)12, GpioPullNo, "Incorrect GpioMode"},
    };
    // The message doubles as the pattern matched against the child's error output, so a stop for
    // another reason fails the case. The trace names the failing row by its message.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_DEATH(orvo_hal_gpio_init_ex(&c.pin, c.mode, c.pull, GpioSpeedLow, GpioAltFnUnused), c.message);
    }
    const GpioPin pa2 = {GPIOA, 1u << 2};
    // This variant takes no alternate-function number, so an alternate-function mode has to trip
    // its check.
    EXPECT_DEATH(orvo_hal_gpio_init(&pa2, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow), "orvo_check failed");
}

// The steps run in order on one pin without a reset, so each must undo what the one before it set.
// The last step, for example, has to clear the event bit and the rising trigger left by
// GpioModeEventRise.
TEST_F(BoardPins, TriggersAreSetExactlyPerMode) {
    open_board(true);
    const GpioPin pin = {GPIOC, 1u << 6};
    struct {
        GpioMode mode;
        bool rise, fall, event;
    } steps[] = {
        {GpioModeInterruptRiseFall, true, true, false},
        {GpioModeInterruptRise, true, false, false}, // the falling trigger is dropped
        {GpioModeInterruptFall, false, true, false},
        {GpioModeEventRiseFall, true, true, true},
        {GpioModeEventRise, true, false, true},
        {GpioModeInterruptFall, false, true, false},
    };
    for(const auto& s : steps) {
        SCOPED_TRACE((int)s.mode);
        orvo_hal_gpio_init_simple(&pin, s.mode);
        EXPECT_EQ(field(SIM_EXTI_RTSR1, 6, 1), s.rise ? 1u : 0u);
        EXPECT_EQ(field(SIM_EXTI_FTSR1, 6, 1), s.fall ? 1u : 0u);
        EXPECT_EQ(field(SIM_EXTI_EMR1, 6, 1), s.event ? 1u : 0u);
        EXPECT_EQ((sim_reg_read(SIM_EXTI_EXTICR2) >> 16) & 0xFFu, 2u); // line 6 routed to port C
        EXPECT_EQ(field(SIM_GPIO_REG(2, SimGpioMODER), 6, 2), SIM_GPIO_MODE_INPUT);
    }
}

// The members are atomic because the callback writes them from interrupt context while the test
// body reads them.
struct EdgeLog {
    std::atomic<int> calls{0};
    std::atomic<int> in_isr{0};
    std::atomic<uint32_t> exception{0};
};

// Counts all calls and, separately, those made in interrupt context, so equal counts mean that no
// call came from ordinary code. The exception number is that of the latest call.
void on_edge(void* ctx) {
    auto* log = static_cast<EdgeLog*>(ctx);
    log->calls++;
    if(sim_isr_is_active()) log->in_isr++;
    log->exception = sim_isr_get_number();
}

TEST_F(BoardPins, EdgesCallTheCallbackInInterruptContext) {
    open_board(true);
    const GpioPin pin = {GPIOC, 1u << 6};
    // Gives the pin a known high level before the triggers are configured, so the first drive to
    // low below is a real falling edge and is the first one counted.
    sim_gpio_drive(2, 6, true);
    orvo_hal_gpio_init_simple(&pin, GpioModeInterruptRiseFall);
    EdgeLog log;
    orvo_hal_gpio_add_int_callback(&pin, on_edge, &log);
    sim_gpio_drive(2, 6, false);
    sim_gpio_drive(2, 6, true);
    EXPECT_EQ(log.calls, 2);
    EXPECT_EQ(log.in_isr, 2);
    EXPECT_EQ(log.exception, 16u + 11u + 6u); // EXTI6
    EXPECT_STREQ(orvo_hal_interrupt_get_name((uint8_t)log.exception), "EXTI6");

    // Masked: edges are not delivered, and disabling clears what was pending
    orvo_hal_gpio_disable_int_callback(&pin);
    sim_gpio_drive(2, 6, false);
    EXPECT_EQ(log.calls, 2);
    // Masking stops delivery, not latching: the falling edge waits in FPR1 until the second
    // disable clears it.
    EXPECT_EQ(sim_reg_read(SIM_EXTI_FPR1) & (1u << 6), 1u << 6);
    orvo_hal_gpio_disable_int_callback(&pin);
    EXPECT_EQ(sim_reg_read(SIM_EXTI_FPR1) & (1u << 6), 0u);
    orvo_hal_gpio_enable_int_callback(&pin);
    sim_gpio_drive(2, 6, true);
    // Two delivered before masking plus this rising edge make 3. A count of 4 would mean the edge
    // latched while masked was delivered after all.
    EXPECT_EQ(log.calls, 3);

    // Rising only: a falling edge is not a trigger
    orvo_hal_gpio_init_simple(&pin, GpioModeInterruptRise);
    // The callback is not added again: it survives the change of mode, and the same log keeps
    // counting.
    orvo_hal_gpio_enable_int_callback(&pin);
    sim_gpio_drive(2, 6, false);
    EXPECT_EQ(log.calls, 3);
    sim_gpio_drive(2, 6, true);
    EXPECT_EQ(log.calls, 4);

    // An edge on the same pin number of another port does not reach this line
    const GpioPin pa6 = {GPIOA, 1u << 6};
    orvo_hal_gpio_init_simple(&pa6, GpioModeInput);
    sim_gpio_drive(0, 6, true);
    sim_gpio_drive(0, 6, false);
    EXPECT_EQ(log.calls, 4);
}

// Uses a masked line to collect a rising and a falling edge before the handler gets to run, which
// normal delivery would serve one at a time.
TEST_F(BoardPins, BothPendingEdgesCallTwiceInOneEntry) {
    open_board(true);
    const GpioPin pin = {GPIOB, 1u << 12};
    orvo_hal_gpio_init_simple(&pin, GpioModeInterruptRiseFall);
    EdgeLog log;
    orvo_hal_gpio_add_int_callback(&pin, on_edge, &log);
    // Has to follow the registration, because adding a callback unmasks the line.
    orvo_hal_gpio_disable_int_callback(&pin);
    // Both edges arrive while the line is masked
    sim_gpio_drive(1, 12, true);
    sim_gpio_drive(1, 12, false);
    ASSERT_EQ(log.calls, 0);
    // One handler entry serves both flags
    orvo_hal_gpio_exti_handler(12);
    // One call for the rising flag and one for the falling flag. The handler is called directly,
    // so it works from the pending flags even though the line is masked. Both flags must be clear
    // afterwards, or the same edges would be served again.
    EXPECT_EQ(log.calls, 2);
    EXPECT_EQ(sim_reg_read(SIM_EXTI_RPR1) & (1u << 12), 0u);
    EXPECT_EQ(sim_reg_read(SIM_EXTI_FPR1) & (1u << 12), 0u);
}

TEST_F(BoardPinsDeathTest, OneCallbackPerPinNumberUntilRemoved) {
    const GpioPin pb12 = {GPIOB, 1u << 12};
    const GpioPin pa12 = {GPIOA, 1u << 12};
    // The board is opened inside the statement, so the whole setup happens in the child process
    // that is expected to stop.
    EXPECT_DEATH(
        {
            open_board(true);
            orvo_hal_gpio_add_int_callback(&pb12, on_edge, nullptr);
            orvo_hal_gpio_add_int_callback(&pa12, on_edge, nullptr);
        },
        "orvo_check failed");
    // A null callback is refused at registration and does not count as a way to free the slot. A
    // null pin is refused as well.
    EXPECT_DEATH(orvo_hal_gpio_add_int_callback(&pb12, nullptr, nullptr), "orvo_check failed");
    EXPECT_DEATH(orvo_hal_gpio_add_int_callback(nullptr, on_edge, nullptr), "orvo_check failed");
}

TEST_F(BoardPins, CallbackCanBeRemovedAndAddedAgain) {
    open_board(true);
    const GpioPin pb12 = {GPIOB, 1u << 12};
    const GpioPin pa12 = {GPIOA, 1u << 12};
    orvo_hal_gpio_init_simple(&pb12, GpioModeInterruptRise);
    EdgeLog first, second;
    orvo_hal_gpio_add_int_callback(&pb12, on_edge, &first);
    sim_gpio_drive(1, 12, true);
    EXPECT_EQ(first.calls, 1);
    orvo_hal_gpio_remove_int_callback(&pb12);
    // The pin is still high from the first edge, so it must go low before it can rise again. That
    // second rise would raise the count if the callback were still attached.
    sim_gpio_drive(1, 12, false);
    sim_gpio_drive(1, 12, true);
    EXPECT_EQ(first.calls, 1); // removed: nothing delivered
    // The slot is free again, for any port
    orvo_hal_gpio_init_simple(&pa12, GpioModeInterruptFall);
    orvo_hal_gpio_add_int_callback(&pa12, on_edge, &second);
    // Driving high first makes the following low a real falling edge. The rise is no trigger in
    // this mode, so exactly one call is expected, and it must go to the second log.
    sim_gpio_drive(0, 12, true);
    sim_gpio_drive(0, 12, false);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.calls, 1);
}

// ---- Interrupt dispatch ---------------------------------------------------------------------------

using BoardInterrupts = Board;
using BoardInterruptsDeathTest = Board;

struct IsrLog {
    std::atomic<int> calls{0};
    std::atomic<bool> in_isr{false};
    std::atomic<bool> kernel_masked{false};
    std::atomic<uint32_t> exception{0};
};

// Captures the interrupt state from inside the handler, since it is gone once the handler returns
// to the test.
void on_isr(void* ctx) {
    auto* log = static_cast<IsrLog*>(ctx);
    log->calls++;
    log->in_isr = sim_isr_is_active();
    log->kernel_masked = orvo_kernel_is_irq_or_masked();
    log->exception = sim_isr_get_number();
    // Some work, so the time in handlers grows
    for(int i = 0; i < 1000; i++) (void)orvo_hal_cpu_get_cycle_count();
}

// Follows USART1, device interrupt 61, through attach, raise, detach and attach again. One log is
// used throughout, so its count shows whether a detached or stale request ever ran the handler.
TEST_F(BoardInterrupts, HandlersRunInTheKernelsInterruptContext) {
    boot();
    IsrLog log;
    orvo_hal_interrupt_set_isr_ex(OrvoHalInterruptIdUsart1, OrvoHalInterruptPriorityHigh, on_isr, &log);
    EXPECT_TRUE(sim_nvic_is_enabled(61));
    EXPECT_EQ(sim_nvic_get_priority(61), 9u);
    // Taken before the raise because the total keeps growing. The unsigned difference stays right
    // even if the counter wraps once in between.
    const uint32_t before = orvo_hal_interrupt_get_time_in_isr_total();
    sim_nvic_raise(61);
    EXPECT_EQ(log.calls, 1);
    EXPECT_TRUE(log.in_isr);
    EXPECT_TRUE(log.kernel_masked);
    EXPECT_EQ(log.exception, 16u + 61u);
    EXPECT_STREQ(orvo_hal_interrupt_get_name((uint8_t)log.exception), "USART1");
    EXPECT_GT(orvo_hal_interrupt_get_time_in_isr_total() - before, 0u);

    // Detached: the line is off and a raise stays pending without running anything
    orvo_hal_interrupt_set_isr(OrvoHalInterruptIdUsart1, NULL, NULL);
    EXPECT_FALSE(sim_nvic_is_enabled(61));
    // Raised with the line off to leave a stale request for the next attach to deal with.
    sim_nvic_raise(61);
    EXPECT_EQ(log.calls, 1);
    // Attaching clears that stale request before enabling
    orvo_hal_interrupt_set_isr(OrvoHalInterruptIdUsart1, on_isr, &log);
    // Still 1: had the stale request survived, enabling the line would have run the handler a
    // second time.
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(sim_nvic_get_priority(61), 10u); // set_isr once the kernel runs: Normal
    // NULL on an empty id is accepted and leaves it off
    orvo_hal_interrupt_set_isr(OrvoHalInterruptIdUart5, NULL, NULL);
    EXPECT_FALSE(sim_nvic_is_enabled(65));
}

// Opens the board without the kernel, since the default priority of set_isr depends on whether the
// scheduler runs. A smaller NVIC number is more urgent, so the table runs from 13 for Lowest to 4
// for KamiSama.
TEST_F(BoardInterrupts, PriorityMappingAndBeforeTheScheduler) {
    open_board(true, /*kernel=*/false);
    IsrLog log;
    orvo_hal_interrupt_set_isr(OrvoHalInterruptIdSdMmc1, on_isr, &log);
    EXPECT_EQ(sim_nvic_get_priority(78), 4u); // KamiSama before the scheduler runs
    struct {
        OrvoHalInterruptPriority p;
        uint8_t nvic;
    } table[] = {{OrvoHalInterruptPriorityLowest, 13}, {OrvoHalInterruptPriorityLower, 12},
                 {OrvoHalInterruptPriorityLow, 11},    {OrvoHalInterruptPriorityNormal, 10},
                 {OrvoHalInterruptPriorityHigh, 9},    {OrvoHalInterruptPriorityHigher, 8},
                 {OrvoHalInterruptPriorityHighest, 7}, {OrvoHalInterruptPriorityKamiSama, 4}};
    for(const auto& row : table) {
        // An occupied slot refuses a second handler, so each round empties it first. In the first
        // round the slot is already empty, which is accepted.
        orvo_hal_interrupt_set_isr_ex(OrvoHalInterruptIdUsart2, OrvoHalInterruptPriorityNormal, NULL, NULL);
        orvo_hal_interrupt_set_isr_ex(OrvoHalInterruptIdUsart2, row.p, on_isr, &log);
        EXPECT_EQ(sim_nvic_get_priority(62), row.nvic);
    }
}

TEST_F(BoardInterruptsDeathTest, MisuseStopsTheSystem) {
    IsrLog log;
    EXPECT_DEATH(
        {
            boot();
            orvo_hal_interrupt_set_isr(OrvoHalInterruptIdUsart6, on_isr, &log);
            orvo_hal_interrupt_set_isr(OrvoHalInterruptIdUsart6, on_isr, &log);
        },
        "orvo_check failed");
    // This and the next two statements neither boot nor open the board, so the bad argument itself
    // has to cause the stop.
    EXPECT_DEATH(orvo_hal_interrupt_set_isr_ex((OrvoHalInterruptId)38, OrvoHalInterruptPriorityNormal, on_isr, &log),
                 "orvo_check failed");
    EXPECT_DEATH(orvo_hal_interrupt_set_isr_ex(OrvoHalInterruptIdUsart6, (OrvoHalInterruptPriority)4, on_isr, &log),
                 "orvo_check failed");
    EXPECT_DEATH(orvo_hal_interrupt_set_isr(OrvoHalInterruptIdGPU2D, on_isr, &log), "Interrupt has no line");
    // A line that fires with an empty slot
    EXPECT_DEATH(
        {
            boot();
            sim_reg_write((SimReg)(SIM_NVIC_ISER0 + 1), 1u << (63 - 32)); // USART3 enabled behind the table's back
            sim_nvic_raise(63);
        },
        "orvo_check failed");
}

// Each row sets the fault status bits and, where one applies, the fault address, then lists the
// report lines expected. Bits 0-7 of the status register describe memory faults, 8-15 bus faults
// and 16-31 usage faults. Bits 7 and 15 mark the fault address as valid, which is why they
// accompany the rows that expect an address. Naming SIM_SCB_CFSR as the address register means the
// row has no address to write.
TEST_F(BoardInterrupts, FaultHandlersDescribeTheFault) {
    struct Case {
        void (*handler)();
        uint32_t cfsr;
        SimReg address_reg;
        uint32_t address;
        std::vector<std::string> lines;
    } cases[] = {
        {MemManage_Handler,
         (1u << 1) | (1u << 7),
         SIM_SCB_MMFAR,
         0x10,
         {"Mem fault:", " - data access violation", " -- at 0x00000010", " -- NULL pointer dereference", "MemManage"}},
        {MemManage_Handler,
         (1u << 4) | (1u << 7),
         SIM_SCB_MMFAR,
         0x20001000,
         {" - stacking for exception entry", " -- at 0x20001000", " -- MPU fault, possibly stack overflow"}},
        {BusFault_Handler,
         (1u << 9) | (1u << 15),
         SIM_SCB_BFAR,
         0,
         {"Bus fault:", " - precise data access", " -- at 0x00000000", " -- NULL pointer dereference", "BusFault"}},
        {UsageFault_Handler,
         (1u << 25) | (1u << 16),
         SIM_SCB_CFSR,
         0,
         {"Usage fault", " - division by zero", " - undefined instruction", "UsageFault"}},
        {HardFault_Handler, 0, SIM_SCB_CFSR, 0, {"HardFault"}},
        {FPU_IRQHandler, 0, SIM_SCB_CFSR, 0, {"FpuFault"}},
    };
    for(const auto& c : cases) {
        std::string pattern;
        // Joins the lines with ".*", so they must appear in the listed order but other output may
        // come between them. A single entry such as "HardFault" is used as it is.
        for(const auto& l : c.lines) pattern += (pattern.empty() ? "" : ".*") + l;
        // The handlers are called as plain functions, so the registers they report on have to be
        // filled in first.
        EXPECT_DEATH(
            {
                open_board(true);
                if(c.address_reg != SIM_SCB_CFSR) sim_reg_write(c.address_reg, c.address);
                sim_reg_write(SIM_SCB_CFSR, c.cfsr);
                c.handler();
            },
            pattern);
    }
}

// A reset shows up as the child leaving with kResetExit, and the log text must match too. In the
// first case the NMI without the flag has to return, or the second call would never be reached. In
// the second case, the first raise finds the oscillator still on and must only log and re-enable
// its security. Clearing LSEON before the second raise then makes the reset due.
TEST_F(BoardInterruptsDeathTest, ClockSecurityFailuresReset) {
    // NMI: a failed crystal resets the chip; without the flag the NMI just returns
    EXPECT_EXIT(
        {
            open_board(true);
            NMI_Handler();
            sim_reg_write(SIM_RCC_CIFR, SIM_RCC_CIFR_HSECSSF);
            NMI_Handler();
        },
        ::testing::ExitedWithCode(kResetExit), "HSE CSS fired: resetting system");
    // TAMP: a 32 kHz failure resets only when the oscillator is really gone
    EXPECT_EXIT(
        {
            boot();
            sim_reg_modify(SIM_RCC_BDCR, 0, SIM_RCC_BDCR_LSECSSD | SIM_RCC_BDCR_LSECSSON);
            sim_nvic_raise(4);
            // Still alive: logged, security switched back on, no reset
            if(!(sim_reg_read(SIM_RCC_BDCR) & SIM_RCC_BDCR_LSECSSON)) _exit(1);
            sim_reg_modify(SIM_RCC_BDCR, SIM_RCC_BDCR_LSEON, 0);
            sim_nvic_raise(4);
        },
        ::testing::ExitedWithCode(kResetExit), "LSE CSS fired: but LSE is alive.*LSE CSS fired: resetting system");
}

// The argument is an exception number, so device interrupt n is looked up as 16 + n: SDMMC1,
// interrupt 78, is 94. The table ends at 147, which is interrupt 131.
TEST_F(BoardInterrupts, NamesFollowTheDeviceTable) {
    struct {
        uint8_t n;
        const char* name;
    } table[] = {{2, "NMI"},          {3, "HardFault"},     {4, "MemMgmt"},   {11, "SVC"},        {14, "PendSV"},
                 {15, "SysTick"},     {16, "WWDG"},         {16 + 9, "RCC"},  {16 + 11, "EXTI0"}, {16 + 78, "SDMMC1"},
                 {16 + 106, "UCPD1"}, {16 + 126, "USART6"}, {146, "I2C6_EV"}, {147, "HSPI1"}};
    for(const auto& row : table) EXPECT_STREQ(orvo_hal_interrupt_get_name(row.n), row.name) << (int)row.n;
    // Reserved numbers inside the system range and numbers past the end of the table both give a
    // null pointer, so callers must check before using the name.
    for(uint8_t n : {0, 1, 8, 9, 10, 13, 148, 255}) EXPECT_EQ(orvo_hal_interrupt_get_name(n), nullptr) << (int)n;
}

// ---- DMA pool -------------------------------------------------------------------------------------

using BoardDma = Board;
using BoardDmaDeathTest = Board;

TEST_F(BoardDma, ChannelsAreHandedOutFromElevenDown) {
    open_board(true);
    // Starts at a value that is no channel number, so a matching result proves that the allocation
    // wrote it.
    uint32_t ch = 99;
    // The counter is unsigned, so the loop ends from inside its body at 0. A condition such as
    // expected >= 0 would always hold, and the decrement would wrap.
    for(uint32_t expected = 11;; expected--) {
        ASSERT_TRUE(orvo_hal_dma_allocate_gpdma_channel(&ch));
        EXPECT_EQ(ch, expected);
        EXPECT_EQ(orvo_hal_dma_get_gpdma_interrupt_id(ch), OrvoHalInterruptIdGPDMA1Channel0 + expected);
        if(expected == 0) break;
    }
    // All twelve channels, 11 down to 0, are now taken. An empty pool is reported by the return
    // value and does not stop the system.
    EXPECT_FALSE(orvo_hal_dma_allocate_gpdma_channel(&ch));
    orvo_hal_dma_free_gpdma_channel(5);
    ASSERT_TRUE(orvo_hal_dma_allocate_gpdma_channel(&ch));
    // With one channel free, the pool has to hand back that one, whatever its usual order.
    EXPECT_EQ(ch, 5u);
    // A channel's handler is attached on its id and runs when the channel's line fires
    IsrLog log;
    // The id can be queried here because channel 5 is allocated again; asking for a free channel's
    // id stops the system.
    orvo_hal_interrupt_set_isr_ex(orvo_hal_dma_get_gpdma_interrupt_id(5), OrvoHalInterruptPriorityNormal, on_isr, &log);
    sim_nvic_raise(34); // GPDMA1 channel 5
    EXPECT_EQ(log.calls, 1);
    orvo_hal_dma_free_gpdma_channel(5); // frees the dispatch slot too
    EXPECT_FALSE(sim_nvic_is_enabled(34));
}

// Separates two refusals: 16 is no channel at all, while 3 is a valid channel that nobody has
// allocated.
TEST_F(BoardDmaDeathTest, QueriesOfInvalidOrFreeChannels) {
    EXPECT_DEATH(orvo_hal_dma_get_gpdma_interrupt_id(16), "Invalid GPDMA channel");
    EXPECT_DEATH(orvo_hal_dma_get_gpdma_interrupt_id(3), "GPDMA channel is not allocated");
}

} // namespace
