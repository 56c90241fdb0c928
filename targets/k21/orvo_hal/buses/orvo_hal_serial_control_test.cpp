// Serial control: hand-out of the port handles and the routing of the log to its port.
#include "orvo_hal_serial_control.h"

#include <sim_gpdma.h>
#include <sim_usart.h>

#include "buses_test_support.h"

using namespace buses_test;

namespace {

// Runs the real control thread against the simulated ports. Each test starts with the log on
// USART6, as orvo_hal_serial_control_init leaves it.
class SerialControl : public BusBoard {
protected:
    // Control init comes last because it opens the log port at once, which needs the port models,
    // the board and the interrupt vectors in place.
    void SetUp() override {
        for(uint32_t i = 0; i < SIM_USART_COUNT; i++) sim_usart_reset(i);
        sim_gpdma_reset();
        BusBoard::SetUp();
        orvo_hal_interrupt_install_vectors();
        for(uint32_t i = 0; i < SIM_USART_COUNT; i++) sim_usart_set_sink(i, [](const uint8_t*, size_t) {});
        orvo_hal_serial_control_init();
    }
    // Control goes first, while the board it drives still stands.
    void TearDown() override {
        orvo_hal_serial_control_deinit();
        BusBoard::TearDown();
    }
    // Reads the model's own record of sent bytes, not the sink. Port numbers equal the ids: 0 is
    // USART1, 1 is USART2, 5 is USART6.
    static std::string sent(uint32_t port) {
        auto bytes = sim_usart_transmitted(port);
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(SerialControl, LogGoesToTheConsolePortAt230400) {
    ASSERT_NE(orvo_hal_serial[OrvoHalSerialIdUsart6], nullptr);
    // 160 MHz / 230400 = 694.4, held as 694.
    EXPECT_EQ(sim_usart_read(5, SimUsartBRR), 694u);
    ORVO_LOG_I("Test", "to the console");
    EXPECT_NE(sent(5).find("[Test] \033[0mto the console"), std::string::npos) << sent(5);
}

TEST_F(SerialControl, ConsoleRecordKeepsOnlyTheLatestBytes) {
    // The console carries the log for the device's whole life: what the port keeps must not grow with it.
    sim_usart_clear_transmitted(5);
    // Each line is longer than 16 bytes: together well past the bound
    const unsigned lines = 2 * SIM_USART_TRANSMITTED_MAX / 16;
    // Twice the bound divided by 16 gives the number of lines, and each is longer than 16 bytes,
    // so more than twice the bound is written.
    for(unsigned i = 0; i < lines; i++) ORVO_LOG_I("Test", "line %05u", i);
    const std::string kept = sent(5);
    // Exactly full: the record drops old bytes to make room for new ones, so the last line is
    // there and the first is gone.
    EXPECT_EQ(kept.size(), SIM_USART_TRANSMITTED_MAX);
    char last[16];
    snprintf(last, sizeof(last), "line %05u", lines - 1);
    EXPECT_NE(kept.find(last), std::string::npos);
    EXPECT_EQ(kept.find("line 00000"), std::string::npos);
}

TEST_F(SerialControl, AcquiringTheLogPortStopsLoggingUntilReleased) {
    OrvoHalSerialHandle* console = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart6);
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->id, OrvoHalSerialIdUsart6);
    EXPECT_TRUE(console->in_use);
    // The port is handed out torn down: its new user initialises it
    EXPECT_EQ(orvo_hal_serial[OrvoHalSerialIdUsart6], nullptr);
    // Drops what the log sent before, so the comparison with "raw" below sees only bytes sent
    // while the port is held.
    sim_usart_clear_transmitted(5);
    orvo_hal_serial_init(console, 115200);
    const uint8_t mine[] = "raw";
    orvo_hal_serial_tx(console, mine, 3, 10);
    ORVO_LOG_I("Test", "while held");
    // Equality, not a search: a single log byte on the held port would fail it.
    EXPECT_EQ(sent(5), "raw");

