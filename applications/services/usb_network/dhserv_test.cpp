// The DHCP server's answers, step by step on a clock of the test's own.
#include "dhserv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5, kRelease = 7;
constexpr uint64_t kDay = 86400ull * 1000;

std::vector<uint8_t> message(uint8_t type, uint8_t client, std::optional<DhcpAddress> wanted = std::nullopt) {
    std::vector<uint8_t> m(240, 0);
    m[0] = 1;
    m[1] = 1;
    m[2] = 6;
    m[7] = client; // xid
    const uint8_t mac[6] = {2, 0, 0, 0, 0, client};
    std::memcpy(&m[28], mac, 6);
    const uint8_t magic[4] = {99, 130, 83, 99};
    std::memcpy(&m[236], magic, 4);
    m.push_back(53);
    m.push_back(1);
    m.push_back(type);
    if(wanted) {
        m.push_back(50);
        m.push_back(4);
        for(uint8_t b : *wanted) m.push_back(b);
    }
    m.push_back(255);
    return m;
}

struct Answer {
    uint8_t type = 0;
    DhcpAddress yiaddr{};
};

std::optional<Answer> ask(DhcpServer& server, const std::vector<uint8_t>& m, uint64_t now) {
    auto reply = server.handle(m.data(), m.size(), now);
    if(!reply) return std::nullopt;
    EXPECT_EQ(reply->size(), kDhcpMessageSize);
    Answer a;
    std::memcpy(a.yiaddr.data(), &(*reply)[16], 4);
    EXPECT_EQ((*reply)[240], 53);
    a.type = (*reply)[242];
    return a;
}

DhcpAddress ip(uint8_t last) {
    return {10, 0, 4, last};
}

TEST(DhcpServer, ConversationsWithSeveralClients) {
    struct Step {
        const char* what;
        uint8_t type;
        uint8_t client;
        std::optional<DhcpAddress> wanted;
        uint64_t now;
        uint8_t answer; // 0: none
        uint8_t address_last;
    };
    const Step steps[] = {
        {"first client is offered the first lease", kDiscover, 1, std::nullopt, 0, kOffer, 21},
        {"and gets it", kRequest, 1, ip(21), 0, kAck, 21},
        {"an offer does not reserve: the second client is offered the next", kDiscover, 2, std::nullopt, 0, kOffer, 22},
        {"second client takes its own", kRequest, 2, ip(22), 0, kAck, 22},
        {"asking for the first client's address gets no answer", kRequest, 2, ip(21), 0, 0, 0},
        {"and leaves the second client's own lease alone", kDiscover, 2, std::nullopt, 0, kOffer, 22},
        {"renewing its own address is acknowledged", kRequest, 1, ip(21), 1000, kAck, 21},
        {"a request without a wanted address gets nothing", kRequest, 3, std::nullopt, 0, 0, 0},
        {"third client takes the last lease", kRequest, 3, ip(23), 0, kAck, 23},
        {"a fourth client finds the pool empty", kDiscover, 4, std::nullopt, 0, 0, 0},
        {"an address outside the pool is not given", kRequest, 4, ip(99), 0, 0, 0},
        {"the first client releases", kRelease, 1, std::nullopt, 0, 0, 0},
        {"so the fourth client gets that lease", kDiscover, 4, std::nullopt, 0, kOffer, 21},
        {"and takes it", kRequest, 4, ip(21), 0, kAck, 21},
        {"the second client's lease ran out a day later", kRequest, 1, ip(22), kDay, kAck, 22},
    };
    DhcpServer server(DhcpServerConfig{});
    for(const Step& s : steps) {
        const auto a = ask(server, message(s.type, s.client, s.wanted), s.now);
        if(s.answer == 0) {
            EXPECT_FALSE(a.has_value()) << s.what;
            continue;
        }
        ASSERT_TRUE(a.has_value()) << s.what;
        EXPECT_EQ(a->type, s.answer) << s.what;
        EXPECT_EQ(a->yiaddr, ip(s.address_last)) << s.what;
    }
}

TEST(DhcpServer, OfferCarriesTheDefaultOptions) {
    DhcpServer server(DhcpServerConfig{});
    const auto m = message(kDiscover, 1);
    const auto reply = server.handle(m.data(), m.size(), 0);
    ASSERT_TRUE(reply.has_value());
    const std::vector<uint8_t> expected = {53,  1, 2, 54,  4,   10,  0, 4,  20, 51,  4,   0,   1,  81,
                                           128, 1, 4, 255, 255, 255, 0, 15, 3,  'u', 's', 'b', 255};
    EXPECT_EQ(std::vector<uint8_t>(reply->begin() + 240, reply->begin() + 240 + expected.size()), expected);
    EXPECT_EQ((*reply)[0], 2);
    EXPECT_EQ((*reply)[7], 1); // the transaction id stays
}

TEST(DhcpServer, PoolStopsAtTheEndOfTheSubnet) {
    DhcpServerConfig config;
    config.address = {10, 0, 4, 253};
    DhcpServer server(config);
    ASSERT_EQ(server.leases().size(), 1u); // .254; .255 is the broadcast address
    EXPECT_EQ(server.leases()[0].addr, ip(254));
}

TEST(DhcpServer, OnlyTheBytesReceivedAreRead) {
    DhcpServer server(DhcpServerConfig{});
    // The type option's length runs past the end of what arrived
    std::vector<uint8_t> m = message(kDiscover, 1);
    m.resize(240);
    m.push_back(53);
    m.push_back(40);
    m.push_back(kDiscover);
    EXPECT_FALSE(server.handle(m.data(), m.size(), 0).has_value());
    // A message cut before its options, and one that is not a request
    EXPECT_FALSE(server.handle(m.data(), 100, 0).has_value());
    std::vector<uint8_t> reply = message(kDiscover, 1);
    reply[0] = 2;
    EXPECT_FALSE(server.handle(reply.data(), reply.size(), 0).has_value());
}

} // namespace
