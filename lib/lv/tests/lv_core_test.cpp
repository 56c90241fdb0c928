// Timers, animations, objects, events, styles, themes and groups.
#include <string>

#include "lv_test_support.h"

using lvtest::g_now;
using lvtest::Scene;

// Exercises timers, animations and the object tree against a simulated clock, so that results
// depend on exact milliseconds and not on real time. Tests move time with run_for, or by adding to
// g_now and calling lv_timer_handler themselves. The library takes plain function pointers, so the
// callback lambdas capture nothing and report through user data or through static variables.
// Static counters and lists are reset inside the test that uses them, so a repeated run starts
// clean.
class LvTimer : public Scene {};

TEST_F(LvTimer, PeriodRepeatPauseReadyDelete) {
    struct Ctx {
        int runs = 0;
    } ctx;
    lv_timer_t* t = lv_timer_create([](lv_timer_t* tm) { static_cast<Ctx*>(lv_timer_get_user_data(tm))->runs++; }, 10, &ctx);
    // Nine milliseconds fall just short of the 10 ms period, and the next single one completes it.
    run_for(9, 1);
    EXPECT_EQ(ctx.runs, 0);
    run_for(1, 1);
    EXPECT_EQ(ctx.runs, 1);
    lv_timer_pause(t);
    run_for(50, 1);
    EXPECT_EQ(ctx.runs, 1);
    lv_timer_resume(t);
    // Makes the timer due at once, so the handler runs it although the clock has not moved.
    lv_timer_ready(t);
    lv_timer_handler();
    EXPECT_EQ(ctx.runs, 2);
    // The 100 ms that follow have room for ten periods, so stopping at two shows that the count is
    // what limits the runs.
    lv_timer_set_repeat_count(t, 2);
    run_for(100, 1);
    EXPECT_EQ(ctx.runs, 4); // two more runs, then it deleted itself
    // The timer is already gone, so its pointer is only compared and never used.
    EXPECT_EQ(lv_timer_get_next(nullptr) == t, false);
}

// The handler remembers when the next timer is due; a change made while nothing was due must not
// wait for that remembered time.
int g_timer_runs = 0;
void count_run(lv_timer_t*) { g_timer_runs++; }

TEST_F(LvTimer, ChangesWhileNothingIsDueTakeEffectOnTime) {
    // Each change must lead to exactly one run within the next 5 ms, although the slow timer alone
    // would wait another 980.
    struct Case {
        const char* name;
        lv_timer_t* (*change)(lv_timer_t* slow); // returns a timer it made, or NULL
    } cases[] = {
        {"shorter period",
         [](lv_timer_t* slow) -> lv_timer_t* {
             lv_timer_set_period(slow, 5);
             return nullptr;
         }},
        {"new timer", [](lv_timer_t*) { return lv_timer_create(count_run, 5, nullptr); }},
        {"ready",
         [](lv_timer_t* slow) -> lv_timer_t* {
             lv_timer_ready(slow);
             return nullptr;
         }},
        {"resumed after a pause past its period",
         [](lv_timer_t* slow) -> lv_timer_t* {
             lv_timer_pause(slow);
             lv_timer_handler(); // nothing at all is due now
             // Twice the period passes while the timer is paused, so it is overdue at the moment
             // it resumes.
             g_now += 2000;
             lv_timer_handler();
             lv_timer_resume(slow);
             return nullptr;
         }},
    };
    for (const Case& c : cases) {
        g_timer_runs = 0;
        lv_timer_t* slow = lv_timer_create(count_run, 1000, nullptr);
        run_for(20, 1); // the handler has looked: the next run is 980 ms away
        ASSERT_EQ(g_timer_runs, 0) << c.name;
        lv_timer_t* made = c.change(slow);
        run_for(5, 1);
        // Both timers count into the same variable, so an extra run of either would show here too.
        EXPECT_EQ(g_timer_runs, 1) << c.name;
        // Null for the cases that made no timer, so the delete call has to accept it.
        lv_timer_delete(made);
        lv_timer_delete(slow);
    }
}

TEST_F(LvTimer, DeletingItselfInsideTheCallbackIsSafe) {
    static int runs = 0;
    // The initialiser of a static runs once per process, so the count is reset by hand.
    runs = 0;
    lv_timer_create(
        [](lv_timer_t* tm) {
            runs++;
            // The handler must not touch the timer after this callback returns. The 30 ms run
            // covers six periods, so a timer that survived would be counted again.
            lv_timer_delete(tm);
        },
        5, nullptr);
    run_for(30, 1);
    EXPECT_EQ(runs, 1);
}

