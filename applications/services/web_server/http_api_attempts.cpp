// The failed-attempt limit of keys and tokens: sliding minutes per address and per interface.
#include "http_api_attempts_internal.h"

namespace http_api {

// Keeps failure times in two maps, one by interface and address and one by interface alone, on a
// clock the caller passes in. A caller asks refused() before checking an attempt, then reports the
// outcome to failed() or succeeded(). Locking empties the list of times, so counting starts afresh
// after a lock-out.
bool FailedAttempts::count(Counter& c, int max, uint64_t now) {
    while(!c.failures.empty() && now - c.failures.front() >= kWindowMs) c.failures.pop_front();
    c.failures.push_back(now);
    if(static_cast<int>(c.failures.size()) < max) return false;
    c.failures.clear();
    c.locked_until = now + kLockoutMs;
    return true;
}

bool FailedAttempts::expired(const Counter& c, uint64_t now) {
    // Both parts are needed: a locked counter has no times left, so only its lock keeps it alive.
    return now >= c.locked_until && (c.failures.empty() || now - c.failures.back() >= kWindowMs);
}

void FailedAttempts::expire(uint64_t now) {
    for(auto it = addresses_.begin(); it != addresses_.end();) {
        it = expired(it->second, now) ? addresses_.erase(it) : std::next(it);
    }
    for(auto it = interfaces_.begin(); it != interfaces_.end();) {
        it = expired(it->second, now) ? interfaces_.erase(it) : std::next(it);
    }
}

FailedAttempts::Refusal FailedAttempts::refused(uint8_t iface, const std::string& address, uint64_t now) {
    expire(now);
    if(auto i = interfaces_.find(iface); i != interfaces_.end() && now < i->second.locked_until)
        return Refusal::Interface;
    if(auto a = addresses_.find({iface, address}); a != addresses_.end() && now < a->second.locked_until)
        return Refusal::Address;
    return Refusal::None;
}

FailedAttempts::Refusal FailedAttempts::failed(uint8_t iface, const std::string& address, uint64_t now) {
    // Both counts run before either result is used, so a failure that locks its address still
    // spends the interface's budget.
    const bool address_locked = count(addresses_[{iface, address}], kPerAddressMax, now);
    const bool interface_locked = count(interfaces_[iface], kPerInterfaceMax, now);
    return interface_locked ? Refusal::Interface : address_locked ? Refusal::Address : Refusal::None;
}

void FailedAttempts::succeeded(uint8_t iface, const std::string& address) {
    addresses_.erase({iface, address});
}

} // namespace http_api
