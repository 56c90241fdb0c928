// The failed-attempt limit over explicit times: the per-address rule, the per-interface budget that
// rotating addresses cannot get around, lock-outs that last a minute from the failure that tripped
// them, and entries that expire instead of piling up.
#include "http_api_attempts_internal.h"

#include <mongoose.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using http_api::FailedAttempts;
using Refusal = FailedAttempts::Refusal;

constexpr uint8_t kWifi = MG_IFACE_WIFI;
constexpr uint8_t kUsb = MG_IFACE_USB;

std::string address(int i) {
    return "127.10." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

TEST(FailedAttempts, PerAddressFiveInAMinuteLockForAMinuteFromTheFifth) {
    struct Row {
        const char* what;
        uint64_t step_ms; // between the five failures
        bool fifth_locks;
        uint64_t asked_after_fifth_ms;
        Refusal expected;
    };
    const Row rows[] = {
        {"five quick ones lock", 1000, true, 0, Refusal::Address},
        {"still locked just before the minute", 1000, true, 59999, Refusal::Address},
        {"free again a minute after the fifth", 1000, true, 60000, Refusal::None},
        // 14 s apart: the fifth is 56 s after the first, within the window; the lock runs from it
        {"spread over 56 s, locked 59 s after the fifth", 14000, true, 59000, Refusal::Address},
        // 16 s apart: the first has left the window when the fifth comes
        {"spread over 64 s, never locked", 16000, false, 0, Refusal::None},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FailedAttempts a;
        uint64_t now = 1000;
        for(int i = 0; i < 5; i++) {
            EXPECT_EQ(a.refused(kWifi, "10.0.0.1", now), Refusal::None) << i;
            const Refusal got = a.failed(kWifi, "10.0.0.1", now);
            EXPECT_EQ(got, i == 4 && row.fifth_locks ? Refusal::Address : Refusal::None) << i;
            if(i < 4) now += row.step_ms;
        }
        EXPECT_EQ(a.refused(kWifi, "10.0.0.1", now + row.asked_after_fifth_ms), row.expected);
        // Another address and the other interface are not touched
        EXPECT_EQ(a.refused(kWifi, "10.0.0.2", now), Refusal::None);
        EXPECT_EQ(a.refused(kUsb, "10.0.0.1", now), Refusal::None);
    }
}

TEST(FailedAttempts, RotatingAddressesSpendTheInterfaceBudget) {
    FailedAttempts a;
    uint64_t now = 5000;
    for(int i = 0; i < FailedAttempts::kPerInterfaceMax; i++) {
        ASSERT_EQ(a.refused(kWifi, address(i), now), Refusal::None) << i;
        EXPECT_EQ(a.failed(kWifi, address(i), now),
                  i == FailedAttempts::kPerInterfaceMax - 1 ? Refusal::Interface : Refusal::None);
        now += 100;
    }
    // Every address on that interface now waits, a fresh one and one never seen included
    EXPECT_EQ(a.refused(kWifi, address(1000), now), Refusal::Interface);
    EXPECT_EQ(a.refused(kWifi, address(0), now + 59000), Refusal::Interface);
    // The USB interface keeps its own budget
    EXPECT_EQ(a.refused(kUsb, address(1000), now), Refusal::None);
    // A minute after the twentieth failure the interface is open again
    EXPECT_EQ(a.refused(kWifi, address(1000), now - 100 + 60000), Refusal::None);
}

TEST(FailedAttempts, ASuccessForgetsTheAddressButNotTheInterfaceBudget) {
    FailedAttempts a;
    for(int i = 0; i < 4; i++) a.failed(kWifi, "10.0.0.1", 1000);
    a.succeeded(kWifi, "10.0.0.1");
    // Four more from the same address do not lock it: its count started again
    for(int i = 0; i < 4; i++) EXPECT_EQ(a.failed(kWifi, "10.0.0.1", 2000), Refusal::None);
    EXPECT_EQ(a.refused(kWifi, "10.0.0.1", 2000), Refusal::None);
    // ...but the eight failures still count against the interface
    for(int i = 0; i < 11; i++) EXPECT_EQ(a.failed(kWifi, address(i), 3000), Refusal::None) << i;
    EXPECT_EQ(a.failed(kWifi, address(11), 3000), Refusal::Interface);
}

TEST(FailedAttempts, OldEntriesExpireInsteadOfPilingUp) {
    FailedAttempts a;
    uint64_t now = 0;
    // Slower than the interface budget: 10 failing addresses a minute for ten minutes
    for(int minute = 0; minute < 10; minute++) {
        for(int i = 0; i < 10; i++) {
            ASSERT_EQ(a.refused(kWifi, address(minute * 10 + i), now), Refusal::None);
            a.failed(kWifi, address(minute * 10 + i), now);
            now += 6000;
        }
        EXPECT_LE(a.size(), 11u) << minute;
    }
    // A locked address is kept for as long as its lock lasts, then goes
    for(int i = 0; i < 5; i++) a.failed(kWifi, "10.9.9.9", now);
    EXPECT_EQ(a.refused(kWifi, "10.9.9.9", now + 59999), Refusal::Address);
    EXPECT_EQ(a.refused(kWifi, "10.9.9.9", now + 60000), Refusal::None);
    EXPECT_EQ(a.size(), 0u);
}

} // namespace