class LvAnim : public Scene {};

struct AnimProbe {
    std::vector<int32_t> values;
    int completed = 0;
};
// Records every value the animation applies, so tests can check the latest one and how many there
// were.
static void probe_exec(void* var, int32_t v) { static_cast<AnimProbe*>(var)->values.push_back(v); }

TEST_F(LvAnim, PathsAtSamplePoints) {
    // Expected values lie on a 0 to 1000 scale, at 250 and 500 ms of a 1000 ms animation.
    struct Case {
        lv_anim_path_cb_t path;
        int32_t at_quarter;
        int32_t at_half;
    } cases[] = {
        {lv_anim_path_linear, 250, 500},
        {lv_anim_path_ease_in, 93, 315},
        {lv_anim_path_ease_out, 378, 684},
        {lv_anim_path_ease_in_out, 129, 500},
    };
    for (auto& c : cases) {
        lv_anim_t a;
        lv_anim_init(&a);
        a.start_value = 0;
        a.end_value = 1000;
        a.duration = 1000;
        a.path_cb = c.path;
        // The path function is called directly with a chosen elapsed time; no animation is started
        // and the clock plays no part. Intermediate points allow a rounding error of 6, but the
        // end must be exact.
        a.act_time = 250;
        EXPECT_NEAR(c.path(&a), c.at_quarter, 6);
        a.act_time = 500;
        EXPECT_NEAR(c.path(&a), c.at_half, 6);
        a.act_time = 1000;
        EXPECT_EQ(c.path(&a), 1000);
    }
    // A Bézier with overshoot goes past the end value.
    lv_anim_t a;
    lv_anim_init(&a);
    a.start_value = 0;
    a.end_value = 1000;
    a.duration = 1000;
    lv_anim_set_bezier3_param(&a, 300, 0, 500, 1500);
    // At 700 of 1000 ms the curve is still above its end value, before it settles back.
    a.act_time = 700;
    EXPECT_GT(lv_anim_path_custom_bezier3(&a), 1000);
}

// Times from the start: delay until 50 ms, forward until 150, back until 250, then a second round
// until 450.
TEST_F(LvAnim, DelayReverseRepeatAndCompletion) {
    AnimProbe p;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &p);
    lv_anim_set_exec_cb(&a, probe_exec);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_delay(&a, 50);
    lv_anim_set_reverse_duration(&a, 100);
    lv_anim_set_repeat_count(&a, 2);
    lv_anim_set_completed_cb(&a, [](lv_anim_t* an) { static_cast<AnimProbe*>(an->var)->completed++; });
    lv_anim_start(&a);
    ASSERT_EQ(p.values.size(), 1u); // applied at once
    EXPECT_EQ(p.values.back(), 0);
    run_for(48, 16);
    EXPECT_EQ(p.values.back(), 0); // still in the delay
    g_now += 52;                   // 100 ms after start: 50 ms into the run
    lv_timer_handler();
    EXPECT_EQ(p.values.back(), 50);
    // Reaches 150 ms, the turning point, where the full end value must be applied.
    g_now += 50;
    lv_timer_handler();
    EXPECT_EQ(p.values.back(), 100);
    g_now += 50;
    lv_timer_handler();
    EXPECT_EQ(p.values.back(), 50); // reversing
    // Runs on to 600 ms, well past the second round. Completion is reported once and not per
    // repeat, and the last value is the start value because each round ends with the reverse part.
    run_for(400, 16);
    EXPECT_EQ(p.completed, 1);
    EXPECT_EQ(p.values.back(), 0);
    EXPECT_EQ(lv_anim_count_running(), 0);
}

TEST_F(LvAnim, DeleteByVariableAndCallback) {
    AnimProbe p1, p2;
    for (AnimProbe* p : {&p1, &p2}) {
        // This struct goes out of scope after each turn, so the running animation has to be the
        // library's own copy.
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, p);
        lv_anim_set_exec_cb(&a, probe_exec);
        // Endless repeats keep both animations alive until they are deleted, so the counts cannot
        // drop by themselves.
        lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
        lv_anim_start(&a);
    }
    EXPECT_EQ(lv_anim_count_running(), 2);
    EXPECT_TRUE(lv_anim_delete(&p1, probe_exec));
    // The second attempt finds nothing left to delete and says so.
    EXPECT_FALSE(lv_anim_delete(&p1, probe_exec));
    EXPECT_EQ(lv_anim_count_running(), 1);
    // A null callback matches any animation of that variable, both in the lookup and in the delete
    // below.
    EXPECT_NE(lv_anim_get(&p2, nullptr), nullptr);
    lv_anim_delete(&p2, nullptr);
    EXPECT_EQ(lv_anim_count_running(), 0);
}

