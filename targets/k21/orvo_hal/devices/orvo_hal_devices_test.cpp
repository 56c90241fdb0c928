// Audio interface, USB power-up, front-display power line and light-sensor functions against the
// board model.
#include <core/sim_clock.h>
#include <core/thread.h>
#include <sim_bh1730.h>
#include <sim_gpdma.h>
#include <sim_i2c.h>
#include <sim_sai.h>
#include <sim_usb.h>

#include <atomic>
#include <fstream>
#include <future>
#include <vector>

#include "orvo_hal_display.h"
#include "orvo_hal_light_sensor.h"
#include "orvo_hal_sai.h"
#include "orvo_hal_test_support.h"
#include "orvo_hal_usb.h"

using namespace orvo_hal_test;

namespace {

// The peripheral models outlive a single test, so they are reset before the board is opened. The
// interrupt vectors are needed by the DMA and pin-edge tests, and the clock set-up by the expected
// audio rate.
class Devices : public Board {
protected:
    void SetUp() override {
        Board::SetUp();
        sim_gpdma_reset();
        sim_sai_reset();
        sim_usb_reset();
        sim_i2c1_reset();
        open_board(true);
        orvo_hal_interrupt_install_vectors();
        orvo_hal_clock_init(); // 160 MHz
    }
};

struct SaiEvents {
    // The count is the value of played at the moment of the callback, which lags behind the step
    // in progress.
    std::vector<std::pair<int, size_t>> events; // event, samples played when it came
    size_t played = 0;
};

// The sample rate is the kernel clock divided by 256 times the divider. 160 MHz / (14 * 256) gives
// 44642 Hz, which is 1.23% above 44100; a divider of 15 would give 41666 Hz, much further off.
TEST_F(Devices, SaiInitDividesTheKernelClockForAbout44kHz) {
    ASSERT_TRUE(orvo_hal_sai_init());
    EXPECT_NE(log().find("[OrvoHalSAI] \033[0mmckdiv: 14, real_freq: 44642"), std::string::npos) << log();
    EXPECT_NE(log().find("error: 1.23%"), std::string::npos);
    EXPECT_NE(log().find("orvo_hal_sai_init done"), std::string::npos);
    const uint32_t cr1 = sim_sai_read(SimSaiACR1);
    EXPECT_EQ((cr1 & SIM_SAI_ACR1_MCKDIV_MASK) >> SIM_SAI_ACR1_MCKDIV_SHIFT, 14u);
    // NODIV and OSR must be among the zero bits, as they would change the ratio of 256 behind the
    // expected rate.
    EXPECT_EQ(cr1 & (SIM_SAI_ACR1_MODE_MASK | SIM_SAI_ACR1_PRTCFG_MASK | SIM_SAI_ACR1_SYNCEN_MASK | SIM_SAI_ACR1_NODIV |
                     SIM_SAI_ACR1_MCKEN | SIM_SAI_ACR1_OSR),
              0u);
    EXPECT_EQ(cr1 & (SIM_SAI_ACR1_DS_16 | SIM_SAI_ACR1_CKSTR | SIM_SAI_ACR1_MONO | SIM_SAI_ACR1_DMAEN),
              SIM_SAI_ACR1_DS_16 | SIM_SAI_ACR1_CKSTR | SIM_SAI_ACR1_MONO | SIM_SAI_ACR1_DMAEN);
    EXPECT_FALSE(cr1 & SIM_SAI_ACR1_SAIEN);
    // Lengths are stored minus one: 31 is a frame of 32 bits and 15 a sync phase of 16 bits.
    EXPECT_EQ(sim_sai_read(SimSaiAFRCR), 31u | (15u << 8) | SIM_SAI_AFRCR_FSDEF | SIM_SAI_AFRCR_FSOFF);
    // The slot count is also stored minus one, so 1 means two slots. Two 16-bit slots fill the
    // 32-bit frame exactly.
    EXPECT_EQ(sim_sai_read(SimSaiASLOTR), SIM_SAI_ASLOTR_SLOTSZ_16 | (1u << 8) | 0xFFFF0000u);
    EXPECT_EQ(sim_sai_sample_rate(), 44642u);
    EXPECT_EQ((sim_reg_read(SIM_RCC_CCIPR2) & SIM_RCC_CCIPR2_SAI1SEL_MASK) >> SIM_RCC_CCIPR2_SAI1SEL_SHIFT,
              SIM_RCC_SAI1SEL_PLL1P);
    // The amplifier starts off
    EXPECT_FALSE(sim_gpio_level(7, 3));
}

TEST_F(Devices, SaiFailingToDisableEndsTheInitialisation) {
    // The interface is enabled by hand so that init has something to disable; the stuck bit then
    // keeps that from succeeding.
    sim_sai_write(SimSaiACR1, SIM_SAI_ACR1_SAIEN);
    sim_sai_set_enable_stuck(true);
    EXPECT_FALSE(orvo_hal_sai_init());
    EXPECT_NE(log().find("orvo_hal_sai_disable failed"), std::string::npos);
    // Unsticks the model so that the fault does not reach later tests.
    sim_sai_set_enable_stuck(false);
}

TEST_F(Devices, SaiCircularBufferCallsBackAtEachHalfAndRepeats) {
    ASSERT_TRUE(orvo_hal_sai_init());
    std::vector<int16_t> buffer(512);
    // A ramp from -20000 to 31100: it fits 16 bits and no value occurs twice, so a skipped,
    // repeated or misplaced sample shows up.
    for(size_t i = 0; i < buffer.size(); i++) buffer[i] = (int16_t)(i * 100 - 20000);
    // Static because the callback stays registered with this address after the test returns; the
    // assignment below clears what an earlier run left.
    static SaiEvents ev;
    ev = {};
    // The length is given in samples, not bytes, so the half-way event is due after 256 of the
    // 512.
    orvo_hal_sai_set_buffer(buffer.data(), (uint32_t)buffer.size());
    orvo_hal_sai_set_callback(
        [](OrvoHalSaiEvent e, void* ctx) {
            auto* s = (SaiEvents*)ctx;
            s->events.emplace_back((int)e, s->played);
        },
        &ev);
    // From here time moves only when the test advances the clock, so the amplifier's settle time
    // is passed explicitly.
    sim_clock_set_virtual(true);
    orvo_hal_sai_start();
    EXPECT_TRUE(sim_sai_read(SimSaiACR1) & SIM_SAI_ACR1_SAIEN);
    // The amplifier is on while audio plays (once settled: nothing played before that is heard)
    orvo_hal_gpio_write(&gpio_audio_en, true);
    ASSERT_TRUE(sim_clock_advance(NS4168_SETTLE_MS));
    // Six steps of 128 samples make 768, one and a half passes through the buffer, which is enough
    // for a half, a complete and a second half event.
    for(int step = 0; step < 6; step++) {
        ASSERT_EQ(sim_sai_pump_samples(128), 128u);
        // Raised after the pump, so a callback that runs during the pump still sees the total of
        // the previous steps.
        ev.played += 128;
        ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    }
    orvo_hal_gpio_write(&gpio_audio_en, false);
    const std::vector<std::pair<int, size_t>> expected = {
        {OrvoHalSaiEventHalfTransfer, 256}, {OrvoHalSaiEventTransferComplete, 512}, {OrvoHalSaiEventHalfTransfer, 768}};
    // Each event is seen at the end of the step that crossed it
    ASSERT_EQ(ev.events.size(), 3u);
    // The recorded count is one step behind: the first event comes in the second step, when played
    // is still 128, and 128 + 128 gives the expected 256.
    for(size_t i = 0; i < 3; i++) {
        EXPECT_EQ(ev.events[i].first, expected[i].first);
        EXPECT_EQ(ev.events[i].second + 128, expected[i].second);
    }
    // What played: the buffer, then the buffer again from its start
    const auto played = sim_sai_played();
    ASSERT_EQ(played.size(), 768u);
    // Samples 512 to 767 must equal buffer entries 0 to 255 again.
    for(size_t i = 0; i < played.size(); i++) ASSERT_EQ(played[i], buffer[i % 512]) << i;
    const std::string wav = device_dir + "/audio.wav";
    ASSERT_TRUE(sim_sai_write_wav(wav));
    std::ifstream f(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A 44-byte WAV header, then two bytes for each of the 768 samples.
    ASSERT_EQ(bytes.size(), 44u + 768u * 2u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The header stores the sample rate at offset 24, lowest byte first. 44642 is 0xAE62, so the
    // bytes are 0x62, 0xAE and 0.
    EXPECT_EQ((uint8_t)bytes[24] | ((uint8_t)bytes[25] << 8) | ((uint8_t)bytes[26] << 16), 44642);

    orvo_hal_sai_stop();
    EXPECT_FALSE(sim_sai_read(SimSaiACR1) & SIM_SAI_ACR1_SAIEN);
    // A stopped interface consumes nothing, even when the model asks for samples.
    EXPECT_EQ(sim_sai_pump_samples(10), 0u);
    // Started again, it begins at the buffer start
    sim_sai_clear_played();
    // Playback had stopped half-way through the buffer, so a start that failed to rewind would
    // play from entry 256. The buffer is not set again, as the earlier one stays registered.
    orvo_hal_sai_start();
    orvo_hal_gpio_write(&gpio_audio_en, true);
    ASSERT_TRUE(sim_clock_advance(NS4168_SETTLE_MS));
    sim_sai_pump_samples(4);
    orvo_hal_gpio_write(&gpio_audio_en, false);
    EXPECT_EQ(sim_sai_played(), std::vector<int16_t>(buffer.begin(), buffer.begin() + 4));
    orvo_hal_sai_stop();
    sim_clock_set_virtual(false);
}

using DevicesDeathTest = Devices;
// Init alone is not enough to start: a buffer has to be set first, and a null one is refused even
// with a non-zero length.
TEST_F(DevicesDeathTest, SaiStartWithoutABufferStopsTheSystem) {
    ASSERT_TRUE(orvo_hal_sai_init());
    EXPECT_DEATH(orvo_hal_sai_start(), "");
    EXPECT_DEATH(orvo_hal_sai_set_buffer(nullptr, 4), "");
}

TEST_F(DevicesDeathTest, SaiDmaErrorsStopTheSystem) {
    const struct {
        uint32_t flag;
        const char* message;
    } cases[] = {
        {SIM_DMA_CSR_TOF, "SAI DMA trigger overrun"},
        {SIM_DMA_CSR_USEF, "SAI DMA user setting error Hi"},
        {SIM_DMA_CSR_ULEF, "SAI DMA user setting error Lo"},
        {SIM_DMA_CSR_DTEF, "SAI DMA data transfer error"},
    };
    for(const auto& c : cases) {
        // Init and the injected flag live in a child process, so each case starts from a fresh
        // set-up. The child must die with the given message on its error output.
        EXPECT_DEATH(
            {
                orvo_hal_sai_init();
                // The audio interface's channel is the one with the error interrupts enabled
                for(uint32_t ch = 0; ch < SIM_GPDMA_CHANNEL_COUNT; ch++) {
                    if(sim_gpdma_read(ch, SimDmaCCR) & SIM_DMA_CCR_DTEIE) sim_gpdma_inject_flags(ch, c.flag);
                }
                sim_clock_wait_quiescent(5000);
            },
            c.message);
    }
}

// Counts interrupts that got to run while the amplifier was switched on
std::atomic<bool> amp_done{false};

TEST_F(Devices, AmplifierSettlesWithInterruptsEnabled) {
    ASSERT_TRUE(orvo_hal_sai_init());
    sim_clock_set_virtual(true);
    amp_done = false;
    // Switching the amplifier on blocks for the settle time, so it runs on its own thread while
    // the test thread controls the clock.
    OrvoThread* t = orvo_thread_alloc_ex(
        "AmpOn", 2048,
        [](void*) -> int32_t {
            orvo_hal_sai_enable_amplifier();
            amp_done = true;
            return 0;
        },
        nullptr);
    orvo_thread_start(t);
    // The thread waits out the settle time on the clock, which is not moving
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_FALSE(amp_done.load());
    EXPECT_TRUE(sim_gpio_level(7, 3)); // the power-on pulses are done; the pin stays high
    // ... and an interrupt can run meanwhile: nothing holds the critical section
    auto isr = std::async(std::launch::async, [] {
        // The interrupt runs on another thread, so the test can tell a blocked one from one that
        // has finished.
        static std::atomic<int> ran{0};
        sim_isr_run([](void*) { ran++; }, nullptr);
        return ran.load();
    });
    ASSERT_EQ(isr.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(isr.get(), 1);
    // The audio pins are still the SAI's: the silent words come after the settle time
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(0, SimGpioMODER)) >> 16) & 3u, SIM_GPIO_MODE_ALTERNATE);
    // A kernel delay lasts at least its time (one tick more, as a delay starting mid-tick does)
    ASSERT_TRUE(sim_clock_advance(NS4168_SETTLE_MS + 2));
    ASSERT_TRUE(orvo_thread_join(t));
    EXPECT_TRUE(amp_done.load());
    orvo_thread_free(t);
    sim_clock_set_virtual(false);
    // Pins handed back to the SAI, amplifier on; then off again
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(0, SimGpioMODER)) >> 16) & 3u, SIM_GPIO_MODE_ALTERNATE);
    // AFRH begins at pin 8, so its lowest four bits belong to PA8, the pin whose mode was checked
    // at bits 16 and 17.
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(0, SimGpioAFRH)) & 0xFu), 13u);
    EXPECT_TRUE(sim_gpio_level(7, 3));
    orvo_hal_sai_disable_amplifier();
    EXPECT_FALSE(sim_gpio_level(7, 3));
}

