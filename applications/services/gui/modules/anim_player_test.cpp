// Animation player and animated title card on both displays: frame timing on the library's test
// clock, sections and the finished state, loading rules, canvas sizing and the error picture.
#include "anim_player_internal.h"
#include "widget_module_internal.h"
#include "widget_module_test_support.h"

#include <anim_file_test_support.h>

#include <tuple>
#include <vector>

namespace {

using module_test::ModuleFixture;

std::string fixture(const std::string& name) {
    return anim_test::read_host_file(std::string(ANIM_FIXTURE_DIR) + "/" + name);
}

struct Frame {
    uint32_t time;
    size_t index;
    uint8_t flags;
};

class AnimPlayerTest : public ModuleFixture {
protected:
    void TearDown() override {
        frames_.clear();
        ModuleFixture::TearDown();
    }

    AnimPlayer* make(Widget* parent, const std::string& name) {
        AnimPlayer* player = anim_player_alloc(parent);
        anim_player_set_frame_callback(player, record, this);
        path_ = put(name, fixture(name));
        return player;
    }

    static void record(AnimPlayer*, const AnimFileFrameInfo* info, void* context) {
        auto* self = static_cast<AnimPlayerTest*>(context);
        self->frames_.push_back(Frame{gui_test::g_now, info->index, info->flags});
    }

    std::vector<uint32_t> gaps() const {
        std::vector<uint32_t> out;
        for(size_t i = 1; i < frames_.size(); i++) out.push_back(frames_[i].time - frames_[i - 1].time);
        return out;
    }

    std::vector<Frame> frames_;
    std::string path_;
};

TEST_F(AnimPlayerTest, TenFramesPerSecondTickEvery100ms) {
    AnimPlayer* player = make(front(), "sections.anim");
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    run_for(1000, 1);
    ASSERT_GE(frames_.size(), 10u);
    EXPECT_EQ(frames_[0].time, 1001u); // at the first timer pass after the load
    for(uint32_t gap : gaps()) EXPECT_EQ(gap, 100u);
    // "default" loops: 6 frames, then the restart.
    EXPECT_EQ(frames_[6].flags, AnimFileFrameFlagLooping);
}

TEST_F(AnimPlayerTest, ThreeFramesPerSecondTickEvery333ms) {
    AnimPlayer* player = make(front(), "one_frame.anim");
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    run_for(1400, 1);
    ASSERT_EQ(frames_.size(), 5u);
    for(uint32_t gap : gaps()) EXPECT_EQ(gap, 333u);
}

TEST_F(AnimPlayerTest, OneShotSectionEndsWithFinishedAndPausesUntilANewSection) {
    AnimPlayer* player = make(front(), "sections.anim");
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    ASSERT_TRUE(anim_player_set_section(player, AnimFilePlayFlagNone, "intro"));
    run_for(1000, 4);
    ASSERT_EQ(frames_.size(), 3u);
    EXPECT_EQ(frames_[1].flags, AnimFileFrameFlagLast);
    EXPECT_EQ(frames_[2].flags, AnimFileFrameFlagFinished);
    EXPECT_EQ(player->canvas_buf[0], 10); // the last picture of "intro" stays

    ASSERT_TRUE(anim_player_set_section(player, AnimFilePlayFlagNone, "outro"));
    run_for(500, 4);
    EXPECT_EQ(frames_.size(), 3u); // still paused
    ASSERT_TRUE(anim_player_start(player));
    run_for(500, 4);
    ASSERT_EQ(frames_.size(), 5u);
    EXPECT_EQ(frames_[3].flags, AnimFileFrameFlagSwitchToRequested | AnimFileFrameFlagLast);
    EXPECT_EQ(player->canvas_buf[0], 50);
    EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagNone, "missing"));
}

