// Disk glue and the card file system's own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <core/log_test_support.h>

#include "fatfs.h"
#include "ff_host.h"
#include "orvo_hal_sdmmc.h"
#include "sim_card.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own card in a fresh host folder, with volume 1 mounted. Files of that volume
// appear on the host under card/ext in dir_, which lets tests look at both sides.
class CardFs : public ::testing::Test {
protected:
    void SetUp() override {
        orvo_test::runtime_init();
        std::string tmpl = quilbex_test::temp_path("fatfs_test_XXXXXX");
        // mkdtemp fills in the name inside tmpl and returns a pointer into it; the assignment
        // copies the text before tmpl goes away.
        dir_ = mkdtemp(tmpl.data());
        sim_card_set_assets_bundle_dir("");
        // Faults left set by a test that stopped early would otherwise make this mount fail.
        sim_card_set_faults(0);
        ASSERT_TRUE(sim_card_open(dir_.c_str()));
        // Option 1 mounts at once, so a card problem stops the test here and not at its first file
        // call.
        ASSERT_EQ(f_mount(&fs_, "1:/", 1), FR_OK);
    }
    void TearDown() override {
        // The volume table holds a plain pointer to fs_, so it must be cleared before the fixture
        // is destroyed.
        f_mount(nullptr, "1:/", 0);
        sim_card_close();
        std::error_code ec;
        // The error_code form reports a failed removal without throwing out of the teardown.
        fs::remove_all(dir_, ec);
    }
    std::string dir_;
    FATFS fs_;
};

TEST_F(CardFs, DiskGlue) {
    char path[4];
    fatfs_init(path, 1);
    EXPECT_STREQ(path, "1:/");
    EXPECT_EQ(VolToPart[0].pt, 1);
    EXPECT_EQ(VolToPart[1].pt, 2);
    EXPECT_EQ(sd_fatfs_driver.disk_status(0), 0);
    // Four marked bytes for a two-byte answer: the last two must keep 0xEE.
    uint8_t size[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_SIZE, size), RES_OK);
    EXPECT_EQ(size[0] | (size[1] << 8), 512);
    EXPECT_EQ(size[2], 0xEE); // exactly two bytes
    uint32_t count = 0;
    ASSERT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
    EXPECT_EQ(count, sim_card_block_count());
    uint32_t erase_block = 0;
    ASSERT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_BLOCK_SIZE, &erase_block), RES_OK);
    EXPECT_EQ(erase_block, 512u);
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
    // 4 is the first number above the known commands.
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, 4, &erase_block), RES_PARERR);
    // An odd buffer goes block by block with the same data.
    std::vector<uint8_t> aligned(1024 + 8), odd(1024 + 8);
    for(size_t i = 0; i < 1024; i++) aligned[i] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(sd_fatfs_driver.disk_write(0, aligned.data(), 500, 2), RES_OK);
    // Reading to an odd address: the eight spare bytes keep the 1024 bytes shifted by one inside
    // the vector.
    ASSERT_EQ(sd_fatfs_driver.disk_read(0, odd.data() + 1, 500, 2), RES_OK);
    EXPECT_EQ(std::memcmp(odd.data() + 1, aligned.data(), 1024), 0);
    sim_card_set_faults(SimCardFaultDead);
    // The read comes before the status check on purpose: the status call just asks whether the
    // card is alive, and it is the failed transfer that takes the card out of service.
    EXPECT_EQ(sd_fatfs_driver.disk_read(0, aligned.data(), 500, 1), RES_ERROR);
    EXPECT_EQ(sd_fatfs_driver.disk_status(0), STA_NOINIT);
    // While the card is out of service every control command answers "not ready".
    for(uint8_t cmd : {CTRL_SYNC, GET_SECTOR_COUNT, GET_SECTOR_SIZE, GET_BLOCK_SIZE}) {
        EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, cmd, &erase_block), RES_NOTRDY) << int(cmd);
    }
    sim_card_set_faults(0);
    // Clearing the fault is not enough by itself; the card comes back through the initialise call.
    EXPECT_EQ(sd_fatfs_driver.disk_initialize(0), 0);
}

