// MatterCodeView: the pairing-code card of the back display: on white, the QR code at the top
// right, the Matter mark and name at the top left, and at the bottom left "Ready to pair",
// "Manual code:" and the manual code.
// GUI thread or GUI lock; NULL views or texts stop the system.
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MATTER_CODE_VIEW_QR_SIZE 66
#define MATTER_CODE_VIEW_FONT "/ext/apps_assets/shared/fonts/kivo_regular_7.font"
#define MATTER_CODE_VIEW_LOGO "/ext/apps_assets/matter_settings/images/matter_back_21x21.image"
#define MATTER_CODE_VIEW_LOGO_TEXT "/ext/apps_assets/matter_settings/images/matter_text_back_42x8.image"

typedef struct MatterCodeView MatterCodeView;

extern const lv_obj_class_t matter_code_view_lvgl_class;

MatterCodeView* matter_code_view_alloc(Widget* parent);
void matter_code_view_free(MatterCodeView* view);
Widget* matter_code_view_get_base(MatterCodeView* view);
/** The manual code as it is shown and the QR text (its full length) encoded into the QR code. */
void matter_code_view_set_codes(MatterCodeView* view, const char* qr, const char* manual);
/** The manual code shown, for tests and diagnostics. */
const char* matter_code_view_get_manual_code(MatterCodeView* view);

#ifdef __cplusplus
}
#endif
