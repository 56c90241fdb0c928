// Colours, areas, file-system routing and the OS layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "lvgl.h"

namespace fs = std::filesystem;

// Checks colour, area and coordinate arithmetic on plain values, then file access and finally
// threads and assertions. The file tests share a fixture that creates a temporary directory with
// one 20-byte file, maps it to drive C and deletes it afterwards, so they go through the host's
// real file system. The thread test relies on the order of signal and wait calls, and the
// assertion test runs in a child process because it has to die.
TEST(LvColor, HexAndByteOrder) {
    lv_color_t c = lv_color_hex(0x123456);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&c);
    EXPECT_EQ(b[0], 0x56); // blue first in memory
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(b[2], 0x12);
    EXPECT_EQ(lv_color_to_int(c), 0x123456u);
    // Each digit is doubled: F becomes FF, 8 becomes 88 and 0 becomes 00.
    EXPECT_EQ(lv_color_to_int(lv_color_hex3(0xF80)), 0xFF8800u);
}

TEST(LvColor, MixDarkenLuminance) {
    // The ratio is the weight of the first colour: 255 keeps white alone, 0 keeps black alone, and
    // 128 leaves 128 in each channel.
    EXPECT_EQ(lv_color_to_int(lv_color_mix(lv_color_white(), lv_color_black(), 255)), 0xFFFFFFu);
    EXPECT_EQ(lv_color_to_int(lv_color_mix(lv_color_white(), lv_color_black(), 0)), 0u);
    EXPECT_EQ(lv_color_mix(lv_color_white(), lv_color_black(), 128).red, 128);
    EXPECT_EQ(lv_color_darken(lv_color_hex(0xFF0000), 255).red, 0);
    EXPECT_EQ(lv_color_luminance(lv_color_white()), 255);
    EXPECT_EQ(lv_color_luminance(lv_color_black()), 0);
    EXPECT_GT(lv_color_luminance(lv_color_hex(0x00FF00)), lv_color_luminance(lv_color_hex(0xFF0000)));
}

TEST(LvArea, IntersectJoinAlign) {
    lv_area_t a{0, 0, 9, 9}, b{5, 5, 14, 14}, r;
    ASSERT_TRUE(lv_area_intersect(&r, &a, &b));
    EXPECT_EQ(r.x1, 5);
    EXPECT_EQ(r.x2, 9);
    lv_area_t c{20, 20, 25, 25};
    EXPECT_FALSE(lv_area_intersect(&r, &a, &c));
    // Unlike the intersection, a join also spans the gap between separate areas, here from 0 to
    // 25.
    lv_area_join(&r, &a, &c);
    EXPECT_EQ(r.x2, 25);
    // Expected top-left corner of a 4 by 2 area aligned to a 10 by 10 one. Centred it is (10 - 4)
    // / 2 = 3 and (10 - 2) / 2 = 4; outside on the left it is -4, its own width.
    struct Case {
        lv_align_t al;
        int32_t x, y;
    } cases[] = {
        {LV_ALIGN_TOP_LEFT, 0, 0},       {LV_ALIGN_CENTER, 3, 4},       {LV_ALIGN_BOTTOM_RIGHT, 6, 8},    {LV_ALIGN_OUT_LEFT_MID, -4, 4},
        {LV_ALIGN_OUT_RIGHT_MID, 10, 4}, {LV_ALIGN_OUT_TOP_MID, 3, -2}, {LV_ALIGN_OUT_BOTTOM_MID, 3, 10},
    };
    for (auto& cs : cases) {
        lv_area_t t{0, 0, 3, 1};
        lv_area_align(&a, &t, cs.al, 0, 0);
        EXPECT_EQ(t.x1, cs.x) << cs.al;
        EXPECT_EQ(t.y1, cs.y) << cs.al;
        EXPECT_EQ(lv_area_get_width(&t), 4);
    }
}

