// The request gate, the transitions, the texts and the DHCP client's messages.
#include "wifi_internal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls the Wi-Fi helpers directly with fixed inputs and compares the results, so no service
// object, record or queue is set up. The tests walk tables of cases with EXPECT checks, so a
// failing row does not stop the rows after it. DHCP replies are put together byte by byte in
// ack_frame, and one well-formed option list serves both the accepted reply and the one refused
// for its transaction number alone.
TEST(WifiGate, RequestsByState) {
    struct Case {
        WifiState state;
        WifiRequestType type;
        WifiStatus expected;
    };
    const Case cases[] = {
        {WifiStateUnknown, WifiRequestTypeInit, WifiStatusOk},
        {WifiStateDisconnected, WifiRequestTypeInit, WifiStatusError},
        {WifiStateDisconnected, WifiRequestTypeScan, WifiStatusOk},
        {WifiStateConnected, WifiRequestTypeScan, WifiStatusScanNotPossible},
        {WifiStateDisconnected, WifiRequestTypeConnect, WifiStatusOk},
        {WifiStateConnecting, WifiRequestTypeConnect, WifiStatusAlreadyConnected},
        {WifiStateConnected, WifiRequestTypeConnect, WifiStatusAlreadyConnected},
        // Before the co-processor answered Init nothing is connected: an error, not AlreadyConnected
        {WifiStateUnknown, WifiRequestTypeConnect, WifiStatusError},
        {WifiStateDisconnected, WifiRequestTypeDisconnect, WifiStatusAlreadyDisconnected},
        {WifiStateConnecting, WifiRequestTypeDisconnect, WifiStatusOk},
        {WifiStateReconnecting, WifiRequestTypeDisconnect, WifiStatusOk},
        {WifiStateConnected, WifiRequestTypeForget, WifiStatusError},
        {WifiStateDisconnected, WifiRequestTypeForget, WifiStatusOk},
        {WifiStateUnknown, WifiRequestTypeDeinit, WifiStatusError},
        {WifiStateConnected, WifiRequestTypeDeinit, WifiStatusOk},
        {WifiStateDisconnected, WifiRequestTypeBackendInfo, WifiStatusError},
    };
    for(const Case& c : cases) {
        // The casts to int make a failure print numbers: the enums sit on uint8_t, which a stream
        // may write as a character.
        EXPECT_EQ(wifi_state_check_request_type(c.state, c.type), c.expected)
            << "state " << (int)c.state << " request " << (int)c.type;
    }
}

// The message is compared for refused pairs only; allowed rows carry nullptr and skip that check.
// The text names the source state, except for Unknown to Unknown, where it names the target, and
// for a value outside the enum, which has its own message.
TEST(WifiTransitions, AllowedAndRefused) {
    struct Case {
        WifiState from, to;
        bool allowed;
        const char* error;
    };
    const Case cases[] = {
        {WifiStateUnknown, WifiStateDisconnected, true, nullptr},
        {WifiStateDisconnected, WifiStateConnecting, true, nullptr},
        {WifiStateConnecting, WifiStateConnected, true, nullptr},
        {WifiStateConnected, WifiStateReconnecting, true, nullptr},
        {WifiStateReconnecting, WifiStateConnected, true, nullptr},
        {WifiStateConnected, WifiStateUnknown, true, nullptr},
        {WifiStateConnected, WifiStateConnecting, false, "Invalid transition from WifiStateConnected"},
        {WifiStateDisconnected, WifiStateConnected, false, "Invalid transition from WifiStateDisconnected"},
        {WifiStateUnknown, WifiStateUnknown, false, "Invalid transition to WifiStateUnknown"},
        {WifiStateDisconnecting, WifiStateConnected, false, "Invalid transition from WifiStateDisconnecting"},
        {(WifiState)9, WifiStateConnected, false, "Invalid WifiState value"},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(wifi_state_transition_allowed(c.from, c.to), c.allowed) << (int)c.from << "->" << (int)c.to;
        if(c.error) {
            EXPECT_STREQ(wifi_state_transition_error(c.from, c.to), c.error);
        }
    }
}

