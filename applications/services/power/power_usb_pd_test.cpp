// The USB PD sink inside the running power service against the PD source model behind the UCPD1
// model: contracts, the step to 9 V, PPS keep-alive, hard-reset fallback, the control messages it
// answers and a transmission discarded by the source's own message.
#include "power_service_test_fixture.h"

#include <core/semaphore.h>
#include <core/thread.h>
#include <core/timer.h>
#include <orvo_hal_i2c.h>
#include <sim_pd_source.h>

namespace {

using namespace power_test;

class PowerUsbPdTest : public PowerService {
protected:
    std::unique_ptr<SimPdSource> source;

    void SetUp() override {
        PowerService::SetUp();
        source = std::make_unique<SimPdSource>();
        source->set_voltage_listener([this](uint32_t mv) { charger->set_vbus_voltage((uint16_t)mv); });
    }
    void TearDown() override {
        sim_ucpd_wait_idle(5000);
        source.reset();
        PowerService::TearDown();
    }

    // Plugged into the source, charging (so the first poll starts the sink), the service running.
    void start_attached(uint8_t line = 1) {
        pin_battery(mv_for(50, 500), 500, true);
        source->attach(line);
        ASSERT_TRUE(sim_ucpd_wait_idle(5000));
        start();
        tick();
        settle();
    }

    // Lets the far end and the firmware finish what they started (a little virtual time for the
    // queue hand-overs).
    void settle() {
        for(int i = 0; i < 40; i++) {
            ASSERT_TRUE(sim_ucpd_wait_idle(5000));
            advance(5);
        }
        ASSERT_TRUE(sim_ucpd_wait_idle(5000));
    }

    PowerPdInfo pd() {
        PowerPdInfo out{};
        run_as("tests", [&] { power_get_pd_info(power, &out); });
        return out;
    }

    // What the sink sent, GoodCRC left out.
    std::vector<SimPdMessage> sent() {
        std::vector<SimPdMessage> out;
        for(const SimPdMessage& m : source->received()) {
            if(m.data || m.type != SIM_PD_CTRL_GOODCRC) out.push_back(m);
        }
        return out;
    }

    std::vector<SimPdMessage> requests_sent() {
        std::vector<SimPdMessage> out;
        for(const SimPdMessage& m : sent()) {
            if(m.data && m.type == SIM_PD_DATA_REQUEST) out.push_back(m);
        }
        return out;
    }

    size_t count(const std::string& text) {
        const std::string l = log();
        size_t n = 0;
        for(size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) n++;
        return n;
    }

