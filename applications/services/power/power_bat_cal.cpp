// State-of-charge lookup, calibration tables and the battery thermistor.
#include "power_bat_cal.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <storage.h>
#include <storage_record.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

// Turns a battery voltage and current into a charge percentage, and a thermistor reading into
// degrees. For the charge, the current picks one table row, decode_row rebuilds its voltages from
// packed bytes, and the index of the nearest voltage becomes the percentage. The built-in table is
// packed at compile time in the same layout as a calibration file, so one decoder serves both. A
// table from a file is checked before it is returned, and the caller then owns it.
#define TAG "PowerSoc"

namespace {

constexpr uint16_t kBuiltinPoints = 21;
constexpr uint16_t kBuiltinRows = 21;
constexpr uint16_t kBuiltinRangeMa = 3000;
constexpr uint16_t kBuiltinTolerance = 10;
constexpr size_t kRowBytes = kBuiltinPoints + 4;

// The cell's measured curves at -3000, 0 and +3000 mA, at the levels 0, 5, 50, 95 and 100 %. The
// rows between are interpolated along the current, the points between along the level.
constexpr int kAnchorLevels[5] = {0, 1, 10, 19, 20};
constexpr int kAnchorRows[3][5] = {
    {2643, 2738, 3336, 3705, 3893},
    {3026, 3251, 3755, 4094, 4173},
    {3433, 3737, 3980, 4182, 4213},
};

constexpr int anchor_row_point(int anchor, int point) {
    for(int i = 0; i < 4; i++) {
        const int a = kAnchorLevels[i], b = kAnchorLevels[i + 1];
        if(point >= a && point <= b) {
            const int va = kAnchorRows[anchor][i], vb = kAnchorRows[anchor][i + 1];
            const int num = (vb - va) * (point - a);
            const int den = b - a;
            // Adding half the divisor rounds to the nearest millivolt; this relies on the anchors
            // rising, so that num is not negative. At 0 mA, point 5 lies between 3251 and 3755 mV:
            // (504 * 4 + 4) / 9 = 224, giving 3475 mV.
            return va + (num + den / 2) / den;
        }
    }
    return kAnchorRows[anchor][4];
}

constexpr int builtin_point(int row, int point) {
    const int half = kBuiltinRows / 2;
    // Row 10 belongs to the upper half with step 0 and so returns the 0 mA anchor itself. Row 5 at
    // point 10 gives 3336 + (419 * 5 + 5) / 10 = 3546 mV.
    const int lower = row < half ? 0 : 1;
    const int va = anchor_row_point(lower, point), vb = anchor_row_point(lower + 1, point);
    const int step = row - lower * half;
    return va + ((vb - va) * step + half / 2) / half;
}

constexpr std::array<uint8_t, kRowBytes * kBuiltinRows> encode_builtin() {
    std::array<uint8_t, kRowBytes * kBuiltinRows> out{};
    for(int row = 0; row < kBuiltinRows; row++) {
        uint8_t* r = out.data() + row * kRowBytes;
        size_t at = 0;
        auto put16 = [&](int v) {
            r[at++] = (uint8_t)(v & 0xFF);
            r[at++] = (uint8_t)(v >> 8);
        };
        put16(builtin_point(row, 0));
        put16(builtin_point(row, 1));
        for(int p = 2; p < kBuiltinPoints - 2; p++) {
            // The difference must fit a signed byte. The middle steps stay below 70 mV, but an end
            // step such as 3026 to 3251 mV would not fit, which is why the end points are stored
            // whole.
            r[at++] = (uint8_t)(int8_t)(builtin_point(row, p) - builtin_point(row, p - 1));
        }
        put16(builtin_point(row, kBuiltinPoints - 2));
        put16(builtin_point(row, kBuiltinPoints - 1));
    }
    return out;
}

constexpr std::array<uint8_t, kRowBytes* kBuiltinRows> kBuiltinCurves = encode_builtin();
static_assert(kBuiltinCurves.size() == 525);

const PowerBatCalibration kBuiltin = {
    kBuiltinCurves.data(), kBuiltinPoints, kBuiltinRows, kBuiltinRangeMa, kBuiltinTolerance, true,
};

size_t row_bytes(const PowerBatCalibration* cal) {
    return (size_t)cal->percent_points + 4u;
}

uint16_t le16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}

