// Serial ports against the port models: configuration registers, blocking and interrupt I/O,
// DMA in both directions, flow control, automatic baud rate, misuse.
#include "orvo_hal_serial.h"

#include <sim_gpdma.h>
#include <sim_usart.h>

#include <core/sim_clock.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "buses_test_support.h"

using namespace buses_test;

namespace {

// What the callbacks saw. events holds each call's raw bit set, so errors reported together stay
// one entry. The transmit tests use the same record for tx_complete.
struct RxLog {
    std::vector<uint32_t> events;
    std::vector<uint8_t> bytes;
    int tx_complete = 0;
};

// Drives the port driver directly, without serial control: the fixture supplies its own handles,
// so no log traffic mixes with the bytes under test.
class Serial : public BusBoard {
protected:
    OrvoHalSerialHandle usart1{OrvoHalSerialIdUsart1, true};
    OrvoHalSerialHandle usart2{OrvoHalSerialIdUsart2, true};
    OrvoHalSerialHandle usart6{OrvoHalSerialIdUsart6, true};
    RxLog rx;
    // The models are reset before the board comes up, and the vectors are installed before any
    // test can raise a port or DMA interrupt.
    void SetUp() override {
        for(uint32_t i = 0; i < SIM_USART_COUNT; i++) sim_usart_reset(i);
        sim_gpdma_reset();
        BusBoard::SetUp();
        orvo_hal_interrupt_install_vectors();
        for(uint32_t i = 0; i < SIM_USART_COUNT; i++) sim_usart_set_sink(i, [](const uint8_t*, size_t) {});
    }
    void TearDown() override {
        // Deinitialises all three whether or not the test used them, which is allowed for a port
        // that is not initialised.
        for(auto* h : {&usart1, &usart2, &usart6}) orvo_hal_serial_deinit(h);
        BusBoard::TearDown();
    }
    static void on_rx(OrvoHalSerialHandle* handle, OrvoHalSerialRxEvent event, void* context) {
        auto* log = (RxLog*)context;
        log->events.push_back(event);
        // A Data event does not promise a byte in the FIFO: after a DMA reception the data is
        // already in memory. Hence the check before reading.
        if((event & OrvoHalSerialRxEventData) && orvo_hal_serial_rx_available(handle))
            log->bytes.push_back(orvo_hal_serial_rx(handle));
    }
    static void on_tx(OrvoHalSerialHandle*, OrvoHalSerialTxEvent event, void* context) {
        if(event == OrvoHalSerialTxEventComplete) ((RxLog*)context)->tx_complete++;
    }
    // The model takes fewer bytes when the FIFO is full and nobody empties it, so a short count
    // means the test overfilled the port. ASSERT leaves only this helper, not the calling test.
    static void feed(uint32_t port, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(sim_usart_feed(port, bytes.data(), bytes.size()), bytes.size());
    }
};

TEST_F(Serial, InitConfiguresEightNoneOneAtTheRequestedRate) {
    EXPECT_FALSE(orvo_hal_bus_is_enabled(OrvoHalBusUSART6));
    orvo_hal_serial_init(&usart6, 230400);
    ASSERT_NE(orvo_hal_serial[OrvoHalSerialIdUsart6], nullptr);
    EXPECT_TRUE(orvo_hal_bus_is_enabled(OrvoHalBusUSART6));
    const uint32_t cr1 = sim_usart_read(5, SimUsartCR1);
    EXPECT_EQ(cr1 & (SIM_USART_CR1_UE | SIM_USART_CR1_TE | SIM_USART_CR1_RE | SIM_USART_CR1_FIFOEN),
              SIM_USART_CR1_UE | SIM_USART_CR1_TE | SIM_USART_CR1_RE | SIM_USART_CR1_FIFOEN);
    // Both word-length bits clear means 8 data bits; OVER8 clear means 16 samples per bit.
    EXPECT_EQ(cr1 & (SIM_USART_CR1_M0 | SIM_USART_CR1_M1 | SIM_USART_CR1_PCE | SIM_USART_CR1_OVER8), 0u);
    EXPECT_EQ(sim_usart_read(5, SimUsartCR2) & SIM_USART_CR2_STOP_MASK, 0u);
    EXPECT_EQ(sim_usart_read(5, SimUsartCR3) & (SIM_USART_CR3_RTSE | SIM_USART_CR3_CTSE), 0u);
    EXPECT_EQ(sim_usart_read(5, SimUsartPRESC), 0u);
    EXPECT_EQ(sim_usart_read(5, SimUsartBRR), 694u);
    // The read-back is the achieved rate, 160000000 / 694 = 230547, and the model arrives at the
    // same figure from the registers.
    EXPECT_EQ(orvo_hal_serial_get_baud_rate(&usart6), 160000000u / 694u);
    EXPECT_EQ(sim_usart_baud(5), 160000000u / 694u);
    // Kernel clock SYSCLK, pins PC3/PC2 on alternate function 7
    EXPECT_EQ((sim_reg_read(SIM_RCC_CCIPR2) >> 16) & 3u, 1u);
    // MODER has two bits per pin and AFRL four, so pin 3 sits at bit 6 here and at bit 12 below.
    // Port index 2 is port C.
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(2, SimGpioMODER)) >> 6) & 3u, SIM_GPIO_MODE_ALTERNATE);
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(2, SimGpioAFRL)) >> 12) & 0xFu, 7u);

    orvo_hal_serial_deinit(&usart6);
    EXPECT_EQ(orvo_hal_serial[OrvoHalSerialIdUsart6], nullptr);
    EXPECT_FALSE(orvo_hal_bus_is_enabled(OrvoHalBusUSART6));
    // Deinit has to return the pin to analog as well as switch the bus clock off.
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(2, SimGpioMODER)) >> 6) & 3u, SIM_GPIO_MODE_ANALOG);
    orvo_hal_serial_deinit(&usart6); // an uninitialised port is left alone
}