    static uint32_t fixed_rdo(uint32_t position, uint32_t ma) {
        return position << 28 | 1u << 24 | 1u << 25 | (ma / 10) << 10 | (ma / 10);
    }
};

TEST_F(PowerUsbPdTest, FiveVoltsFirstThenNineWhenTheSourceOffersMore) {
    start_attached();
    EXPECT_NE(log().find("Initializing USB PD"), std::string::npos);
    EXPECT_EQ(source->hard_resets_received(), 1) << "the sink makes the source start over";
    const std::vector<SimPdMessage> requests = requests_sent();
    ASSERT_EQ(requests.size(), 2u) << log();
    EXPECT_EQ(requests[0].objects, std::vector<uint32_t>{fixed_rdo(1, 3000)});
    EXPECT_EQ(requests[1].objects, std::vector<uint32_t>{fixed_rdo(2, 3000)});
    EXPECT_EQ(requests[0].power_role, 0);
    EXPECT_EQ(requests[0].data_role, 0);
    EXPECT_EQ(requests[0].revision, 2);
    const SimPdContract c = source->contract();
    EXPECT_EQ(c.position, 2);
    EXPECT_EQ(c.mv, 9000u);
    EXPECT_EQ(c.ma, 3000u);
    const PowerPdInfo p = pd();
    EXPECT_EQ(p.cc_line, 1);
    EXPECT_EQ(p.voltage_set, 9000u);
    EXPECT_EQ(p.current_max, 3000u);
    EXPECT_EQ(p.cap_id, 2);
    EXPECT_EQ(p.passive_mode_current, 3000u);
    ASSERT_EQ(p.cap_number, 2);
    EXPECT_TRUE(p.cap[0].is_fixed);
    EXPECT_EQ(p.cap[0].voltage_max, 5000u);
    EXPECT_EQ(p.cap[1].voltage_max, 9000u);
    EXPECT_EQ(p.cap[1].pdo_id, 2);
    EXPECT_NE(log().find("USB PD Mode: 5.000V 3.000A"), std::string::npos);
    EXPECT_NE(log().find("USB PD Mode: 9.000V 3.000A"), std::string::npos);
    EXPECT_NE(log().find("[2] fixed 9.000V 3.000A"), std::string::npos);
    // The charger takes the contract's current as its input limit, and sees 9 V
    EXPECT_EQ((charger->reg(0x06) << 8 | charger->reg(0x07)), 300);
    tick();
    EXPECT_FLOAT_EQ(info().voltage_usb, 9000.0f);
    EXPECT_EQ(info().charge_ilim_usb, 3000u);
}

TEST_F(PowerUsbPdTest, ASingleFiveVoltObjectKeepsTheFiveVoltContract) {
    source->set_objects({SimPdObject{false, 5000, 5000, 2000}});
    start_attached();
    EXPECT_EQ(requests_sent().size(), 1u);
    EXPECT_EQ(source->contract().position, 1);
    EXPECT_EQ(pd().voltage_set, 5000u);
    EXPECT_EQ(pd().current_max, 2000u);
}

TEST_F(PowerUsbPdTest, NineVoltsFromAProgrammableRangeIsRenewedEveryTenSecondsWithoutReports) {
    source->set_objects({SimPdObject{false, 5000, 5000, 3000}, SimPdObject{true, 3300, 11000, 3000}});
    start_attached();
    std::vector<SimPdMessage> requests = requests_sent();
    ASSERT_EQ(requests.size(), 2u) << log();
    const uint32_t pps = 2u << 28 | 1u << 24 | 1u << 25 | (9000u / 20) << 9 | (3000u / 50);
    EXPECT_EQ(requests[1].objects, std::vector<uint32_t>{pps});
    EXPECT_TRUE(source->contract().pps);
    EXPECT_EQ(source->contract().mv, 9000u);
    EXPECT_EQ(pd().voltage_set, 9000u);
    EXPECT_NE(log().find("[2] PPS 3.300-11.000V 3.000A"), std::string::npos);
    const size_t reports = count("USB PD Mode:");
    for(int s = 0; s < 21; s++) {
        advance(1000);
        settle();
    }
    requests = requests_sent();
    ASSERT_EQ(requests.size(), 4u) << "two renewals in 21 s";
    EXPECT_EQ(requests[2].objects, std::vector<uint32_t>{pps});
    EXPECT_EQ(requests[3].objects, std::vector<uint32_t>{pps});
    EXPECT_EQ(count("USB PD Mode:"), reports) << "a renewal is not reported again";
}

// The keep-alive is posted from the timer thread, which every timer of the system shares: with the
// sink's queue full (the power thread held up on the charger's bus) it waits a bounded time, lets
// the other timers run, and is sent once the queue drains.
TEST_F(PowerUsbPdTest, AKeepAliveThatFindsTheQueueFullLeavesTheTimerThreadFreeAndComesBack) {
    source->set_objects({SimPdObject{false, 5000, 5000, 3000}, SimPdObject{true, 3300, 11000, 3000}});
    start_attached();
    ASSERT_EQ(requests_sent().size(), 2u) << log();
    ASSERT_TRUE(source->contract().pps);

    // A firmware thread takes the charger's bus; the next poll holds the power thread on it.
    struct Holder {
        OrvoSemaphore* taken = orvo_semaphore_alloc(1, 0);
        OrvoSemaphore* release = orvo_semaphore_alloc(1, 0);
    } holder;
    OrvoThread* thread = orvo_thread_alloc_ex(
        "BusHolder", 16 * 1024,
        [](void* ctx) -> int32_t {
            auto* h = static_cast<Holder*>(ctx);
            orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
            orvo_semaphore_release(h->taken);
            orvo_semaphore_acquire(h->release, OrvoWaitForever);
            orvo_hal_i2c_release(&orvo_hal_i2c_handle_1);
            return 0;
        },
        &holder);
    orvo_thread_start(thread);
    run_as("tests", [&] { ASSERT_EQ(orvo_semaphore_acquire(holder.taken, OrvoWaitForever), OrvoStatusOk); });
    tick();
    // Sixteen messages of the source fill the sink's queue (each one queued is acknowledged).
    for(int i = 0; i < 16; i++) source->send_control(SIM_PD_CTRL_PING);
    settle();

    // The keep-alive falls due; a timer of another module due after it still runs.
    struct Probe {
        std::atomic<bool> fired{false};
        OrvoTimer* timer = nullptr;
    } probe;
    run_as("tests", [&] {
        probe.timer =
            orvo_timer_alloc([](void* ctx) { static_cast<Probe*>(ctx)->fired = true; }, OrvoTimerTypeOnce, &probe);
        orvo_timer_start(probe.timer, 10500);
    });
    for(int i = 0; i < 110 && !probe.fired; i++) advance(100);
    EXPECT_TRUE(probe.fired) << "the timer thread waited on the sink's queue\n" << log();
    EXPECT_GE(count("Queue full: keep-alive again in 100 ms"), 1u) << log();
    EXPECT_EQ(requests_sent().size(), 2u);

    // The power thread goes on, the queue drains and the renewal goes out.
    run_as("tests", [&] { orvo_semaphore_release(holder.release); });
    orvo_thread_join(thread);
    orvo_thread_free(thread);
    for(int i = 0; i < 5; i++) {
        advance(100);
        settle();
    }
    const std::vector<SimPdMessage> requests = requests_sent();
    ASSERT_EQ(requests.size(), 3u) << log();
    EXPECT_EQ(requests[2].objects, requests[1].objects);
    EXPECT_TRUE(source->contract().pps);
    run_as("tests", [&] { orvo_timer_free(probe.timer); });
    orvo_semaphore_free(holder.taken);
    orvo_semaphore_free(holder.release);
}

TEST_F(PowerUsbPdTest, TheThirdHardResetFallsBackToTheTypeCCurrent) {
    source->set_rp(2); // 1.5 A
    start_attached();
    ASSERT_EQ(pd().voltage_set, 9000u);
    for(int i = 0; i < 2; i++) {
        source->hard_reset();
        settle();
        EXPECT_TRUE(sim_ucpd_receiver_on());
    }
    EXPECT_EQ(count("Fallback to passive mode"), 0u);
    source->hard_reset();
    settle();
    EXPECT_EQ(count("HRST"), 3u);
    EXPECT_EQ(count("Fallback to passive mode"), 1u);
    EXPECT_FALSE(sim_ucpd_receiver_on()) << "silent until the next attach";
    const PowerPdInfo p = pd();
    EXPECT_EQ(p.voltage_set, 5000u);
    EXPECT_EQ(p.current_max, 1500u);
    EXPECT_EQ(p.passive_mode_current, 1500u);
    EXPECT_EQ(p.cap_number, 0);
    EXPECT_EQ(p.cc_line, 1);
    tick();
    EXPECT_EQ(info().charge_ilim_usb, 1500u);
    EXPECT_EQ((charger->reg(0x06) << 8 | charger->reg(0x07)), 150);
}

TEST_F(PowerUsbPdTest, GetSinkCapIsAnsweredWithBothSinkObjects) {
    start_attached();
    source->clear_received();
    source->send_control(SIM_PD_CTRL_GET_SINK_CAP);
    settle();
    const std::vector<SimPdMessage> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].data);
    EXPECT_EQ(s[0].type, SIM_PD_DATA_SINK_CAPABILITIES);
    EXPECT_EQ(s[0].objects, (std::vector<uint32_t>{0x0401912Cu, 0x0402D12Cu}));
}

