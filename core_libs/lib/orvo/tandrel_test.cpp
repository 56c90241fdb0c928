#include "tandrel.h"

#include "orvo.h"

#include <svc_startup.h>

#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class Tandrel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
    }
};

std::string body_of(const std::string& text, const std::string& tag) {
    const std::string head = "[I][" + tag + "] \033[0m";
    const size_t start = text.find(head);
    if(start == std::string::npos) return "";
    const size_t from = start + head.size();
    return text.substr(from, text.size() - from);
}

TEST_F(Tandrel, BannerListsTheVersionRecordByteForByte) {
    static const Version record = {
        .magic = 0xBE40,
        .major = 1,
        .minor = 1,
        .git_hash = "1a2b3c4d",
        .git_branch = "dev",
        .build_date = "2026-11-17",
        .version = "r1072",
        .target = 22,
        .build_is_dirty = false,
        .firmware_origin = "Official",
        .git_origin = "unknown",
    };
    orvo_test::LogCapture capture;
    tandrel_print_version("Firmware", &record);
    EXPECT_EQ(body_of(capture.text(), "Tandrel"),
              "\r\n\tFirmware version:\tr1072\r\n\tBuild date:\t\t2026-11-17\r\n\tGit Commit:\t\t1a2b3c4d (0)\r\n\tGit "
              "Branch:\t\tdev\r\n");

    Version dirty = record;
    dirty.build_is_dirty = true;
    capture.clear();
    tandrel_print_version("Updater", &dirty);
    EXPECT_EQ(body_of(capture.text(), "Tandrel"),
              "\r\n\tUpdater version:\tr1072\r\n\tBuild date:\t\t2026-11-17\r\n\tGit Commit:\t\t1a2b3c4d (0) "
              "(dirty)\r\n\tGit Branch:\t\tdev\r\n");
}

TEST_F(Tandrel, MissingRecordIsSaid) {
    orvo_test::LogCapture capture;
    tandrel_print_version("Radio", nullptr);
    EXPECT_EQ(body_of(capture.text(), "Tandrel"), "No build info for Radio\r\n");
}

TEST_F(Tandrel, InitLogsBannerBootModeLaunchAndCompletionInOrder) {
    orvo_test::LogCapture capture;
    orvo_test::run_in_thread("Init", [] {
        const TandrelStartup startup = {0, tandrel_init_services};
        tandrel_init(&startup);
    });
    const std::string text = capture.text();
    const char* in_order[] = {"Firmware version:\t", "[I][Tandrel] \033[0mBoot mode ", "[I][SvcStartup] \033[0mStarting ",
                              "[I][SvcStartup] \033[0mRunning ", "[I][Tandrel] \033[0mStartup complete\r\n"};
    size_t pos = 0;
    for(const char* line : in_order) {
        const size_t found = text.find(line, pos);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        pos = found;
    }
}

using OrvoDeathTest = Tandrel;

TEST_F(OrvoDeathTest, InitAndRunRefuseARunningScheduler) {
    EXPECT_DEATH(orvo_init(), "orvo_check failed");
    EXPECT_DEATH(orvo_run(), "orvo_check failed");
}

} // namespace
