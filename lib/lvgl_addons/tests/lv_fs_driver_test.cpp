// The library's storage driver against the storage service on a card: paths with and without the
// drive letter, creating writes, seeking, directories, and storage failures reaching the library.
#include <cstdlib>
#include <set>
#include <string>

#include "addons_test_support.h"

namespace {

using addons_test::Card;

// Drives the storage driver both through the library's file calls and through its own callbacks,
// and compares the results with files placed on or read from the card's host directory. The
// fixture makes the working directory on the card before each test and clears card faults after
// it. Tests that need exact positions or read results call the callbacks directly, so the
// library's read cache doesn't come between. Checks with a failing card run in child processes.
class StorageDriver : public ::testing::Test {
protected:
    void SetUp() override {
        Card::get().put("/ext/drv/.keep", "");
        lv_init();
    }
    void TearDown() override {
        sim_card_set_faults(0);
        lv_deinit();
    }

    // Reads in pieces of 7 bytes, so the 11 characters of "hello, card" arrive as 7 and 4, and a
    // successful read of 0 bytes ends the loop. A file that won't open gives a marker text, which
    // keeps it apart from an empty file.
    std::string read_all(const char* path) {
        lv_fs_file_t f;
        if(lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return "<no file>";
        std::string text;
        char buf[7];
        uint32_t got = 0;
        while(lv_fs_read(&f, buf, sizeof(buf), &got) == LV_FS_RES_OK && got > 0) text.append(buf, got);
        lv_fs_close(&f);
        return text;
    }
};

TEST_F(StorageDriver, PathsWithAndWithoutTheDriveLetterReachTheCard) {
    Card::get().put("/ext/drv/hello.txt", "hello, card");
    EXPECT_EQ(read_all("/ext/drv/hello.txt"), "hello, card");
    EXPECT_EQ(read_all("C:/ext/drv/hello.txt"), "hello, card");
    EXPECT_EQ(lv_fs_get_drv('C')->cache_size, LV_STORAGE_FS_CACHE_SIZE);
}

TEST_F(StorageDriver, MissingFilesDoNotOpenForReading) {
    lv_fs_file_t f;
    EXPECT_NE(lv_fs_open(&f, "/ext/drv/missing.txt", LV_FS_MODE_RD), LV_FS_RES_OK);
    EXPECT_NE(lv_fs_open(&f, "/nowhere/x", LV_FS_MODE_RD), LV_FS_RES_OK);
}

TEST_F(StorageDriver, WriteModeCreatesAMissingFile) {
    for(const lv_fs_mode_t mode : {LV_FS_MODE_WR, static_cast<lv_fs_mode_t>(LV_FS_MODE_WR | LV_FS_MODE_RD)}) {
        // The mode is part of the name, so the second round also starts with a file that doesn't
        // exist yet.
        const std::string path = "/ext/drv/new_" + std::to_string(mode) + ".txt";
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, path.c_str(), mode), LV_FS_RES_OK) << "mode " << mode;
        uint32_t put = 0;
        EXPECT_EQ(lv_fs_write(&f, "written", 7, &put), LV_FS_RES_OK);
        EXPECT_EQ(put, 7u);
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
        EXPECT_EQ(Card::get().text(path), "written");
    }
}

TEST_F(StorageDriver, SeekingFromEveryOrigin) {
    Card::get().put("/ext/drv/four.bin", "abcd");
    lv_fs_drv_t* drv = lv_fs_get_drv('C');
    void* file = drv->open_cb(drv, "/ext/drv/four.bin", LV_FS_MODE_RD);
    ASSERT_NE(file, nullptr);
    struct Case {
        uint32_t pos;
        lv_fs_whence_t whence;
        uint32_t expected;
    };
    // The file has 4 bytes and the rows run in order: the second one starts from position 2 and
    // reaches 2 + 1 = 3. From the end, the offset counts backwards, so 1 gives 4 - 1 = 3 and 0
    // gives 4.
    const Case cases[] = {
        {2, LV_FS_SEEK_SET, 2}, {1, LV_FS_SEEK_CUR, 3},  {1, LV_FS_SEEK_END, 3},
        {4, LV_FS_SEEK_END, 0}, {10, LV_FS_SEEK_END, 0}, // further back than the start: the start
        {0, LV_FS_SEEK_END, 4},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(drv->seek_cb(drv, file, c.pos, c.whence), LV_FS_RES_OK);
        uint32_t pos = 99;
        EXPECT_EQ(drv->tell_cb(drv, file, &pos), LV_FS_RES_OK);
        EXPECT_EQ(pos, c.expected) << "seek " << c.pos << " from " << c.whence;
    }
    EXPECT_EQ(drv->close_cb(drv, file), LV_FS_RES_OK);
}