class LvObj : public Scene {};

TEST_F(LvObj, TreeIndexForegroundAndDelete) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* scr = lv_display_get_screen_active(d);
    lv_obj_t* a = lv_obj_create(scr);
    lv_obj_t* b = lv_obj_create(scr);
    lv_obj_t* c = lv_obj_create(a);
    // Only direct children count; c sits below a.
    EXPECT_EQ(lv_obj_get_child_count(scr), 2u);
    EXPECT_EQ(lv_obj_get_child(scr, 0), a);
    // Negative indexes count from the end, so -1 is the newest child.
    EXPECT_EQ(lv_obj_get_child(scr, -1), b);
    EXPECT_EQ(lv_obj_get_screen(c), scr);
    EXPECT_EQ(lv_obj_get_display(c), d);
    // The foreground is the last place in the child list, because later children are drawn on top.
    lv_obj_move_foreground(a);
    EXPECT_EQ(lv_obj_get_child(scr, 1), a);
    lv_obj_move_to_index(a, 0);
    EXPECT_EQ(lv_obj_get_index(a), 0);
    static int deleted = 0;
    deleted = 0;
    lv_obj_add_event_cb(
        c, [](lv_event_t*) { deleted++; }, LV_EVENT_DELETE, nullptr);
    // Deleting a takes its child c along, and c still receives its own delete event.
    lv_obj_delete(a);
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(lv_obj_is_valid(c));
    EXPECT_EQ(lv_obj_get_child_count(scr), 1u);
}

TEST_F(LvObj, MoveForegroundWithoutParentWarns) {
    make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    static std::string log;
    log.clear();
    lv_log_register_print_cb([](lv_log_level_t, const char* t) { log += t; });
    // An object created without a parent is a screen, so it has no siblings to be moved in front
    // of.
    lv_obj_t* scr = lv_obj_create(nullptr);
    lv_obj_move_foreground(scr);
    // Unhooks the callback so that later log output no longer lands in this string.
    lv_log_register_print_cb(nullptr);
    EXPECT_NE(log.find("parent is NULL"), std::string::npos);
}

TEST_F(LvObj, EventsBubbleOnlyWithTheFlagAndChildCreatedGoesToParent) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* parent = lv_obj_create(lv_display_get_screen_active(d));
    struct Seen {
        int parent_value = 0;
        int created = 0;
        lv_obj_t* created_param = nullptr;
    } seen;
    // Registered before the child exists, or its creation event would be missed.
    lv_obj_add_event_cb(
        parent,
        [](lv_event_t* e) {
            auto* s = static_cast<Seen*>(lv_event_get_user_data(e));
            if (lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) s->parent_value++;
            // Events that bubble up from a child have a different target, so this counts only
            // creations announced to the parent itself.
            if (lv_event_get_code(e) == LV_EVENT_CHILD_CREATED && lv_event_get_target(e) == lv_event_get_current_target(e)) {
                s->created++;
                s->created_param = static_cast<lv_obj_t*>(lv_event_get_param(e));
            }
        },
        LV_EVENT_ALL, &seen);
    lv_obj_t* child = lv_obj_create(parent);
    EXPECT_EQ(seen.created, 1);
    EXPECT_EQ(seen.created_param, child);
    lv_obj_send_event(child, LV_EVENT_VALUE_CHANGED, nullptr);
    // Without the bubble flag the parent sees nothing; the same event sent again after setting it
    // arrives once.
    EXPECT_EQ(seen.parent_value, 0);
    lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_obj_send_event(child, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(seen.parent_value, 1);
}

