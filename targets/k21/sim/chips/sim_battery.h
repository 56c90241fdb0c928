// Board model: the battery cell behind the charger.
//
// A lithium cell of a given capacity with an open-circuit voltage curve over its state of charge,
// an internal resistance and a thermistor. The charger model steps it with what it is set to (input
// present, charging allowed, current and voltage limits) and the time of the one clock; the cell
// answers with its voltage, current and the charge phase the charger reports: pre-charge below
// 3000 mV, constant current, taper once the voltage limit is reached, termination below the
// termination current (and recharge when the cell falls 150 mV under the limit). Without input the
// system load discharges it. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

struct SimBatteryInputs {
    bool vbus = false;
    uint16_t vbus_mv = 0;
    bool charge_enabled = true;
    uint16_t charge_current_ma = 1000; // ICHG
    uint16_t charge_voltage_mv = 4200; // VREG
    uint16_t input_current_ma = 500; // IINDPM
    uint16_t termination_ma = 200; // ITERM
};

struct SimBatteryReading {
    bool present = true;
    uint16_t vbat_mv = 0;
    int16_t ibat_ma = 0; // positive while charging
    uint16_t ibus_ma = 0;
    uint16_t vsys_mv = 0;
    uint8_t phase = 0; // the charger's CHG_STAT: 0 not charging, 2 pre, 3 fast, 4 taper, 7 done
    float ts_pct = 0; // thermistor divider reading, percent
};

class SimBattery {
public:
    SimBattery();

    // The cell: capacity (mAh), state of charge (0..100 %), its open-circuit voltage (sets the level
    // whose voltage that is), the system's load (mA, drawn from the cell without input), the cell's
    // temperature (degrees Celsius) and whether it is fitted at all.
    void set_capacity_mah(double mah);
    void set_level(double percent);
    void set_open_circuit_mv(uint16_t mv);
    void set_load_ma(uint16_t ma);
    void set_temperature(float celsius);
    void set_present(bool present);

    double level() const;
    uint16_t load_ma() const;
    float temperature() const;
    bool present() const;
    // The last reading the charger took.
    SimBatteryReading last() const;

    // Moves the cell to `now_us` (one clock) under the charger's previous inputs, then takes the new
    // ones and returns the cell as the charger measures it.
    SimBatteryReading step(const SimBatteryInputs& inputs, uint64_t now_us);

    // The open-circuit voltage at a level, and the thermistor reading at a temperature.
    static uint16_t open_circuit_mv(double percent);
    static float thermistor_percent(float celsius);

private:
    SimBatteryReading evaluate_locked(const SimBatteryInputs& in);

    mutable std::mutex lock_;
    double capacity_mah_ = 2000.0;
    double level_ = 60.0;
    uint16_t load_ma_ = 250;
    float temperature_c_ = 25.0f;
    bool present_ = true;
    bool terminated_ = false;
    bool started_ = false;
    uint64_t last_us_ = 0;
    SimBatteryInputs inputs_{};
    SimBatteryReading last_{};
};
