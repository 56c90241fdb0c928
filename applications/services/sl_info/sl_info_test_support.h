// Test support: the co-processor information store over the link's test double, and the transfers
// the co-processor sends (one key/value pair each). Private to tests.
#pragma once

#include "sl_info.h"

#include <device_info.h>
#include <intercom_fake.h>

#include <core/event_loop_test_support.h>
#include <core/log.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace sl_info_test {

/** One transfer: the key in bytes 0..127, the value in 129..256, the last-pair flag in byte 258. */
inline std::array<uint8_t, 259> frame(const std::string& key, const std::string& value, bool last) {
    std::array<uint8_t, 259> f{};
    std::memcpy(&f[0], key.data(), std::min<size_t>(key.size(), 128));
    std::memcpy(&f[129], value.data(), std::min<size_t>(value.size(), 128));
    f[258] = last ? 1 : 0;
    return f;
}

inline void deliver(const std::array<uint8_t, 259>& f) {
    ASSERT_TRUE(intercom_fake::deliver(IntercomChannelIdSlInfo, f.data(), f.size()));
}

/** The kernel on the virtual clock, the link's double up, the device information record and the
 * store (record "sl_info") waiting for the co-processor's list. */
inline SlInfo* start() {
    orvo_log_init();
    orvo_record_init();
    orvo::test::start_kernel_virtual();
    intercom_fake::start();
    intercom_fake::set_status(IntercomStatusOk);
    orvo_record_create(RECORD_DEVICE_INFO, device_info_alloc());
    return sl_info_alloc();
}

} // namespace sl_info_test
