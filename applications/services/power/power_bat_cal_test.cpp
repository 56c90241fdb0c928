// State of charge, thermistor and calibration file: the built-in table at its worked values, the
// lookup rules, and the loader against files on a simulated card (the provisioned factory file and
// broken ones).
#include "power_bat_cal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage_cli_test_support.h"

namespace {

// Checks the charge lookup, the thermistor conversion and the calibration loader. The plain tests
// use the built-in table directly and compare with fixed voltages and percentages. The
// PowerBatCalFile tests put a file on the simulated card, most of them built by file_bytes, load
// it under the service's name, and check the returned table or the logged refusal. A loaded table
// belongs to the test, which frees it; a refused file gives null.
TEST(PowerBatCal, BuiltInTableHasItsShapeAndTellingRows) {
    const PowerBatCalibration* cal = power_get_crude_calibration();
    EXPECT_EQ(cal->percent_points, 21);
    EXPECT_EQ(cal->current_points, 21);
    EXPECT_EQ(cal->current_range, 3000);
    EXPECT_EQ(cal->tolerance, 10);
    EXPECT_TRUE(cal->is_in_flash);
    struct Row {
        uint16_t row;
        uint16_t mv[5]; // 0, 5, 50, 95, 100 %
    };
    const Row rows[] = {
        {0, {2643, 2738, 3336, 3705, 3893}},
        {10, {3026, 3251, 3755, 4094, 4173}},
        {20, {3433, 3737, 3980, 4182, 4213}},
    };
    const uint16_t points[5] = {0, 1, 10, 19, 20};
    for(const Row& r : rows) {
        for(int i = 0; i < 5; i++) EXPECT_EQ(power_bat_cal_point(cal, r.row, points[i]), r.mv[i]) << r.row << "/" << i;
    }
    // Rising along each row and, at each level, with the current
    for(uint16_t row = 0; row < 21; row++) {
        for(uint16_t p = 0; p < 21; p++) {
            // Point 0 has no predecessor and row 0 no row before it. The strict comparison asks
            // more than the loader does, which accepts equal voltages.
            if(p) {
                EXPECT_GT(power_bat_cal_point(cal, row, p), power_bat_cal_point(cal, row, p - 1));
            }
            if(row) {
                EXPECT_GT(power_bat_cal_point(cal, row, p), power_bat_cal_point(cal, row - 1, p));
            }
        }
    }
}

TEST(PowerBatCal, EstimatesAtTheWorkedValues) {
    const PowerBatCalibration* cal = power_get_crude_calibration();
    struct Case {
        int32_t mv, ma;
        uint8_t percent;
    };
    // At 0 mA, 2500 mV lies below the row's first point, 3026 mV, and 4300 mV above its last, 4173
    // mV, so the nearest end decides. The + 10 cancels the charging correction. For -9000 mA the
    // computed row is -20, clamped to 0.
    const Case cases[] = {
        {3755, 0, 50},
        {2500, 0, 0},
        {4300, 0, 100},
        {3026, 0, 0},
        {4173, 0, 100},
        {2643, -3000, 0},
        {3893, -3000, 100},
        {3433 + 10, 3000, 0},
        {4213 + 10, 3000, 100},
        // Beyond the table's currents the outer rows are used
        {2643, -9000, 0},
        {4223, 3200, 100},
        // Charging subtracts 10 mV first: 3990 mV at +3000 mA reads as 3980, the 50 % point
        {3990, 3000, 50},
    };
    for(const Case& c : cases)
        EXPECT_EQ(power_get_battery_charge(cal, c.mv, c.ma), c.percent) << c.mv << " mV " << c.ma << " mA";
}

TEST(PowerBatCal, HalfwayBetweenTwoPointsGivesTheLowerLevel) {
    const PowerBatCalibration* cal = power_get_crude_calibration();
    // Row 10 is the 0 mA row, where no charging correction applies. Its points 10 and 11 are 3755
    // and 3793 mV, so 3774 mV is 19 mV from both and the first wins, while 3775 mV is nearer to
    // the second.
    const uint16_t a = power_bat_cal_point(cal, 10, 10), b = power_bat_cal_point(cal, 10, 11);
    ASSERT_EQ((b - a) % 2, 0) << "the worked points are an even step apart";
    EXPECT_EQ(power_get_battery_charge(cal, (a + b) / 2, 0), 50);
    EXPECT_EQ(power_get_battery_charge(cal, (a + b) / 2 + 1, 0), 55);
}

TEST(PowerBatCal, TraceLineMarksReadingsOutsideTheTable) {
    orvo_test::runtime_init();
    const OrvoLogLevel level = orvo_log_get_level();
    // The lookup logs at trace level, so the level is raised for the three calls and the saved one
    // is put back afterwards.
    orvo_log_set_level(OrvoLogLevelTrace);
    orvo_test::LogCapture log;
    const PowerBatCalibration* cal = power_get_crude_calibration();
    power_get_battery_charge(cal, 3755, 0);
    power_get_battery_charge(cal, 4223, 3000);
    // The computed row is 21, clamped to 20, so the estimate equals that of the 3000 mA call and
    // the mark in the text tells them apart.
    power_get_battery_charge(cal, 4223, 3200);
    orvo_log_set_level(level);
    const std::string text = log.text();
    EXPECT_NE(text.find("3755mV, 0mA => 50% (45%..55%), Ibkt=10, \xCE\x94mV=0"), std::string::npos) << text;
    EXPECT_NE(text.find("4213mV, 3000mA => 100% (90%..110%), Ibkt=20, \xCE\x94mV=0"), std::string::npos) << text;
    EXPECT_NE(text.find("4213mV, 3200mA => 100% (90%..110%), Ibkt=20 (out of range), \xCE\x94mV=0"), std::string::npos)
        << text;
}

TEST(PowerBatCal, ThermistorAtItsWorkedValue) {
    EXPECT_NEAR(power_ntc_resistance_from_percent(50.0), 6267.0, 1.0);
    EXPECT_NEAR(power_get_temperature_battery_celsius(50.0f), 37.8f, 0.05f);
    // The divider gives 10 kOhm, the thermistor's 25 degrees, near 58.6 %
    EXPECT_NEAR(power_ntc_temperature_from_resistance(10000.0), 25.0, 1e-9);
    // A lower reading means a lower resistance and a warmer battery: 40 % is about 3919 ohm and
    // 51.9 degrees, 60 % about 10436 ohm and 23.9 degrees.
    EXPECT_GT(power_get_temperature_battery_celsius(40.0f), power_get_temperature_battery_celsius(60.0f));
}

TEST(PowerBatCalDeathTest, TooFewLevelsStopTheSystem) {
    orvo_test::runtime_init();
    const uint8_t curves[7] = {};
    // Three levels are one short of the minimum. Seven bytes is the full row size for three
    // levels, and the check stops the lookup before a row is decoded.
    const PowerBatCalibration bad = {curves, 3, 1, 3000, 10, false};
    EXPECT_DEATH(power_get_battery_charge(&bad, 3700, 0), "orvo_check failed");
}

// ---- Calibration file on the card -------------------------------------------------------------

std::vector<uint8_t> file_bytes(uint8_t version, uint16_t points, uint16_t currents, uint16_t range,
                                const std::vector<std::vector<int>>& rows) {
    std::vector<uint8_t> out(POWER_BAT_CAL_SIGNATURE, POWER_BAT_CAL_SIGNATURE + 7);
    auto put16 = [&](int v) {
        out.push_back((uint8_t)(v & 0xFF));
        out.push_back((uint8_t)((v >> 8) & 0xFF));
    };
    // From here the order must match PowerBatCalHeader. The counts come from the arguments and not
    // from rows, so a test can declare a size that its data does not have.
    out.push_back(version);
    put16(7);
    put16(range);
    put16(points);
    put16(currents);
    for(const auto& r : rows) {
        put16(r[0]);
        put16(r[1]);
        // Middle points are stored as differences, so each must lie within -128..127 mV of the
        // point before it for the file to hold the intended voltage.
        for(size_t p = 2; p + 2 < r.size(); p++) out.push_back((uint8_t)(int8_t)(r[p] - r[p - 1]));
        put16(r[r.size() - 2]);
        put16(r[r.size() - 1]);
    }
    return out;
}

const std::vector<std::vector<int>> kTwoRows = {
    {3000, 3100, 3200, 3300, 3400, 3500},
    {3100, 3200, 3300, 3400, 3500, 3600},
};

// Adds a log capture to the simulated storage. The capture is created after the base is set up and
// dropped before the base is torn down, so it stays within the base's lifetime.
class PowerBatCalFile : public cli_test::StorageRecordFixture {
protected:
    std::unique_ptr<orvo_test::LogCapture> capture;