TEST_F(StorageDriver, DirectoryToItsEndIsAnError) {
    Card::get().put("/ext/drv_dir/a.txt", "a");
    Card::get().put("/ext/drv_dir/b.txt", "b");
    lv_fs_dir_t dir;
    ASSERT_EQ(lv_fs_dir_open(&dir, "/ext/drv_dir"), LV_FS_RES_OK);
    std::set<std::string> names;
    char name[64];
    lv_fs_res_t res;
    while((res = lv_fs_dir_read(&dir, name, sizeof(name))) == LV_FS_RES_OK) names.insert(name);
    // The end of a directory comes as an error with an empty name, unlike the end of a file, which
    // is a successful read of 0 bytes. The names go into a set because their order isn't part of
    // the check.
    EXPECT_EQ(res, LV_FS_RES_HW_ERR);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
    EXPECT_NE(lv_fs_dir_open(&dir, "/ext/no_such_dir"), LV_FS_RES_OK);
}

// A failing card stays out of service for the rest of the process: such checks run in a child,
// which exits 0 when the check holds.
#define EXPECT_IN_CHILD(check) EXPECT_EXIT(std::_Exit((check) ? 0 : 1), ::testing::ExitedWithCode(0), "")

TEST_F(StorageDriver, ReadFailureOfTheCardReachesTheLibrary) {
    Card::get().put("/ext/drv/read.bin", std::string(100, 'r'));
    // The file is opened before the card dies, so the failure hits the read alone; got starts at
    // 99 to show that the driver sets it to 0. The child leaves through _Exit, which skips the
    // exit handler that deletes the card's directory.
    EXPECT_IN_CHILD([] {
        lv_fs_drv_t* drv = lv_fs_get_drv('C');
        void* file = drv->open_cb(drv, "/ext/drv/read.bin", LV_FS_MODE_RD);
        if(!file) return false;
        sim_card_set_faults(SimCardFaultDead);
        char buf[16];
        uint32_t got = 99;
        return drv->read_cb(drv, file, buf, sizeof(buf), &got) == LV_FS_RES_HW_ERR && got == 0;
    }());
}

TEST_F(StorageDriver, WriteFailureOfTheCardReachesTheLibrary) {
    for(const uint32_t fault : {SimCardFaultWriteFail, SimCardFaultShortWrite}) {
        EXPECT_IN_CHILD([fault] {
            lv_fs_file_t f;
            if(lv_fs_open(&f, "/ext/drv/fail.bin", LV_FS_MODE_WR) != LV_FS_RES_OK) return false;
            sim_card_set_faults(fault);
            uint32_t put = 99;
            // A write cut short must be reported as an error too, with put below the 10 bytes
            // asked for, even if some of them were stored.
            return lv_fs_write(&f, "0123456789", 10, &put) == LV_FS_RES_HW_ERR && put < 10;
        }()) << "fault "
             << fault;
    }
}

TEST_F(StorageDriver, ReadingAtTheEndIsNoError) {
    Card::get().put("/ext/drv/short.bin", "ab");
    lv_fs_drv_t* drv = lv_fs_get_drv('C');
    void* file = drv->open_cb(drv, "/ext/drv/short.bin", LV_FS_MODE_RD);
    ASSERT_NE(file, nullptr);
    char buf[8];
    uint32_t got = 0;
    EXPECT_EQ(drv->read_cb(drv, file, buf, sizeof(buf), &got), LV_FS_RES_OK);
    EXPECT_EQ(got, 2u);
    // The first read got 2 of the 8 bytes asked for and stands at the end; the next one must still
    // succeed, with 0 bytes. Loops such as the one in read_all() stop on that.
    EXPECT_EQ(drv->read_cb(drv, file, buf, sizeof(buf), &got), LV_FS_RES_OK);
    EXPECT_EQ(got, 0u);
    drv->close_cb(drv, file);
}

} // namespace
