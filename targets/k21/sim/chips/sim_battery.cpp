/*
 * Simulates one battery cell: the charge level gives an open-circuit voltage, and the current, the
 * voltages and the charge phase follow from it. step() first integrates the level up to the given
 * time under the inputs stored by the previous call, then stores the new inputs and evaluates
 * again for the reading that it returns and last() repeats. Callers share the state under lock_,
 * which is not recursive, so code that holds it must not call the locking setters or getters.
 */
#include "sim_battery.h"

#include <algorithm>
#include <cmath>

namespace {

// Open-circuit voltage of the cell at 0, 5, ... 100 % (mV).
constexpr uint16_t kOpenCircuit[21] = {3026, 3251, 3307, 3363, 3419, 3475, 3531, 3587, 3643, 3699, 3755,
                                       3793, 3830, 3868, 3906, 3943, 3981, 4019, 4056, 4094, 4173};
constexpr double kResistanceOhm = 0.1;
constexpr double kEfficiency = 0.9;
constexpr uint16_t kPreChargeBelowMv = 3000;
constexpr double kPreChargeMa = 250.0;
// A distance under the charge voltage, not a voltage of its own: with a limit of 4200 mV a
// finished charge resumes below 4050 mV.
constexpr uint16_t kRechargeBelowMv = 150;
constexpr uint64_t kStepUs = 1000000; // the cell is integrated in steps of at most 1 s

} // namespace

SimBattery::SimBattery() = default;

uint16_t SimBattery::open_circuit_mv(double percent) {
    percent = std::clamp(percent, 0.0, 100.0);
    const double at = percent / 5.0;
    // The cap keeps i + 1 inside the table: at 100 % i stays 19 and f becomes 1. At 62 % i is 12
    // and f is 0.4, which gives 3830 + 38 * 0.4, rounded to 3845 mV.
    const int i = std::min(19, (int)at);
    const double f = at - i;
    return (uint16_t)std::lround(kOpenCircuit[i] + (kOpenCircuit[i + 1] - kOpenCircuit[i]) * f);
}

float SimBattery::thermistor_percent(float celsius) {
    // 10 kOhm thermistor (B 3380) parallel to 31.6 kOhm, under 5.23 kOhm to the reference
    const double r = 10000.0 * std::exp(3380.0 * (1.0 / (celsius + 273.15) - 1.0 / 298.15));
    const double k = (1.0 / r + 1.0 / 31600.0) * 5230.0;
    // At 25 degrees r is 10000 and k about 0.689, so the reading is about 59.2 %. Cold raises r
    // and with it the reading.
    return (float)(100.0 / (1.0 + k));
}

void SimBattery::set_capacity_mah(double mah) {
    std::lock_guard<std::mutex> g(lock_);
    // The lower bound keeps the division in step() away from zero.
    capacity_mah_ = std::max(1.0, mah);
}

void SimBattery::set_level(double percent) {
    std::lock_guard<std::mutex> g(lock_);
    level_ = std::clamp(percent, 0.0, 100.0);
    terminated_ = false;
}

// Inverts open_circuit_mv(): 3849 mV lies halfway between 3830 and 3868, so the level is 62.5 %.
// It takes no lock itself because set_level() does.
void SimBattery::set_open_circuit_mv(uint16_t mv) {
    double percent = 0;
    if(mv >= kOpenCircuit[20]) {
        percent = 100;
    } else if(mv > kOpenCircuit[0]) {
        for(int i = 0; i < 20; i++) {
            if(mv <= kOpenCircuit[i + 1]) {
                percent = 5.0 * (i + (double)(mv - kOpenCircuit[i]) / (kOpenCircuit[i + 1] - kOpenCircuit[i]));
                break;
            }
        }
    }
    set_level(percent);
}

void SimBattery::set_load_ma(uint16_t ma) {
    std::lock_guard<std::mutex> g(lock_);
    load_ma_ = ma;
}

void SimBattery::set_temperature(float celsius) {
    std::lock_guard<std::mutex> g(lock_);
    temperature_c_ = celsius;
}

void SimBattery::set_present(bool present) {
    std::lock_guard<std::mutex> g(lock_);
    present_ = present;
}

double SimBattery::level() const {
    std::lock_guard<std::mutex> g(lock_);
    return level_;
}