    void SetUp() override {
        cli_test::StorageRecordFixture::SetUp();
        capture = std::make_unique<orvo_test::LogCapture>();
    }
    void TearDown() override {
        capture.reset();
        cli_test::StorageRecordFixture::TearDown();
    }
    orvo_test::LogCapture& log_capture() {
        return *capture;
    }

    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        put_host_file("bkp/cal/" + name, std::string(bytes.begin(), bytes.end()));
    }

    // The lambda writes its result to a local by reference, so it must have finished when run_as
    // returns. The caller frees a table that is not null.
    PowerBatCalibration* load(const std::string& path) {
        PowerBatCalibration* cal = nullptr;
        storage_test::run_as("power_srv", [&] { cal = power_load_bat_calibration(path.c_str()); });
        return cal;
    }
};

TEST_F(PowerBatCalFile, TheProvisionedFactoryFileLoads) {
    // The file holds the same curves as the built-in table; its tolerance of 5 instead of 10 and
    // the cleared is_in_flash tell the two apart.
    PowerBatCalibration* cal = load(POWER_BAT_CAL_PATH);
    ASSERT_NE(cal, nullptr) << log_capture().text();
    EXPECT_FALSE(cal->is_in_flash);
    EXPECT_EQ(cal->percent_points, 21);
    EXPECT_EQ(cal->current_points, 21);
    EXPECT_EQ(cal->tolerance, 5);
    // Step sizes divide by the points between the ends
    EXPECT_NE(log_capture().text().find("Loaded cal: -3000mA<=I<=3000mA, Istep=300mA, %step=5%, tol=+/-5%"), std::string::npos)
        << log_capture().text();
    EXPECT_EQ(power_get_battery_charge(cal, 3755, 0), 50);
    for(uint16_t row = 0; row < 21; row++) {
        for(uint16_t p = 0; p < 21; p++) {
            EXPECT_EQ(power_bat_cal_point(cal, row, p), power_bat_cal_point(power_get_crude_calibration(), row, p));
        }
    }
    power_free_bat_calibration(cal);
}

