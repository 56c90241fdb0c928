// About: the screens' texts from given facts, and the library table against the built program.
#include "about.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string general(const char* name, const uint8_t (&uid)[12], uint8_t v, uint8_t t, uint8_t b, uint8_t c,
                    const char* wifi, const char* ble) {
    const uint8_t usb[6] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    OrvoString* out = orvo_string_alloc();
    about_format_general(out, name, uid, sizeof(uid), v, t, b, c, wifi, ble, usb);
    std::string text = orvo_string_get_cstr(out);
    orvo_string_free(out);
    return text;
}

std::string uptime(uint32_t ticks, uint32_t frequency) {
    OrvoString* out = orvo_string_alloc();
    about_format_firmware(out, "1.2.3", "main", "abc", "27.15.0", "2026-12-29", ticks, frequency);
    std::string text = orvo_string_get_cstr(out);
    orvo_string_free(out);
    const size_t at = text.find("Uptime:# ");
    return at == std::string::npos ? text : text.substr(at + 9);
}

TEST(AboutTexts, GeneralScreen) {
    const uint8_t uid[12] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
    const std::string text = general("Desk #1", uid, 4, 22, 7, 2, "aa:bb:cc:dd:ee:01", nullptr);
    EXPECT_EQ(text, "#888888 Name:# Desk ##1\n"
                    "#888888 Serial number:#\n001122334455667788\n99aabb\n"
                    "#888888 Hardware version:#\n4.K22B7C2\n"
                    "#888888 Mac address [Wi-Fi]:#\naa:bb:cc:dd:ee:01\n"
                    "#888888 Mac address [USB]:#\n02:1a:2b:3c:4d:5e\n"
                    "#888888 Front display:#\n72x16 (LED)\n"
                    "#888888 Back display:#\n160x80 (OLED)");
    // Without the co-processor's addresses both lines are dropped; with both both are shown.
    EXPECT_EQ(general("x", uid, 1, 2, 3, 4, nullptr, nullptr).find("Mac address [Wi-Fi]"), std::string::npos);
    const std::string both = general("x", uid, 1, 2, 3, 4, "w", "b");
    EXPECT_LT(both.find("[Wi-Fi]:#\nw\n"), both.find("[BLE]:#\nb\n"));
}

TEST(AboutTexts, UptimeInDaysHoursAndMinutes) {
    const struct {
        uint32_t ticks, frequency;
        const char* shown;
    } cases[] = {
        {0, 1000, "0d 00h 00m\n"},         {(25 * 60 + 3) * 60 * 1000u, 1000, "1d 01h 03m\n"},
        {59 * 1000, 1000, "0d 00h 00m\n"}, {3 * 24 * 3600 * 1000u + 61 * 60 * 1000u, 1000, "3d 01h 01m\n"},
        {123456, 0, "0d 00h 00m\n"}, // no tick frequency: no uptime
    };
    for(const auto& c : cases) EXPECT_EQ(uptime(c.ticks, c.frequency), c.shown) << c.ticks;
}

// What the program needs from the dynamic linker, and its symbols.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buffer[65536];
    size_t n;
    while(p && (n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
    if(p) pclose(p);
    return out;
}

std::set<std::string> needed_libraries() {
    std::set<std::string> needed;
    std::istringstream lines(command_output("readelf -d '" QUILBEX_SIM_PATH "'"));
    std::string line;
    while(std::getline(lines, line)) {
        const size_t open = line.find("Shared library: [");
        if(open != std::string::npos) needed.insert(line.substr(open + 17, line.find(']') - open - 17));
    }
    return needed;
}

TEST(AboutLibraries, TheTableNamesWhatTheProgramIsBuiltWith) {
    const std::set<std::string> needed = needed_libraries();
    ASSERT_FALSE(needed.empty()) << "readelf found nothing in " QUILBEX_SIM_PATH;
    const std::string symbols = command_output("nm -C '" QUILBEX_SIM_PATH "'");
    std::ifstream assets_cmake(QUILBEX_ASSETS_CMAKE);
    const std::string assets((std::istreambuf_iterator<char>(assets_cmake)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(assets.empty());

    std::set<std::string> covered;
    for(size_t i = 0; i < about_get_libs_count(); i++) {
        const AboutLibInfo* lib = about_get_lib_info(i);
        EXPECT_STRNE(lib->license, "") << lib->name;
        EXPECT_EQ(std::string(lib->url).rfind("https://", 0), 0u) << lib->name;
        std::istringstream marks(lib->linked_as);
        std::string mark;
        int count = 0;
        while(marks >> mark) {
            count++;
            if(mark.rfind("so:", 0) == 0 || mark.rfind("so?:", 0) == 0) {
                const bool optional = mark[2] == '?';
                const std::string prefix = mark.substr(optional ? 4 : 3);
                bool found = false;
                for(const std::string& so : needed) {
                    if(so.rfind(prefix, 0) == 0) {
                        found = true;
                        covered.insert(so);
                    }
                }
                EXPECT_TRUE(found || optional) << lib->name << ": the program does not need " << prefix;
            } else if(mark.rfind("sym:", 0) == 0) {
                EXPECT_NE(symbols.find(mark.substr(4)), std::string::npos) << lib->name << ": no symbol " << mark;
            } else if(mark.rfind("asset:", 0) == 0) {
                EXPECT_NE(assets.find("${" + mark.substr(6) + "}"), std::string::npos)
                    << lib->name << ": the assets are not built from " << mark;
            } else {
                ADD_FAILURE() << lib->name << ": unknown mark " << mark;
            }
        }
        EXPECT_GT(count, 0) << lib->name;
    }
    // Every library the program needs at run time has its row (the dynamic linker is the C library's).
    // A sanitizer build also needs the sanitizers' run-time libraries, which no device ships.
    for(const std::string& so : needed) {
        if(so.rfind("libasan.", 0) == 0 || so.rfind("libubsan.", 0) == 0) continue;
        EXPECT_TRUE(covered.count(so)) << so << " has no row in the library table";
    }
}

} // namespace
