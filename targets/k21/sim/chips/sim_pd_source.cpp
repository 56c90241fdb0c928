/*
 * Turns the source's side of a USB PD conversation into message bytes and back, and keeps one
 * outbox that sends a message at a time. Public calls post work with sim_ucpd_post; that work
 * changes state under lock_, queues messages, and pump() sends the head. A matching GoodCRC in
 * on_message() removes the head and pumps the next one, while a timer resends it if none comes.
 * Functions ending in _locked need lock_ held by the caller. Transmissions, CC changes and the
 * voltage listener run after lock_ is released, because they may lead back into methods that take
 * it.
 */
#include "sim_pd_source.h"

#include <algorithm>

namespace {

constexpr uint32_t kReceiveTimeoutUs = 1000;
// Resends after the first transmission: a message goes out at 0, 1 and 2 ms and is dropped at 3
// ms.
constexpr int kRetries = 2;
constexpr uint32_t kRecoverUs = 50000;

// Fields are masked to their width, so an id of 8 wraps to 0. Accept (type 3) with id 1 and
// revision 2 gives 0x03 | 0x20 | 0x80 | 0x100 | 0x200 = 0x3A3.
uint16_t header(uint8_t type, bool extended, uint8_t objects, uint8_t id, uint8_t revision) {
    return (uint16_t)((type & 0x1Fu) | (1u << 5) /* DFP */ | ((revision & 3u) << 6) | (1u << 8) /* source */ |
                      ((id & 7u) << 9) | ((objects & 7u) << 12) | (extended ? 1u << 15 : 0u));
}

// Header and objects go out low byte first: header 0x3A3 becomes A3 03.
std::vector<uint8_t> encode(uint16_t h, const std::vector<uint32_t>& objects) {
    std::vector<uint8_t> out = {(uint8_t)(h & 0xFF), (uint8_t)(h >> 8)};
    for(uint32_t o : objects) {
        for(int i = 0; i < 4; i++) out.push_back((uint8_t)(o >> (8 * i)));
    }
    return out;
}

// Under two bytes yields a default message. `data` follows the count in the header, while objects
// stop at the last one that fits: a count of 2 in 6 bytes gives one object, so callers must check
// `objects` before indexing it.
SimPdMessage decode(const uint8_t* data, size_t size) {
    SimPdMessage m;
    if(size < 2) return m;
    const uint16_t h = (uint16_t)(data[0] | data[1] << 8);
    m.type = h & 0x1F;
    m.data_role = (h >> 5) & 1;
    m.revision = (h >> 6) & 3;
    m.power_role = (h >> 8) & 1;
    m.id = (h >> 9) & 7;
    const uint8_t n = (h >> 12) & 7;
    m.extended = (h >> 15) & 1;
    m.data = n > 0;
    for(size_t i = 0; i < n && 2 + 4 * i + 4 <= size; i++) {
        const uint8_t* p = data + 2 + 4 * i;
        m.objects.push_back((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    }
    return m;
}

} // namespace

// Voltage in 50 mV steps from bit 10, current in 10 mA steps from bit 0, remainders dropped; the
// zero top bits mark a fixed supply. 9000 mV and 3000 mA give 180 << 10 | 300 = 0x2D12C.
uint32_t SimPdSource::fixed_object(uint32_t mv, uint32_t ma) {
    return ((mv / 50) & 0x3FFu) << 10 | ((ma / 10) & 0x3FFu);
}

// Limits are in 100 mV steps and current in 50 mA steps: 3300 to 11000 mV at 3000 mA stores 33,
// 110 and 60. Bits 28 and 29 stay 0, which handle_request_locked() checks for.
uint32_t SimPdSource::pps_object(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return 3u << 30 | ((max_mv / 100) & 0xFFu) << 17 | ((min_mv / 100) & 0xFFu) << 8 | ((ma / 50) & 0x7Fu);
}

SimPdSource::SimPdSource() {
    objects_ = {fixed_object(5000, 3000), fixed_object(9000, 3000)};
    sim_ucpd_set_peer(this);
}

// Unregisters while the members still exist; they are destroyed after this body.
SimPdSource::~SimPdSource() {
    sim_ucpd_set_peer(nullptr);
}

void SimPdSource::set_objects(const std::vector<SimPdObject>& objects) {
    std::vector<uint32_t> raw;
    for(const SimPdObject& o : objects)
        raw.push_back(o.pps ? pps_object(o.mv, o.max_mv, o.ma) : fixed_object(o.mv, o.ma));
    set_raw_objects(raw);
}

// Sends nothing by itself. The next Request is judged against the new list, whether or not it has
// been announced.
void SimPdSource::set_raw_objects(const std::vector<uint32_t>& objects) {
    std::lock_guard<std::mutex> g(lock_);
    objects_ = objects;
}

// Read when a message is queued, so those already in the outbox keep the revision they were built
// with.
void SimPdSource::set_revision(uint8_t revision) {
    std::lock_guard<std::mutex> g(lock_);
    revision_ = revision;
}

// Takes effect at the next attach; the CC lines are not touched here.
void SimPdSource::set_rp(uint8_t level) {
    std::lock_guard<std::mutex> g(lock_);
    rp_ = level;
}

void SimPdSource::set_answer(SimPdAnswer answer) {
    std::lock_guard<std::mutex> g(lock_);
    answer_ = answer;
}

void SimPdSource::set_voltage_listener(std::function<void(uint32_t)> listener) {
    std::lock_guard<std::mutex> g(lock_);
    voltage_listener_ = std::move(listener);
}

bool SimPdSource::attached() const {
    std::lock_guard<std::mutex> g(lock_);
    return line_ != 0;
}

// Any line other than 2 means CC1. line_ is set before the CC levels change, so a receiver
// switched on in response finds the source attached; on_receiver() then starts the conversation.
void SimPdSource::attach(uint8_t line) {
    sim_ucpd_post([this, line] {
        uint8_t rp;
        {
            std::lock_guard<std::mutex> g(lock_);
            line_ = line == 2 ? 2 : 1;
            rp = rp_;
        }
        sim_ucpd_set_cc(line == 2 ? 0 : rp, line == 2 ? rp : 0);
    });
}

void SimPdSource::attach_both() {
    sim_ucpd_post([this] {
        uint8_t rp;
        {
            std::lock_guard<std::mutex> g(lock_);
            line_ = 3;
            rp = rp_;
        }
        sim_ucpd_set_cc(rp, rp);
    });
}

void SimPdSource::detach() {
    sim_ucpd_post([this] {
        std::vector<std::function<void()>> after;
        {
            std::lock_guard<std::mutex> g(lock_);
            line_ = 0;
            reset_protocol_locked();
            contract_locked(SimPdContract{}, after);
        }
        sim_ucpd_set_cc(0, 0);
        for(auto& f : after) f();
    });
}

// Raising the generation cancels a pending capabilities timer, and clearing awaiting_ack_ makes a
// running retry timer return without sending.
void SimPdSource::reset_protocol_locked() {
    reset_generation_++;
    recovering_ = false;
    tx_id_ = 0;
    outbox_.clear();
    awaiting_ack_ = false;
}

// Adds the listener call to `after` instead of making it: the caller runs it once lock_ is
// released, so a listener can call contract() without deadlock. Position 0 reports 5000 mV.
void SimPdSource::contract_locked(const SimPdContract& c, std::vector<std::function<void()>>& after) {
    contract_ = c;
    if(voltage_listener_) {
        auto listener = voltage_listener_;
        const uint32_t mv = c.position ? c.mv : 5000;
        after.push_back([listener, mv] { listener(mv); });
    }
}

// The id is taken on queueing, so a message dropped later still uses one up; 7 is followed by 0.
// The count field has three bits, hence at most 7 objects.
void SimPdSource::queue_locked(uint8_t type, bool data, bool extended, const std::vector<uint32_t>& objects) {
    const uint8_t id = tx_id_;
    tx_id_ = (uint8_t)((tx_id_ + 1) & 7u);
    const uint8_t n = data ? (uint8_t)std::min<size_t>(objects.size(), 7) : (extended ? 1 : 0);
    std::vector<uint32_t> body(objects.begin(), objects.begin() + std::min<size_t>(objects.size(), 7));
    if(extended && body.empty()) body.push_back(0); // an extended header and padding
    outbox_.push_back(Out{encode(header(type, extended, n, id, revision_), body), id});
}

// Loops only when a transmission is not heard: that message is dropped and the next one tried.
void SimPdSource::pump() {
    for(;;) {
        std::vector<uint8_t> bytes;
        uint32_t sequence;
        {
            std::lock_guard<std::mutex> g(lock_);
            if(awaiting_ack_ || outbox_.empty()) return;
            // Messages are not kept for a device that cannot hear them; on_receiver() queues fresh
            // capabilities when one can.
            if(line_ == 0 || !receiver_) {
                outbox_.clear();
                return;
            }
            bytes = outbox_.front().bytes;
            // Set before sending, so a GoodCRC that arrives during sim_ucpd_send() is matched to
            // this message.
            awaiting_ack_ = true;
            retries_ = 0;
            sequence = ++send_sequence_;
        }
        if(sim_ucpd_send(bytes.data(), bytes.size())) {
            // The GoodCRC sends the next one; without it the message goes again
            sim_ucpd_post_after(kReceiveTimeoutUs, [this, sequence] { retry(sequence); });
            return;
        }
        std::lock_guard<std::mutex> g(lock_);
        // Not heard: dropped, as a source gives up after its retries
        if(!outbox_.empty()) outbox_.pop_front();
        awaiting_ack_ = false;
    }
}

// Resends keep the sequence of the first transmission, so one chain of timers serves one message.
// A timer that finds its message acknowledged or a newer one in flight does nothing.
void SimPdSource::retry(uint32_t sequence) {
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> g(lock_);
        if(!awaiting_ack_ || sequence != send_sequence_ || outbox_.empty()) return;
        if(retries_ >= kRetries || line_ == 0 || !receiver_) {
            outbox_.pop_front();
            awaiting_ack_ = false;
            bytes.clear();
        } else {
            retries_++;
            bytes = outbox_.front().bytes;
        }
    }
    // Empty means given up: a queued message has at least its two header bytes.
    if(bytes.empty()) {
        pump();
        return;
    }
    sim_ucpd_send(bytes.data(), bytes.size());
    sim_ucpd_post_after(kReceiveTimeoutUs, [this, sequence] { retry(sequence); });
}

// A further reset or a detach within the 50 ms changes the generation, so the older timer sends
// nothing. recovering_ keeps on_receiver() from announcing early in the meantime.
void SimPdSource::capabilities_after_reset() {
    uint32_t generation;
    {
        std::lock_guard<std::mutex> g(lock_);
        generation = ++reset_generation_;
        recovering_ = true;
    }
    sim_ucpd_post_after(kRecoverUs, [this, generation] {
        {
            std::lock_guard<std::mutex> g(lock_);
            if(generation != reset_generation_) return;
            recovering_ = false;
            if(!receiver_ || line_ == 0) return;
            queue_locked(SIM_PD_DATA_SOURCE_CAPABILITIES, true, false, objects_);
        }
        pump();
    });
}

// With `capabilities` set, objects_ is read when the work runs, so the message carries the offer
// as it stands then.
void SimPdSource::post_message(uint8_t type, bool data, bool extended, std::vector<uint32_t> objects, bool capabilities) {
    sim_ucpd_post([this, type, data, extended, objects = std::move(objects), capabilities] {
        {
            std::lock_guard<std::mutex> g(lock_);
            queue_locked(type, data, extended, capabilities ? objects_ : objects);
        }
        pump();
    });
}

void SimPdSource::send_capabilities() {
    post_message(SIM_PD_DATA_SOURCE_CAPABILITIES, true, false, {}, true);
}

void SimPdSource::send_control(uint8_t type) {
    post_message(type, false, false, {}, false);
}

void SimPdSource::send_data(uint8_t type, const std::vector<uint32_t>& objects) {
    post_message(type, true, false, objects, false);
}

void SimPdSource::send_extended(uint8_t type) {
    post_message(type, false, true, {}, false);
}

// The reset signal bypasses the outbox, whose contents are discarded first.
void SimPdSource::hard_reset() {
    sim_ucpd_post([this] {
        std::vector<std::function<void()>> after;
        {
            std::lock_guard<std::mutex> g(lock_);
            reset_protocol_locked();
            contract_locked(SimPdContract{}, after);
            pending_contract_ = SimPdContract{};
        }
        sim_ucpd_send_hard_reset();
        for(auto& f : after) f();
        capabilities_after_reset();
    });
}

void SimPdSource::collide_next() {
    sim_ucpd_post([] { sim_ucpd_discard_next_transmission(); });
}

// Returns a copy, so the caller can read it while more messages arrive.
std::vector<SimPdMessage> SimPdSource::received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

void SimPdSource::clear_received() {
    std::lock_guard<std::mutex> g(lock_);
    received_.clear();
}

int SimPdSource::hard_resets_received() {
    std::lock_guard<std::mutex> g(lock_);
    return hard_resets_;
}

SimPdContract SimPdSource::contract() {
    std::lock_guard<std::mutex> g(lock_);
    return contract_;
}

int SimPdSource::requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

// Only queues the answer; on_message() pumps it out after acknowledging the Request. Every Request
// counts, refused ones too, and a refusal leaves the contract in force untouched.
void SimPdSource::handle_request_locked(const SimPdMessage& m) {
    requests_++;
    if(answer_ == SimPdAnswer::Reject || answer_ == SimPdAnswer::Wait || m.objects.empty()) {
        queue_locked(answer_ == SimPdAnswer::Wait ? SIM_PD_CTRL_WAIT : SIM_PD_CTRL_REJECT, false, false, {});
        return;
    }
    const uint32_t rdo = m.objects[0];
    const uint32_t position = rdo >> 28;
    // Positions count from 1, so 2 selects objects_[1].
    if(position == 0 || position > objects_.size()) {
        queue_locked(SIM_PD_CTRL_REJECT, false, false, {});
        return;
    }
    const uint32_t pdo = objects_[position - 1];
    SimPdContract c;
    c.position = (uint8_t)position;
    // Stays false for the other kinds of supply object, which are therefore rejected.
    bool ok = false;
    if((pdo >> 30) == 0) {
        const uint32_t max_ma = (pdo & 0x3FFu) * 10;
        // The voltage comes from the offer and the current from the Request: position 2 of the
        // default offer with a current field of 200 gives 9000 mV and 2000 mA, within 3000 mA.
        c.mv = ((pdo >> 10) & 0x3FFu) * 50;
        c.ma = ((rdo >> 10) & 0x3FFu) * 10;
        ok = c.ma <= max_ma;
    } else if((pdo >> 30) == 3 && ((pdo >> 28) & 3u) == 0) {
        const uint32_t min_mv = ((pdo >> 8) & 0xFFu) * 100, max_mv = ((pdo >> 17) & 0xFFu) * 100;
        c.pps = true;
        // Here the Request names the voltage too, in 20 mV steps: 450 means 9000 mV. Both limits
        // are inclusive.
        c.mv = ((rdo >> 9) & 0xFFFu) * 20;
        c.ma = (rdo & 0x7Fu) * 50;
        ok = c.mv >= min_mv && c.mv <= max_mv && c.ma <= (pdo & 0x7Fu) * 50;
    }
    if(!ok) {
        queue_locked(SIM_PD_CTRL_REJECT, false, false, {});
        return;
    }
    pending_contract_ = c;
    queue_locked(SIM_PD_CTRL_ACCEPT, false, false, {});
    queue_locked(SIM_PD_CTRL_PS_RDY, false, false, {});
}

void SimPdSource::on_message(const uint8_t* data, size_t size) {
    const SimPdMessage m = decode(data, size);
    if(size < 2) return;
    std::vector<std::function<void()>> after;
    bool caps = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        received_.push_back(m);
        if(!m.data && !m.extended && m.type == SIM_PD_CTRL_GOODCRC) {
            // A GoodCRC with another id is recorded but otherwise ignored, and the retry timer
            // keeps running.
            if(awaiting_ack_ && !outbox_.empty() && outbox_.front().id == m.id) {
                const std::vector<uint8_t> sent = outbox_.front().bytes;
                outbox_.pop_front();
                awaiting_ack_ = false;
                retries_ = 0;
                const SimPdMessage done = decode(sent.data(), sent.size());
                // The supply takes the new voltage once PS_RDY is through
                if(!done.data && done.type == SIM_PD_CTRL_PS_RDY && pending_contract_.position) {
                    // Needs an accepted Request; a PS_RDY sent alone through send_control() leaves
                    // the contract as it is.
                    contract_locked(pending_contract_, after);
                    pending_contract_ = SimPdContract{};
                }
                if(!done.data && done.type == SIM_PD_CTRL_SOFT_RESET) soft_reset_sent_ = true;
            }
        } else {
            if(m.data && m.type == SIM_PD_DATA_REQUEST) {
                handle_request_locked(m);
            } else if(!m.data && m.type == SIM_PD_CTRL_ACCEPT && soft_reset_sent_) {
                // The device took the soft reset: both start over with the capabilities
                soft_reset_sent_ = false;
                // Ids restart at 0, but the contract stays in force.
                reset_protocol_locked();
                caps = true;
            }
        }
    }
    if(m.data || m.extended || m.type != SIM_PD_CTRL_GOODCRC) {
        // Every message but GoodCRC is acknowledged at once
        uint8_t revision;
        {
            std::lock_guard<std::mutex> g(lock_);
            revision = revision_;
        }
        // Echoes the received id and skips the outbox, so it uses no id of the source and goes out
        // ahead of any queued answer.
        const std::vector<uint8_t> ack = encode(header(SIM_PD_CTRL_GOODCRC, false, 0, m.id, revision), {});
        sim_ucpd_send(ack.data(), ack.size());
    }
    for(auto& f : after) f();
    if(caps) {
        std::lock_guard<std::mutex> g(lock_);
        queue_locked(SIM_PD_DATA_SOURCE_CAPABILITIES, true, false, objects_);
    }
    pump();
}

void SimPdSource::on_hard_reset() {
    std::vector<std::function<void()>> after;
    {
        std::lock_guard<std::mutex> g(lock_);
        hard_resets_++;
        reset_protocol_locked();
        contract_locked(SimPdContract{}, after);
        pending_contract_ = SimPdContract{};
    }
    for(auto& f : after) f();
    capabilities_after_reset();
}

// Switching off empties the outbox and ends the wait for a GoodCRC. Switching on announces the
// offer only without a contract, with nothing queued and outside the recovery after a reset.
void SimPdSource::on_receiver(bool enabled) {
    {
        std::lock_guard<std::mutex> g(lock_);
        receiver_ = enabled;
        if(!enabled) {
            outbox_.clear();
            awaiting_ack_ = false;
            return;
        }
        if(line_ != 0 && contract_.position == 0 && outbox_.empty() && !recovering_) {
            queue_locked(SIM_PD_DATA_SOURCE_CAPABILITIES, true, false, objects_);
        }
    }
    pump();
}

void SimPdSource::on_discarded() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The source's own message went out first: its capabilities again
        queue_locked(SIM_PD_DATA_SOURCE_CAPABILITIES, true, false, objects_);
    }
    pump();
}
