#include "pubsub.h"

#include "log_test_support.h"
#include "memmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

class PubSub : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
    }
    void SetUp() override {
        pubsub_ = orvo_pubsub_alloc();
    }
    void TearDown() override {
        for(auto* sub : subs_) orvo_pubsub_unsubscribe(pubsub_, sub);
        orvo_pubsub_free(pubsub_);
    }
    OrvoPubSubSubscription* subscribe(OrvoPubSubCallback cb, void* ctx) {
        subs_.push_back(orvo_pubsub_subscribe(pubsub_, cb, ctx));
        return subs_.back();
    }
    void forget(OrvoPubSubSubscription* sub) {
        std::erase(subs_, sub);
    }
    OrvoPubSub* pubsub_ = nullptr;
    std::vector<OrvoPubSubSubscription*> subs_;
};

struct Recorder {
    std::string name;
    std::vector<std::string>* calls;
    static void callback(const void* message, void* context) {
        auto* self = static_cast<Recorder*>(context);
        self->calls->push_back(self->name + ":" + *static_cast<const std::string*>(message));
    }
};

TEST_F(PubSub, NewestSubscriberFirstAndUnsubscribedOnesAreNotCalled) {
    std::vector<std::string> calls;
    Recorder a{"a", &calls}, b{"b", &calls}, c{"c", &calls};
    subscribe(Recorder::callback, &a);
    OrvoPubSubSubscription* sub_b = subscribe(Recorder::callback, &b);
    subscribe(Recorder::callback, &c);

    const std::string first = "one";
    orvo_pubsub_publish(pubsub_, &first);
    EXPECT_EQ(calls, (std::vector<std::string>{"c:one", "b:one", "a:one"}));

    calls.clear();
    orvo_pubsub_unsubscribe(pubsub_, sub_b);
    forget(sub_b);
    const std::string second = "two";
    orvo_pubsub_publish(pubsub_, &second);
    EXPECT_EQ(calls, (std::vector<std::string>{"c:two", "a:two"}));
}

// A channel whose subscribers have all left calls no one, allocates nothing and is left unlocked:
// another thread publishes on it, and a later subscriber hears the next message.
TEST_F(PubSub, PublishWithoutSubscribersCallsNoOneAndLeavesTheChannelUsable) {
    std::vector<std::string> calls;
    Recorder gone{"gone", &calls}, later{"later", &calls};
    OrvoPubSubSubscription* sub_gone = subscribe(Recorder::callback, &gone);
    orvo_pubsub_unsubscribe(pubsub_, sub_gone);
    forget(sub_gone);

    const size_t heap_before = memmgr_get_free_heap();
    const std::string nobody = "nobody";
    orvo_pubsub_publish(pubsub_, &nobody);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(memmgr_get_free_heap(), heap_before);

    orvo_test::TestThread other("Publisher", [this, &nobody] { orvo_pubsub_publish(pubsub_, &nobody); });
    other.start();
    EXPECT_TRUE(other.wait_done()) << "the channel stayed locked after a publish to no one";
    EXPECT_TRUE(calls.empty());

    subscribe(Recorder::callback, &later);
    const std::string next = "next";
    orvo_pubsub_publish(pubsub_, &next);
    EXPECT_EQ(calls, (std::vector<std::string>{"later:next"}));
}

TEST_F(PubSub, CallbacksRunInThePublishersThreadOneAtATime) {
    struct Probe {
        std::atomic<int> inside{0};
        std::atomic<int> overlap{0};
        std::atomic<int> calls{0};
        std::atomic<int> wrong_thread{0};
    } probe;
    auto cb = [](const void* message, void* context) {
        auto* p = static_cast<Probe*>(context);
        if(*static_cast<const OrvoThreadId*>(message) != orvo_thread_get_current_id()) p->wrong_thread++;
        if(p->inside.fetch_add(1) != 0) p->overlap++;
        for(int i = 0; i < 50; i++) orvo_delay_tick(0);
        p->inside.fetch_sub(1);
        p->calls++;
    };
    subscribe(cb, &probe);
    constexpr int kThreads = 4;
    constexpr int kPublishes = 20;
    std::vector<std::unique_ptr<orvo_test::TestThread>> publishers;
    for(int t = 0; t < kThreads; t++) {
        publishers.push_back(std::make_unique<orvo_test::TestThread>("Publisher", [this] {
            const OrvoThreadId self = orvo_thread_get_current_id();
            for(int i = 0; i < kPublishes; i++) orvo_pubsub_publish(pubsub_, &self);
        }));
        publishers.back()->start();
    }
    for(auto& p : publishers) ASSERT_TRUE(p->wait_done());
    EXPECT_EQ(probe.calls.load(), kThreads * kPublishes);
    EXPECT_EQ(probe.overlap.load(), 0);
    EXPECT_EQ(probe.wrong_thread.load(), 0);
}

using PubSubDeathTest = PubSub;

// A callback that comes back into its own channel would wait for itself forever; it stops the
// system with a message instead.
TEST_F(PubSubDeathTest, ReentryFromACallbackStopsTheSystemWithAMessage) {
    struct Reentry {
        OrvoPubSub* pubsub;
        int action; // 0 publish, 1 subscribe, 2 unsubscribe
        OrvoPubSubSubscription* self = nullptr;
    };
    auto cb = [](const void*, void* context) {
        auto* r = static_cast<Reentry*>(context);
        if(r->action == 0) orvo_pubsub_publish(r->pubsub, nullptr);
        if(r->action == 1)
            orvo_pubsub_subscribe(
                r->pubsub, [](const void*, void*) {}, nullptr);
        if(r->action == 2) orvo_pubsub_unsubscribe(r->pubsub, r->self);
    };
    auto reenter = [this, cb](int action) {
        Reentry r{pubsub_, action};
        r.self = orvo_pubsub_subscribe(pubsub_, cb, &r);
        orvo_test::run_in_thread("Publisher", [this] { orvo_pubsub_publish(pubsub_, nullptr); });
    };
    for(int action = 0; action < 3; action++) {
        EXPECT_DEATH(reenter(action), "callback of the same channel") << "action " << action;
    }
}

TEST_F(PubSubDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(
        {
            OrvoPubSub* other = orvo_pubsub_alloc();
            OrvoPubSubSubscription* foreign = orvo_pubsub_subscribe(
                other, [](const void*, void*) {}, nullptr);
            orvo_pubsub_unsubscribe(pubsub_, foreign);
        },
        "orvo_check failed");
    EXPECT_DEATH(orvo_pubsub_subscribe(pubsub_, nullptr, nullptr), "orvo_check failed");
    EXPECT_DEATH(orvo_pubsub_publish(nullptr, nullptr), "orvo_check failed");
}

} // namespace