// Walks one row, calling visit(point index, mV) for every point in order.
template <typename Visit>
void decode_row(const PowerBatCalibration* cal, uint16_t row, Visit visit) {
    // Needs at least four points: with fewer, the two leading and two trailing points would
    // overlap and n - 4 would go negative.
    const uint8_t* r = cal->curves + row_bytes(cal) * row;
    const uint16_t n = cal->percent_points;
    int32_t v = le16(r);
    visit(0, v);
    v = le16(r + 2);
    visit(1, v);
    for(uint16_t p = 2; p < n - 2; p++) {
        v += (int8_t)r[4 + (p - 2)];
        visit(p, v);
    }
    const uint8_t* tail = r + 4 + (n - 4);
    visit(n - 2, le16(tail));
    visit(n - 1, le16(tail + 2));
}

// Voltages rise (or stay) along each row and, at each level, from one current row to the next.
bool is_monotonic(const PowerBatCalibration* cal) {
    // Holds the row before while the current one is decoded; an entry is compared before it is
    // overwritten. Its size is the largest allowed point count, so the counts must be checked
    // before this is called.
    std::array<int32_t, POWER_BAT_CAL_PERCENT_POINTS_MAX> previous_row{};
    for(uint16_t row = 0; row < cal->current_points; row++) {
        bool ok = true;
        int32_t last = INT32_MIN;
        decode_row(cal, row, [&](uint16_t p, int32_t mv) {
            // The running sum is 32 bits wide, so bad differences show up as a value below 0 or
            // above 65535 instead of wrapping. Keeping to that range makes the cast in
            // power_bat_cal_point lossless.
            if(mv < last || mv < 0 || mv > UINT16_MAX) ok = false;
            if(row > 0 && mv < previous_row[p]) ok = false;
            previous_row[p] = mv;
            last = mv;
        });
        if(!ok) return false;
    }
    return true;
}

} // namespace

