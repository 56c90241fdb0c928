// Test double of the co-processor link at its client interface (intercom.h): record "intercom" with a
// status that the test sets, channels that record what clients send and a way to hand clients
// received data. For unit and component tests of the link's clients. Thread-safe.
//
// It defines the calls a client makes (intercom_channel_open, intercom_tx, intercom_get_state); the
// link's own entry and its name and version helpers are not stood in for.
#pragma once

#include <intercom.h>

#include <core/thread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace intercom_fake {

/** Publishes record "intercom" (once per process) with status Unknown; every channel ready. */
void start();

/** Once per process: the core runtime (log, records, kernel) on the virtual clock, the double's
 * record, and the link client's service thread `name` running `entry`. */
void start_with_service(const char* name, uint32_t stack_size, OrvoThreadCallback entry);

/** Sets the link status (subscribers run in the calling thread). Ok lets channel opens proceed. */
void set_status(IntercomStatus status);

/** How intercom_tx behaves. */
enum class TxMode {
    Deliver, /**< records the bytes and returns the size */
    Stall, /**< waits out the whole time-out (the peer never declared the channel ready), returns 0 */
    Fail, /**< returns 0 at once, as a send whose time-out has already passed */
};
void set_tx_mode(TxMode mode);

struct Sent {
    uint8_t channel_id;
    std::vector<uint8_t> bytes;
    bool operator==(const Sent&) const = default;
};

/** What clients sent since the last clear, in order. */
std::vector<Sent> sent();
void clear_sent();

/** True once a client opened the channel (its open has returned). */
bool is_open(IntercomChannelId channel_id);

/** Calls the channel's receive callback in the calling thread, as the link's receive thread would;
 * false when no callback is set. */
bool deliver(IntercomChannelId channel_id, const void* data, size_t size);

/** The far end answering: called in the sender's thread after each delivered send was recorded
 * (outside the double's lock), so it may call deliver() as the link's receive thread would. An
 * empty function removes it. */
using Responder = std::function<void(IntercomChannelId channel_id, const std::vector<uint8_t>& bytes)>;
void set_responder(Responder responder);

} // namespace intercom_fake
