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

// Plays fixture and bundled animations through real widgets and checks frame reports, buffer
// bytes, sizes and styles. A test copies a file to the card, loads it and moves the clock by hand
// with run_for, while a callback stores the time, index and flags of each report for the checks.
// Time stands still between run_for calls, so what a call does at once can be told apart from what
// needs a timer pass. The clock starts at 1000, and steps of 1 ms are used where exact times
// matter.
std::string fixture(const std::string& name) {
    return anim_test::read_host_file(std::string(ANIM_FIXTURE_DIR) + "/" + name);
}

// A copy of one report, since the info the callback receives is a local of the player's timer
// function.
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

    // Sets the callback but not the source, so a test can load path_ later and still see the first
    // frame. A second call overwrites path_.
    AnimPlayer* make(Widget* parent, const std::string& name) {
        AnimPlayer* player = anim_player_alloc(parent);
        anim_player_set_frame_callback(player, record, this);
        path_ = put(name, fixture(name));
        return player;
    }

    // Static because the player takes a plain function pointer; the fixture itself travels as the
    // context.
    static void record(AnimPlayer*, const AnimFileFrameInfo* info, void* context) {
        auto* self = static_cast<AnimPlayerTest*>(context);
        self->frames_.push_back(Frame{gui_test::g_now, info->index, info->flags});
    }

    // Gives one entry fewer than there are frames and none for zero or one frame, so callers check
    // the frame count first, or a loop over the gaps would prove nothing.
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
    // Reports come at 1001, 1101 and so on up to 1901, which makes ten within the second.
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
    // The period is 1000 / 3 = 333 ms, so reports fall at 1001, 1334, 1667, 2000 and 2333; the
    // next would be at 2666, after the run ends at 2400.
    run_for(1400, 1);
    ASSERT_EQ(frames_.size(), 5u);
    for(uint32_t gap : gaps()) EXPECT_EQ(gap, 333u);
}

TEST_F(AnimPlayerTest, OneShotSectionEndsWithFinishedAndPausesUntilANewSection) {
    AnimPlayer* player = make(front(), "sections.anim");
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    // Chosen before the first timer pass, so no frame of "default" is reported.
    ASSERT_TRUE(anim_player_set_section(player, AnimFilePlayFlagNone, "intro"));
    run_for(1000, 4);
    // Two pictures and the finishing report. A second at this rate has room for ten, so the count
    // also shows that the timer stopped.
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
    // This section has a single frame, so its first report is also its last; the fifth report ends
    // it.
    EXPECT_EQ(frames_[3].flags, AnimFileFrameFlagSwitchToRequested | AnimFileFrameFlagLast);
    EXPECT_EQ(player->canvas_buf[0], 50);
    EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagNone, "missing"));
}

TEST_F(AnimPlayerTest, PauseKeepsThePictureAndStartShowsTheNextFrameAtOnce) {
    AnimPlayer* player = make(front(), "sections.anim");
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    // Reports come at 1001 and 1101, so the player is paused halfway to the third.
    run_for(150, 1);
    ASSERT_TRUE(anim_player_pause(player));
    const size_t shown = frames_.size();
    run_for(500, 1);
    EXPECT_EQ(frames_.size(), shown);
    ASSERT_TRUE(anim_player_start(player));
    // One millisecond is enough because starting makes the timer due at once.
    run_for(1, 1);
    EXPECT_EQ(frames_.size(), shown + 1);
}

TEST_F(AnimPlayerTest, SamePathTwiceNeitherReloadsNorRestarts) {
    AnimPlayer* player = make(front(), "sections.anim");
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    AnimFile* file = player->file;
    // The clock stands at 1250, between the reports at 1201 and 1301. A restart would add a report
    // in the next millisecond.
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
    // If the timer were still running, its callback would stop the system on the missing file, so
    // this also proves that unloading paused it.
    run_for(300, 4);
    EXPECT_TRUE(frames_.empty());
}

