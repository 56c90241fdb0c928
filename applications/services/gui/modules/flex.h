// Flex containers: FlexBox (content-sized) and FlexLayout (full size), placing their children in a
// row or a column with the library's flex layout.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlexBox FlexBox;
typedef struct FlexLayout FlexLayout;

typedef enum {
    FlexBoxFlowRow = 0,
    FlexBoxFlowColumn = 1,
} FlexBoxFlow;

/** Equal to the library's flex placements. */
typedef enum {
    FlexBoxAlignStart = 0,
    FlexBoxAlignEnd = 1,
    FlexBoxAlignCenter = 2,
} FlexBoxAlign;

typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
} FlexLayoutType;

typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

/** "widget-flex-box", content-sized; "widget-flex-layout", 100 % x 100 %. */
extern const lv_obj_class_t flex_box_lvgl_class;
extern const lv_obj_class_t flex_layout_lvgl_class;

FlexBox* flex_box_alloc(Widget* parent);
void flex_box_free(FlexBox* box);
Widget* flex_box_get_base(FlexBox* box);
void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow);
/** Stops the system before a flow is set. */
void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross);
/** Row gap in column flow, column gap in row flow; stops the system before a flow is set. */
void flex_box_set_spacing(FlexBox* box, int32_t spacing);

/** Children created in it span its cross axis. */
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
/** Stops the system on a cross placement above Center. */
void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track_cross);
/** Flex grow of a direct child (0: natural size); a widget of another parent is left alone. */
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);

#ifdef __cplusplus
}
#endif
