// Board model: the simulated hardware behind the hardware layer.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens the board on a device folder (created and provisioned on first use) and keeps argv so a
// reset can re-execute the program in place.
void sim_board_init(const char* device_dir, int argc, char** argv);

#ifdef __cplusplus
}
#endif
