// I2C bus: acquire/release gating, transactions on the wire, chunking, NACK, busy bus, time-out.
#include "orvo_hal_i2c.h"

#include <core/sim_clock.h>

#include "buses_test_support.h"

using namespace buses_test;

namespace {

// Addresses are in the 8-bit form, with bit 0 clear. The fixture attaches a device at the first
// one only; nothing is attached at the second.
constexpr uint8_t kDevice = 0xA0;
constexpr uint8_t kAbsent = 0x42;

// Gives each test a powered board and a fresh memory device, since GoogleTest builds a new fixture
// object per test.
class I2cBus : public BusBoard {
protected:
    MemoryDevice device;
    void SetUp() override {
        BusBoard::SetUp();
        // Attached after the base set-up, because that resets the simulated controller.
        sim_i2c1_attach(kDevice, &device);
    }
    void TearDown() override {
        // The simulator was given a pointer to a member of this fixture, so it is detached before
        // the fixture goes away.
        sim_i2c1_detach(kDevice);
        BusBoard::TearDown();
    }
};

// Checks the registers themselves, before, during and after ownership, so a step left out of
// acquire or release shows up here.
TEST_F(I2cBus, AcquireClocksAndConfiguresThePeripheralReleaseGatesIt) {
    EXPECT_FALSE(orvo_hal_bus_is_enabled(OrvoHalBusI2C1));
    orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
    EXPECT_EQ(orvo_hal_i2c_bus_1.current_handle, &orvo_hal_i2c_handle_1);
    EXPECT_TRUE(orvo_hal_bus_is_enabled(OrvoHalBusI2C1));
    EXPECT_EQ(sim_i2c1_read(SimI2cTIMINGR), 0x10F02A89u);
    EXPECT_TRUE(sim_i2c1_read(SimI2cCR1) & SIM_I2C_CR1_PE);
    EXPECT_EQ(sim_i2c1_read(SimI2cCR1) &
                  (SIM_I2C_CR1_ANFOFF | SIM_I2C_CR1_DNF_MASK | SIM_I2C_CR1_NOSTRETCH | SIM_I2C_CR1_GCEN),
              0u);
    EXPECT_TRUE(sim_i2c1_read(SimI2cCR2) & SIM_I2C_CR2_AUTOEND);
    // SDA PB9 and SCL PB8: alternate function 4, open drain
    const uint32_t moder = sim_reg_read(SIM_GPIO_REG(1, SimGpioMODER));
    // MODER has two bits per pin: pin 8 sits at bits 16-17 and pin 9 at bits 18-19. AFRH has four
    // bits per pin starting with pin 8, so 0x44 is function 4 on both, and 0x300 in OTYPER is bits
    // 8 and 9.
    EXPECT_EQ((moder >> 16) & 3u, SIM_GPIO_MODE_ALTERNATE);
    EXPECT_EQ((moder >> 18) & 3u, SIM_GPIO_MODE_ALTERNATE);
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(1, SimGpioAFRH)) & 0xFFu), 0x44u);
    EXPECT_EQ(sim_reg_read(SIM_GPIO_REG(1, SimGpioOTYPER)) & 0x300u, 0x300u);

    orvo_hal_i2c_release(&orvo_hal_i2c_handle_1);
    EXPECT_EQ(orvo_hal_i2c_bus_1.current_handle, nullptr);
    EXPECT_FALSE(orvo_hal_bus_is_enabled(OrvoHalBusI2C1));
    const uint32_t after = sim_reg_read(SIM_GPIO_REG(1, SimGpioMODER));
    EXPECT_EQ((after >> 16) & 3u, SIM_GPIO_MODE_ANALOG);
    EXPECT_EQ((after >> 18) & 3u, SIM_GPIO_MODE_ANALOG);
    // The latches of both pins must be low as well, which analog mode alone would not show.
    EXPECT_EQ(sim_reg_read(SIM_GPIO_REG(1, SimGpioODR)) & 0x300u, 0u);
}

