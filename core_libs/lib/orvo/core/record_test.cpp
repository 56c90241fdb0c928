#include "record.h"

#include "log_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace {

using orvo_test::settle;
using orvo_test::TestThread;

class Records : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
    }
};

TEST_F(Records, OpenersFromSeveralThreadsWaitUntilCreated) {
    static int object = 42;
    constexpr int kOpeners = 4;
    std::array<std::atomic<void*>, kOpeners> got{};
    std::vector<std::unique_ptr<TestThread>> openers;
    for(int i = 0; i < kOpeners; i++) {
        openers.push_back(std::make_unique<TestThread>("Opener", [&got, i] { got[i] = orvo_record_open("multi"); }));
        openers.back()->start();
    }
    ASSERT_TRUE(settle());
    for(auto& t : openers) EXPECT_FALSE(t->done());
    EXPECT_FALSE(orvo_record_exists("multi"));

    TestThread owner("Owner", [] { orvo_record_create("multi", &object); });
    owner.start();
    for(auto& t : openers) ASSERT_TRUE(t->wait_done());
    for(auto& p : got) EXPECT_EQ(p.load(), &object);
    EXPECT_TRUE(orvo_record_exists("multi"));

    // Opened after creation: returns at once.
    EXPECT_EQ(orvo_record_open("multi"), &object);
    for(int i = 0; i < kOpeners + 1; i++) orvo_record_close("multi");
}

TEST_F(Records, DestroyWithoutHoldersReturnsAtOnceAndErasesTheEntry) {
    static int object = 5;
    const size_t entries_before = orvo_record_get_entry_count();
    orvo_test::run_in_thread("Owner", [] {
        orvo_record_create("brief", &object);
        orvo_record_destroy("brief");
    });
    EXPECT_FALSE(orvo_record_exists("brief"));
    EXPECT_EQ(orvo_record_get_entry_count(), entries_before);
}

TEST_F(Records, DestroyWaitsForEveryHolderAndLaterOpenersGetTheNextPublication) {
    static int first = 1;
    static int second = 2;
    std::atomic<bool> go_destroy{false};
    std::atomic<bool> destroyed{false};
    TestThread owner("Owner", [&] {
        orvo_record_create("held", &first);
        while(!go_destroy.load()) orvo_delay_tick(0);
        orvo_record_destroy("held");
        destroyed = true;
    });
    owner.start_spinning();
    while(!orvo_record_exists("held")) std::this_thread::yield();
    ASSERT_EQ(orvo_record_open("held"), &first);
    ASSERT_EQ(orvo_record_open("held"), &first);

    go_destroy = true;
    // Withdrawn at once, but the destroy waits for both handles.
    while(orvo_record_exists("held")) std::this_thread::yield();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(destroyed);

    // An open started after the destroy waits for the next create.
    std::atomic<void*> late_open{nullptr};
    TestThread late("Late", [&] { late_open = orvo_record_open("held"); });
    late.start();

    orvo_record_close("held");
    ASSERT_TRUE(settle());
    EXPECT_FALSE(destroyed);
    orvo_record_close("held");
    ASSERT_TRUE(owner.wait_done());
    EXPECT_TRUE(destroyed);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(late.done());

    orvo_test::run_in_thread("Recreate", [] { orvo_record_create("held", &second); });
    ASSERT_TRUE(late.wait_done());
    EXPECT_EQ(late_open.load(), &second);
    orvo_record_close("held");
}

TEST_F(Records, TimedOutOpenLeavesNoEntryBehind) {
    sim_clock_set_virtual(true);
    const size_t entries_before = orvo_record_get_entry_count();

    // Time-out 0: NULL at once.
    void* immediate = reinterpret_cast<void*>(1);
    orvo_test::run_in_thread("Zero", [&] { immediate = orvo_record_open_ex("nobody", 0); });
    EXPECT_EQ(immediate, nullptr);
    EXPECT_EQ(orvo_record_get_entry_count(), entries_before);
    EXPECT_FALSE(orvo_record_exists("nobody"));

    // A finite time-out: waits exactly that long on the clock.
    std::atomic<void*> timed{reinterpret_cast<void*>(1)};
    TestThread waiter("Timed", [&] { timed = orvo_record_open_ex("nobody", 100); });
    waiter.start();
    ASSERT_TRUE(settle());
    EXPECT_EQ(orvo_record_get_entry_count(), entries_before + 1);
    ASSERT_TRUE(sim_clock_advance(99));
    EXPECT_FALSE(waiter.done());
    ASSERT_TRUE(sim_clock_advance(1));
    ASSERT_TRUE(waiter.wait_done());
    EXPECT_EQ(timed.load(), nullptr);
    EXPECT_EQ(orvo_record_get_entry_count(), entries_before);

    // A later create still works for the name.
    static int object = 7;
    orvo_test::run_in_thread("Create", [] { orvo_record_create("nobody", &object); });
    EXPECT_EQ(orvo_record_open_ex("nobody", 0), &object);
    orvo_record_close("nobody");
}