TEST(WifiTexts, Addresses) {
    char out[64];
    const uint8_t bssid[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    wifi_format_bssid(bssid, out, sizeof(out));
    EXPECT_STREQ(out, "0A:1B:2C:3D:4E:5F");
    const uint8_t ip[4] = {192, 168, 0, 7};
    wifi_format_ipv4(ip, out, sizeof(out));
    EXPECT_STREQ(out, "192.168.0.7");

    struct Case {
        uint16_t host_words[8];
        const char* text;
    };
    // The rows pin down where "::" goes. A single zero word stays "0", the longest run of zeros is
    // the one shortened (words 4 to 6 in the fourth row, not 1 and 2), and of two equally long
    // runs the first is taken, as in the last row.
    const Case cases[] = {
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
        {{0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, "2001:db8:0:1:1:1:1:1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},
        {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},
    };
    for(const Case& c : cases) {
        uint16_t words[8];
        // The formatter takes words in network order, so the readable host values are swapped
        // first on a little-endian machine.
        for(int i = 0; i < 8; i++) words[i] = htons(c.host_words[i]);
        wifi_format_ipv6(words, out, sizeof(out));
        EXPECT_STREQ(out, c.text);
    }

    WifiIpv4 a;
    EXPECT_TRUE(wifi_parse_ipv4("10.0.0.255", &a));
    EXPECT_EQ(a.bytes[3], 255);
    // Refused are a byte above 255, a missing part, text after the last digit, an empty string and
    // letters in place of numbers.
    for(const char* bad : {"10.0.0.256", "10.0.0", "10.0.0.1x", "", "a.b.c.d"})
        EXPECT_FALSE(wifi_parse_ipv4(bad, &a)) << bad;
}

TEST(WifiTexts, HostNameIsOneDnsLabel) {
    struct Case {
        const char* device_name;
        const char* host_name;
    };
    // The first row shows that a name equal to the prefix is not doubled, the third that a space
    // and an apostrophe each become a hyphen, and the last that a name of blanks leaves the prefix
    // with no hyphen at its end.
    const Case cases[] = {
        {"Quilbex", "Quilbex"},
        {"Desk", "Quilbex-Desk"},
        {"Anna's desk", "Quilbex-Anna-s-desk"},
        {"  ", "Quilbex"},
    };
    char out[64];
    for(const Case& c : cases) {
        wifi_host_name(c.device_name, out, sizeof(out));
        EXPECT_STREQ(out, c.host_name) << c.device_name;
    }
}

// Builds an Ethernet, IPv4, UDP and BOOTP reply around the given options. The fixed part is 14 +
// 20 + 8 + 236 bytes plus 4 for the DHCP cookie, so options start at byte 282. Length and checksum
// fields stay zero, so the accepted case holds only while the parser does not insist on them.
std::vector<uint8_t> ack_frame(uint32_t xid, const std::vector<uint8_t>& options) {
    std::vector<uint8_t> f(14 + 20 + 8 + 236 + 4, 0);
    f[12] = 0x08;
    f[14] = 0x45;
    f[14 + 9] = 17;
    // Only the low bytes of the ports are set, 67 for the server and 68 for the client, as both
    // fit in one byte.
    f[34 + 1] = 67;
    f[34 + 3] = 68;
    uint8_t* b = &f[42];
    b[0] = 2;
    b[4] = (uint8_t)(xid >> 24);
    b[5] = (uint8_t)(xid >> 16);
    b[6] = (uint8_t)(xid >> 8);
    b[7] = (uint8_t)xid;
    b[16] = 192;
    b[17] = 168;
    b[18] = 1;
    b[19] = 50;
    const uint8_t magic[4] = {99, 130, 83, 99};
    std::memcpy(b + 236, magic, 4);
    for(uint8_t o : options) f.push_back(o);
    return f;
}

TEST(WifiDhcpClient, DiscoverAndAck) {
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 9};
    uint8_t frame[WIFI_DHCP_FRAME_MAX];
    const size_t n = wifi_dhcp_build_discover(mac, 0x01020304, "Quilbex-Desk", frame, sizeof(frame));
    // An ASSERT, because the reads below need the fixed part to be there; the result must be
    // longer than 282 bytes, so some options follow the cookie.
    ASSERT_GT(n, 14u + 20 + 8 + 236 + 4);
    // The first byte of the transaction number: 0x01020304 goes out highest byte first, so 1
    // stands here.
    EXPECT_EQ(frame[14 + 20 + 8 + 4], 1);
    EXPECT_EQ(0, std::memcmp(frame + 14 + 20 + 8 + 28, mac, 6));
    const std::string body(reinterpret_cast<const char*>(frame), n);
    EXPECT_NE(body.find("Quilbex-Desk"), std::string::npos);

    WifiIpv4Settings lease = {};
    // Message type 5 (ack), the mask, a lone 0 as padding without a length byte, the router, the
    // DNS server and the end mark 255. The padding checks that the parser steps one byte over it
    // and still finds the router.
    const std::vector<uint8_t> good = {53, 1, 5, 1, 4, 255, 255, 255, 0, 3, 4, 192, 168, 1, 1, 6, 4, 9, 9, 9, 9, 255};
    auto f = ack_frame(0x01020304, good);
    ASSERT_TRUE(wifi_dhcp_parse_ack(f.data(), f.size(), 0x01020304, &lease));
    EXPECT_EQ(lease.address.bytes[3], 50);
    EXPECT_EQ(lease.mask.bytes[0], 255);
    EXPECT_EQ(lease.gateway.bytes[3], 1);
    EXPECT_EQ(lease.dns.bytes[0], 9);

    struct Bad {
        const char* what;
        uint32_t xid;
        std::vector<uint8_t> options;
    };
    // Each row breaks one thing: the first keeps the good options but expects another number, the
    // second has message type 2, and the third claims 40 bytes of DNS data where two are left.
    const Bad bad[] = {
        {"another transaction", 0x0A0B0C0D, good},
        {"an offer, not an ack", 0x01020304, {53, 1, 2, 255}},
        {"an option running past the frame", 0x01020304, {53, 1, 5, 6, 40, 1, 2}},
    };
    for(const Bad& b : bad) {
        auto frame_bad = ack_frame(0x01020304, b.options);
        EXPECT_FALSE(wifi_dhcp_parse_ack(frame_bad.data(), frame_bad.size(), b.xid, &lease)) << b.what;
    }
}

} // namespace