TEST_F(I2cBus, RegisterHelpersPutTheExpectedBytesOnTheWire) {
    orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
    EXPECT_TRUE(orvo_hal_i2c_write_reg_8(&orvo_hal_i2c_handle_1, kDevice, 0x10, 0x5A, 50));
    EXPECT_TRUE(orvo_hal_i2c_write_reg_16(&orvo_hal_i2c_handle_1, kDevice, 0x20, 0x1234, 50));
    uint8_t value = 0;
    EXPECT_TRUE(orvo_hal_i2c_read_reg_8(&orvo_hal_i2c_handle_1, kDevice, 0x10, &value, 50));
    EXPECT_EQ(value, 0x5A);
    uint8_t two[2] = {};
    EXPECT_TRUE(orvo_hal_i2c_read_mem(&orvo_hal_i2c_handle_1, kDevice, 0x20, two, 2, 50));
    EXPECT_EQ(two[0], 0x12);
    EXPECT_EQ(two[1], 0x34);
    orvo_hal_i2c_release(&orvo_hal_i2c_handle_1);

    auto trace = sim_i2c1_trace();
    // Two register writes make one transaction each and two reads make two each, so 2 + 4 = 6.
    ASSERT_EQ(trace.size(), 6u);
    EXPECT_EQ(trace[0].data, (std::vector<uint8_t>{0x10, 0x5A}));
    EXPECT_EQ(trace[1].data, (std::vector<uint8_t>{0x20, 0x12, 0x34}));
    // Reads are a write of the register (START..STOP) then a read (START..STOP)
    EXPECT_FALSE(trace[2].read);
    EXPECT_TRUE(trace[3].read);
    // The STOP after the register write ends the first half, so the read begins with a plain START
    // and not a repeated one.
    EXPECT_FALSE(trace[3].restart);
    for(const auto& t : trace) {
        EXPECT_EQ(t.address, kDevice);
        EXPECT_TRUE(t.stopped);
        EXPECT_TRUE(t.acked);
    }
}

// Overfills the trace by ten entries and checks that the oldest ones are dropped.
TEST_F(I2cBus, TraceKeepsOnlyTheLatestTransactions) {
    // The bus carries the sensors' polling for the device's whole life: its trace must not grow with it.
    const size_t total = SIM_I2C_TRACE_MAX + 10;
    orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
    for(size_t i = 0; i < total; i++) {
        // The loop index is spread over register and value so that each entry identifies itself: i
        // = 300 is written as 0x2C, 0x01.
        ASSERT_TRUE(orvo_hal_i2c_write_reg_8(&orvo_hal_i2c_handle_1, kDevice, (uint8_t)(i & 0xFF), (uint8_t)(i >> 8), 50));
    }
    orvo_hal_i2c_release(&orvo_hal_i2c_handle_1);

    auto trace = sim_i2c1_trace();
    ASSERT_EQ(trace.size(), SIM_I2C_TRACE_MAX);
    // Ten entries fall out, so the oldest one kept is number 10, recorded as 0x0A, 0x00.
    const size_t first = total - SIM_I2C_TRACE_MAX;
    EXPECT_EQ(trace.front().data, (std::vector<uint8_t>{(uint8_t)(first & 0xFF), (uint8_t)(first >> 8)}));
    EXPECT_EQ(trace.back().data, (std::vector<uint8_t>{(uint8_t)((total - 1) & 0xFF), (uint8_t)((total - 1) >> 8)}));
    sim_i2c1_clear_trace();
    EXPECT_TRUE(sim_i2c1_trace().empty());
}

TEST_F(I2cBus, LongWriteGoesOutInReloadChunksWithOneStartAndOneStop) {
    std::vector<uint8_t> data(601);
    data[0] = 0x00; // register pointer, then 600 payload bytes
    for(size_t i = 1; i < data.size(); i++) data[i] = (uint8_t)i;
    std::vector<uint8_t> payload(data.begin() + 1, data.end());
    orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
    // The vector without its first element is sent, so exactly 600 bytes go out and the device
    // takes the first of them as its register pointer. Only the trace is compared, because the
    // rest wraps round the 256 registers and overwrites earlier values.
    ASSERT_TRUE(orvo_hal_i2c_tx_ext(&orvo_hal_i2c_handle_1, kDevice, false, payload.data(), 600, OrvoHalI2cBeginStart,
                                    OrvoHalI2cEndStop, 50));
    orvo_hal_i2c_release(&orvo_hal_i2c_handle_1);
    auto trace = sim_i2c1_trace();
    ASSERT_EQ(trace.size(), 1u);
    // 600 = 255 + 255 + 90. A single trace entry shows that no further START was sent between the
    // chunks.
    EXPECT_EQ(trace[0].chunks, (std::vector<uint32_t>{255, 255, 90}));
    EXPECT_EQ(trace[0].data, payload);
    EXPECT_TRUE(trace[0].stopped);
}

