// SPI bus: the back-display handle's pins and preset, transmission, release state, a stalled bus.
#include "orvo_hal_spi.h"

#include <sim_spi.h>

#include <vector>

#include "buses_test_support.h"

using namespace buses_test;

namespace {

// Keeps the bytes in arrival order over the whole test; it is never cleared, so repeated transfers
// add up.
class Recorder : public SimSpiDevice {
public:
    std::vector<uint8_t> bytes;
    void byte(uint8_t value) override {
        bytes.push_back(value);
    }
};

// No test here calls an init function, so the mutex and the pins have to be ready once SetUp
// returns.
class SpiBus : public BusBoard {
protected:
    Recorder recorder;
    void SetUp() override {
        sim_spi1_reset();
        BusBoard::SetUp();
        sim_spi1_attach(&recorder);
    }
    void TearDown() override {
        // The controller model holds a pointer to the recorder, a member of this fixture, so it is
        // detached before the fixture is destroyed.
        sim_spi1_attach(nullptr);
        BusBoard::TearDown();
    }
    static bool cs_level() {
        return sim_gpio_level(0, 6);
    }
};

TEST_F(SpiBus, EarlyInitLeavesChipSelectHighAndPinsOnTheirFunctions) {
    EXPECT_TRUE(cs_level());
    // MODER has two bits per pin, so pin 6 starts at bit 12, pin 7 at bit 14 and pin 5 at bit 10.
    const uint32_t moder = sim_reg_read(SIM_GPIO_REG(0, SimGpioMODER));
    EXPECT_EQ((moder >> 12) & 3u, SIM_GPIO_MODE_OUTPUT); // CS PA6
    EXPECT_EQ((moder >> 14) & 3u, SIM_GPIO_MODE_ALTERNATE); // MOSI PA7
    EXPECT_EQ((moder >> 10) & 3u, SIM_GPIO_MODE_ALTERNATE); // SCK PA5
    // AFRL has four bits per pin: pin 5 starts at bit 20 and pin 7 at bit 28. Both must select
    // function 5, the SPI1 one.
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(0, SimGpioAFRL)) >> 20) & 0xFu, 5u);
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(0, SimGpioAFRL)) >> 28) & 0xFu, 5u);
}

TEST_F(SpiBus, AcquireAppliesThePresetAndSelectsTheDevice) {
    orvo_hal_spi_acquire(&orvo_hal_spi_bus_handle_back_display);
    EXPECT_TRUE(orvo_hal_bus_is_enabled(OrvoHalBusSPI1));
    EXPECT_FALSE(cs_level());
    EXPECT_EQ(sim_spi1_read(SimSpiCFG1), 7u); // prescaler field 0, CRC off, 8-bit
    const uint32_t cfg2 = sim_spi1_read(SimSpiCFG2);
    // An exact match, so it also proves that no other bit is set, such as one for a different bit
    // order.
    EXPECT_EQ(cfg2, SIM_SPI_CFG2_MASTER | (1u << SIM_SPI_CFG2_COMM_SHIFT) | SIM_SPI_CFG2_CPOL | SIM_SPI_CFG2_CPHA |
                        SIM_SPI_CFG2_SSM);
    const uint32_t cr1 = sim_spi1_read(SimSpiCR1);
    EXPECT_TRUE(cr1 & SIM_SPI_CR1_SPE);
    EXPECT_TRUE(cr1 & SIM_SPI_CR1_CSTART);
    EXPECT_TRUE(cr1 & SIM_SPI_CR1_SSI);

    const uint8_t data[] = {0xAE, 0xD5, 0x22};
    EXPECT_TRUE(orvo_hal_spi_bus_tx(&orvo_hal_spi_bus_handle_back_display, data, sizeof(data), 100));
    EXPECT_EQ(recorder.bytes, (std::vector<uint8_t>{0xAE, 0xD5, 0x22}));
    // Covers the overrun clearing at the end of a successful transmit.
    EXPECT_EQ(sim_spi1_read(SimSpiSR) & SIM_SPI_SR_OVR, 0u);

    orvo_hal_spi_release(&orvo_hal_spi_bus_handle_back_display);
    EXPECT_TRUE(cs_level());
    EXPECT_FALSE(orvo_hal_bus_is_enabled(OrvoHalBusSPI1));
    EXPECT_FALSE(sim_spi1_read(SimSpiCR1) & SIM_SPI_CR1_SPE);
}

TEST_F(SpiBus, StalledControllerFailsWithinTheTimeOut) {
    sim_spi1_set_stalled(true);
    orvo_hal_spi_acquire(&orvo_hal_spi_bus_handle_back_display);
    const uint8_t data[] = {1, 2, 3};
    EXPECT_FALSE(orvo_hal_spi_bus_tx(&orvo_hal_spi_bus_handle_back_display, data, sizeof(data), 100));
    sim_spi1_set_stalled(false);
    // A time-out leaves the handle acquired, so the retry needs no second acquire.
    EXPECT_TRUE(orvo_hal_spi_bus_tx(&orvo_hal_spi_bus_handle_back_display, data, sizeof(data), 100));
    orvo_hal_spi_release(&orvo_hal_spi_bus_handle_back_display);
    // One copy of the data shows that the timed-out call delivered nothing.
    EXPECT_EQ(recorder.bytes, (std::vector<uint8_t>{1, 2, 3}));
}

using SpiBusDeathTest = SpiBus;

TEST_F(SpiBusDeathTest, MisuseStopsTheSystem) {
    const uint8_t b = 0;
    // EXPECT_DEATH runs its statement in a child process. The parent's bus stays free throughout,
    // which is why the later cases acquire it again inside their own statement.
    EXPECT_DEATH(orvo_hal_spi_bus_tx(&orvo_hal_spi_bus_handle_back_display, &b, 1, 100), "");
    EXPECT_DEATH(orvo_hal_spi_release(&orvo_hal_spi_bus_handle_back_display), "");
    EXPECT_DEATH(orvo_hal_spi_acquire(nullptr), "");
    // The handle is properly acquired here, so the zero size is what stops the system.
    EXPECT_DEATH(
        {
            orvo_hal_spi_acquire(&orvo_hal_spi_bus_handle_back_display);
            orvo_hal_spi_bus_tx(&orvo_hal_spi_bus_handle_back_display, &b, 0, 100);
        },
        "");
    EXPECT_DEATH(
        {
            orvo_hal_spi_acquire(&orvo_hal_spi_bus_handle_back_display);
            orvo_hal_spi_bus_tx(&orvo_hal_spi_bus_handle_back_display, nullptr, 1, 100);
        },
        "");
}

} // namespace