TEST_F(AnimPlayerTest, MissingFileShowsTheErrorPictureAndIsNotTriedAgain) {
    AnimPlayer* player = anim_player_alloc(back());
    EXPECT_FALSE(anim_player_set_source(player, "/ext/widget_test/none.anim"));
    EXPECT_EQ(lv_image_get_src(player->canvas), &I_load_error_9x9);
    // The stored path is what makes the second call skip the load.
    ASSERT_NE(player->file_path, nullptr);
    EXPECT_FALSE(anim_player_set_source(player, "/ext/widget_test/none.anim"));
    EXPECT_EQ(lv_image_get_src(player->canvas), &I_load_error_9x9);
    lv_obj_update_layout(&player->base.base);
    // The player is sized by its content, so it takes on the size of the error picture.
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
    // Larger than the 5 x 3 animation in both directions, so the limit in resize_canvas applies.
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
    // Blue byte of pixel (2, 1) in a canvas 4 pixels wide with 4 bytes each: offset (1 * 4 + 2) *
    // 4 = 24.
    EXPECT_EQ(player->canvas_buf[(1 * 4 + 2) * 4], 255);
    ASSERT_TRUE(anim_player_set_offset(player, 0.25f, 0));
    // A quarter pixel of shift leaves three quarters of the dot here, 255 * 0.75 = 191.25, cut to
    // 191. No time passes in between, so the offset call itself redraws the buffer.
    EXPECT_EQ(player->canvas_buf[(1 * 4 + 2) * 4], 191);
}

TEST_F(AnimPlayerTest, FramesShowAtProbePixelsOnBothDisplays) {
    // Pixel (1, 1) of frame 0: blue 64, green 40, red 60.
    AnimPlayer* on_front = make(front(), "bgr888_bitmap_raw.anim");
    // Plays the same path through a file object and buffer of its own.
    AnimPlayer* on_back = anim_player_alloc(back());
    ASSERT_TRUE(anim_player_set_source(on_front, path_.c_str()));
    ASSERT_TRUE(anim_player_set_source(on_back, path_.c_str()));
    // Moves the animation's pixel (1, 1) to (11, 21) on the back display; (9, 21) lies just left
    // of the player and stays black.
    widget_set_pos(anim_player_get_base(on_back), 10, 20);
    run_for(16, 1);
    render();
    EXPECT_EQ(rgb(1, 1), 0x3C2840u);
    EXPECT_EQ(lum(11, 21), lv_color_luminance(lv_color_make(60, 40, 64)));
    EXPECT_EQ(lum(9, 21), 0);
}

TEST_F(AnimPlayerTest, MisuseStopsTheSystem) {
    AnimPlayer* player = make(front(), "sections.anim");
    // The death checks run their statement in a child process, so the player in this process stays
    // usable.
    EXPECT_DEATH(anim_player_alloc(nullptr), "orvo_check failed");
    EXPECT_DEATH(anim_player_set_frame_callback(player, nullptr, this), "orvo_check failed");
    EXPECT_DEATH(anim_player_set_source_ex(player, path_.c_str(), AnimPlayerOptionMAX), "orvo_check failed");
    // A file has to be loaded for the next check, as the offset call returns false without one
    // before it reaches the reader.
    ASSERT_TRUE(anim_player_set_source(player, path_.c_str()));
    // Half a pixel needs the intermediate buffer, which this source was loaded without.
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
    // The front display is 72 pixels wide, so its last column is 71.
    const int32_t left = icon.x1, right = 71 - title.x2;
    // An odd number of spare pixels cannot be split evenly, hence the tolerance of 1.
    EXPECT_LE(std::abs(left - right), 1); // centred
    // The icon is paused at its first frame: no frame drawn yet.
    run_for(300, 4);
    // Blue byte of pixel (1, 1) in the 5 pixel wide canvas; it would be 64 once the first frame
    // was drawn.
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
    // Far less than one frame period, but a start makes the first frame due at once.
    run_for(20, 4);
    // The same byte value that the one-shot test finds for "outro".
    EXPECT_EQ(card->icon_anim->canvas_buf[0], 50);
}

} // namespace

// ---- The bundled animations and the title card's wave -------------------------------------------