// The read starts at register 0, the pointer's initial value, because nothing is written first.
TEST_F(I2cBus, LongReadAlsoUsesReloadChunks) {
    for(size_t i = 0; i < device.mem.size(); i++) device.mem[i] = (uint8_t)(i * 3);
    std::vector<uint8_t> got(300);
    orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
    ASSERT_TRUE(orvo_hal_i2c_rx_ext(&orvo_hal_i2c_handle_1, kDevice, false, got.data(), got.size(),
                                    OrvoHalI2cBeginStart, OrvoHalI2cEndStop, 50));
    orvo_hal_i2c_release(&orvo_hal_i2c_handle_1);
    // The device's 8-bit pointer wraps after 255, so byte 256 comes from register 0 again and byte
    // 299 from register 43, which holds 129.
    for(size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], (uint8_t)((i % 256) * 3)) << i;
    EXPECT_EQ(sim_i2c1_trace()[0].chunks, (std::vector<uint32_t>{255, 45}));
}

// The device keeps its register pointer when a read starts, so the read picks up at 0x33 and goes
// on to 0x34.
TEST_F(I2cBus, WriteThenReadWithRepeatedStart) {
    device.mem[0x33] = 0x99;
    device.mem[0x34] = 0x77;
    const uint8_t reg = 0x33;
    uint8_t got[2] = {};
    orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
    ASSERT_TRUE(orvo_hal_i2c_tx_ext(&orvo_hal_i2c_handle_1, kDevice, false, &reg, 1, OrvoHalI2cBeginStart,
                                    OrvoHalI2cEndAwaitRestart, 50));
    ASSERT_TRUE(orvo_hal_i2c_rx_ext(&orvo_hal_i2c_handle_1, kDevice, false, got, 2, OrvoHalI2cBeginRestart,
                                    OrvoHalI2cEndStop, 50));
    orvo_hal_i2c_release(&orvo_hal_i2c_handle_1);
    EXPECT_EQ(got[0], 0x99);
    EXPECT_EQ(got[1], 0x77);
    auto trace = sim_i2c1_trace();
    ASSERT_EQ(trace.size(), 2u);
    // No STOP after the write, then a repeated START: the bus is not given up between the two
    // halves, which therefore appear as two entries.
    EXPECT_FALSE(trace[0].stopped);
    EXPECT_TRUE(trace[1].restart);
    EXPECT_TRUE(trace[1].read);
    EXPECT_TRUE(trace[1].stopped);
}

// Both calls form one transaction. Without a new START the device does not expect a pointer again,
// so 2 and 3 are stored as data after the 1, filling 0x40 to 0x42.
TEST_F(I2cBus, PauseThenResumeContinuesWithoutStart) {
    const uint8_t first[2] = {0x40, 1};
    const uint8_t second[2] = {2, 3};
    orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
    ASSERT_TRUE(orvo_hal_i2c_tx_ext(&orvo_hal_i2c_handle_1, kDevice, false, first, 2, OrvoHalI2cBeginStart,
                                    OrvoHalI2cEndPause, 50));
    ASSERT_TRUE(orvo_hal_i2c_tx_ext(&orvo_hal_i2c_handle_1, kDevice, false, second, 2, OrvoHalI2cBeginResume,
                                    OrvoHalI2cEndStop, 50));
    orvo_hal_i2c_release(&orvo_hal_i2c_handle_1);
    auto trace = sim_i2c1_trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].data, (std::vector<uint8_t>{0x40, 1, 2, 3}));
    EXPECT_EQ(device.mem[0x40], 1);
    EXPECT_EQ(device.mem[0x42], 3);
}