TEST_F(LvObj, DeletingTheTargetInsideItsCallbackStopsDispatch) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* o = lv_obj_create(lv_display_get_screen_active(d));
    static int second = 0;
    second = 0;
    lv_obj_add_event_cb(
        o, [](lv_event_t* e) { lv_obj_delete(lv_event_get_target_obj(e)); }, LV_EVENT_CLICKED, nullptr);
    lv_obj_add_event_cb(
        o, [](lv_event_t*) { second++; }, LV_EVENT_CLICKED, nullptr);
    // The invalid result tells the sender that the object is gone and must not be used again. The
    // callback added second must not run either.
    EXPECT_EQ(lv_obj_send_event(o, LV_EVENT_CLICKED, nullptr), LV_RESULT_INVALID);
    EXPECT_EQ(second, 0);
}

TEST_F(LvObj, StylePrecedenceStatesLocalAndInheritance) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* parent = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_t* label = lv_label_create(parent);
    // Objects keep pointers to added styles instead of copies, so the styles must outlive them;
    // static storage ensures that.
    static lv_style_t s1, s2, sf;
    lv_style_init(&s1);
    lv_style_init(&s2);
    lv_style_init(&sf);
    lv_style_set_bg_opa(&s1, 10);
    lv_style_set_bg_opa(&s2, 20);
    lv_style_set_bg_opa(&sf, 30);
    lv_obj_add_style(parent, &s1, 0);
    lv_obj_add_style(parent, &s2, 0);
    EXPECT_EQ(lv_obj_get_style_bg_opa(parent, LV_PART_MAIN), 20); // later added wins
    lv_obj_add_style(parent, &sf, LV_STATE_FOCUSED);
    // The focused style is attached, but does not count until the object has that state.
    EXPECT_EQ(lv_obj_get_style_bg_opa(parent, LV_PART_MAIN), 20);
    lv_obj_add_state(parent, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_obj_get_style_bg_opa(parent, LV_PART_MAIN), 30); // state-specific wins
    lv_obj_set_style_bg_opa(parent, 40, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_obj_get_style_bg_opa(parent, LV_PART_MAIN), 40); // local wins
    lv_obj_set_style_text_opa(parent, 102, 0);
    lv_obj_set_style_text_color(parent, lv_color_hex(0x123456), 0);
    EXPECT_EQ(lv_obj_get_style_text_opa(label, LV_PART_MAIN), 102); // inherited
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(label, LV_PART_MAIN)), 0x123456u);
    // Background opacity does not pass from parent to child as text properties do, so the label
    // reports the default.
    EXPECT_EQ(lv_obj_get_style_bg_opa(label, LV_PART_MAIN), 0); // not inherited
    // Removes local properties along with the added styles, so the opacity falls back to 0.
    lv_obj_remove_style_all(parent);
    lv_obj_remove_state(parent, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_obj_get_style_bg_opa(parent, LV_PART_MAIN), 0);
    lv_obj_set_style_border_width(parent, 2, 0);
    lv_obj_set_style_pad_left(parent, 3, 0);
    // The border takes up space only on the sides where it is drawn. With the right side alone,
    // the left space is the padding of 3; with all sides it is 3 + 2 = 5.
    lv_obj_set_style_border_side(parent, LV_BORDER_SIDE_RIGHT, 0);
    EXPECT_EQ(lv_obj_get_style_space_left(parent, LV_PART_MAIN), 3);
    lv_obj_set_style_border_side(parent, LV_BORDER_SIDE_FULL, 0);
    EXPECT_EQ(lv_obj_get_style_space_left(parent, LV_PART_MAIN), 5);
}

static const lv_obj_class_t* g_applied[8];
static int g_applied_n = 0;
// Adds no behaviour of its own. Its last field lets the theme of the base class apply to it as
// well.
static const lv_obj_class_t kDerivedLabel = {
    &lv_label_class, nullptr, nullptr, nullptr, nullptr, "my-label", 0, 0, 0, 0, 0, LV_OBJ_CLASS_THEME_INHERITABLE_TRUE};