// With soft disconnect set the host sees no device, and with the global interrupt mask bit clear
// the core raises no interrupts yet. Session validity comes from an override, as VBUS detection is
// off.
TEST_F(Devices, UsbPowersUpAndStaysSoftDisconnected) {
    orvo_hal_usb_init();
    EXPECT_NE(log().find("[OrvoHalUsb] \033[0mInit OK"), std::string::npos) << log();
    EXPECT_TRUE(orvo_hal_bus_is_enabled(OrvoHalBusOTG_HS));
    EXPECT_TRUE(orvo_hal_bus_is_enabled(OrvoHalBusUSBPHY));
    EXPECT_EQ(sim_usb_read(SimUsbPHYCR), SIM_USB_PHYCR_EN | SIM_USB_PHYCR_CLKSEL_16MHZ);
    EXPECT_TRUE(sim_usb_read(SimUsbDCTL) & SIM_USB_DCTL_SDIS);
    EXPECT_FALSE(sim_usb_read(SimUsbGCCFG) & SIM_USB_GCCFG_VBDEN);
    EXPECT_TRUE(sim_usb_read(SimUsbGOTGCTL) & SIM_USB_GOTGCTL_BVALOEN);
    EXPECT_FALSE(sim_usb_read(SimUsbGAHBCFG) & SIM_USB_GAHBCFG_GINTMSK);
    EXPECT_TRUE(sim_reg_read(SIM_PWR_SVMCR) & (1u << 28));
    // Four bits per pin from pin 8 on, so pins 11 and 12 fill bits 12 to 19, and function 10 in
    // both reads as 0xAA.
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(0, SimGpioAFRH)) >> 12) & 0xFFu, 0xAAu); // PA11, PA12 on AF10
}

