/*
 * Keeps the controller's registers and both CC voltage states behind one mutex, and turns register
 * writes into calls on the far end and far-end calls into status flags. A CR write with the send
 * bit runs transmit, which pulls the payload from a DMA channel and queues it for the peer;
 * sim_ucpd_send goes the other way, pushing bytes to the receive channel before it sets the flags.
 * Peer callbacks run on one detached worker thread that takes them from a queue with its own lock.
 * The model's lock is released before a callback or an interrupt raise, so a peer may call back
 * into these functions.
 */
#include "sim_ucpd.h"

#include <sim_board.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_gpdma.h"

namespace {

struct Ucpd {
    std::mutex lock;
    uint32_t regs[SimUcpdRegCount] = {};
    uint8_t cc[2] = {0, 0};
    // One-shot: transmit reads and clears it, even when that transmission is then aborted.
    bool discard_next = false;
    // Not owned. While it is null, queued calls to the far end are dropped when they run.
    SimUcpdPeer* peer = nullptr;
};

Ucpd& ucpd() {
    static Ucpd u;
    return u;
}

// The far end's work, run one item at a time on the far end's own thread (it is another chip).
// Never destroyed: the thread may still run while the program exits.
struct WorkQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> items;
    // Entries with the same due time keep the order they were added in, so two timers for one
    // microsecond run as posted.
    std::multimap<uint64_t, std::function<void()>> timers; // by the one clock's time (us)
    // True while an item runs outside the lock. The item has left the queue by then, so an empty
    // queue alone does not mean idle.
    bool busy = false;
    bool started = false;
};

// Moves timers that are due into the queue.
void take_due_timers(WorkQueue& w) {
    // The caller holds the queue's lock. Due timers go behind items already queued, and one set
    // for 5000 us is due when the clock reads exactly 5000.
    const uint64_t now = sim_board_now_us();
    while(!w.timers.empty() && w.timers.begin()->first <= now) {
        w.items.push_back(std::move(w.timers.begin()->second));
        w.timers.erase(w.timers.begin());
    }
}

WorkQueue& work() {
    static WorkQueue* w = new WorkQueue;
    return *w;
}

void worker() {
    pthread_setname_np(pthread_self(), "sim-pd-far-end");
    WorkQueue& w = work();
    std::unique_lock<std::mutex> lk(w.lock);
    for(;;) {
        // Timers follow the one clock, which may be virtual: they are looked at every millisecond
        while(true) {
            take_due_timers(w);
            if(!w.items.empty()) break;
            if(w.timers.empty()) {
                w.changed.wait(lk);
            } else {
                w.changed.wait_for(lk, std::chrono::milliseconds(1));
            }
        }
        // The item is taken out before the lock is released, so it can post further work itself
        // without a deadlock.
        std::function<void()> next = std::move(w.items.front());
        w.items.pop_front();
        w.busy = true;
        lk.unlock();
        next();
        lk.lock();
        w.busy = false;
        w.changed.notify_all();
    }
}

bool enabled(const Ucpd& u) {
    return (u.regs[SimUcpdCFG1] & SIM_UCPD_CFG1_UCPDEN) != 0;
}

bool pending_locked(const Ucpd& u) {
    // The caller holds the model's lock. With RXORDDET set (0x0200) and only RXMSGEND enabled
    // (0x1000) the result is 0 and no interrupt comes; once SR holds 0x1200 the line is raised.
    return (u.regs[SimUcpdSR] & u.regs[SimUcpdIMR] & SIM_UCPD_SR_FLAGS) != 0;
}

// Raises the controller's line when an enabled flag is set (outside the model's lock).
void raise_if_pending() {
    bool raise = false;
    {
        std::lock_guard<std::mutex> g(ucpd().lock);
        raise = pending_locked(ucpd());
    }
    if(raise) sim_nvic_raise(SIM_UCPD_IRQ);
}

// Takes the model's lock itself, so it must be called without it: the mutex is not recursive.
// Flags add up in SR until ICR clears them.
void set_flags(uint32_t flags) {
    {
        std::lock_guard<std::mutex> g(ucpd().lock);
        ucpd().regs[SimUcpdSR] |= flags;
    }
    raise_if_pending();
}

void post_to_peer(std::function<void(SimUcpdPeer*)> call) {
    sim_ucpd_post([call = std::move(call)] {
        SimUcpdPeer* peer = nullptr;
        {
            std::lock_guard<std::mutex> g(ucpd().lock);
            // The peer is looked up when the item runs, not when it is posted, so a peer changed
            // in between gets the call.
            peer = ucpd().peer;
        }
        if(peer) call(peer);
    });
}

