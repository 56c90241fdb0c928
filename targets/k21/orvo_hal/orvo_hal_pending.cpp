// PLACEHOLDERS for start-up steps of hardware modules that are not built yet (I2C and SPI buses,
// serial control, SD/MMC, USB, audio interface). Each does nothing; the module that implements a
// step removes its line here.
#include "orvo_hal_pending_internal.h"

// (None at present.)