// Walks the limits of the divider at 160 MHz. Sampling 16 times allows up to 160 / 16 = 10 Mbaud,
// sampling 8 times up to 20 Mbaud. At the low end the divider must fit 16 bits: 1200 baud needs
// 133333, still 66667 after dividing by 2, so the prescaler goes to 4, which is field value 2.
TEST_F(Serial, BaudRateSelectsOversamplingAndPrescaler) {
    orvo_hal_serial_init(&usart1, 115200);
    struct Case {
        uint32_t baud;
        bool over8;
        uint32_t presc_field;
    } cases[] = {
        {230400, false, 0}, {11250000, true, 0}, {10000000, false, 0}, {20000000, true, 0},
        {1200, false, 2},   {300, false, 5},     {10, false, 11},
    };
    for(const auto& c : cases) {
        orvo_hal_serial_set_baud_rate(&usart1, c.baud);
        EXPECT_EQ((sim_usart_read(0, SimUsartCR1) & SIM_USART_CR1_OVER8) != 0, c.over8) << c.baud;
        EXPECT_EQ(sim_usart_read(0, SimUsartPRESC), c.presc_field) << c.baud;
        const double got = orvo_hal_serial_get_baud_rate(&usart1);
        // The divider is a whole number, so fast rates are coarse: 11250000 baud with 8 samples
        // gets 320 / 28 = 11.43 Mbaud, 1.6 % off.
        EXPECT_NEAR(got / c.baud, 1.0, 0.03) << c.baud;
        // Changing the rate must leave a running port running.
        EXPECT_TRUE(orvo_hal_serial_is_enabled(&usart1));
    }
    // Even with the largest prescaler, 256, 9 baud would need a divider of 69444, more than 16
    // bits hold; 10 baud needs 62500 and fits.
    EXPECT_FALSE(orvo_hal_serial_is_baud_rate_supported(&usart1, 9));
    EXPECT_TRUE(orvo_hal_serial_is_baud_rate_supported(&usart1, 10));
    EXPECT_TRUE(orvo_hal_serial_is_baud_rate_supported(&usart1, 20000000));
    EXPECT_FALSE(orvo_hal_serial_is_baud_rate_supported(&usart1, 20000001));
}

