// Amplifier driver: pulse counts on the control pin per high-pass setting.
#include "ns4168.h"

#include <atomic>

#include "drivers_test_support.h"

namespace {

std::atomic<int> rising_edges{0};

class Amplifier : public orvo_hal_test::Board {
protected:
    void SetUp() override {
        orvo_hal_test::Board::SetUp();
        open_board(true);
        orvo_hal_interrupt_install_vectors();
        rising_edges = 0;
    }
    // Counts rising edges of the enable pin (PH3) through its EXTI line
    void watch_pin() {
        sim_reg_modify(SIM_EXTI_EXTICR1, 0xFFu << 24, 7u << 24); // line 3 from port H
        sim_reg_modify(SIM_EXTI_RTSR1, 0, 1u << 3);
        orvo_hal_gpio_add_int_callback(
            &gpio_audio_en, [](void*) { rising_edges++; }, nullptr);
    }
};

TEST_F(Amplifier, PulseCountSelectsTheFilter) {
    NS4168* amp = ns4168_alloc(&gpio_audio_en);
    ns4168_init(amp);
    EXPECT_FALSE(sim_gpio_level(7, 3));
    EXPECT_EQ((sim_reg_read(SIM_GPIO_REG(7, SimGpioMODER)) >> 6) & 3u, SIM_GPIO_MODE_OUTPUT);
    watch_pin();
    const struct {
        Ns4168Hpf hpf;
        int edges;
    } cases[] = {{Ns4168Hpf_28Hz, 1}, {Ns4168Hpf_65Hz, 4}, {Ns4168Hpf_20Hz, 12}};
    for(const auto& c : cases) {
        ns4168_power_off(amp);
        rising_edges = 0;
        ns4168_power_on_pulses(amp, c.hpf);
        EXPECT_EQ(rising_edges.load(), c.edges) << (int)c.hpf;
        EXPECT_TRUE(sim_gpio_level(7, 3)); // stays high while the amplifier runs
    }
    ns4168_power_off(amp);
    EXPECT_FALSE(sim_gpio_level(7, 3));
    orvo_hal_gpio_remove_int_callback(&gpio_audio_en);
    ns4168_free(amp);
}

} // namespace
