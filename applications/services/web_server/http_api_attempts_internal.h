// The failed-attempt limit of keys and tokens. Private to the web server and its tests.
//
// Two rules, both over a sliding minute:
// - per client address: 5 failures within 60 s lock that address out for 60 s from the fifth;
// - per interface: 20 failures within 60 s (from any addresses) lock every key and token attempt
//   on that interface out for 60 s from the twentieth, so rotating source addresses gains nothing.
// Entries expire once their minute has passed; the table is never cleared wholesale. Since an
// interface stops counting while it is locked, the table holds at most a few dozen addresses.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace http_api {

class FailedAttempts {
public:
    static constexpr int kPerAddressMax = 5;
    static constexpr int kPerInterfaceMax = 20;
    static constexpr uint64_t kWindowMs = 60000;
    static constexpr uint64_t kLockoutMs = 60000;

    enum class Refusal {
        None,
        Address,
        Interface
    };

    /** Whether an attempt from `address` on interface `iface` is refused without checking. */
    Refusal refused(uint8_t iface, const std::string& address, uint64_t now);
    /** Counts a failed attempt; what it locked out (None when it locked nothing). */
    Refusal failed(uint8_t iface, const std::string& address, uint64_t now);
    /** A successful attempt forgets the address's failures (the interface's budget stays spent). */
    void succeeded(uint8_t iface, const std::string& address);

    /** Number of addresses with live entries (tests). */
    size_t size() const {
        return addresses_.size();
    }

private:
    struct Counter {
        std::deque<uint64_t> failures; // times of the recent failures, oldest first
        uint64_t locked_until = 0;
    };
    // Counts a failure into `c`; true when it reached `max` within the window and locked it out.
    static bool count(Counter& c, int max, uint64_t now);
    static bool expired(const Counter& c, uint64_t now);
    void expire(uint64_t now);

    std::map<std::pair<uint8_t, std::string>, Counter> addresses_;
    std::map<uint8_t, Counter> interfaces_;
};

} // namespace http_api