TEST_F(Devices, UsbCoreResetFailuresAreLoggedAndStopTheSetUp) {
    struct Case {
        void (*arrange)();
        const char* line;
    } cases[] = {
        {[] { sim_usb_set_ahb_busy(true); }, "AHB is not idle before core reset"},
        {[] { sim_usb_set_reset_stuck(true); }, "Failed to reset USB core"},
    };
    for(const auto& c : cases) {
        // Clears the fault of the previous case before the next one is arranged. The log is not
        // cleared, but each case looks for a different line.
        sim_usb_reset();
        c.arrange();
        orvo_hal_usb_init();
        EXPECT_NE(log().find(c.line), std::string::npos) << c.line;
        // A complete set-up leaves this bit set, so finding it clear shows that init gave up
        // before reaching that step.
        EXPECT_FALSE(sim_usb_read(SimUsbDCTL) & SIM_USB_DCTL_SDIS);
    }
    sim_usb_reset();
}

TEST_F(Devices, DisplayPowerLineDrivesAndSenses) {
    // Static so that the captureless callback can reach it, and because the callback stays
    // attached after the test.
    static std::atomic<int> edges{0};
    edges = 0;
    orvo_hal_display_power_pin_init();
    // Two mode bits per pin, so bit 24 is where pin 12 of port 1 begins.
    const uint32_t moder = (sim_reg_read(SIM_GPIO_REG(1, SimGpioMODER)) >> 24) & 3u;
    EXPECT_EQ(moder, SIM_GPIO_MODE_OUTPUT);
    // Open drain: the pin only pulls low or lets go, so the board can hold the line low while the
    // output is released.
    EXPECT_TRUE(sim_reg_read(SIM_GPIO_REG(1, SimGpioOTYPER)) & (1u << 12));
    EXPECT_TRUE(sim_reg_read(SIM_EXTI_RTSR1) & (1u << 12));
    EXPECT_TRUE(sim_reg_read(SIM_EXTI_FTSR1) & (1u << 12));
    orvo_hal_display_power_pin_attach_callback([](void*) { edges++; }, nullptr);
    orvo_hal_display_power_pin_interrupt_enable();

    orvo_hal_display_power_enable();
    EXPECT_TRUE(orvo_hal_display_power_pin_read());
    orvo_hal_display_power_disable();
    EXPECT_FALSE(orvo_hal_display_power_pin_read());
    orvo_hal_display_power_enable();
    EXPECT_TRUE(orvo_hal_display_power_pin_read());
    // The switching above may already have produced edges, so the fault is judged by the increase
    // alone.
    const int before = edges.load();
    // A fault on the board holds the released line low: sensed as a level and an edge
    sim_gpio_drive(1, 12, false);
    EXPECT_FALSE(orvo_hal_display_power_pin_read());
    EXPECT_GT(edges.load(), before);
    sim_gpio_release(1, 12);
    orvo_hal_display_power_pin_interrupt_disable();
    // Read once the interrupt is off, so edges from releasing the line are already included; the
    // power change below must add none.
    const int after = edges.load();
    orvo_hal_display_power_disable();
    EXPECT_EQ(edges.load(), after);
}