void transmit() {
    uint32_t size = 0;
    bool discard = false;
    bool ok = false;
    {
        Ucpd& u = ucpd();
        std::lock_guard<std::mutex> g(u.lock);
        // Ten bits, so 0 to 1023 bytes.
        size = u.regs[SimUcpdTX_PAYSZ] & 0x3FFu;
        ok = enabled(u) && (u.regs[SimUcpdCFG1] & SIM_UCPD_CFG1_TXDMAEN) &&
             u.regs[SimUcpdTX_ORDSET] == SIM_UCPD_ORDSET_SOP;
        discard = u.discard_next;
        u.discard_next = false;
    }
    if(!ok) {
        set_flags(SIM_UCPD_SR_TXMSGABT);
        return;
    }
    std::vector<uint8_t> bytes(size);
    const int channel = sim_gpdma_find(SIM_UCPD_DMA_REQUEST_TX);
    // The payload is pulled before the discard is looked at, so a discarded message has used up
    // its DMA bytes too.
    const size_t taken = channel >= 0 ? sim_gpdma_pull(channel, bytes.data(), bytes.size()) : 0;
    // With TX_PAYSZ 6 and a channel that yields 4 bytes, the underrun and abort flags are set and
    // the peer hears nothing.
    if(taken != size) {
        set_flags(SIM_UCPD_SR_TXUND | SIM_UCPD_SR_TXMSGABT);
        return;
    }
    if(discard) {
        // A message of the far end came first: nothing went out, no message-sent flag
        set_flags(SIM_UCPD_SR_TXMSGDISC);
        post_to_peer([](SimUcpdPeer* peer) { peer->on_discarded(); });
        return;
    }
    // Set before the message is queued, so SR already shows the send as done when the peer's
    // answer arrives.
    set_flags(SIM_UCPD_SR_TXMSGSENT);
    post_to_peer([bytes](SimUcpdPeer* peer) { peer->on_message(bytes.data(), bytes.size()); });
}

} // namespace

uint32_t sim_ucpd_read(SimUcpdReg reg) {
    Ucpd& u = ucpd();
    std::lock_guard<std::mutex> g(u.lock);
    if(reg >= SimUcpdRegCount) return 0;
    if(reg == SimUcpdSR) {
        // The voltage states are merged in on each read. CC1 at 3 with TYPECEVT1 set reads as
        // 0x34000.
        return (u.regs[SimUcpdSR] & SIM_UCPD_SR_FLAGS) | (uint32_t)u.cc[0] << SIM_UCPD_SR_VSTATE_CC1_SHIFT |
               (uint32_t)u.cc[1] << SIM_UCPD_SR_VSTATE_CC2_SHIFT;
    }
    if(reg == SimUcpdICR || reg == SimUcpdTXDR) return 0;
    return u.regs[reg];
}

void sim_ucpd_write(SimUcpdReg reg, uint32_t value) {
    if(reg >= SimUcpdRegCount || reg == SimUcpdSR || reg == SimUcpdRX_ORDSET || reg == SimUcpdRX_PAYSZ ||
       reg == SimUcpdRXDR) {
        return;
    }
    // Decided under the lock and acted on after it is released, because set_flags and transmit
    // take the same lock.
    bool send = false, hard_reset = false, receiver_changed = false, receiver_on = false;
    uint32_t typec = 0;
    {
        Ucpd& u = ucpd();
        std::lock_guard<std::mutex> g(u.lock);
        if(reg == SimUcpdICR) {
            u.regs[SimUcpdSR] &= ~(value & SIM_UCPD_SR_FLAGS);
            return;
        }
        if(reg == SimUcpdCR) {
            const uint32_t old = u.regs[SimUcpdCR];
            send = (value & SIM_UCPD_CR_TXSEND) != 0;
            hard_reset = (value & SIM_UCPD_CR_TXHRST) != 0;
            value &= ~(SIM_UCPD_CR_TXSEND | SIM_UCPD_CR_TXHRST); // they clear themselves
            u.regs[SimUcpdCR] = value;
            receiver_on = (value & SIM_UCPD_CR_PHYRXEN) && enabled(u);
            // Rewriting CR with PHYRXEN unchanged tells the peer nothing.
            receiver_changed = ((old ^ value) & SIM_UCPD_CR_PHYRXEN) != 0;
            // A detector switched on reports the line's state once
            if(enabled(u) && (value & SIM_UCPD_CR_ANAMODE_SINK)) {
                // Picks detector bits that go from 0 to 1: CR going from 0x200 to 0x600 leaves
                // 0x400, the CC1 detector.
                if((value & ~old) & SIM_UCPD_CR_CCENABLE_CC1) typec |= SIM_UCPD_SR_TYPECEVT1;
                if((value & ~old) & SIM_UCPD_CR_CCENABLE_CC2) typec |= SIM_UCPD_SR_TYPECEVT2;
            }
            u.regs[SimUcpdSR] |= typec;
        } else {
            u.regs[reg] = value;
        }
    }
    if(typec) raise_if_pending();
    if(receiver_changed) post_to_peer([receiver_on](SimUcpdPeer* peer) { peer->on_receiver(receiver_on); });
    if(hard_reset) {
        set_flags(SIM_UCPD_SR_HRSTSENT);
        post_to_peer([](SimUcpdPeer* peer) { peer->on_hard_reset(); });
    }
    if(send) transmit();
}

void sim_ucpd_set_peer(SimUcpdPeer* peer) {
    std::lock_guard<std::mutex> g(ucpd().lock);
    ucpd().peer = peer;
}

