// Board model, owner's side: the USB PD power source at the far end of the USB-C cable (a charger
// or a host port), at message level behind UCPD1's CC wire.
//
// Attached, it shows its Type-C current on one CC line (or, to test, on both). Once the device's
// receiver is on it sends Source_Capabilities (fixed and programmable objects), and again after
// every hard reset or an accepted Soft_Reset. It acknowledges each message with GoodCRC, answers a
// Request with Accept and PS_RDY (or Reject or Wait, as set) and keeps the contract, and sends one
// message at a time: the next waits for the device's GoodCRC of the one before, which it waits
// for 1 ms and retries twice (then gives the message up). After a hard reset it sends its
// capabilities 50 ms later, when its supply is back. Tests make it send
// any control, data or extended message, hard resets, or a message that collides with the
// device's next transmission; what the device sent is kept.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim_ucpd.h"

struct SimPdObject {
    bool pps = false;
    uint32_t mv = 5000; // fixed: the voltage; PPS: the lowest
    uint32_t max_mv = 5000; // PPS: the highest
    uint32_t ma = 3000;
};

enum class SimPdAnswer {
    Accept,
    Reject,
    Wait
};

struct SimPdMessage {
    uint8_t type = 0;
    bool data = false; // a data message (objects follow the header)
    bool extended = false;
    uint8_t id = 0;
    uint8_t revision = 0;
    uint8_t power_role = 0;
    uint8_t data_role = 0;
    std::vector<uint32_t> objects;
};

struct SimPdContract {
    uint8_t position = 0; // 0: none
    bool pps = false;
    uint32_t mv = 5000;
    uint32_t ma = 0;
};

// PD message types used here
#define SIM_PD_CTRL_GOODCRC 1
#define SIM_PD_CTRL_ACCEPT 3
#define SIM_PD_CTRL_REJECT 4
#define SIM_PD_CTRL_PING 5
#define SIM_PD_CTRL_PS_RDY 6
#define SIM_PD_CTRL_GET_SINK_CAP 8
#define SIM_PD_CTRL_WAIT 12
#define SIM_PD_CTRL_SOFT_RESET 13
#define SIM_PD_CTRL_NOT_SUPPORTED 16
#define SIM_PD_DATA_SOURCE_CAPABILITIES 1
#define SIM_PD_DATA_REQUEST 2
#define SIM_PD_DATA_SINK_CAPABILITIES 4

class SimPdSource : public SimUcpdPeer {
public:
    SimPdSource();
    ~SimPdSource() override;

    // What it offers (default: 5 V 3 A and 9 V 3 A fixed); raw objects for odd ones.
    void set_objects(const std::vector<SimPdObject>& objects);
    void set_raw_objects(const std::vector<uint32_t>& objects);
    // Header revision field it sends (1: revision 2.0, 2: revision 3.0, the default).
    void set_revision(uint8_t revision);
    // The Type-C current it shows: 1 default USB, 2 1.5 A, 3 3.0 A.
    void set_rp(uint8_t level);
    // How it answers the next Requests.
    void set_answer(SimPdAnswer answer);

    // The cable: attached on CC1 or CC2, on both lines at once (a fault), or detached.
    void attach(uint8_t line = 1);
    void attach_both();
    void detach();
    bool attached() const;

    // Sent by the source (queued behind the messages it is already sending).
    void send_capabilities();
    void send_control(uint8_t type);
    void send_data(uint8_t type, const std::vector<uint32_t>& objects);
    void send_extended(uint8_t type);
    void hard_reset();
    // The device's next transmission meets a message of the source and is discarded; the source
    // sends its capabilities again instead.
    void collide_next();

    // What the device sent (GoodCRC included) and the hard resets it sent.
    std::vector<SimPdMessage> received();
    void clear_received();
    int hard_resets_received();
    SimPdContract contract();
    int requests();
    // Called with the contract's voltage (5000 after a detach or hard reset) from the work queue.
    void set_voltage_listener(std::function<void(uint32_t mv)> listener);

    // SimUcpdPeer
    void on_message(const uint8_t* data, size_t size) override;
    void on_hard_reset() override;
    void on_receiver(bool enabled) override;
    void on_discarded() override;

    // The 32-bit object of a fixed or programmable supply.
    static uint32_t fixed_object(uint32_t mv, uint32_t ma);
    static uint32_t pps_object(uint32_t min_mv, uint32_t max_mv, uint32_t ma);

private:
    struct Out {
        std::vector<uint8_t> bytes;
        uint8_t id;
    };
    // Queues a message of the source from its thread (`capabilities`: its current objects).
    void post_message(uint8_t type, bool data, bool extended, std::vector<uint32_t> objects, bool capabilities);
    void queue_locked(uint8_t type, bool data, bool extended, const std::vector<uint32_t>& objects);
    void pump(); // sends the head of the queue when nothing waits for its GoodCRC
    void retry(uint32_t sequence);
    void capabilities_after_reset();
    void reset_protocol_locked();
    void contract_locked(const SimPdContract& c, std::vector<std::function<void()>>& after);
    void handle_request_locked(const SimPdMessage& m);

    mutable std::mutex lock_;
    std::vector<uint32_t> objects_;
    uint8_t revision_ = 2;
    uint8_t rp_ = 3;
    SimPdAnswer answer_ = SimPdAnswer::Accept;
    uint8_t line_ = 0; // 0 detached, 1, 2, 3 both
    bool receiver_ = false;
    uint8_t tx_id_ = 0;
    std::deque<Out> outbox_;
    bool awaiting_ack_ = false;
    std::vector<SimPdMessage> received_;
    int hard_resets_ = 0;
    int requests_ = 0;
    SimPdContract contract_;
    SimPdContract pending_contract_; // accepted, in force once PS_RDY is through
    bool soft_reset_sent_ = false;
    uint32_t send_sequence_ = 0; // counts transmissions, so a retry timer knows its own
    int retries_ = 0;
    uint32_t reset_generation_ = 0;
    bool recovering_ = false; // after a hard reset, until its capabilities go out
    std::function<void(uint32_t)> voltage_listener_;
};