TEST_F(Devices, LightSensorFunctions) {
    SimBh1730 sensor;
    sim_i2c1_attach(SIM_BH1730_ADDRESS, &sensor);
    OrvoHalI2cBusHandle* h = &orvo_hal_i2c_handle_1;
    ASSERT_TRUE(orvo_hal_light_sensor_init(h));
    // Two different values, so that a mix-up of the channels shows: 1000 has to come back for 600
    // nm and 200 for 840 nm.
    sensor.set_channels(1000, 200);
    uint16_t raw = 0;
    ASSERT_TRUE(orvo_hal_light_sensor_read_raw(h, OrvoHalLightSensorLightWavelength600nm, &raw));
    EXPECT_EQ(raw, 1000);
    ASSERT_TRUE(orvo_hal_light_sensor_read_raw(h, OrvoHalLightSensorLightWavelength840nm, &raw));
    EXPECT_EQ(raw, 200);
    float lux = 0;
    ASSERT_TRUE(orvo_hal_light_sensor_read_lux(h, &lux));
    EXPECT_NEAR(lux, 743.6f, 0.05f);
    // Empties the trace so that the check after the refused call covers that call alone.
    sim_i2c1_clear_trace();
    // A marker value: it must survive, as a refused channel may not touch the output.
    raw = 5;
    EXPECT_FALSE(orvo_hal_light_sensor_read_raw(h, (OrvoHalLightSensorLightWavelength)2, &raw));
    EXPECT_TRUE(sim_i2c1_trace().empty());
    EXPECT_EQ(raw, 5);
    ASSERT_TRUE(orvo_hal_light_sensor_sleep(h, true));
    EXPECT_FALSE(sensor.powered());
    // With the sensor gone nothing answers at its address, so the last read has to report failure.
    sim_i2c1_detach(SIM_BH1730_ADDRESS);
    EXPECT_FALSE(orvo_hal_light_sensor_read_lux(h, &lux));
}

} // namespace