void sim_ucpd_set_cc(uint8_t cc1, uint8_t cc2) {
    uint32_t typec = 0;
    {
        Ucpd& u = ucpd();
        std::lock_guard<std::mutex> g(u.lock);
        const uint32_t cr = u.regs[SimUcpdCR];
        const bool sensing = enabled(u) && (cr & SIM_UCPD_CR_ANAMODE_SINK);
        // Compared with the old state before it is overwritten below, so repeating the same
        // voltage gives no event. The new states are stored even when no detector is on, and a
        // later read of SR shows them.
        if(sensing && (cr & SIM_UCPD_CR_CCENABLE_CC1) && u.cc[0] != (cc1 & 3u)) typec |= SIM_UCPD_SR_TYPECEVT1;
        if(sensing && (cr & SIM_UCPD_CR_CCENABLE_CC2) && u.cc[1] != (cc2 & 3u)) typec |= SIM_UCPD_SR_TYPECEVT2;
        u.cc[0] = cc1 & 3u;
        u.cc[1] = cc2 & 3u;
        u.regs[SimUcpdSR] |= typec;
    }
    if(typec) raise_if_pending();
}

bool sim_ucpd_send(const uint8_t* data, size_t size, bool error) {
    {
        Ucpd& u = ucpd();
        std::lock_guard<std::mutex> g(u.lock);
        const uint32_t cfg = u.regs[SimUcpdCFG1];
        if(!enabled(u) || !(u.regs[SimUcpdCR] & SIM_UCPD_CR_PHYRXEN) || !(cfg & SIM_UCPD_CFG1_RXORDSETEN_SOP))
            return false;
        // Stored ahead of the flags, so a handler woken by RXMSGEND reads the size of this
        // message.
        u.regs[SimUcpdRX_ORDSET] = SIM_UCPD_RX_ORDSET_SOP;
        u.regs[SimUcpdRX_PAYSZ] = (uint32_t)size;
    }
    const int channel = sim_gpdma_find(SIM_UCPD_DMA_REQUEST_RX);
    for(size_t i = 0; i < size; i++) {
        if(channel >= 0) sim_gpdma_push(channel, data[i]);
    }
    uint32_t flags = SIM_UCPD_SR_RXORDDET | SIM_UCPD_SR_RXMSGEND;
    // With no channel on the receive request line the bytes are dropped and the message is
    // reported as a receive error.
    if(error || channel < 0) flags |= SIM_UCPD_SR_RXERR;
    set_flags(flags);
    return true;
}

void sim_ucpd_send_hard_reset() {
    {
        std::lock_guard<std::mutex> g(ucpd().lock);
        if(!enabled(ucpd())) return;
    }
    set_flags(SIM_UCPD_SR_RXHRSTDET);
}

void sim_ucpd_discard_next_transmission() {
    std::lock_guard<std::mutex> g(ucpd().lock);
    ucpd().discard_next = true;
}

bool sim_ucpd_receiver_on() {
    std::lock_guard<std::mutex> g(ucpd().lock);
    return enabled(ucpd()) && (ucpd().regs[SimUcpdCR] & SIM_UCPD_CR_PHYRXEN);
}

void sim_ucpd_post(std::function<void()> item) {
    WorkQueue& w = work();
    std::lock_guard<std::mutex> g(w.lock);
    w.items.push_back(std::move(item));
    // Checked under the queue's lock, so a single worker is started however many threads post at
    // once.
    if(!w.started) {
        w.started = true;
        std::thread(worker).detach();
    }
    w.changed.notify_all();
}

void sim_ucpd_post_after(uint32_t delay_us, std::function<void()> item) {
    WorkQueue& w = work();
    std::lock_guard<std::mutex> g(w.lock);
    w.timers.emplace(sim_board_now_us() + delay_us, std::move(item));
    if(!w.started) {
        w.started = true;
        std::thread(worker).detach();
    }
    w.changed.notify_all();
}

bool sim_ucpd_wait_idle(uint32_t host_timeout_ms) {
    WorkQueue& w = work();
    std::unique_lock<std::mutex> lk(w.lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(host_timeout_ms);
    for(;;) {
        // A due timer counts as work even if the worker has not yet moved it to the queue.
        const bool due = !w.timers.empty() && w.timers.begin()->first <= sim_board_now_us();
        if(w.items.empty() && !w.busy && !due) return true;
        // Idle is tested first, so a time-out of 0 just reports the present state. The deadline is
        // in host time and passes even if virtual time stands still.
        if(std::chrono::steady_clock::now() >= deadline) return false;
        w.changed.wait_for(lk, std::chrono::milliseconds(1));
    }
}

void sim_ucpd_reset() {
    {
        std::lock_guard<std::mutex> g(work().lock);
        // Dropped so that delayed work from before the reset does not act on the cleared
        // controller. The registered peer stays.
        work().timers.clear();
    }
    std::lock_guard<std::mutex> g(ucpd().lock);
    for(auto& r : ucpd().regs) r = 0;
    ucpd().cc[0] = ucpd().cc[1] = 0;
    ucpd().discard_next = false;
}
