// OverlapFader: a black gradient strip that fades content out at one side of another object, and
// TransitionOverlay: a full-screen overlay that freezes the picture and hides the rebuilding of a
// screen behind a colour fade or an animated mask, with an optional press effect.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "anim_player.h"
#include "snap_image.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverlapFader OverlapFader;
typedef struct TransitionOverlay TransitionOverlay;

typedef enum {
    OverlapFaderSideLeft = 0,
    OverlapFaderSideRight = 1,
    OverlapFaderSideTop = 2,
    OverlapFaderSideBottom = 3,
} OverlapFaderSide;

/** "overlap-fader", 100 % x 100 % (its owner sets the size). No free function: deleted with its
 * parent. */
extern const lv_obj_class_t overlap_fader_lvgl_class;

OverlapFader* overlap_fader_alloc(Widget* parent);
Widget* overlap_fader_get_base(OverlapFader* fader);
/** Places the strip outside the target's side, opaque along the target's edge; aligned again once
 * after the next layout of the target's nearest ancestor with a layout. */
void overlap_fader_align_to(OverlapFader* fader, lv_obj_t* target, OverlapFaderSide side);

typedef enum {
    TransitionOverlayTypeColor = 0,
    TransitionOverlayTypeMask = 1,
} TransitionOverlayType;

typedef enum {
    TransitionOverlayBlendModeNormal = 0,
    TransitionOverlayBlendModeMultiply = 1,
    TransitionOverlayBlendModeAdd = 2,
} TransitionOverlayBlendMode;

typedef enum {
    TransitionOverlayEffectNone = 0,
    TransitionOverlayEffectPress = 1,
} TransitionOverlayEffect;

typedef struct {
    uint32_t in_ms;
    uint32_t out_ms;
} TransitionOverlayTimings;

typedef struct {
    TransitionOverlayType type;
    TransitionOverlayBlendMode blend_mode;
    TransitionOverlayTimings timings;
    TransitionOverlayEffect effect;
    union {
        Color color; /**< Color type */
        const char* file_path; /**< Mask type: a ".anim" path (kept by pointer) */
    } mask;
} TransitionOverlayPreset;

/** "widget-transition-overlay", 100 % x 100 %. */
extern const lv_obj_class_t transition_overlay_lvgl_class;

/** A snapshot, a colour layer and a mask player, in drawing order; hidden. */
TransitionOverlay* transition_overlay_alloc(Widget* parent);
void transition_overlay_free(TransitionOverlay* overlay);
Widget* transition_overlay_get_base(TransitionOverlay* overlay);
void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset);
/** The widget the press effect moves with the snapshot (NULL: none). */
void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget);
/** Cancels a running transition, freezes the display's picture and shows the overlay. */
void transition_overlay_show(TransitionOverlay* overlay);
/** Runs the preset; nothing while the overlay is hidden. */
void transition_overlay_start(TransitionOverlay* overlay);

#ifdef __cplusplus
}
#endif
