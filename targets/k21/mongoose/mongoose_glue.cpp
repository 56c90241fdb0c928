// The library's early state at network start.
#include "mongoose_hw_key_internal.h"
#include "mongoose_port.h"

extern "C" void mg_init_early(void) {
    // The device-key provider is loaded before any TLS context exists
    mongoose_port::hw_key_setup();
}

extern "C" void mg_prepare_early(void) {
    mongoose_port::hw_key_prepare();
}

extern "C" void mg_prepare_settle(void) {
    mongoose_port::hw_key_prepare_wait();
}