TEST_F(AnimPlayerTest, PauseKeepsThePictureAndStartShowsTheNextFrameAtOnce) {
    AnimPlayer* player = make(front(), "sections.anim");
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    run_for(150, 1);
    ASSERT_TRUE(anim_player_pause(player));
    const size_t shown = frames_.size();
    run_for(500, 1);
    EXPECT_EQ(frames_.size(), shown);
    ASSERT_TRUE(anim_player_start(player));
    run_for(1, 1);
    EXPECT_EQ(frames_.size(), shown + 1);
}

TEST_F(AnimPlayerTest, SamePathTwiceNeitherReloadsNorRestarts) {
    AnimPlayer* player = make(front(), "sections.anim");
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    AnimFile* file = player->file;
    run_for(250, 1);
    const size_t shown = frames_.size();
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    EXPECT_EQ(player->file, file);
    run_for(1, 1);
    EXPECT_EQ(frames_.size(), shown); // not made ready again
}

TEST_F(AnimPlayerTest, NullUnloadsWithoutTheErrorPicture) {
    AnimPlayer* player = make(front(), "sections.anim");
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    EXPECT_FALSE(anim_player_set_source(player, nullptr));
    EXPECT_EQ(player->file, nullptr);
    EXPECT_EQ(lv_image_get_src(player->canvas), nullptr);
    EXPECT_FALSE(anim_player_start(player));
    EXPECT_FALSE(anim_player_pause(player));
    EXPECT_FALSE(anim_player_set_offset(player, 0, 0));
    EXPECT_FALSE(anim_player_set_section(player, 0, "default"));
    run_for(300, 4);
    EXPECT_TRUE(frames_.empty());
}

TEST_F(AnimPlayerTest, MissingFileShowsTheErrorPictureAndIsNotTriedAgain) {
    AnimPlayer* player = anim_player_alloc(back());
    EXPECT_FALSE(anim_player_set_source(player, "/ext/widget_test/none.anim"));
    EXPECT_EQ(lv_image_get_src(player->canvas), &I_load_error_9x9);
    ASSERT_NE(player->file_path, nullptr);
    EXPECT_FALSE(anim_player_set_source(player, "/ext/widget_test/none.anim"));
    EXPECT_EQ(lv_image_get_src(player->canvas), &I_load_error_9x9);
    lv_obj_update_layout(&player->base.base);
    EXPECT_EQ(widget_get_width(anim_player_get_base(player)), 9);
    EXPECT_EQ(widget_get_height(anim_player_get_base(player)), 9);
}

TEST_F(AnimPlayerTest, FrameRateZeroIsRefusedWithTheErrorPicture) {
    orvo_test::LogCapture log;
    AnimPlayer* player = make(front(), "fps0.anim");
    EXPECT_FALSE(anim_player_set_source(player, path_.c_str()));
    EXPECT_EQ(player->file, nullptr);
    EXPECT_EQ(lv_image_get_src(player->canvas), &I_load_error_9x9);
    EXPECT_NE(log.text().find("has a frame rate of 0"), std::string::npos) << log.text();
    run_for(200, 4);
    EXPECT_TRUE(frames_.empty());
}

TEST_F(AnimPlayerTest, CanvasStaysAtTheAnimationsSizeWhenTheWidgetGrows) {
    AnimPlayer* player = make(front(), "bgr888_bitmap_raw.anim");
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    widget_set_size(anim_player_get_base(player), 40, 12);
    lv_obj_update_layout(&player->base.base);
    EXPECT_EQ(player->canvas_w, 5u);
    EXPECT_EQ(player->canvas_h, 3u);
}

TEST_F(AnimPlayerTest, IntermediateBufferLetsTheCanvasShrinkAndMoveBySubPixels) {
    AnimPlayer* player = make(front(), "dot.anim");
    ASSERT_TRUE(anim_player_set_source_ex(player, path_.c_str(), AnimPlayerOptionIntermediateInternalBuffer));
    widget_set_size(anim_player_get_base(player), 4, 2);
    lv_obj_update_layout(&player->base.base);
    EXPECT_EQ(player->canvas_w, 4u);
    EXPECT_EQ(player->canvas_h, 2u);
    run_for(1, 1);
    EXPECT_EQ(player->canvas_buf[(1 * 4 + 2) * 4], 255);
    ASSERT_TRUE(anim_player_set_offset(player, 0.25f, 0));
    EXPECT_EQ(player->canvas_buf[(1 * 4 + 2) * 4], 191);
}