extern "C" {

const PowerBatCalibration* power_get_crude_calibration(void) {
    return &kBuiltin;
}

uint16_t power_bat_cal_point(const PowerBatCalibration* cal, uint16_t current_row, uint16_t percent_point) {
    orvo_check(cal);
    orvo_check(current_row < cal->current_points && percent_point < cal->percent_points);
    uint16_t out = 0;
    decode_row(cal, current_row, [&](uint16_t p, int32_t mv) {
        if(p == percent_point) out = (uint16_t)mv;
    });
    return out;
}

uint8_t power_get_battery_charge(const PowerBatCalibration* cal, int32_t voltage_mv, int32_t current_ma) {
    orvo_check(cal);
    orvo_check(cal->percent_points >= POWER_BAT_CAL_PERCENT_POINTS_MIN);
    orvo_check(cal->current_points > 0);
    if(current_ma >= 2) voltage_mv -= 10;
    const long half = cal->current_points / 2;
    const double range = cal->current_range ? (double)cal->current_range : 1.0;
    // Zero current lands on row half, and halves round away from zero. With the built-in table
    // -1500 mA gives 10 - 5 = row 5, and 150 mA gives 10.5, so row 11.
    const long unclamped = std::lround((double)half + (double)half * (double)current_ma / range);
    long row = unclamped;
    // Clamping alone would miss small overruns: 3100 mA rounds to row 20, which exists, so the
    // current is compared with the range too. The flag changes the trace text, not the estimate.
    bool out_of_range = false;
    if(row < 0) row = 0, out_of_range = true;
    if(row > (long)cal->current_points - 1) row = (long)cal->current_points - 1, out_of_range = true;
    // Beyond the table's current span the nearest row is used; the trace says so.
    if(std::labs((long)current_ma) > (long)cal->current_range) out_of_range = true;

    uint16_t best = 0;
    int32_t best_distance = INT32_MAX;
    decode_row(cal, (uint16_t)row, [&](uint16_t p, int32_t mv) {
        const int32_t d = std::abs(mv - voltage_mv);
        // The strict comparison keeps the first of two equally near points, so a tie gives the
        // lower charge level.
        if(d < best_distance) best_distance = d, best = p;
    });
    // Truncates when the levels do not divide 100 evenly: with 4 levels, point 1 gives 33 %.
    const long estimate = (long)best * 100 / (long)(cal->percent_points - 1);
    ORVO_LOG_T(TAG, "%ldmV, %ldmA => %ld%% (%ld%%..%ld%%), Ibkt=%ld%s, \xCE\x94mV=%ld", (long)voltage_mv,
               (long)current_ma, estimate, estimate * (100 - (long)cal->tolerance) / 100,
               estimate * (100 + (long)cal->tolerance) / 100, row, out_of_range ? " (out of range)" : "",
               (long)best_distance);
    return (uint8_t)estimate;
}

PowerBatCalibration* power_load_bat_calibration(const char* path) {
    orvo_check(path);
    StorageRecord storage;
    File* file = storage_file_alloc(storage.get());
    PowerBatCalibration* result = nullptr;
    uint8_t* curves = nullptr;
    do {
        if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            ORVO_LOG_E(TAG, "Failed to open file: %s", path);
            break;
        }
        PowerBatCalHeader header;
        if(storage_file_read(file, &header, sizeof(header)) != sizeof(header)) {
            ORVO_LOG_E(TAG, "Incomplete header: %s", path);
            break;
        }
        if(std::memcmp(header.signature, POWER_BAT_CAL_SIGNATURE, sizeof(header.signature)) != 0) {
            ORVO_LOG_E(TAG, "Signature mismatch: %s", path);
            break;
        }
        if(header.version != POWER_BAT_CAL_VERSION) {
            ORVO_LOG_E(TAG, "Unsupported version: %s declares %hhu, we only support %d", path, header.version,
                       POWER_BAT_CAL_VERSION);
            break;
        }
        // A table the lookup cannot use is refused here instead of stopping the system later.
        if(header.percent_points < POWER_BAT_CAL_PERCENT_POINTS_MIN ||
           header.percent_points > POWER_BAT_CAL_PERCENT_POINTS_MAX || header.current_points < 1 ||
           header.current_points > POWER_BAT_CAL_CURRENT_POINTS_MAX) {
            ORVO_LOG_E(TAG, "Unusable point counts: %s declares %hu levels x %hu currents", path, header.percent_points,
                       header.current_points);
            break;
        }
        if(header.current_range == 0) {
            ORVO_LOG_E(TAG, "No current range: %s", path);
            break;
        }
        // Computed after the count limits above, so a header cannot ask for more than 105 * 101 =
        // 10605 bytes.
        const size_t size = ((size_t)header.percent_points + 4u) * header.current_points;
        curves = static_cast<uint8_t*>(orvo_malloc(size));
        if(storage_file_read(file, curves, size) != size) {
            ORVO_LOG_E(TAG, "Incomplete curves: %s", path);
            break;
        }
        PowerBatCalibration candidate = {
            curves, header.percent_points, header.current_points, header.current_range, header.tolerance, false};
        if(!is_monotonic(&candidate)) {
            ORVO_LOG_E(TAG, "Curves do not rise with charge and current: %s", path);
            break;
        }
        const int istep = header.current_points > 1 ? 2 * header.current_range / (header.current_points - 1) : 0;
        ORVO_LOG_I(TAG, "Loaded cal: -%hdmA<=I<=%hdmA, Istep=%hdmA, %%step=%hd%%, tol=+/-%hd%%",
                   (short)header.current_range, (short)header.current_range, (short)istep,
                   (short)(100 / (header.percent_points - 1)), (short)header.tolerance);
        result = static_cast<PowerBatCalibration*>(orvo_malloc(sizeof(PowerBatCalibration)));
        *result = candidate;
        // The returned table now owns the buffer, so the cleanup below must not free it.
        curves = nullptr;
    } while(false);
    if(curves) orvo_free(curves);
    storage_file_free(file);
    return result;
}

void power_free_bat_calibration(PowerBatCalibration* calibration) {
    // is_in_flash marks static data that did not come from orvo_malloc; a null table counts as
    // nothing to free.
    if(!calibration || calibration->is_in_flash) return;
    orvo_free(const_cast<uint8_t*>(calibration->curves));
    orvo_free(calibration);
}

// The term x / ((1 - x) * 5230) is the conductance of the thermistor with 31600 ohm in parallel,
// so the parallel part is subtracted before inverting. At 50 % this is 1/5230 - 1/31600, about
// 6267 ohm. The result is positive for readings below about 85.8 %.
double power_ntc_resistance_from_percent(double percent) {
    const double x = 1.0 - percent / 100.0;
    return 1.0 / (x / ((1.0 - x) * 5230.0) - 1.0 / 31600.0);
}

// Beta equation for a thermistor of 10000 ohm at 298.15 K with a beta of 3380, converted from
// kelvin at the end. At 10000 ohm the logarithm is 0 and the result 25 degrees. The resistance
// must be positive.
double power_ntc_temperature_from_resistance(double ohm) {
    return 1.0 / (std::log(ohm / 10000.0) / 3380.0 + 1.0 / 298.15) - 273.15;
}

float power_get_temperature_battery_celsius(float percent) {
    return (float)power_ntc_temperature_from_resistance(power_ntc_resistance_from_percent(percent));
}

} // extern "C"