TEST_F(PowerBatCalFile, ASmallValidTableIsUsed) {
    put("small.bat_cal", file_bytes(0, 6, 2, 1000, kTwoRows));
    PowerBatCalibration* cal = load("/bkp/cal/small.bat_cal");
    ASSERT_NE(cal, nullptr) << log_capture().text();
    EXPECT_NE(log_capture().text().find("Istep=2000mA, %step=20%"), std::string::npos) << log_capture().text();
    // Two rows: h = 1, so -1000 mA is row 0 and +1000 mA is row 1; 20 % steps
    EXPECT_EQ(power_get_battery_charge(cal, 3200, -1000), 40);
    EXPECT_EQ(power_get_battery_charge(cal, 3310, 1000), 40);
    // With two rows, zero current selects row 1. 3590 mV is 10 mV from that row's last point, 3600
    // mV, and is not lowered because the battery is not charging.
    EXPECT_EQ(power_get_battery_charge(cal, 3590, 0), 100);
    power_free_bat_calibration(cal);
}

TEST_F(PowerBatCalFile, BrokenFilesAreRefused) {
    std::vector<uint8_t> cut = file_bytes(0, 6, 2, 1000, kTwoRows);
    // The whole file is 16 + 2 * 10 = 36 bytes, so dropping 3 leaves the header complete and the
    // curves short.
    cut.resize(cut.size() - 3);
    std::vector<uint8_t> wrong_signature = file_bytes(0, 6, 2, 1000, kTwoRows);
    wrong_signature[0] = 'Q';
    std::vector<std::vector<int>> falling = kTwoRows;
    falling[0][3] = 3150; // below the point before it
    std::vector<std::vector<int>> crossing = kTwoRows;
    crossing[1][4] = 3350; // below the lower current's row at that level
    // Four values per row under a header that declares three: the counts are refused before the
    // curves are read, so the mismatch does not matter. The same holds for the 500 currents
    // declared over two rows.
    std::vector<std::vector<int>> three = {{3000, 3300, 3600, 3700}, {3000, 3300, 3600, 3700}};
    std::vector<std::vector<int>> large(1, std::vector<int>(102, 3000));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"short.bat_cal", std::vector<uint8_t>{'q', 'v', 'x'}, "Incomplete header: /bkp/cal/short.bat_cal"},
        {"sig.bat_cal", wrong_signature, "Signature mismatch: /bkp/cal/sig.bat_cal"},
        {"v1.bat_cal", file_bytes(1, 6, 2, 1000, kTwoRows),
         "Unsupported version: /bkp/cal/v1.bat_cal declares 1, we only support 0"},
        {"cut.bat_cal", cut, "Incomplete curves: /bkp/cal/cut.bat_cal"},
        {"three.bat_cal", file_bytes(0, 3, 2, 1000, three),
         "Unusable point counts: /bkp/cal/three.bat_cal declares 3 levels x 2 currents"},
        {"none.bat_cal", file_bytes(0, 6, 0, 1000, {}),
         "Unusable point counts: /bkp/cal/none.bat_cal declares 6 levels x 0 currents"},
        {"large.bat_cal", file_bytes(0, 102, 1, 1000, large),
         "Unusable point counts: /bkp/cal/large.bat_cal declares 102 levels x 1 currents"},
        {"many.bat_cal", file_bytes(0, 6, 500, 1000, kTwoRows),
         "Unusable point counts: /bkp/cal/many.bat_cal declares 6 levels x 500 currents"},
        {"range.bat_cal", file_bytes(0, 6, 2, 0, kTwoRows), "No current range: /bkp/cal/range.bat_cal"},
        {"falling.bat_cal", file_bytes(0, 6, 2, 1000, falling),
         "Curves do not rise with charge and current: /bkp/cal/falling.bat_cal"},
        {"crossing.bat_cal", file_bytes(0, 6, 2, 1000, crossing),
         "Curves do not rise with charge and current: /bkp/cal/crossing.bat_cal"},
    };
    for(const Case& c : cases) {
        put(c.name, c.bytes);
        // Clearing first keeps a message from an earlier case from satisfying this one.
        log_capture().clear();
        EXPECT_EQ(load(std::string("/bkp/cal/") + c.name), nullptr) << c.name;
        EXPECT_NE(log_capture().text().find(c.message), std::string::npos) << c.name << ": " << log_capture().text();
    }
    log_capture().clear();
    EXPECT_EQ(load("/bkp/cal/missing.bat_cal"), nullptr);
    EXPECT_NE(log_capture().text().find("Failed to open file: /bkp/cal/missing.bat_cal"), std::string::npos)
        << log_capture().text();
}

} // namespace
