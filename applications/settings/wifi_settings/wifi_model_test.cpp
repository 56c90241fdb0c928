// The Wi-Fi settings' model over the Wi-Fi service's double on the virtual clock: the three states
// from the service's six, the name and address texts, the state callback on the service's thread,
// and forgetting (disconnect, then forget), which never waits longer than its bound for a
// service that does not answer.
#include "wifi_model.h"

#include <wifi_fake.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/record.h>
#include <core/state.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

class WifiModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo::test::start_kernel_virtual();
        orvo_record_init();
        OrvoThread* thread = orvo_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr);
        orvo_thread_set_appid(thread, "wifi");
        orvo_thread_start(thread);
        orvo::test::settle();
    }
    void SetUp() override {
        wifi_ = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
        wifi_fake_set_unanswered(wifi_, false);
        WifiInfo none{};
        set(none);
        wifi_fake_take_requests(wifi_);
    }
    void TearDown() override {
        orvo_record_close(RECORD_WIFI);
    }
    void set(const WifiInfo& info) {
        orvo_test::run_in_thread("SetInfo", [&] { wifi_fake_set_info(wifi_, &info); });
        orvo::test::settle();
    }
    static std::string text(const std::function<void(OrvoString*)>& fill) {
        OrvoString* s = orvo_string_alloc();
        fill(s);
        std::string out = orvo_string_get_cstr(s);
        orvo_string_free(s);
        return out;
    }
    Wifi* wifi_ = nullptr;
};

TEST(WifiModelStates, TheServicesSixStatesBecomeThree) {
    const struct {
        WifiState service;
        WifiModelState model;
    } cases[] = {
        {WifiStateUnknown, WifiModelStateDisconnected},       {WifiStateDisconnected, WifiModelStateNotConfigured},
        {WifiStateConnected, WifiModelStateConnected},        {WifiStateConnecting, WifiModelStateDisconnected},
        {WifiStateDisconnecting, WifiModelStateDisconnected}, {WifiStateReconnecting, WifiModelStateDisconnected},
    };
    for(const auto& c : cases) EXPECT_EQ(wifi_model_state_from_service(c.service), c.model) << int(c.service);
}

TEST_F(WifiModelTest, FollowsTheServiceAndTellsItsNameAndAddress) {
    WifiModel* model = wifi_model_alloc();
    std::atomic<int> calls{0};
    wifi_model_set_state_callback(
        model, [](void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }, &calls);
    EXPECT_EQ(calls.load(), 0); // the subscription's first call comes before the callback is set

    WifiInfo info{};
    std::strcpy(info.ssid, "Quilbex Cafe");
    info.state = WifiStateConnected;
    info.ip_config.type = WifiIpTypeV4;
    const uint8_t address[4] = {192, 168, 40, 23};
    std::memcpy(info.ip_config.ip4.address.bytes, address, 4);
    set(info);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(wifi_model_get_state(model), WifiModelStateConnected);
    EXPECT_EQ(text([&](OrvoString* s) { wifi_model_get_ssid(model, s); }), "Quilbex Cafe");
    EXPECT_EQ(text([&](OrvoString* s) { wifi_model_get_ip(model, s); }), "192.168.40.23");

    info.ip_config.type = WifiIpTypeV6;
    info.state = WifiStateReconnecting;
    set(info);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(wifi_model_get_state(model), WifiModelStateDisconnected);
    EXPECT_EQ(text([&](OrvoString* s) { wifi_model_get_ip(model, s); }), "IP v6");

    // Cleared: no more calls.
    wifi_model_set_state_callback(model, nullptr, nullptr);
    info.state = WifiStateDisconnected;
    set(info);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(wifi_model_get_state(model), WifiModelStateNotConfigured);
    wifi_model_free(model);
}

TEST_F(WifiModelTest, ForgetDisconnectsThenForgetsWithinItsBound) {
    WifiModel* model = wifi_model_alloc();
    WifiInfo info{};
    info.state = WifiStateConnected;
    set(info);
    orvo_test::run_in_thread("Forget", [&] { wifi_model_forget(model); });
    // the service's thread takes the answers' state changes up as its own messages
    orvo::test::settle();
    EXPECT_EQ(wifi_fake_take_requests(wifi_), (std::vector<std::string>{"disconnect", "forget"}));
    EXPECT_EQ(wifi_model_get_state(model), WifiModelStateNotConfigured);

    // A service that never answers: each request gives up at its bound, and forget returns.
    wifi_fake_set_unanswered(wifi_, true);
    orvo_test::TestThread forget("Forget", [&] { wifi_model_forget(model); });
    forget.start();
    orvo::test::advance(WIFI_MODEL_REQUEST_TIMEOUT_MS - 1);
    EXPECT_FALSE(forget.done());
    orvo::test::advance(10);
    orvo::test::advance(WIFI_MODEL_REQUEST_TIMEOUT_MS + 10);
    ASSERT_TRUE(forget.wait_done());
    EXPECT_EQ(wifi_fake_take_requests(wifi_), (std::vector<std::string>{"disconnect", "forget"}));
    wifi_model_free(model);
}

} // namespace