TEST_F(PowerUsbPdTest, PingIsIgnoredSoftResetAcceptedRejectAndWaitKeepTheContract) {
    source->set_objects({SimPdObject{false, 5000, 5000, 3000}, SimPdObject{false, 9000, 9000, 3000},
                         SimPdObject{false, 12000, 12000, 2000}});
    start_attached();
    ASSERT_EQ(source->contract().mv, 9000u);
    source->clear_received();
    // Ping: nothing but its GoodCRC
    source->send_control(SIM_PD_CTRL_PING);
    settle();
    EXPECT_TRUE(sent().empty());
    // Soft_Reset: accepted, the source starts over with its capabilities, 5 V then 9 V again
    source->send_control(SIM_PD_CTRL_SOFT_RESET);
    settle();
    std::vector<SimPdMessage> s = sent();
    ASSERT_GE(s.size(), 3u) << log();
    EXPECT_FALSE(s[0].data);
    EXPECT_EQ(s[0].type, SIM_PD_CTRL_ACCEPT);
    EXPECT_EQ(s[0].id, 0) << "its message counter starts over";
    EXPECT_EQ(requests_sent().size(), 2u);
    EXPECT_EQ(source->contract().mv, 9000u);
    // Reject and Wait: a failed request, the contract in force stays, nothing is reported
    for(SimPdAnswer answer : {SimPdAnswer::Reject, SimPdAnswer::Wait}) {
        source->set_answer(answer);
        const size_t reports = count("USB PD Mode:");
        run_as("tests", [this] { power_set_pd_mode(power, 12000); });
        settle();
        EXPECT_EQ(source->contract().mv, 9000u);
        EXPECT_EQ(pd().voltage_set, 9000u);
        EXPECT_EQ(pd().cap_id, 2);
        EXPECT_EQ(count("USB PD Mode:"), reports);
    }
    EXPECT_EQ(count("refused (Reject)"), 1u);
    EXPECT_EQ(count("refused (Wait)"), 1u);
    // None of them was answered with Not_Supported (or its revision 2.0 form, Reject)
    for(const SimPdMessage& m : sent()) {
        EXPECT_FALSE(!m.data && (m.type == SIM_PD_CTRL_NOT_SUPPORTED || m.type == SIM_PD_CTRL_REJECT)) << (int)m.type;
    }
    // Accepted later, the new contract is in force and reported
    source->set_answer(SimPdAnswer::Accept);
    run_as("tests", [this] { power_set_pd_mode(power, 12000); });
    settle();
    EXPECT_EQ(source->contract().mv, 12000u);
    EXPECT_EQ(pd().voltage_set, 12000u);
    EXPECT_EQ(pd().current_max, 2000u);
}

