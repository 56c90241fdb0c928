// The co-processor information store over a test double of the link: nothing is answered until
// the last pair, then exact lookups (first pair wins), the device-information segment before and
// after, full-length keys, and transfers outside the protocol dropped.
#include "sl_info_test_support.h"

#include <device_info.h>
#include <intercom_fake.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

using sl_info_test::deliver;
using sl_info_test::frame;

Pairs device_info_pairs() {
    Pairs out;
    auto* info = static_cast<DeviceInfo*>(orvo_record_open(RECORD_DEVICE_INFO));
    device_info_query(
        info,
        [](const char* key, const char* value, bool, void* context) {
            static_cast<Pairs*>(context)->push_back({key, value});
        },
        '_', &out);
    orvo_record_close(RECORD_DEVICE_INFO);
    return out;
}

TEST(SlInfo, AnswersOnlyOnceTheListIsCompleteAndListsItInOrder) {
    SlInfo* store = sl_info_test::start();
    // Before the channel opens the segment already reports the link's information as missing
    EXPECT_EQ(device_info_pairs(), (Pairs{{"sl_intercom_status", "error"}}));
    sl_info_wait_for_data(store);
    EXPECT_TRUE(intercom_fake::is_open(IntercomChannelIdSlInfo));

    const char* value = nullptr;
    const std::string long_key(128, 'k');
    deliver(frame("sl_nwp_firmware", "1.2.3", false));
    deliver(frame(long_key, std::string(128, 'v'), false));
    EXPECT_EQ(sl_info_get_value(store, "sl_nwp_firmware", &value), SlInfoStatusNotReady);
    EXPECT_EQ(device_info_pairs(), (Pairs{{"sl_intercom_status", "error"}}));

    orvo_test::LogCapture log;
    // A transfer of another size is dropped and changes nothing
    const uint8_t short_transfer[10] = {'x'};
    ASSERT_TRUE(intercom_fake::deliver(IntercomChannelIdSlInfo, short_transfer, sizeof(short_transfer)));
    deliver(frame("sl_nwp_firmware", "second", false));
    deliver(frame("sl_m4_signature", "True", true));
    EXPECT_NE(log.text().find("Data ready"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Dropping a transfer of 10 bytes"), std::string::npos) << log.text();

    ASSERT_EQ(sl_info_get_value(store, "sl_nwp_firmware", &value), SlInfoStatusOk);
    EXPECT_STREQ(value, "1.2.3"); // the first pair wins
    ASSERT_EQ(sl_info_get_value(store, long_key.c_str(), &value), SlInfoStatusOk);
    EXPECT_EQ(std::string(value), std::string(128, 'v'));
    EXPECT_EQ(sl_info_get_value(store, "SL_NWP_FIRMWARE", &value), SlInfoStatusNotFound);
    ASSERT_EQ(sl_info_get_value(store, "sl_m4_signature", &value), SlInfoStatusOk);
    EXPECT_STREQ(value, "True");

    // A pair after the last one is not taken
    deliver(frame("late", "x", true));
    EXPECT_EQ(sl_info_get_value(store, "late", &value), SlInfoStatusNotFound);

    EXPECT_EQ(device_info_pairs(), (Pairs{{"sl_nwp_firmware", "1.2.3"},
                                          {long_key, std::string(128, 'v')},
                                          {"sl_nwp_firmware", "second"},
                                          {"sl_m4_signature", "True"},
                                          {"sl_intercom_status", "ok"}}));
    std::vector<bool> lasts;
    sl_info_output_values(
        store,
        [](const char*, const char*, bool last, void* context) {
            static_cast<std::vector<bool>*>(context)->push_back(last);
        },
        &lasts, true);
    EXPECT_EQ(lasts, (std::vector<bool>{false, false, false, true}));
}

} // namespace
