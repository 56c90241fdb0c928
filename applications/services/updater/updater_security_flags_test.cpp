// The device's security flags, read from the co-processor information (over the intercom double).
#include "updater.h"

#include <sl_info_test_support.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Nothing until the co-processor's list is complete, then one bit per key whose value holds.
TEST(UpdaterSecurityFlags, ReadFromTheCoprocessorInformation) {
    SlInfo* store = sl_info_test::start();
    sl_info_wait_for_data(store);
    auto deliver = [](const std::string& key, const std::string& value, bool last) {
        sl_info_test::deliver(sl_info_test::frame(key, value, last));
    };
    uint32_t flags = 99;
    EXPECT_FALSE(updater_get_active_security_flags(&flags));
    EXPECT_EQ(flags, 0u);
    deliver("sl_nwp_signature", "true", false);
    deliver("sl_m4_signature", "false", false);
    deliver("sl_nwp_encrypt", "aes", false);
    deliver("sl_m4_encrypt", "true", true);
    ASSERT_TRUE(updater_get_active_security_flags(&flags));
    EXPECT_EQ(flags, UPDATER_SECURITY_NWP_SIGNED | UPDATER_SECURITY_NWP_ENCRYPTED | UPDATER_SECURITY_M4_ENCRYPTED);
}

} // namespace