TEST_F(Records, TimedOutOpenKeepsTheEntryWhileOthersStillWait) {
    sim_clock_set_virtual(true);
    static int object = 3;
    std::atomic<void*> forever{nullptr};
    TestThread patient("Patient", [&] { forever = orvo_record_open("shared_wait"); });
    patient.start();
    std::atomic<void*> timed{reinterpret_cast<void*>(1)};
    TestThread hasty("Hasty", [&] { timed = orvo_record_open_ex("shared_wait", 10); });
    hasty.start();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(sim_clock_advance(10));
    ASSERT_TRUE(hasty.wait_done());
    EXPECT_EQ(timed.load(), nullptr);
    EXPECT_FALSE(patient.done());

    orvo_test::run_in_thread("Create", [] { orvo_record_create("shared_wait", &object); });
    ASSERT_TRUE(patient.wait_done());
    EXPECT_EQ(forever.load(), &object);
    orvo_record_close("shared_wait");
}

// Clients keep opening and closing while the owner withdraws and republishes: every open gets one
// of the published objects, every destroy returns, and nothing is left in the registry at the end.
TEST_F(Records, ChurnOfOpensClosesAndRepublicationsSettlesCleanly) {
    static int objects[2] = {10, 20};
    const size_t entries_before = orvo_record_get_entry_count();
    constexpr int kClients = 4;
    constexpr int kRounds = 200;
    constexpr int kPublications = 50;
    std::atomic<int> bad{0};
    std::atomic<int> clients_done{0};
    std::vector<std::unique_ptr<TestThread>> clients;
    for(int c = 0; c < kClients; c++) {
        clients.push_back(std::make_unique<TestThread>("Client", [&] {
            for(int i = 0; i < kRounds; i++) {
                void* p = orvo_record_open("churn");
                if(p != &objects[0] && p != &objects[1]) bad++;
                orvo_record_close("churn");
            }
            clients_done++;
        }));
    }
    TestThread owner("Owner", [&] {
        for(int i = 0; i < kPublications || clients_done.load() < kClients; i++) {
            orvo_record_create("churn", &objects[i % 2]);
            orvo_delay_tick(0);
            orvo_record_destroy("churn");
        }
    });
    for(auto& c : clients) c->start_spinning();
    owner.start_spinning();
    ASSERT_TRUE(owner.wait_done(60000));
    for(auto& c : clients) ASSERT_TRUE(c->wait_done());
    EXPECT_EQ(bad.load(), 0);
    EXPECT_FALSE(orvo_record_exists("churn"));
    EXPECT_EQ(orvo_record_get_entry_count(), entries_before);
}

using RecordsDeathTest = Records;

TEST_F(RecordsDeathTest, MisuseStopsTheSystem) {
    static int object = 1;
    struct Case {
        const char* what;
        std::function<void()> misuse;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"second create",
         [] {
             orvo_record_create("twice", &object);
             orvo_record_create("twice", &object);
         },
         "orvo_check failed"},
        {"close of an unknown name", [] { orvo_record_close("never_made"); }, "orvo_check failed"},
        {"close more often than opened",
         [] {
             orvo_record_create("closing", &object);
             orvo_record_close("closing");
         },
         "Closed more times than opened"},
        {"NULL name", [] { orvo_record_open(nullptr); }, "orvo_check failed"},
        {"NULL data", [] { orvo_record_create("null_data", nullptr); }, "orvo_check failed"},
        {"destroy by another thread",
         [] {
             orvo_test::run_in_thread("Owner", [] { orvo_record_create("foreign", &object); });
             orvo_record_destroy("foreign");
         },
         "orvo_check failed"},
    };
    for(const Case& c : cases) {
        EXPECT_DEATH(orvo_test::run_in_thread("Misuse", c.misuse), c.message) << c.what;
    }
}

} // namespace