TEST_F(Serial, FrameFormatBits) {
    orvo_hal_serial_init(&usart2, 115200);
    struct Case {
        OrvoHalSerialConfigDataBits bits;
        OrvoHalSerialConfigParity parity;
        OrvoHalSerialConfigStopBits stop;
        uint32_t cr1;
        uint32_t stop_field;
    } cases[] = {
        {OrvoHalSerialConfigDataBits7, OrvoHalSerialConfigParityEven, OrvoHalSerialConfigStopBits_2,
         SIM_USART_CR1_M1 | SIM_USART_CR1_PCE | SIM_USART_CR1_PEIE, 2},
        {OrvoHalSerialConfigDataBits9, OrvoHalSerialConfigParityOdd, OrvoHalSerialConfigStopBits_0_5,
         SIM_USART_CR1_M0 | SIM_USART_CR1_PCE | SIM_USART_CR1_PS | SIM_USART_CR1_PEIE, 1},
        {OrvoHalSerialConfigDataBits8, OrvoHalSerialConfigParityNone, OrvoHalSerialConfigStopBits_1_5, 0, 3},
    };
    // Takes in the parity bits and the parity interrupt, so the last case, expecting 0, also
    // proves that the settings of the cases before it are cleared.
    const uint32_t mask = SIM_USART_CR1_M0 | SIM_USART_CR1_M1 | SIM_USART_CR1_PCE | SIM_USART_CR1_PS | SIM_USART_CR1_PEIE;
    for(const auto& c : cases) {
        orvo_hal_serial_set_config(&usart2, c.bits, c.parity, c.stop);
        EXPECT_EQ(sim_usart_read(1, SimUsartCR1) & mask, c.cr1);
        // The STOP field has its own code: 2 for two stop bits, 1 for half a bit, 3 for one and a
        // half.
        EXPECT_EQ((sim_usart_read(1, SimUsartCR2) & SIM_USART_CR2_STOP_MASK) >> SIM_USART_CR2_STOP_SHIFT, c.stop_field);
        EXPECT_TRUE(orvo_hal_serial_is_enabled(&usart2));
    }
}

TEST_F(Serial, BlockingTransmitAndPolledReceive) {
    std::vector<uint8_t> wire;
    // Replaces the discarding sink from SetUp, so wire holds what really left the port.
    sim_usart_set_sink(1, [&](const uint8_t* d, size_t n) { wire.insert(wire.end(), d, d + n); });
    orvo_hal_serial_init(&usart2, 921600);
    const uint8_t msg[] = "hello";
    EXPECT_EQ(orvo_hal_serial_tx(&usart2, msg, 5, 100), 5u);
    // The count from tx only says that the port took the bytes; they are compared after this wait,
    // when they have left the FIFO.
    EXPECT_TRUE(orvo_hal_serial_tx_wait_complete(&usart2, 100));
    EXPECT_EQ(std::string(wire.begin(), wire.end()), "hello");
    EXPECT_FALSE(orvo_hal_serial_rx_available(&usart2));
    feed(1, {0x10, 0x20});
    ASSERT_TRUE(orvo_hal_serial_rx_available(&usart2));
    // Polled reads return the bytes in order of arrival, one for each call.
    EXPECT_EQ(orvo_hal_serial_rx(&usart2), 0x10);
    EXPECT_EQ(orvo_hal_serial_rx(&usart2), 0x20);
    EXPECT_FALSE(orvo_hal_serial_rx_available(&usart2));
    // A flush drops what waits in the receive FIFO
    feed(1, {1, 2, 3});
    orvo_hal_serial_clear(&usart2, OrvoHalSerialDirectionRx);
    EXPECT_FALSE(orvo_hal_serial_rx_available(&usart2));
}

// A flush on a line that is talking: a byte comes in right after every flush. The flush drops
// what was there and returns; it does not wait for a FIFO that only a reader could empty.
TEST_F(Serial, FlushReturnsWhileBytesKeepArriving) {
    // No receive callback is set, so nothing but the flush empties the FIFO while the other thread
    // refills it.
    orvo_hal_serial_init(&usart2, 230400);
    std::atomic<bool> stop{false};
    std::thread line([&] {
        const uint8_t byte = 0x55;
        while(!stop.load()) sim_usart_feed(1, &byte, 1);
    });
    std::atomic<bool> returned{false};
    std::thread flush([&] {
        orvo_hal_serial_clear(&usart2, OrvoHalSerialDirectionRx);
        returned = true;
    });
    // The flush runs on its own thread with a time limit, so one that never returns is reported as
    // a failure and does not hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while(!returned.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(returned.load()) << "the flush waited for the talking line to fall silent";
    // The line has to fall silent before the threads are joined, since its loop ends only on this
    // flag.
    stop = true;
    line.join();
    // (an old flush still waiting ends once the FIFO is emptied here)
    while(!returned.load()) sim_usart_write(1, SimUsartRQR, SIM_USART_RQR_RXFRQ);
    flush.join();
}