TEST_F(AnimPlayerTest, FramesShowAtProbePixelsOnBothDisplays) {
    // Pixel (1, 1) of frame 0: blue 64, green 40, red 60.
    AnimPlayer* on_front = make(front(), "bgr888_bitmap_raw.anim");
    AnimPlayer* on_back = anim_player_alloc(back());
    ASSERT_TRUE(anim_player_set_source(on_front, path_.c_str()));
    ASSERT_TRUE(anim_player_set_source(on_back, path_.c_str()));
    widget_set_pos(anim_player_get_base(on_back), 10, 20);
    run_for(16, 1);
    render();
    EXPECT_EQ(rgb(1, 1), 0x3C2840u);
    EXPECT_EQ(lum(11, 21), lv_color_luminance(lv_color_make(60, 40, 64)));
    EXPECT_EQ(lum(9, 21), 0);
}

TEST_F(AnimPlayerTest, MisuseStopsTheSystem) {
    AnimPlayer* player = make(front(), "sections.anim");
    EXPECT_DEATH(anim_player_alloc(nullptr), "orvo_check failed");
    EXPECT_DEATH(anim_player_set_frame_callback(player, nullptr, this), "orvo_check failed");
    EXPECT_DEATH(anim_player_set_source_ex(player, path_.c_str(), AnimPlayerOptionMAX), "orvo_check failed");
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    EXPECT_DEATH(anim_player_set_offset(player, 0.5f, 0), "orvo_check failed");
    anim_player_set_frame_callback(player, nullptr, nullptr);
    anim_player_free(player);
}

// ---- Animated title card ----------------------------------------------------------------------

class AnimTitleCardTest : public ModuleFixture {};

TEST_F(AnimTitleCardTest, IconThenTitleInACentredRowWithTheWaveHidden) {
    AnimTitleCard* card = anim_title_card_alloc(front());
    anim_title_card_set_icon(card, put("icon.anim", fixture("bgr888_bitmap_raw.anim")).c_str());
    anim_title_card_set_title(card, "Hi");
    lv_obj_update_layout(&card->base.base);
    EXPECT_EQ(lv_obj_get_index(&card->icon_anim->base.base), 0);
    EXPECT_EQ(lv_obj_get_index(card->title_label), 1);
    EXPECT_FALSE(widget_is_visible(&card->background_anim->base));
    EXPECT_STREQ(lv_label_get_text(card->title_label), "Hi");
    lv_area_t icon, title;
    lv_obj_get_coords(&card->icon_anim->base.base, &icon);
    lv_obj_get_coords(card->title_label, &title);
    EXPECT_LT(icon.x2, title.x1);
    const int32_t left = icon.x1, right = 71 - title.x2;
    EXPECT_LE(std::abs(left - right), 1); // centred
    // The icon is paused at its first frame: no frame drawn yet.
    run_for(300, 4);
    EXPECT_EQ(card->icon_anim->canvas_buf[(1 * 5 + 1) * 4], 0);
}

TEST_F(AnimTitleCardTest, MissingSectionAndWaveAreLoggedAndStartedAnyway) {
    AnimTitleCard* card = anim_title_card_alloc(front());
    anim_title_card_set_icon(card, put("icon2.anim", fixture("sections.anim")).c_str());
    orvo_test::LogCapture log;
    anim_title_card_run_icon_anim(card, "nope");
    EXPECT_NE(log.text().find("icon doesn't have \"nope\" section"), std::string::npos) << log.text();
    run_for(20, 4);
    EXPECT_EQ(card->icon_anim->canvas_buf[0], 0);
    anim_title_card_run_icon_anim(card, "outro");
    run_for(20, 4);
    EXPECT_EQ(card->icon_anim->canvas_buf[0], 50);
}

} // namespace