TEST_F(PowerUsbPdTest, UnsupportedMessagesGetNotSupportedOrRejectByRevision) {
    start_attached();
    struct Case {
        uint8_t revision;
        uint8_t expected;
    };
    for(const Case c : {Case{2, SIM_PD_CTRL_NOT_SUPPORTED}, Case{1, SIM_PD_CTRL_REJECT}}) {
        source->set_revision(c.revision);
        source->clear_received();
        source->send_control(7); // Get_Source_Cap: a source's question
        source->send_data(3, {0}); // BIST
        source->send_extended(2);
        settle();
        const std::vector<SimPdMessage> s = sent();
        ASSERT_EQ(s.size(), 3u) << log();
        for(const SimPdMessage& m : s) {
            EXPECT_FALSE(m.data);
            EXPECT_EQ(m.type, c.expected);
        }
    }
    EXPECT_NE(log().find("Unsupported control msg 7"), std::string::npos);
    EXPECT_NE(log().find("Unsupported data msg 3"), std::string::npos);
    EXPECT_NE(log().find("Unsupported ext msg 2"), std::string::npos);
}

TEST_F(PowerUsbPdTest, ADiscardedTransmissionFreesTheTransmitter) {
    start_attached();
    source->clear_received();
    // The sink's next request meets the source's capabilities: discarded; the sink requests
    // again from those capabilities, and later sends go on
    source->collide_next();
    ASSERT_TRUE(sim_ucpd_wait_idle(5000));
    run_as("tests", [this] { power_set_pd_mode(power, 5000); });
    settle();
    const std::vector<SimPdMessage> requests = requests_sent();
    ASSERT_GE(requests.size(), 2u) << log();
    EXPECT_EQ(count("Transmitter was not released"), 0u);
    source->clear_received();
    source->send_control(SIM_PD_CTRL_GET_SINK_CAP);
    settle();
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].type, SIM_PD_DATA_SINK_CAPABILITIES);
    EXPECT_EQ(count("Transmitter was not released"), 0u);
}