namespace {

struct Bundled {
    const char* path;
    size_t width, height, fps, frames;
};

const Bundled kBundled[] = {
    {"/ext/apps_assets/shared/animations/wave_invitation_72x16.anim", 72, 16, 30, 30},
    {"/ext/apps_assets/shared/animations/spinner_front_8x8.anim", 8, 8, 12, 8},
    {"/ext/apps_assets/shared/animations/spinner_back_16x16.anim", 16, 16, 12, 12},
    {"/ext/apps_assets/desktop/animations/horizontal_mask_transition_72x16.anim", 72, 16, 30, 32},
    {"/ext/apps_assets/widget_gallery/animations/ripple_160x80.anim", 160, 80, 16, 16},
};

class BundledAnimations : public ModuleFixture, public ::testing::WithParamInterface<Bundled> {};

TEST_P(BundledAnimations, PlayEveryFrameAtTheirRate) {
    const Bundled& b = GetParam();
    // The choice goes by width alone, so the 16 x 16 spinner plays on the front display too.
    AnimPlayer* player = anim_player_alloc(b.width > 72 ? back() : front());
    // The player keeps a pointer to this local list until teardown, so no timer may run after the
    // test body ends.
    std::vector<Frame> frames;
    anim_player_set_frame_callback(
        player,
        [](AnimPlayer*, const AnimFileFrameInfo* info, void* context) {
            static_cast<std::vector<Frame>*>(context)->push_back(Frame{gui_test::g_now, info->index, info->flags});
        },
        &frames);
    ASSERT_TRUE(anim_player_set_source(player, b.path));
    const AnimFileInfo info = anim_file_info(player->file);
    EXPECT_EQ(info.width, b.width);
    EXPECT_EQ(info.height, b.height);
    EXPECT_EQ(info.fps, b.fps);
    EXPECT_EQ(info.frames, b.frames);
    // Long enough for one full pass and the first report of the next. The wave has 30 frames of 33
    // ms, so 991 ms cover the reports from 1 ms to 991 ms after the start.
    run_for(uint32_t(1000 / b.fps * b.frames + 1), 1);
    ASSERT_GE(frames.size(), b.frames + 1);
    for(size_t i = 0; i < frames.size(); i++) EXPECT_FALSE(frames[i].flags & AnimFileFrameFlagError) << i;
    // Masked, because the report that restarts the loop may carry other flags as well.
    EXPECT_EQ(frames[b.frames].flags & AnimFileFrameFlagLooping, AnimFileFrameFlagLooping);
    EXPECT_EQ(frames[1].time - frames[0].time, 1000 / b.fps);
}

// Names each case after its file, from the last slash to the first dot, such as
// wave_invitation_72x16.
INSTANTIATE_TEST_SUITE_P(Bundle, BundledAnimations, ::testing::ValuesIn(kBundled), [](const auto& info) {
    std::string name = info.param.path;
    name = name.substr(name.rfind('/') + 1);
    return name.substr(0, name.find('.'));
});

TEST_F(AnimTitleCardTest, TheWaveMakesIconAndTitleBobOnceAndHidesAgain) {
    AnimTitleCard* card = anim_title_card_alloc(front());
    anim_title_card_set_title(card, "Go");
    std::vector<int32_t> offsets;
    anim_title_card_run_background_anim(card);
    EXPECT_TRUE(widget_is_visible(&card->background_anim->base));
    // The wave's 30 frames and its finishing report take 991 ms, so 1100 ms see it through to the
    // end.
    for(int t = 0; t < 1100; t += 1) {
        run_for(1, 1);
        const int32_t y = lv_obj_get_style_translate_y(card->title_label, LV_PART_MAIN);
        // Records only changes, so the 30 table entries shrink to the six steps expected below.
        if(offsets.empty() || offsets.back() != y) offsets.push_back(y);
        EXPECT_EQ(lv_obj_get_style_translate_y(&card->icon_anim->base.base, LV_PART_MAIN), y);
    }
    // The table as it stands; the finishing report carries index 29, so the last offset stays.
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 1, 2, 1, 0, 1}));
    EXPECT_FALSE(widget_is_visible(&card->background_anim->base));
    // The front theme's row: 2 pixels between icon and title.
    EXPECT_EQ(lv_obj_get_style_pad_column(&card->base.base, LV_PART_MAIN), 2);
}

TEST_F(AnimTitleCardTest, WithoutTheWaveFileTheBackgroundShowsTheErrorPicture) {
    const std::string host = module_test::Card::get().host(ANIM_TITLE_CARD_BACKGROUND_PATH);
    // Moved away before the card is made, because the card's constructor loads the wave.
    ASSERT_EQ(std::rename(host.c_str(), (host + ".away").c_str()), 0);
    AnimTitleCard* card = anim_title_card_alloc(front());
    orvo_test::LogCapture log;
    anim_title_card_run_background_anim(card);
    // Put back before the checks, so later tests find the file even if one of them fails. The
    // player does not try the path again, so this changes nothing for the card.
    std::rename((host + ".away").c_str(), host.c_str());
    EXPECT_NE(log.text().find("failed to reset icon animation"), std::string::npos) << log.text();
    EXPECT_TRUE(widget_is_visible(&card->background_anim->base));
    EXPECT_EQ(lv_image_get_src(card->background_anim->canvas), &I_load_error_9x9);
    run_for(500, 4);
    // Without a file the timer stays paused, so card_frame never runs and the title is not
    // shifted.
    EXPECT_EQ(lv_obj_get_style_translate_y(card->title_label, LV_PART_MAIN), 0);
}

} // namespace