TEST(LvCoord, PercentAndContent) {
    EXPECT_TRUE(LV_COORD_IS_PCT(LV_PCT(50)));
    EXPECT_EQ(LV_COORD_GET_PCT(LV_PCT(50)), 50);
    EXPECT_EQ(LV_COORD_GET_PCT(LV_PCT(-20)), -20);
    // Content size is a special value without being a percentage, while small negative numbers
    // such as -5 remain pixels.
    EXPECT_FALSE(LV_COORD_IS_PCT(LV_SIZE_CONTENT));
    EXPECT_TRUE(LV_COORD_IS_SPEC(LV_SIZE_CONTENT));
    EXPECT_TRUE(LV_COORD_IS_PX(-5));
    EXPECT_TRUE(LV_COORD_IS_PX(100));
}

// The directory name combines process id and test name, so test processes running at the same time
// do not share files.
class LvFs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("lvfs_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "ext" / "sub");
        // The temporary stream closes at the end of this statement, so all 20 bytes are written
        // before a test opens the file.
        std::ofstream(root_ / "ext" / "a.bin", std::ios::binary) << std::string("0123456789abcdefghij");
        lv_fs_host_register('C', root_.c_str(), 8);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(LvFs, DefaultLetterAndCachedReadsSeekTell) {
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "/ext/a.bin", LV_FS_MODE_RD), LV_FS_RES_OK); // no letter: default drive C
    char buf[32] = {};
    uint32_t br = 0;
    ASSERT_EQ(lv_fs_read(&f, buf, 3, &br), LV_FS_RES_OK);
    EXPECT_EQ(std::string(buf, br), "012");
    ASSERT_EQ(lv_fs_seek(&f, 10, LV_FS_SEEK_SET), LV_FS_RES_OK);
    ASSERT_EQ(lv_fs_read(&f, buf, 4, &br), LV_FS_RES_OK);
    EXPECT_EQ(std::string(buf, br), "abcd");
    // The read of "abcd" ended at 14, and 14 + 2 = 16.
    ASSERT_EQ(lv_fs_seek(&f, 2, LV_FS_SEEK_CUR), LV_FS_RES_OK);
    uint32_t pos = 0;
    ASSERT_EQ(lv_fs_tell(&f, &pos), LV_FS_RES_OK);
    EXPECT_EQ(pos, 16u);
    // Just 4 of the 30 bytes are left. That is not an error: br carries the real count, and the
    // string is built from it.
    ASSERT_EQ(lv_fs_read(&f, buf, 30, &br), LV_FS_RES_OK); // larger than the cache, past the end
    EXPECT_EQ(std::string(buf, br), "ghij");
    ASSERT_EQ(lv_fs_seek(&f, 0, LV_FS_SEEK_END), LV_FS_RES_OK);
    ASSERT_EQ(lv_fs_tell(&f, &pos), LV_FS_RES_OK);
    EXPECT_EQ(pos, 20u);
    // End offsets count backwards, unlike in fseek: 20 - 4 = 16.
    ASSERT_EQ(lv_fs_seek(&f, 4, LV_FS_SEEK_END), LV_FS_RES_OK); // four bytes back from the end
    ASSERT_EQ(lv_fs_read(&f, buf, 4, &br), LV_FS_RES_OK);
    EXPECT_EQ(std::string(buf, br), "ghij");
    ASSERT_EQ(lv_fs_seek(&f, 100, LV_FS_SEEK_END), LV_FS_RES_OK); // beyond the start: clamped
    ASSERT_EQ(lv_fs_tell(&f, &pos), LV_FS_RES_OK);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
}