TEST_F(Serial, HeldFlowControlGivesShortCountsUntilReleased) {
    std::vector<uint8_t> wire;
    sim_usart_set_sink(0, [&](const uint8_t* d, size_t n) { wire.insert(wire.end(), d, d + n); });
    orvo_hal_serial_init(&usart1, 3000000);
    orvo_hal_serial_set_hw_flow_control(&usart1, OrvoHalSerialHwFlowControlRtsCts);
    EXPECT_EQ(sim_usart_read(0, SimUsartCR3) & (SIM_USART_CR3_RTSE | SIM_USART_CR3_CTSE),
              SIM_USART_CR3_RTSE | SIM_USART_CR3_CTSE);
    // RTS is pin 3, so its mode bits start at bit 6; CTS is pin 4, at bit 8 in the next line. Port
    // index 1 is port B.
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(1, SimGpioMODER)) >> 6) & 3u, SIM_GPIO_MODE_ALTERNATE); // RTS PB3
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(1, SimGpioMODER)) >> 8) & 3u, SIM_GPIO_MODE_ALTERNATE); // CTS PB4
    // With CTS held the transmitter may not start a byte, so the FIFO only fills.
    sim_usart_set_cts_hold(0, true);
    std::vector<uint8_t> data(32, 0xAB);
    // Time-out 0: take what fits now and return the short count.
    const size_t sent = orvo_hal_serial_tx(&usart1, data.data(), data.size(), 0);
    EXPECT_LT(sent, data.size());
    EXPECT_EQ(sent, 8u); // the FIFO filled, nothing left the port
    EXPECT_TRUE(wire.empty());
    // False because the 8 bytes are still in the FIFO; once CTS is released the same call
    // succeeds.
    EXPECT_FALSE(orvo_hal_serial_tx_wait_complete(&usart1, 2));
    sim_usart_set_cts_hold(0, false);
    EXPECT_TRUE(orvo_hal_serial_tx_wait_complete(&usart1, 2));
    EXPECT_EQ(wire.size(), 8u);
    EXPECT_EQ(orvo_hal_serial_tx(&usart1, data.data(), data.size(), OrvoWaitForever), data.size());
    // The 8 bytes of the short write plus all 32 of the second.
    EXPECT_EQ(wire.size(), 40u);

    // Flow control off again: pins back to analog, the far end may overrun us
    orvo_hal_serial_set_hw_flow_control(&usart1, OrvoHalSerialHwFlowControlNone);
    EXPECT_EQ(sim_usart_read(0, SimUsartCR3) & (SIM_USART_CR3_RTSE | SIM_USART_CR3_CTSE), 0u);
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(1, SimGpioMODER)) >> 6) & 3u, SIM_GPIO_MODE_ANALOG);
}

TEST_F(Serial, FlowControlOnAPortWithoutItsPinsChangesNothing) {
    orvo_hal_serial_init(&usart2, 115200);
    const uint32_t cr3 = sim_usart_read(1, SimUsartCR3);
    // The whole mode register of port A is compared, so a change to any pin of that port would
    // show.
    const uint32_t moder = sim_reg_read(SIM_GPIO_REG(0, SimGpioMODER));
    orvo_hal_serial_set_hw_flow_control(&usart2, OrvoHalSerialHwFlowControlRtsCts);
    EXPECT_EQ(sim_usart_read(1, SimUsartCR3), cr3);
    EXPECT_EQ(sim_reg_read(SIM_GPIO_REG(0, SimGpioMODER)), moder);
}