uint16_t SimBattery::load_ma() const {
    std::lock_guard<std::mutex> g(lock_);
    return load_ma_;
}

float SimBattery::temperature() const {
    std::lock_guard<std::mutex> g(lock_);
    return temperature_c_;
}

bool SimBattery::present() const {
    std::lock_guard<std::mutex> g(lock_);
    return present_;
}

SimBatteryReading SimBattery::last() const {
    std::lock_guard<std::mutex> g(lock_);
    return last_;
}

SimBatteryReading SimBattery::evaluate_locked(const SimBatteryInputs& in) {
    SimBatteryReading r;
    r.present = present_;
    r.ts_pct = thermistor_percent(temperature_c_);
    const double load = load_ma_;
    if(!present_) {
        r.vsys_mv = in.vbus ? 3700 : 0;
        r.ibus_ma = in.vbus && in.vbus_mv ? (uint16_t)std::lround(r.vsys_mv * load / (in.vbus_mv * kEfficiency)) : 0;
        return r;
    }
    const double ocv = open_circuit_mv(level_);
    double current = 0;
    if(in.vbus) {
        if(in.charge_enabled) {
            if(terminated_ && ocv < in.charge_voltage_mv - kRechargeBelowMv) terminated_ = false;
            if(terminated_) {
                r.phase = 7;
            } else {
                const double vsys = std::max(ocv, 3600.0);
                const double budget_mw =
                    in.vbus_mv * (double)in.input_current_ma * kEfficiency / 1000.0 - vsys * load / 1000.0;
                // The system load is served first and the cell gets what is left. With 5000 mV,
                // 500 mA, a 250 mA load and 3845 mV, 2250 - 961 mW leave about 335 mA.
                double icc = std::min((double)in.charge_current_ma, std::max(0.0, budget_mw * 1000.0 / ocv));
                const bool pre = ocv < kPreChargeBelowMv;
                if(pre) icc = std::min(icc, kPreChargeMa);
                if(ocv + icc * kResistanceOhm <= in.charge_voltage_mv) {
                    current = icc;
                    r.phase = pre ? 2 : 3;
                } else {
                    // Holding the limit, only the voltage across the resistance drives current:
                    // 4190 mV over a cell at 4173 mV gives 170 mA, which ends the charge at the
                    // default 200 mA.
                    current = std::max(0.0, (in.charge_voltage_mv - ocv) / kResistanceOhm);
                    r.phase = 4;
                    if(current <= std::max<double>(in.termination_ma, 40.0)) {
                        terminated_ = true;
                        current = 0;
                        r.phase = 7;
                    }
                }
            }
        }
    } else {
        terminated_ = false;
        current = level_ > 0 ? -load : 0;
    }
    r.ibat_ma = (int16_t)std::lround(current);
    r.vbat_mv = (uint16_t)std::lround(std::max(0.0, ocv + current * kResistanceOhm));
    r.vsys_mv = in.vbus ? (uint16_t)std::max<int>(r.vbat_mv, 3600) : (uint16_t)std::max(0, r.vbat_mv - 20);
    if(in.vbus && in.vbus_mv) {
        const double drawn = r.vsys_mv * load + r.vbat_mv * std::max(0.0, current);
        r.ibus_ma = (uint16_t)std::lround(drawn / (in.vbus_mv * kEfficiency));
    }
    return r;
}

SimBatteryReading SimBattery::step(const SimBatteryInputs& inputs, uint64_t now_us) {
    std::lock_guard<std::mutex> g(lock_);
    // The first call only sets the starting time, so the clock's earlier run is not charged to the
    // cell.
    if(!started_) {
        started_ = true;
        last_us_ = now_us;
    }
    while(last_us_ < now_us) {
        const uint64_t dt = std::min(now_us - last_us_, kStepUs);
        const SimBatteryReading r = evaluate_locked(inputs_);
        if(present_) {
            // dt / 3600e6 turns microseconds into hours: 1000 mA for 1 s in a 2000 mAh cell adds
            // about 0.014 %.
            level_ += r.ibat_ma * (dt / 3600e6) / capacity_mah_ * 100.0;
            level_ = std::clamp(level_, 0.0, 100.0);
        }
        last_us_ += dt;
    }
    inputs_ = inputs;
    last_ = evaluate_locked(inputs_);
    return last_;
}