TEST_F(LvFs, ErrorsAndDirectoryListing) {
    lv_fs_file_t f;
    EXPECT_NE(lv_fs_open(&f, "C:/ext/missing", LV_FS_MODE_RD), LV_FS_RES_OK);
    // The path leads to an existing file and is refused for its ".." part.
    EXPECT_NE(lv_fs_open(&f, "C:/ext/../ext/a.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    EXPECT_EQ(lv_fs_open(&f, "Q:/x", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
    lv_fs_dir_t d;
    ASSERT_EQ(lv_fs_dir_open(&d, "C:/ext"), LV_FS_RES_OK);
    // A set, because the order of directory entries is not fixed. In the loop below an empty name
    // marks the end of the listing.
    std::set<std::string> names;
    char fn[LV_FS_MAX_FN_LENGTH];
    while (lv_fs_dir_read(&d, fn, sizeof fn) == LV_FS_RES_OK && fn[0]) names.insert(fn);
    lv_fs_dir_close(&d);
    // Directories are reported with a leading slash, and "." and ".." do not appear.
    EXPECT_EQ(names, (std::set<std::string>{"a.bin", "/sub"}));
    EXPECT_STREQ(lv_fs_get_ext("a/b.image"), "image");
    // A dot in a directory name does not start an extension.
    EXPECT_STREQ(lv_fs_get_ext("a.b/c"), "");
}

TEST_F(LvFs, WriteThenReadBack) {
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "C:/ext/w.txt", LV_FS_MODE_WR), LV_FS_RES_OK);
    uint32_t bw = 0;
    ASSERT_EQ(lv_fs_write(&f, "hello", 5, &bw), LV_FS_RES_OK);
    EXPECT_EQ(bw, 5u);
    // Closed before the file is read through a separate stream, so the written bytes have arrived.
    lv_fs_close(&f);
    std::ifstream in(root_ / "ext" / "w.txt");
    std::string s;
    in >> s;
    EXPECT_EQ(s, "hello");
}

// The library's own pthread layer; a build on another OS layer tests that layer with its code.
#if !defined(LV_OS_CUSTOM_INCLUDE)
TEST(LvOs, ThreadSyncKeepsAPendingSignal) {
    lv_thread_sync_t s;
    ASSERT_EQ(lv_thread_sync_init(&s), LV_RESULT_OK);
    lv_thread_sync_signal(&s);
    lv_thread_sync_signal(&s);
    EXPECT_EQ(lv_thread_sync_wait(&s), LV_RESULT_OK); // returns at once: the signal was pending
    EXPECT_FALSE(s.v);                                // two signals before one wait count once
    // Lives on the test's stack, so the worker must be finished with it before the test returns.
    struct Ctx {
        lv_thread_sync_t* s;
        std::atomic<int> ran{0};
    } ctx{&s};
    lv_thread_t t;
    ASSERT_EQ(lv_thread_init(
                  &t, "worker", LV_THREAD_PRIO_HIGH,
                  [](void* p) {
                      auto* c = static_cast<Ctx*>(p);
                      // Set before the signal, so the waiting thread finds 1 once it wakes.
                      c->ran = 1;
                      lv_thread_sync_signal(c->s);
                  },
                  4096, &ctx),
              LV_RESULT_OK);
    // Blocks until the worker signals, because the first wait already used up the pending signal.
    lv_thread_sync_wait(&s);
    EXPECT_EQ(ctx.ran.load(), 1);
    EXPECT_EQ(lv_thread_delete(&t), LV_RESULT_INVALID);
    lv_thread_sync_delete(&s);
}
#endif

TEST(LvOs, AssertLogsThenStops) {
    // The statement runs in a child process, so neither the print callback nor the stop affects
    // this one. The pattern is matched against the child's stderr, which is why the callback
    // writes there.
    EXPECT_DEATH(
        {
            lv_log_register_print_cb([](lv_log_level_t lvl, const char* txt) {
                if (lvl == LV_LOG_LEVEL_ERROR) fprintf(stderr, "%s", txt);
            });
            LV_ASSERT_MSG(1 == 2, "numbers");
        },
        "Asserted at expression: 1 == 2 \\(numbers\\)");
}
