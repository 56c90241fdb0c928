#include "sim_led_chain.h"

#include <cstring>

bool sim_led_chain_picture(uint8_t rgb[SIM_LED_CHAIN_HEIGHT][SIM_LED_CHAIN_WIDTH][3]) {
    std::memset(rgb, 0, SIM_LED_CHAIN_HEIGHT * SIM_LED_CHAIN_WIDTH * 3);
    return false;
}