TEST_F(LvObj, ThemeRunsForBaseClassFirstOnInheritableClassesAndCreateEventFollows) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    static lv_theme_t th{};
    th.apply_cb = [](lv_theme_t*, lv_obj_t* o) {
        // While a theme is applied, the object reports the class whose turn it is, so one object
        // can leave two different entries. The bound keeps the array from overflowing.
        if (g_applied_n < 8) g_applied[g_applied_n++] = lv_obj_get_class(o);
    };
    lv_display_set_theme(d, &th);
    static std::vector<lv_obj_t*> created;
    created.clear();
    lv_display_add_event_cb(
        d, [](lv_event_t* e) { created.push_back(static_cast<lv_obj_t*>(lv_event_get_param(e))); }, LV_EVENT_CREATE, nullptr);
    // Reset only now, because setting the theme above may already have run the callback for
    // existing screens.
    g_applied_n = 0;
    lv_obj_t* o = lv_obj_class_create_obj(&kDerivedLabel, lv_display_get_screen_active(d));
    lv_obj_class_init_obj(o);
    ASSERT_EQ(g_applied_n, 2);
    EXPECT_EQ(g_applied[0], &lv_label_class);
    EXPECT_EQ(g_applied[1], &kDerivedLabel);
    // lv_obj_has_class also accepts base classes, while lv_obj_check_type wants the exact class.
    EXPECT_TRUE(lv_obj_has_class(o, &lv_label_class));
    EXPECT_FALSE(lv_obj_check_type(o, &lv_label_class));
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created.back(), o);
}

TEST_F(LvObj, ThemeSetOnAFreshDisplayStylesItsActiveScreen) {
    // The active screen already exists when the theme arrives, so setting the theme must style it
    // afterwards.
    lv_display_t* d = lv_display_create(72, 16);
    static lv_style_t screen_style;
    lv_style_init(&screen_style);
    lv_style_set_bg_opa(&screen_style, LV_OPA_COVER);
    static lv_theme_t th{};
    th.apply_cb = [](lv_theme_t*, lv_obj_t* o) {
        if (!lv_obj_get_parent(o)) lv_obj_add_style(o, &screen_style, 0);
    };
    lv_display_set_theme(d, &th);
    EXPECT_EQ(lv_obj_get_style_bg_opa(lv_display_get_screen_active(d), LV_PART_MAIN), LV_OPA_COVER);
    // The top layer has no parent either, so the callback would have styled it if the theme had
    // been applied to it.
    EXPECT_EQ(lv_obj_get_style_bg_opa(lv_display_get_layer_top(d), LV_PART_MAIN), LV_OPA_TRANSP);
}

TEST_F(LvObj, GroupFocusOrderWithoutWrap) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* scr = lv_display_get_screen_active(d);
    lv_group_t* g = lv_group_create();
    lv_obj_t* a = lv_obj_create(scr);
    lv_obj_t* b = lv_obj_create(scr);
    lv_obj_t* c = lv_obj_create(scr);
    lv_group_add_obj(g, a);
    lv_group_add_obj(g, b);
    lv_group_add_obj(g, c);
    // The first object added receives the focus without being asked for.
    EXPECT_EQ(lv_group_get_focused(g), a);
    EXPECT_TRUE(lv_obj_has_state(a, LV_STATE_FOCUSED));
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), a); // no wrap
    lv_group_focus_next(g);
    lv_group_focus_next(g);
    // One step more than there are objects left, so the focus must stay on c.
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), c);
    EXPECT_FALSE(lv_obj_has_state(a, LV_STATE_FOCUSED));
    EXPECT_EQ(lv_group_get_obj_count(g), 3u);
    EXPECT_EQ(lv_group_get_obj_by_index(g, 1), b);
    lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN);
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), a); // the hidden one is skipped
    // Shown again so that b can take over the focus when c is deleted.
    lv_obj_remove_flag(b, LV_OBJ_FLAG_HIDDEN);
    lv_group_focus_obj(c);
    lv_obj_delete(c);
    EXPECT_EQ(lv_group_get_obj_count(g), 2u);
    // c was last, so with nothing after it the focus moves back to the one before.
    EXPECT_EQ(lv_group_get_focused(g), b);
    lv_group_delete(g);
}

TEST_F(LvObj, NullOnDeleteAndFadeOut) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    static lv_obj_t* ref;
    ref = lv_obj_create(lv_display_get_screen_active(d));
    // The library writes through this address when the object dies, so the variable must still
    // exist then.
    lv_obj_null_on_delete(&ref);
    lv_obj_fade_out(ref, 100, 0);
    run_for(48, 16);
    EXPECT_LT(lv_obj_get_style_opa(ref, LV_PART_MAIN), 255);
    // Brings the total to 112 ms, past the 100 ms fade. The object is transparent but still
    // exists, so it is deleted by hand.
    run_for(64, 16);
    EXPECT_EQ(lv_obj_get_style_opa(ref, LV_PART_MAIN), 0);
    lv_obj_delete(ref);
    EXPECT_EQ(ref, nullptr);
}