    orvo_hal_serial_control_release(console);
    EXPECT_FALSE(console->in_use);
    ASSERT_NE(orvo_hal_serial[OrvoHalSerialIdUsart6], nullptr);
    EXPECT_EQ(sim_usart_read(5, SimUsartBRR), 694u); // back at the configured rate
    ORVO_LOG_I("Test", "after release");
    EXPECT_NE(sent(5).find("after release"), std::string::npos);
    // Lines logged while the port was held are lost, not saved up for the release.
    EXPECT_EQ(sent(5).find("while held"), std::string::npos);
}

TEST_F(SerialControl, APortInUseIsNotHandedOutTwice) {
    OrvoHalSerialHandle* first = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart1);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(orvo_hal_serial_control_is_busy(OrvoHalSerialIdUsart1));
    EXPECT_FALSE(orvo_hal_serial_control_is_busy(OrvoHalSerialIdUsart2));
    EXPECT_EQ(orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart1), nullptr);
    orvo_hal_serial_init(first, 3000000);
    orvo_hal_serial_control_release(first);
    // Released: deinitialised and free again
    EXPECT_EQ(orvo_hal_serial[OrvoHalSerialIdUsart1], nullptr);
    OrvoHalSerialHandle* again = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart1);
    // The handles live in one array inside the control state, so the same id gives the same
    // pointer.
    EXPECT_EQ(again, first);
    orvo_hal_serial_control_release(again);
}

TEST_F(SerialControl, AcquireFromManyThreadsHandsEachPortToOneOfThem) {
    std::atomic<int> got{0};
    std::vector<std::thread> threads;
    for(int i = 0; i < 6; i++) {
        threads.emplace_back([&] {
            // Nobody releases the port, so exactly one of the six requests can succeed whatever
            // order they arrive in.
            if(orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart2)) got++;
        });
    }
    for(auto& t : threads) t.join();
    EXPECT_EQ(got.load(), 1);
    EXPECT_TRUE(orvo_hal_serial_control_is_busy(OrvoHalSerialIdUsart2));
}

TEST_F(SerialControl, LoggingConfigurationMovesTheLog) {
    orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUsart2, 115200);
    EXPECT_EQ(orvo_hal_serial[OrvoHalSerialIdUsart6], nullptr);
    ASSERT_NE(orvo_hal_serial[OrvoHalSerialIdUsart2], nullptr);
    // 160 MHz / 115200 = 1388.9; divider 1389 gives 115190 and 1388 gives 115273, both within the
    // tolerance.
    EXPECT_NEAR(orvo_hal_serial_get_baud_rate(orvo_hal_serial[OrvoHalSerialIdUsart2]->handle), 115200.0, 100.0);
    sim_usart_clear_transmitted(5);
    ORVO_LOG_I("Test", "on port 2");
    EXPECT_NE(sent(1).find("on port 2"), std::string::npos);
    EXPECT_TRUE(sent(5).empty());

    // A port in use keeps its user; the log goes nowhere until it is released
    OrvoHalSerialHandle* h1 = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart1);
    // USART1 is held, so the setting is only remembered. The log still leaves USART2, which is why
    // both entries are NULL.
    orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUsart1, 230400);
    EXPECT_EQ(orvo_hal_serial[OrvoHalSerialIdUsart1], nullptr);
    EXPECT_EQ(orvo_hal_serial[OrvoHalSerialIdUsart2], nullptr);
    // The release finds USART1 configured as the log port and opens it for the log.
    orvo_hal_serial_control_release(h1);
    ASSERT_NE(orvo_hal_serial[OrvoHalSerialIdUsart1], nullptr);
    ORVO_LOG_I("Test", "on port 1");
    EXPECT_NE(sent(0).find("on port 1"), std::string::npos);

    // No log port at all
    orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdMax, 230400);
    for(int i = 0; i < OrvoHalSerialIdMax; i++) EXPECT_EQ(orvo_hal_serial[i], nullptr) << i;
}

using SerialControlDeathTest = SerialControl;

TEST_F(SerialControlDeathTest, MisuseStopsTheSystem) {
    // Not in use, so the release fails the in_use assertion on the control thread.
    OrvoHalSerialHandle free_handle{OrvoHalSerialIdUsart3, false};
    EXPECT_DEATH(orvo_hal_serial_control_release(&free_handle), "");
    EXPECT_DEATH(orvo_hal_serial_control_release(nullptr), "");
    // 6 is OrvoHalSerialIdMax: valid as "no log port" in the logging configuration, but not as a
    // port to acquire.
    EXPECT_DEATH(orvo_hal_serial_control_acquire((OrvoHalSerialId)6), "");
    // One below the lowest allowed rate; the next line is one above the highest.
    EXPECT_DEATH(orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUsart6, 9599), "");
    EXPECT_DEATH(orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUsart6, 4000001), "");
    EXPECT_DEATH(orvo_hal_serial_control_init(), "");
}

} // namespace
