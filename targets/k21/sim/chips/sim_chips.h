// Board model: the board's chips wired to their buses, for the running device. Tests usually make
// their own instances instead.
#pragma once

#include "sim_bh1730.h"
#include "sim_bq25798.h"
#include "sim_ssd1320.h"

// Creates the charger (I2C1 0xD6) with the battery cell behind it, light sensor (I2C1 0x52) and
// OLED controller (SPI1) once and attaches them, and the USB PD source behind UCPD1 (a 5 V / 9 V
// charger; its contract's voltage is the charger's VBUS). The charger's ship mode and shutdown power the
// board off (the program exits), its system power reset resets it (re-executes); with `audio_clock` also starts the audio interface's clock (sim_sai_set_realtime).
void sim_chips_attach_board(bool audio_clock);

// The attached chips (NULL before sim_chips_attach_board).
SimBq25798* sim_chips_charger();
SimBattery* sim_chips_battery();
// The USB PD source at the far end of the USB-C cable (UCPD1's CC wire).
class SimPdSource;
SimPdSource* sim_chips_pd_source();
SimBh1730* sim_chips_light_sensor();
SimSsd1320* sim_chips_oled();