TEST_F(PowerUsbPdTest, GoodCrcNeverMixesWithAMessageBeingSent) {
    start_attached();
    source->clear_received();
    // Back-to-back questions: each GoodCRC leaves the interrupt handler while the service thread
    // sends the answer to the one before
    for(int i = 0; i < 24; i++) source->send_control(SIM_PD_CTRL_GET_SINK_CAP);
    settle();
    int answers = 0, acks = 0;
    for(const SimPdMessage& m : source->received()) {
        if(!m.data && m.type == SIM_PD_CTRL_GOODCRC) {
            acks++;
            EXPECT_TRUE(m.objects.empty());
        } else {
            answers++;
            EXPECT_TRUE(m.data);
            EXPECT_EQ(m.type, SIM_PD_DATA_SINK_CAPABILITIES);
            EXPECT_EQ(m.objects, (std::vector<uint32_t>{0x0401912Cu, 0x0402D12Cu}));
        }
    }
    EXPECT_EQ(answers, 24);
    EXPECT_EQ(acks, 24 + 0) << "one GoodCRC per question";
}

TEST_F(PowerUsbPdTest, BothLinesCountAsDetachedAndADetachReportsFiveVoltsAtHalfAnAmpere) {
    source->attach_both();
    ASSERT_TRUE(sim_ucpd_wait_idle(5000));
    pin_battery(mv_for(50, 500), 500, true);
    start();
    tick();
    settle();
    EXPECT_EQ(pd().cc_line, 0);
    EXPECT_TRUE(requests_sent().empty());
    EXPECT_EQ(source->hard_resets_received(), 0);
    // One line: attached (after the next CC poll)
    source->attach(2);
    for(int i = 0; i < 3; i++) {
        advance(500);
        settle();
    }
    EXPECT_EQ(pd().cc_line, 2);
    EXPECT_EQ(pd().voltage_set, 9000u);
    // Detached: 5 V at 500 mA
    source->detach();
    for(int i = 0; i < 3; i++) {
        advance(500);
        settle();
    }
    const PowerPdInfo p = pd();
    EXPECT_EQ(p.cc_line, 0);
    EXPECT_EQ(p.voltage_set, 5000u);
    EXPECT_EQ(p.current_max, 500u);
    EXPECT_EQ(p.cap_number, 0);
}

TEST_F(PowerUsbPdTest, CurrentsAboveTheFieldsLimitsReadAsThreeAmperes) {
    source->set_raw_objects({SimPdSource::fixed_object(5000, 0) | 1000u, 3u << 30 | (110u << 17) | (33u << 8) | 127u});
    start_attached();
    const PowerPdInfo p = pd();
    ASSERT_EQ(p.cap_number, 2);
    EXPECT_EQ(p.cap[0].current_max, 3000u);
    EXPECT_EQ(p.cap[1].current_max, 3000u);
    EXPECT_FALSE(p.cap[1].is_fixed);
}

} // namespace
