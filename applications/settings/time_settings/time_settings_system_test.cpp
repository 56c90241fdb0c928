// Time settings on a running quilbex-sim: the zone list sorted by offset as the API lists them, a zone
// chosen with the encoder and Ok taken by the time service (the API's time zone and local time
// follow), Back in the list keeps the zone, and the 12/24-hour form stored in the time settings.
#include <settings_app_system_test_support.h>

#include <algorithm>
#include <regex>

namespace {

using namespace settings_system_test;

class TimeSettingsSystemTest : public SettingsAppSystemTest {
protected:
    /** The zone names of GET /api/time/tzlist in the device's list order: by the offset in force,
     * then by name. */
    std::vector<std::string> zone_names() {
        const std::string body = api("/api/time/tzlist").body;
        std::vector<std::pair<int, std::string>> zones;
        const std::regex zone("\"name\":\"([^\"]*)\",\"offset\":\"([-+])(\\d\\d):(\\d\\d)\"");
        for(auto it = std::sregex_iterator(body.begin(), body.end(), zone); it != std::sregex_iterator(); ++it) {
            const int minutes = std::stoi((*it)[3]) * 60 + std::stoi((*it)[4]);
            zones.emplace_back((*it)[2] == "-" ? -minutes : minutes, (*it)[1]);
        }
        std::sort(zones.begin(), zones.end());
        std::vector<std::string> names;
        for(const auto& z : zones) names.push_back(z.second);
        return names;
    }
    std::string zone_name() {
        const std::string body = api("/api/time/timezone").body;
        std::smatch m;
        return std::regex_search(body, m, std::regex("\"name\":\"([^\"]*)\"")) ? m[1].str() : body;
    }
    std::string settings_file() {
        return run("storage read /ext/apps_data/time/settings.json");
    }
};

TEST_F(TimeSettingsSystemTest, AZoneAndTheClockFormatChosenWithTheEncoder) {
    ASSERT_EQ(api("/api/time/timezone?timezone=New%20York", {"-X", "POST"}).status, 200);
    const std::vector<std::string> zones = zone_names();
    ASSERT_GT(zones.size(), 100u);
    const auto current = std::find(zones.begin(), zones.end(), "New York");
    ASSERT_NE(current, zones.end());
    ASSERT_NE(current + 2, zones.end());
    open("Time settings", "Time menu shown");

    // Time zone: the list opens on the current zone; two entries on is the choice.
    size_t at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Time zones listed: " + std::to_string(zones.size()) + ", the current one at " +
                           std::to_string(current - zones.begin()),
                       at))
        << sim_.output().substr(at);
    key("encoder 2");
    key("click ok");
    EXPECT_TRUE(logged("Time zone set: " + *(current + 2), at)) << sim_.output().substr(at);
    EXPECT_TRUE(quilbex_test::eventually([&] { return zone_name() == *(current + 2); }, 5s)) << zone_name();
    ASSERT_TRUE(logged("Time menu shown", at)) << sim_.output().substr(at);

    // Back in the list keeps the zone.
    at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Time zones listed", at)) << sim_.output().substr(at);
    key("encoder 3");
    at = mark();
    key("click back");
    ASSERT_TRUE(logged("Time menu shown", at)) << sim_.output().substr(at);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(zone_name(), *(current + 2));
    EXPECT_EQ(sim_.output().find("Time zone set", at), std::string::npos);

    // Time format: the second row, its selector edited with Ok and the encoder.
    EXPECT_NE(settings_file().find("\"24h\""), std::string::npos) << settings_file();
    at = mark();
    key("encoder 1");
    key("click ok");
    ASSERT_TRUE(logged("Time format shown", at)) << sim_.output().substr(at);
    key("click ok");
    key("encoder 1");
    EXPECT_TRUE(logged("Time format set: 12h", at)) << sim_.output().substr(at);
    EXPECT_TRUE(quilbex_test::eventually([&] { return settings_file().find("\"12h\"") != std::string::npos; }, 5s))
        << settings_file();

    // Back twice: the menu, then the settings menu.
    at = mark();
    key("click ok");
    key("click back");
    ASSERT_TRUE(logged("Time menu shown", at)) << sim_.output().substr(at);
    key("click back");
    EXPECT_TRUE(logged("Starting Settings menu", at)) << sim_.output().substr(at);
}

} // namespace
