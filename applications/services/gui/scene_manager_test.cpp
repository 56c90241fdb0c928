// Scene manager: the stack rules and the order of enter, exit and event handlers.
#include "scene_manager.h"

#include <core/event_loop_test_support.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

enum : uint32_t {
    P = 0,
    Q = 1,
    R = 2,
    Data = 3,
    Consumer = 4,
    SceneCount = 5
};
const char* const kNames[SceneCount] = {"P", "Q", "R", "Data", "Consumer"};

struct Context {
    std::vector<std::string> calls;
    bool consume_back = false;
    SceneManager* manager = nullptr;
    std::vector<uint8_t> seen_data; // copy of the Data scene's block at each enter
};

template <uint32_t Id>
void on_enter(void* context) {
    auto* ctx = static_cast<Context*>(context);
    ctx->calls.push_back(std::string("enter ") + kNames[Id]);
    if(Id == Data) {
        auto* block = static_cast<uint8_t*>(scene_manager_get_scene_data(ctx->manager, Data));
        ctx->seen_data.assign(block, block + 16);
        block[0]++; // the scene writes into its block every time it is entered
        block[15] = 0xA5;
    }
}

template <uint32_t Id>
void on_exit(void* context) {
    static_cast<Context*>(context)->calls.push_back(std::string("exit ") + kNames[Id]);
}

template <uint32_t Id>
bool on_event(const SceneManagerEvent* event, void* context) {
    auto* ctx = static_cast<Context*>(context);
    const char* type = event->type == SceneManagerEventTypeBack ? "back" : "custom";
    ctx->calls.push_back(std::string(type) + " " + std::to_string(event->event) + " to " + kNames[Id]);
    if(event->type == SceneManagerEventTypeBack) return Id == Consumer || ctx->consume_back;
    return event->event == 7;
}

template <uint32_t Id>
constexpr Scene make_scene(size_t data_size = 0) {
    return Scene{on_enter<Id>, on_exit<Id>, on_event<Id>, data_size};
}

const Scene kP = make_scene<P>();
const Scene kQ = make_scene<Q>();
const Scene kR = make_scene<R>();
const Scene kData = make_scene<Data>(16);
const Scene kConsumer = make_scene<Consumer>();
const SceneArray kScenes[SceneCount] = {&kP, &kQ, &kR, &kData, &kConsumer};

class SceneManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = scene_manager_alloc(kScenes, SceneCount, &ctx_);
        ctx_.manager = manager_;
    }
    void TearDown() override {
        if(manager_) scene_manager_free(manager_);
    }
    std::vector<std::string> take_calls() {
        std::vector<std::string> calls;
        calls.swap(ctx_.calls);
        return calls;
    }
    void push(std::initializer_list<uint32_t> ids) {
        std::vector<uint32_t> v(ids);
        scene_manager_next_scenes(manager_, v.data(), v.size());
        ctx_.calls.clear();
    }
    using Calls = std::vector<std::string>;
    Context ctx_;
    SceneManager* manager_ = nullptr;
};

TEST_F(SceneManagerTest, NewManagerHasNoCurrentSceneAndEmptyStackOperationsReportFalse) {
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), 0xFFFFFFFFu);
    EXPECT_FALSE(scene_manager_previous_scene(manager_));
    EXPECT_FALSE(scene_manager_handle_back_event(manager_));
    EXPECT_FALSE(scene_manager_handle_custom_event(manager_, 7));
    EXPECT_FALSE(scene_manager_replace_current_scene(manager_, Q));
    EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(manager_, P));
    EXPECT_FALSE(scene_manager_has_previous_scene(manager_, P));
    EXPECT_TRUE(take_calls().empty());
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), 0xFFFFFFFFu);
}

TEST_F(SceneManagerTest, BackOnTheOnlySceneExitsItAndEmptiesTheStack) {
    scene_manager_next_scene(manager_, P);
    EXPECT_EQ(take_calls(), Calls{"enter P"});
    EXPECT_FALSE(scene_manager_handle_back_event(manager_));
    EXPECT_EQ(take_calls(), (Calls{"back 0 to P", "exit P"}));
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), 0xFFFFFFFFu);
    // A second Back calls nothing.
    EXPECT_FALSE(scene_manager_handle_back_event(manager_));
    EXPECT_TRUE(take_calls().empty());
}

TEST_F(SceneManagerTest, ConsumedBackStaysOnTheScene) {
    push({P, Consumer});
    EXPECT_TRUE(scene_manager_handle_back_event(manager_));
    EXPECT_EQ(take_calls(), Calls{"back 0 to Consumer"});
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), Consumer);
}