// ".." is refused because its dots are trimmed away and an empty name is left. A missing folder on
// the way is FR_NO_PATH, and a drive digit without a volume is FR_INVALID_DRIVE.
TEST_F(CardFs, NamesFollowTheCardRules) {
    const struct {
        const char* path;
        FRESULT result;
    } cases[] = {
        {"1:/plain.txt", FR_OK},        {"1:/trailing dots...", FR_OK},    {"1:/bad*star", FR_INVALID_NAME},
        {"1:/bad?q", FR_INVALID_NAME},  {"1:/bad|bar", FR_INVALID_NAME},   {"1:/bad\"quote", FR_INVALID_NAME},
        {"1:/bad<lt", FR_INVALID_NAME}, {"1:/tab\tchar", FR_INVALID_NAME}, {"1:/..", FR_INVALID_NAME},
        {"1:/missing/x", FR_NO_PATH},   {"7:/x", FR_INVALID_DRIVE},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FIL f;
        EXPECT_EQ(f_open(&f, c.path, FA_WRITE | FA_CREATE_ALWAYS), c.result);
        if(c.result == FR_OK) {
            EXPECT_EQ(f_close(&f), FR_OK);
        }
    }
    EXPECT_TRUE(fs::exists(dir_ + "/card/ext/trailing dots")); // trailing dots are not kept
    // One character over the limit. The same name less its first character, 255 long, is accepted
    // below.
    const std::string long_name(256, 'a');
    FIL f;
    EXPECT_EQ(f_open(&f, ("1:/" + long_name).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    EXPECT_EQ(f_open(&f, ("1:/" + long_name.substr(1)).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    f_close(&f);
}

TEST_F(CardFs, LookupIgnoresCaseAndKeepsTheFirstSpelling) {
    ASSERT_EQ(f_mkdir("1:/Photos"), FR_OK);
    EXPECT_EQ(f_mkdir("1:/PHOTOS"), FR_EXIST);
    FIL f;
    // The path reaches the folder stored as "Photos", while the new file keeps the spelling given
    // here.
    ASSERT_EQ(f_open(&f, "1:/photos/Cat.PNG", FA_WRITE | FA_CREATE_NEW), FR_OK);
    f_close(&f);
    EXPECT_EQ(f_open(&f, "1:/PHOTOS/cat.png", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    FILINFO info;
    ASSERT_EQ(f_stat("1:/photos/CAT.png", &info), FR_OK);
    // The stored spelling comes back, not the one asked for.
    EXPECT_STREQ(info.fname, "Cat.PNG");
    EXPECT_TRUE(fs::exists(dir_ + "/card/ext/Photos/Cat.PNG"));
    // A rename that only changes case keeps one object.
    ASSERT_EQ(f_rename("1:/photos/cat.png", "1:/photos/cat.png"), FR_OK);
    EXPECT_TRUE(fs::exists(dir_ + "/card/ext/Photos/cat.png"));
    // Moving a folder below itself would cut it off from the tree.
    EXPECT_EQ(f_rename("1:/Photos", "1:/Photos/inner"), FR_INVALID_NAME);
}

// A single byte costs a full cluster, and deleting the file gives that cluster back.
TEST_F(CardFs, FreeSpaceCountsWholeClusters) {
    uint32_t free_before = 0, free_after = 0;
    FATFS* fsp = nullptr;
    ASSERT_EQ(f_getfree("1:/", &free_before, &fsp), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/one_byte", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    uint32_t bw = 0;
    ASSERT_EQ(f_write(&f, "x", 1, &bw), FR_OK);
    f_close(&f);
    ASSERT_EQ(f_getfree("1:/", &free_after, &fsp), FR_OK);
    EXPECT_EQ(free_before - free_after, 1u);
    ASSERT_EQ(f_unlink("1:/one_byte"), FR_OK);
    ASSERT_EQ(f_getfree("1:/", &free_after, &fsp), FR_OK);
    EXPECT_EQ(free_after, free_before);
}

// Seeking to 100 makes an empty writable file 100 bytes long without a write. On the file opened
// for reading, a seek to 1000 stops at its end, 100, and still returns FR_OK.
TEST_F(CardFs, SeekPastTheEndExtendsOnlyWritableFiles) {
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/s.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_lseek(&f, 100), FR_OK);
    EXPECT_EQ(f_size(&f), 100u);
    f_close(&f);
    ASSERT_EQ(f_open(&f, "1:/s.bin", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
    EXPECT_EQ(f_tell(&f), 100u);
    uint32_t bw = 0;
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DENIED);
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    f_close(&f);
    // The first close clears the object, so a second one finds no open file in it.
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
}

// Links placed in a volume's folder from the host lead nowhere: a link is neither read nor written
// (whatever it points at stays as it was), is not seen by stat or listings, and a link to a folder
// is no way into it.
// A symbolic link and a hard link placed in the card's folder from the host are both ways out of
// the volume: neither is followed for reading or writing, listed or removed; they can only be moved
// aside to a free name, and stay what they are.
TEST_F(CardFs, HostLinksAreNeitherFollowedNorSeen) {
    // The target lies in dir_, beside the card folder, so a change to it would mean that a call
    // got out of the volume.
    const std::string outside = dir_ + "/outside.txt";
    std::ofstream(outside) << "precious";
    fs::create_directories(dir_ + "/outside_dir");
    std::ofstream(dir_ + "/outside_dir/inner.txt") << "inner";
    fs::create_symlink(outside, dir_ + "/card/ext/link.txt");
    fs::create_symlink(dir_ + "/outside_dir", dir_ + "/card/ext/linkdir");
    // The file now has two names and a link count of 2 under both. That count is what tells the
    // twin from an ordinary file, since lstat shows a regular file for it.
    fs::create_hard_link(outside, dir_ + "/card/ext/twin.txt");

    // FA_CREATE_NEW answers FR_EXIST because a taken name is noticed before the kind of object is
    // judged. Paths through linkdir fail with FR_NO_PATH because the link does not count as a
    // folder.
    struct Case {
        const char* path;
        uint8_t mode;
        FRESULT expected;
    };
    const Case cases[] = {
        {"1:/link.txt", FA_READ, FR_DENIED},
        {"1:/link.txt", FA_WRITE | FA_OPEN_ALWAYS, FR_DENIED},
        {"1:/link.txt", FA_WRITE | FA_CREATE_ALWAYS, FR_DENIED},
        {"1:/LINK.TXT", FA_WRITE | FA_OPEN_APPEND, FR_DENIED},
        {"1:/link.txt", FA_WRITE | FA_CREATE_NEW, FR_EXIST},
        {"1:/twin.txt", FA_READ, FR_DENIED},
        {"1:/twin.txt", FA_READ | FA_WRITE | FA_OPEN_APPEND, FR_DENIED},
        {"1:/TWIN.TXT", FA_WRITE | FA_OPEN_ALWAYS, FR_DENIED},
        {"1:/twin.txt", FA_WRITE | FA_CREATE_ALWAYS, FR_DENIED},
        {"1:/twin.txt", FA_WRITE | FA_CREATE_NEW, FR_EXIST},
        {"1:/linkdir/inner.txt", FA_READ, FR_NO_PATH},
        {"1:/linkdir/inner.txt", FA_WRITE | FA_CREATE_ALWAYS, FR_NO_PATH},
        {"1:/linkdir/new.txt", FA_WRITE | FA_CREATE_NEW, FR_NO_PATH},
    };
    for(const Case& c : cases) {
        FIL f;
        EXPECT_EQ(f_open(&f, c.path, c.mode), c.expected) << c.path << " mode " << int(c.mode);
        // f_open sets fd to -1 before anything else, so it can be read after a refused open as
        // well.
        if(f.fd >= 0) f_close(&f);
    }
    // Serves twice below: as a source that must not replace a link, and as a taken name that a
    // link must not replace.
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/plain.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
    f_close(&f);
    for(const char* name : {"link.txt", "twin.txt"}) {
        const std::string path = std::string("1:/") + name;
        FILINFO info;
        EXPECT_EQ(f_stat(path.c_str(), &info), FR_NO_FILE) << name;
        EXPECT_EQ(f_unlink(path.c_str()), FR_NO_FILE) << name;
        EXPECT_EQ(f_rename("1:/plain.txt", path.c_str()), FR_DENIED) << name;
        // Moved aside to a free name only: the link moves, its target does not
        EXPECT_EQ(f_rename(path.c_str(), "1:/plain.txt"), FR_EXIST) << name;
        EXPECT_EQ(f_rename(path.c_str(), "1:/aside"), FR_OK) << name;
        EXPECT_EQ(f_open(&f, "1:/aside", FA_READ), FR_DENIED) << name;
        // Moved back, so the next round finds "aside" free and the host checks at the end find the
        // old names.
        EXPECT_EQ(f_rename("1:/aside", path.c_str()), FR_OK) << name;
    }

    FF_DIR dir;
    FILINFO info;
    ASSERT_EQ(f_opendir(&dir, "1:/"), FR_OK);
    std::vector<std::string> names;
    for(;;) {
        ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
        // The end of the listing is an FR_OK result with an empty name, not an error code.
        if(info.fname[0] == 0) break;
        names.emplace_back(info.fname);
    }
    f_closedir(&dir);
    EXPECT_EQ(names, std::vector<std::string>{"plain.txt"});

    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    // Both names still lead to one file: the twin was neither deleted nor replaced by a copy.
    EXPECT_EQ(fs::hard_link_count(outside), 2u);
    // "inner" has five bytes, so the FA_CREATE_ALWAYS attempt through the link did not empty the
    // file.
    EXPECT_EQ(fs::file_size(dir_ + "/outside_dir/inner.txt"), 5u);
    EXPECT_FALSE(fs::exists(dir_ + "/outside_dir/new.txt"));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/card/ext/link.txt"));
}

} // namespace