// Each case makes a read fail, removes the cause and reads again under the same acquire. The
// recovery must therefore come from the transaction code and not from a fresh set-up of the
// controller.
TEST_F(I2cBus, FailuresReturnFalseAndTheNextTransactionStartsClean) {
    struct Case {
        const char* name;
        void (*arrange)();
        void (*undo)();
    };
    const Case cases[] = {
        {"absent device (NACK)", [] {}, [] {}},
        {"bus held busy", [] { sim_i2c1_set_bus_stuck(true); }, [] { sim_i2c1_set_bus_stuck(false); }},
        {"clock stretched forever", [] { sim_i2c1_set_clock_stalled(true); }, [] { sim_i2c1_set_clock_stalled(false); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The case name picks the address: only the absent case talks to the unattached one, while
        // the others reach a present device over a disturbed bus.
        const uint8_t target = std::string(c.name).rfind("absent", 0) == 0 ? kAbsent : kDevice;
        uint8_t value = 0xEE;
        orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
        const uint64_t before = sim_clock_now_us();
        // The failure comes in the write of the register number, so the read half never runs and
        // the 0xEE in the buffer must survive.
        EXPECT_FALSE(orvo_hal_i2c_read_reg_8(&orvo_hal_i2c_handle_1, target, 0x01, &value, 50));
        // Bounded by the time-out (the busy waits credit the clock as they spin)
        EXPECT_LT(sim_clock_now_us() - before, 2000000u);
        EXPECT_EQ(value, 0xEE);
        c.undo();
        device.mem[0x01] = 0x5C;
        EXPECT_TRUE(orvo_hal_i2c_read_reg_8(&orvo_hal_i2c_handle_1, kDevice, 0x01, &value, 50));
        EXPECT_EQ(value, 0x5C);
        // Checked after a successful read: the stop flag must be cleared after success too, or the
        // next transfer would see it as an early end.
        EXPECT_EQ(sim_i2c1_read(SimI2cISR) & (SIM_I2C_ISR_STOPF | SIM_I2C_ISR_NACKF), 0u);
        orvo_hal_i2c_release(&orvo_hal_i2c_handle_1);
    }
}

// The device stays attached but does not answer. The address is refused, so the trace has one
// entry without acknowledge, and neither the register nor the value byte is in it.
TEST_F(I2cBus, DetachedDeviceNacksItsAddress) {
    sim_i2c1_set_present(kDevice, false);
    orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
    EXPECT_FALSE(orvo_hal_i2c_write_reg_8(&orvo_hal_i2c_handle_1, kDevice, 1, 2, 50));
    orvo_hal_i2c_release(&orvo_hal_i2c_handle_1);
    auto trace = sim_i2c1_trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_FALSE(trace[0].acked);
    EXPECT_TRUE(trace[0].data.empty());
}

using I2cBusDeathTest = I2cBus;

// The suite name ends in DeathTest, which makes GoogleTest run it ahead of the ordinary suites.
TEST_F(I2cBusDeathTest, MisuseStopsTheSystem) {
    uint8_t b = 0;
    // Nothing has been acquired, so the current handle is null and both this transfer and the
    // release below stop at the ownership check.
    EXPECT_DEATH(orvo_hal_i2c_tx(&orvo_hal_i2c_handle_1, kDevice, &b, 1, 50), "");
    EXPECT_DEATH(orvo_hal_i2c_release(&orvo_hal_i2c_handle_1), "");
    EXPECT_DEATH(orvo_hal_i2c_read_reg_8(nullptr, kDevice, 0, &b, 50), "");
    // The bus is acquired first so that the zero time-out is the only misuse left. The statement
    // runs in a child process, so the lock it takes does not remain in the test itself.
    EXPECT_DEATH(
        {
            orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
            orvo_hal_i2c_tx(&orvo_hal_i2c_handle_1, kDevice, &b, 1, 0);
        },
        "");
}

} // namespace