TEST_F(SceneManagerTest, NextScenesEntersOnlyTheLastAndBackEntersTheOthersInTurn) {
    scene_manager_next_scene(manager_, R);
    take_calls();
    const uint32_t ids[] = {P, Q, R};
    scene_manager_next_scenes(manager_, ids, 3);
    EXPECT_EQ(take_calls(), (Calls{"exit R", "enter R"}));
    EXPECT_TRUE(scene_manager_handle_back_event(manager_));
    EXPECT_EQ(take_calls(), (Calls{"back 0 to R", "exit R", "enter Q"}));
    EXPECT_TRUE(scene_manager_handle_back_event(manager_));
    EXPECT_EQ(take_calls(), (Calls{"back 0 to Q", "exit Q", "enter P"}));
    EXPECT_TRUE(scene_manager_handle_back_event(manager_));
    EXPECT_EQ(take_calls(), (Calls{"back 0 to P", "exit P", "enter R"}));
    EXPECT_FALSE(scene_manager_handle_back_event(manager_));
    EXPECT_EQ(take_calls(), (Calls{"back 0 to R", "exit R"}));
}

TEST_F(SceneManagerTest, SearchSwitchesToTheNearestOccurrenceBelowTheTop) {
    push({P, Q, P, R});
    EXPECT_TRUE(scene_manager_has_previous_scene(manager_, P));
    EXPECT_TRUE(scene_manager_has_previous_scene(manager_, Q));
    EXPECT_FALSE(scene_manager_has_previous_scene(manager_, R)); // the top itself does not count
    EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(manager_, R));
    EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(manager_, Data));
    EXPECT_TRUE(take_calls().empty());

    EXPECT_TRUE(scene_manager_search_and_switch_to_previous_scene(manager_, P));
    EXPECT_EQ(take_calls(), (Calls{"exit R", "enter P"}));
    // The stack is now P, Q, P: Back goes to Q, then to P, then ends.
    EXPECT_TRUE(scene_manager_previous_scene(manager_));
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), Q);
    EXPECT_TRUE(scene_manager_previous_scene(manager_));
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), P);
    EXPECT_FALSE(scene_manager_previous_scene(manager_));
}

TEST_F(SceneManagerTest, ReplaceKeepsTheDepth) {
    push({P, Q});
    EXPECT_TRUE(scene_manager_replace_current_scene(manager_, R));
    EXPECT_EQ(take_calls(), (Calls{"exit Q", "enter R"}));
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), R);
    EXPECT_TRUE(scene_manager_previous_scene(manager_));
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), P);
    EXPECT_FALSE(scene_manager_previous_scene(manager_));
}

TEST_F(SceneManagerTest, CustomEventsGoToTheCurrentSceneOnly) {
    push({P, Q});
    EXPECT_TRUE(scene_manager_handle_custom_event(manager_, 7));
    EXPECT_FALSE(scene_manager_handle_custom_event(manager_, 8));
    EXPECT_EQ(take_calls(), (Calls{"custom 7 to Q", "custom 8 to Q"}));
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), Q);
}

TEST_F(SceneManagerTest, DataBlockStartsZeroAndKeepsItsContentAcrossEntries) {
    scene_manager_next_scene(manager_, Data);
    EXPECT_EQ(ctx_.seen_data, std::vector<uint8_t>(16, 0));
    scene_manager_next_scene(manager_, P);
    EXPECT_EQ(scene_manager_get_scene_data(manager_, P), nullptr); // no data size: no block
    EXPECT_TRUE(scene_manager_previous_scene(manager_));
    std::vector<uint8_t> expected(16, 0);
    expected[0] = 1;
    expected[15] = 0xA5;
    EXPECT_EQ(ctx_.seen_data, expected);
}

using SceneManagerDeathTest = SceneManagerTest;

TEST_F(SceneManagerDeathTest, MisuseStopsTheSystem) {
    orvo_crash_set_output(orvo::test::crash_output_to_stderr);
    const uint32_t ids[] = {P, SceneCount};
    push({P, Q});
    EXPECT_DEATH(scene_manager_alloc(nullptr, 1, nullptr), "orvo_check failed");
    EXPECT_DEATH(scene_manager_alloc(kScenes, 0, nullptr), "orvo_check failed");
    EXPECT_DEATH(scene_manager_next_scene(manager_, SceneCount), "orvo_check failed");
    EXPECT_DEATH(scene_manager_next_scenes(manager_, nullptr, 1), "orvo_check failed");
    EXPECT_DEATH(scene_manager_next_scenes(manager_, ids, 0), "orvo_check failed");
    EXPECT_DEATH(scene_manager_next_scenes(manager_, ids, 2), "orvo_check failed");
    EXPECT_DEATH(scene_manager_replace_current_scene(manager_, SceneCount), "orvo_check failed");
    EXPECT_DEATH(scene_manager_has_previous_scene(manager_, SceneCount), "orvo_check failed");
    EXPECT_DEATH(scene_manager_search_and_switch_to_previous_scene(manager_, SceneCount), "orvo_check failed");
    EXPECT_DEATH(scene_manager_get_scene_data(manager_, P), "orvo_check failed"); // P is not current
    EXPECT_DEATH(scene_manager_get_current_scene_id(nullptr), "orvo_check failed");
    EXPECT_DEATH(scene_manager_handle_back_event(nullptr), "orvo_check failed");
}

TEST_F(SceneManagerTest, FreeRunsOnlyTheCurrentExitHandler) {
    push({P, Q});
    scene_manager_free(manager_);
    manager_ = nullptr;
    EXPECT_EQ(take_calls(), Calls{"exit Q"});
}

} // namespace
