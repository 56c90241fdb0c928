// The set-up timer list of the kivo application as data: its eight items (labels, kinds, ranges,
// steps, defaults), which of them each mode shows, the values a preset puts into them, and how the
// values the owner leaves in the list go back into a preset.
//
// Values go back field by field: a field the owner did not change keeps the stored value exactly,
// so durations that do not sit on the list's 5-minute grid (they may come from the cloud) are not
// rounded by merely opening and closing the list.
#pragma once

#include <kivo_timer.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KivoSetupItemMode = 0,
    KivoSetupItemTime = 1,
    KivoSetupItemWork = 2,
    KivoSetupItemRest = 3,
    KivoSetupItemCycles = 4,
    KivoSetupItemAutostart = 5,
    KivoSetupItemShowWorkOnly = 6,
    KivoSetupItemDemoMode = 7,
    KivoSetupItemCount = 8,
} KivoSetupItemId;

typedef enum : uint8_t {
    KivoSetupItemKindSelector = 0, /**< the mode names */
    KivoSetupItemKindDuration = 1, /**< minutes */
    KivoSetupItemKindNumber = 2,
    KivoSetupItemKindSwitch = 3,
} KivoSetupItemKind;

typedef struct {
    const char* label;
    KivoSetupItemKind kind;
    int32_t min; /**< durations in minutes */
    int32_t max;
    uint32_t step;
    int32_t default_value; /**< set when the mode changes (items 1 to 5) */
} KivoSetupItemSpec;

/** One value per item, indexed by KivoSetupItemId. */
typedef struct {
    int32_t values[KivoSetupItemCount];
} KivoSetupValues;

#define KIVO_SETUP_MS_PER_MINUTE 60000U

/** The item's row of the table (an id beyond the table stops the system). */
const KivoSetupItemSpec* kivo_setup_item_spec(KivoSetupItemId id);
/** The names of the mode selector: "Off", "Simple", "Interval". */
const char* const* kivo_setup_mode_names(void);
/** Whether the item is listed in this mode; "Demo mode" only with the debug flag. */
bool kivo_setup_item_is_shown(KivoSetupItemId id, KivoTimerMode mode, bool debug_flag);

/** What the list starts with: the preset's mode, the values of that mode (whole minutes, cut),
 * the two switches; the items of the other modes at their defaults. */
void kivo_setup_values_from_preset(const KivoTimerPreset* preset, KivoSetupValues* values);
/** The defaults of items 1 to 5 (after a mode change); the others are left alone. */
void kivo_setup_values_reset_mode_items(KivoSetupValues* values);

/** Writes into `preset` (read again when the list is left) the mode and the values of that mode
 * (Off keeps the stored durations), the work-only and the demo flags. `shown` is what the list
 * showed once set from the preset (after its own clamping and rounding), `left` what it holds
 * now. A field whose item still shows the value it was given keeps the stored value, unless the
 * mode was changed in the list or the stored mode is no longer the list's. True when the preset
 * differs afterwards (only then is it stored). */
bool kivo_setup_values_apply(KivoTimerPreset* preset, const KivoSetupValues* shown, const KivoSetupValues* left,
                             bool mode_was_changed);

#ifdef __cplusplus
}
#endif