TEST_F(Serial, InterruptReceptionReportsDataAndErrors) {
    orvo_hal_serial_init(&usart2, 115200);
    orvo_hal_serial_set_rx_callback(&usart2, on_rx, &rx);
    // The callback is set before reception starts, so the first interrupt already finds it.
    orvo_hal_serial_async_rx_start(&usart2, true);
    EXPECT_TRUE(sim_usart_read(1, SimUsartCR3) & SIM_USART_CR3_EIE);
    feed(1, {'a', 'b', 'c'});
    EXPECT_EQ(rx.bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    sim_usart_inject_errors(1, SIM_USART_ISR_FE | SIM_USART_ISR_ORE);
    ASSERT_FALSE(rx.events.empty());
    // Both errors arrive in one call: 4 + 32 = 36.
    EXPECT_EQ(rx.events.back(), (uint32_t)(OrvoHalSerialRxEventFrameError | OrvoHalSerialRxEventOverrunError));
    // The handler must also clear the flags, since an error flag left set would raise the
    // interrupt again.
    EXPECT_EQ(sim_usart_read(1, SimUsartISR) & (SIM_USART_ISR_FE | SIM_USART_ISR_ORE), 0u);
    orvo_hal_serial_async_rx_stop(&usart2);
    // Empties the record first, so a byte delivered after the stop would be seen.
    rx.bytes.clear();
    feed(1, {'d'});
    EXPECT_TRUE(rx.bytes.empty());
    // Stopping ends only the callbacks: the receiver still runs and the byte waits in the FIFO.
    EXPECT_TRUE(orvo_hal_serial_rx_available(&usart2));

    // Without error reporting the error interrupt stays off
    orvo_hal_serial_async_rx_start(&usart2, false);
    EXPECT_FALSE(sim_usart_read(1, SimUsartCR3) & SIM_USART_CR3_EIE);
    orvo_hal_serial_async_rx_stop(&usart2);
}

// Each round ends without orvo_hal_serial_async_rx_stop, so deinit alone has to detach the
// interrupt handler; otherwise the next round could not attach its own.
TEST_F(Serial, APortReleasedWhileReceivingCanBeSetUpAgain) {
    for(int round = 0; round < 3; round++) {
        orvo_hal_serial_init(&usart2, 115200);
        orvo_hal_serial_set_rx_callback(&usart2, on_rx, &rx);
        orvo_hal_serial_async_rx_start(&usart2, false);
        feed(1, {(uint8_t)round});
        orvo_hal_serial_deinit(&usart2);
    }
    // One byte from each round, so reception worked every time and no byte came twice.
    EXPECT_EQ(rx.bytes, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_FALSE(sim_nvic_is_enabled(62)); // the port's line is off with nobody on it
}

TEST_F(Serial, DmaReceptionCallsBackOnceAfterTheLastByte) {
    orvo_hal_serial_init(&usart1, 3000000);
    orvo_hal_serial_set_hw_flow_control(&usart1, OrvoHalSerialHwFlowControlRtsCts);
    orvo_hal_serial_dma_init(&usart1);
    orvo_hal_serial_set_rx_callback(&usart1, on_rx, &rx);
    std::vector<uint8_t> buffer(1024, 0);
    orvo_hal_serial_dma_rx_start(&usart1, buffer.data(), buffer.size());
    std::vector<uint8_t> frame(1024);
    // 7 is odd, so the values run through all 256 bytes before repeating and a lost or doubled
    // byte shifts the rest.
    for(size_t i = 0; i < frame.size(); i++) frame[i] = (uint8_t)(i * 7);
    // One byte short of the transfer: no event may come yet. The byte fed next completes the 1024.
    feed(0, std::vector<uint8_t>(frame.begin(), frame.begin() + 1023));
    EXPECT_TRUE(rx.events.empty());
    feed(0, {frame[1023]});
    EXPECT_EQ(rx.events, std::vector<uint32_t>{OrvoHalSerialRxEventData});
    EXPECT_EQ(buffer, frame);
    // The channel stops until the next start: with RTS the far end is held off
    const uint8_t more[10] = {};
    // Nothing drains the FIFO now: it takes 8 of the 10 bytes, then RTS stops the far end.
    EXPECT_EQ(sim_usart_feed(0, more, sizeof(more)), 8u);
}

// Frames back to back: the far end keeps feeding (held off by RTS between frames) while the
// receiver starts the channel again after each frame. Every byte reaches memory once and in order,
// also the ones that waited in the FIFO while the channel was stopped.
TEST_F(Serial, DmaReceptionKeepsTheByteOrderAcrossRestartedTransfers) {
    orvo_hal_serial_init(&usart1, 3000000);
    orvo_hal_serial_set_hw_flow_control(&usart1, OrvoHalSerialHwFlowControlRtsCts);
    orvo_hal_serial_dma_init(&usart1);
    // Static because the callback is a plain function pointer, so its lambda cannot capture a
    // local. It is set to 0 separately since a static keeps its value if the test runs again.
    static std::atomic<int> completed;
    completed = 0;
    orvo_hal_serial_set_rx_callback(
        &usart1,
        [](OrvoHalSerialHandle*, OrvoHalSerialRxEvent event, void*) {
            if(event & OrvoHalSerialRxEventData) completed++;
        },
        nullptr);
    constexpr size_t kFrame = 16;
    constexpr int kFrames = 400;
    std::vector<uint8_t> buffer(kFrame * kFrames, 0);
    std::vector<uint8_t> expected(buffer.size());
    // The i / 251 term keeps the pattern from repeating every 256 bytes: i = 0 gives 0 but i = 256
    // gives 1, so frames that changed places would show.
    for(size_t i = 0; i < expected.size(); i++) expected[i] = (uint8_t)((i * 31 + i / 251) & 0xFF);
    std::thread feeder([&] {
        // One byte at a time, retried while the port refuses it, as a far end held by RTS would
        // do.
        for(uint8_t byte : expected) {
            while(sim_usart_feed(0, &byte, 1) == 0) std::this_thread::yield();
        }
    });
    for(int k = 0; k < kFrames; k++) {
        // Each start gets the next 16 bytes of the buffer. The loop then waits for this frame's
        // event, so two transfers never overlap.
        orvo_hal_serial_dma_rx_start(&usart1, buffer.data() + k * kFrame, kFrame);
        while(completed.load() <= k) std::this_thread::yield();
    }
    // 400 frames of 16 bytes are exactly the 6400 bytes fed, so the feeder finishes with nothing
    // left over.
    feeder.join();
    EXPECT_EQ(buffer, expected);
}

TEST_F(Serial, DmaTransmitCompletesOnce) {
    std::vector<uint8_t> wire;
    sim_usart_set_sink(0, [&](const uint8_t* d, size_t n) { wire.insert(wire.end(), d, d + n); });
    orvo_hal_serial_init(&usart1, 3000000);
    orvo_hal_serial_dma_init(&usart1);
    // The context is the fixture's RxLog, where on_tx counts completions.
    orvo_hal_serial_set_tx_callback(&usart1, on_tx, &rx);
    std::vector<uint8_t> frame(600);
    for(size_t i = 0; i < frame.size(); i++) frame[i] = (uint8_t)i;
    orvo_hal_serial_dma_tx(&usart1, frame.data(), frame.size());
    // The completion interrupt was raised inside the start's critical section: it runs after it
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    // One event for the whole 600 bytes, not one for each byte or block.
    EXPECT_EQ(rx.tx_complete, 1);
    EXPECT_EQ(wire, frame);
    orvo_hal_serial_dma_tx(&usart1, frame.data(), 10);
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_EQ(rx.tx_complete, 2);
    // 600 + 10: the second transfer starts on the same channel without another
    // orvo_hal_serial_dma_init.
    EXPECT_EQ(wire.size(), 610u);
}

TEST_F(Serial, DeinitGivesTheDmaChannelsBack) {
    // Twelve channels: without giving them back the seventh set-up would find none
    for(int round = 0; round < 8; round++) {
        orvo_hal_serial_init(&usart1, 3000000);
        orvo_hal_serial_dma_init(&usart1);
        // No orvo_hal_serial_dma_deinit before it: deinit has to return both channels itself.
        // Eight rounds of two would need 16 of the 12.
        orvo_hal_serial_deinit(&usart1);
    }
    uint32_t channel = 0;
    // A direct request shows that the pool still has a free channel; it is given back so later
    // tests find the pool unchanged.
    EXPECT_TRUE(orvo_hal_dma_allocate_gpdma_channel(&channel));
    orvo_hal_dma_free_gpdma_channel(channel);
}

TEST_F(Serial, AutomaticBaudRateDetection) {
    // Starts at a rate far from the peer's 115200, so the final reading can only come from the
    // detection.
    orvo_hal_serial_init(&usart2, 9600);
    sim_usart_set_peer_baud(1, 115200);
    // The far end's first character arrives while detection runs
    std::atomic<bool> done{false};
    bool ok = false;
    // Waits for the detection bit before sending, because a character sent earlier would not be
    // measured. It needs its own thread since the call below blocks.
    std::thread far([&] {
        while(!(sim_usart_read(1, SimUsartCR2) & SIM_USART_CR2_ABREN)) std::this_thread::yield();
        const uint8_t sync = 0x7F;
        sim_usart_feed(1, &sync, 1);
        done = true;
    });
    ok = orvo_hal_serial_set_auto_baud_rate(&usart2, OrvoHalSerialAutoBaudRateMode0x7FFrame, 1000);
    far.join();
    EXPECT_TRUE(ok);
    // The mode's enum value, 2 for the 0x7F frame, is what the register field holds.
    EXPECT_EQ((sim_usart_read(1, SimUsartCR2) & SIM_USART_CR2_ABRMODE_MASK) >> SIM_USART_CR2_ABRMODE_SHIFT, 2u);
    // The rate is measured and rounded to a divider, so it is only near 115200.
    EXPECT_NEAR(orvo_hal_serial_get_baud_rate(&usart2), 115200.0, 200.0);

    // Nothing arrives: time-out
    EXPECT_FALSE(orvo_hal_serial_set_auto_baud_rate(&usart2, OrvoHalSerialAutoBaudRateMode0x55Frame, 20));
    // A character the detector cannot measure
    sim_usart_set_peer_baud(1, 0);
    // The same hand-over as above: the character must arrive while detection runs, or the call
    // would merely time out.
    std::thread bad([&] {
        while(!(sim_usart_read(1, SimUsartCR2) & SIM_USART_CR2_ABREN)) std::this_thread::yield();
        const uint8_t junk = 0x00;
        sim_usart_feed(1, &junk, 1);
    });
    EXPECT_FALSE(orvo_hal_serial_set_auto_baud_rate(&usart2, OrvoHalSerialAutoBaudRateModeStartBit, 1000));
    bad.join();
}

TEST_F(Serial, PinStateReadsTheLine) {
    orvo_hal_serial_init(&usart1, 3000000);
    orvo_hal_serial_set_hw_flow_control(&usart1, OrvoHalSerialHwFlowControlRtsCts);
    // Port 1, pin 4 is PB4, the CTS pin of USART1. The line is driven from outside, and the state
    // has to follow it both ways.
    sim_gpio_drive(1, 4, false);
    EXPECT_FALSE(orvo_hal_serial_get_pin_state(&usart1, OrvoHalSerialPinCts));
    sim_gpio_drive(1, 4, true);
    EXPECT_TRUE(orvo_hal_serial_get_pin_state(&usart1, OrvoHalSerialPinCts));
    // Stops driving the pin so that later tests find it free.
    sim_gpio_release(1, 4);
}

using SerialDeathTest = Serial;

// Each EXPECT_DEATH statement runs in a child process, so a port initialised there stays
// uninitialised here. That is why the cases each set up usart2 again.
TEST_F(SerialDeathTest, MisuseStopsTheSystem) {
    // 6 equals OrvoHalSerialIdMax, the first id past the port tables.
    OrvoHalSerialHandle bad_id{(OrvoHalSerialId)6, true};
    EXPECT_DEATH(orvo_hal_serial_tx(nullptr, (const uint8_t*)"x", 1, 10), "Serial: handle is NULL");
    EXPECT_DEATH(orvo_hal_serial_rx(&usart2), "Serial: handle is not initialized");
    EXPECT_DEATH(orvo_hal_serial_init(&bad_id, 9600), "Invalid serial id");
    // 4 has neither the Tx nor the Rx bit and lies just past TxRx (3).
    EXPECT_DEATH(
        {
            orvo_hal_serial_init(&usart2, 9600);
            orvo_hal_serial_set_transfer_direction(&usart2, (OrvoHalSerialDirection)4);
        },
        "Serial: Invalid transfer direction");
    // A second init without a deinit between would replace the state of a port in use.
    EXPECT_DEATH(
        {
            orvo_hal_serial_init(&usart2, 9600);
            orvo_hal_serial_init(&usart2, 9600);
        },
        "");
    // 30 Mbaud is above the 20 Mbaud that 160 MHz reaches with 8 samples per bit.
    EXPECT_DEATH(
        {
            orvo_hal_serial_init(&usart2, 9600);
            orvo_hal_serial_set_baud_rate(&usart2, 30000000);
        },
        "");
    // USART2 has no RTS pin, so there is no line to read.
    EXPECT_DEATH(
        {
            orvo_hal_serial_init(&usart2, 9600);
            orvo_hal_serial_get_pin_state(&usart2, OrvoHalSerialPinRts);
        },
        "");
    // NULL with a size of 1: there would be a byte to read from nowhere.
    EXPECT_DEATH(
        {
            orvo_hal_serial_init(&usart2, 9600);
            orvo_hal_serial_tx(&usart2, nullptr, 1, 10);
        },
        "");
}

} // namespace
