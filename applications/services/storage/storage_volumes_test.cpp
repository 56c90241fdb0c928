// Storage volumes: start-up checks, formatting, partitioning and injected card faults.
#include "storage_test_support.h"

#include <cstring>
#include <vector>

#include <core/log_test_support.h>

#include "ff_host.h"

namespace {

using storage_test::run_as;
using storage_test::StorageFixture;
namespace fs = std::filesystem;

// ---- Start-up and volume commands ----------------------------------------------------------------

class DeadCard : public StorageFixture {
    // The fault is set after the card is opened but before the service is allocated, so the
    // service meets a dead card from its first access.
    void before_start() override {
        sim_card_set_faults(SimCardFaultDead);
    }
};

// Both volumes and both kinds of call, path requests and file opens, must report the same error. A
// failed open returns only false, so its reason is read from the file object.
TEST_F(DeadCard, EveryRequestAnswersNotReady) {
    run_as("tests", [&] {
        EXPECT_EQ(storage_sd_status(storage(), "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage(), "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage(), "/ext/x", nullptr), FSE_NOT_READY);
        File* f = storage_file_alloc(storage());
        EXPECT_FALSE(storage_file_open(f, "/ext/x", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(f), FSE_NOT_READY);
        storage_file_free(f);
    });
}

// Volume index 1 is /ext and index 0 is /bkp. Only /ext loses its filesystem, which lets the test
// tell a per-volume failure from a whole-card one.
class UnformattedExt : public StorageFixture {
    void before_start() override {
        sim_card_volume_set_fs(1, SimCardFsNone, 0);
    }
};

TEST_F(UnformattedExt, CanBeFormattedAndIsMountedAgain) {
    // Written straight to the host folder, past the service, so that the last check can show that
    // formatting /ext leaves /bkp alone.
    put_host_file("bkp/keep.bin", "K");
    run_as("tests", [&] {
        EXPECT_EQ(storage_sd_status(storage(), "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage(), "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_format(storage(), "/ext"), FSE_OK);
        // Formatting mounts the volume again by itself, unlike storage_sd_make_filesystem, after
        // which /ext still answers FSE_NOT_READY.
        EXPECT_EQ(storage_sd_status(storage(), "/ext"), FSE_OK);
        EXPECT_TRUE(storage_simply_write_entire_file(storage(), "/ext/after.txt", "ok", 2));
        SDInfo info;
        // A failed ASSERT inside the lambda leaves only the lambda, so the host checks after
        // run_as still run.
        ASSERT_EQ(storage_sd_info(storage(), "/ext", &info), FSE_OK);
        EXPECT_STREQ(info.label, "Tandrel SD"); // on the volume that was formatted
        EXPECT_EQ(info.fs_type, FST_FAT32); // chosen by size
        ASSERT_EQ(storage_sd_info(storage(), "/bkp", &info), FSE_OK);
        EXPECT_STREQ(info.label, "");
    });
    EXPECT_EQ(host_text("ext/after.txt"), "ok");
    EXPECT_EQ(host_text("bkp/keep.bin"), "K");
}

// A valid table with a different split: the first partition covers sectors 63 to 2000062 and the
// second takes the rest of the card from 2000063.
class OldPartitionTable : public StorageFixture {
    void before_start() override {
        SimCardPartition parts[4] = {};
        parts[0] = {63, 2000000, 7};
        parts[1] = {2000063, sim_card_block_count() - 2000063, 7};
        sim_card_set_partitions(parts);
    }
};

TEST_F(OldPartitionTable, LeavesBothVolumesUnmountedUntilPartitioned) {
    put_host_file("ext/old.txt", "old");
    run_as("tests", [&] {
        EXPECT_EQ(storage_sd_status(storage(), "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage(), "/ext"), FSE_NOT_READY);
        // Partitioning concerns the whole card, so a single volume's path is refused and only "/"
        // is accepted.
        EXPECT_EQ(storage_sd_make_filesystem(storage(), "/ext"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_sd_make_filesystem(storage(), "/"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage(), "/ext"), FSE_NOT_READY); // not mounted again
    });
    // Cylinders of 63 x 255 sectors on this card: 524288 rounded down, less the first track.
    const SimCardPartition bkp = sim_card_get_partition(0);
    const SimCardPartition ext = sim_card_get_partition(1);
    EXPECT_EQ(bkp.start_sector, 63u);
    // 524288 / 16065 rounds down to 32 cylinders, which is 514080 sectors. Less the first 63 this
    // leaves 514017, and the second partition starts at sector 514080.
    EXPECT_EQ(bkp.sector_count, 32u * 16065u - 63u);
    EXPECT_EQ(ext.start_sector, 32u * 16065u);
    EXPECT_EQ(ext.sector_count, ((sim_card_block_count() - 524288u) / 16065u) * 16065u);
    EXPECT_EQ(sim_card_volume_fs_type(0), SimCardFsExFat);
    EXPECT_EQ(sim_card_volume_fs_type(1), SimCardFsExFat);
    EXPECT_STREQ(sim_card_volume_label(0), "");
    EXPECT_FALSE(fs::exists(host("ext/old.txt")));
}

// 100000 sectors are fewer than the 524288 from which the first partition's size is worked out, so
// the split cannot fit. The size must be chosen before the card is opened.
class TinyCard : public StorageFixture {
    void before_open() override {
        sim_card_set_new_card_blocks(100000);
    }
};

TEST_F(TinyCard, CannotBePartitioned) {
    // The capture has to exist before the request, because the line it looks for is logged while
    // the request is served.
    orvo_test::LogCapture log;
    FS_Error error = FSE_OK;
    run_as("tests", [&] { error = storage_sd_make_filesystem(storage(), "/"); });
    EXPECT_EQ(error, FSE_INVALID_PARAMETER);
    EXPECT_NE(log.text().find("f_fdisk failed: 19"), std::string::npos);
}

// ---- Faults --------------------------------------------------------------------------------------

class CardFaults : public StorageFixture {};

// Whichever step of a replacement fails, the old content must survive whole and no ".tmp" file may
// stay behind in the folder.
TEST_F(CardFaults, AFailedReplacementLeavesTheOldFile) {
    const struct {
        const char* name;
        uint32_t fault;
    } cases[] = {
        {"short write", SimCardFaultShortWrite},
        {"full card", SimCardFaultFull},
        {"failed rename", SimCardFaultRenameFail},
    };
    put_host_file("ext/settings.json", "old content");
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_card_set_faults(c.fault);
        EXPECT_FALSE(write_text("/ext/settings.json", "new content that is longer"));
        // The fault is cleared in each round before the checks, so every case starts from a
        // working card.
        sim_card_set_faults(0);
        EXPECT_EQ(host_text("ext/settings.json"), "old content");
        for(auto& e : fs::directory_iterator(host("ext")))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
    }
    // The same write succeeds once the faults are gone, so the failed rounds left nothing that
    // blocks a later replacement.
    EXPECT_TRUE(write_text("/ext/settings.json", "new"));
    EXPECT_EQ(host_text("ext/settings.json"), "new");
}

TEST_F(CardFaults, ShortAndFullWritesAreFailures) {
    run_as("tests", [&] {
        File* f = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(f, "/ext/w.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        char data[1000] = {};
        sim_card_set_faults(SimCardFaultShortWrite);
        // The short-write fault lets half of a request through: 500 of 1000 bytes. The count is
        // still returned, and the error tells the caller that it is not the whole.
        EXPECT_EQ(storage_file_write(f, data, sizeof(data)), 500u);
        EXPECT_EQ(storage_file_get_error(f), FSE_INTERNAL);
        // A long write goes as several requests at once: it stops at its first short one, and
        // nothing of the requests behind it is written
        const uint64_t before = storage_file_size(f);
        std::vector<char> long_data(300000, 'x');
        const size_t put = storage_file_write(f, long_data.data(), long_data.size());
        // The first request carries at most 65535 bytes and half of it is 32767. The total would
        // be larger if a later request had also been written.
        EXPECT_EQ(put, 65535u / 2);
        EXPECT_EQ(storage_file_get_error(f), FSE_INTERNAL);
        sim_card_set_faults(0);
        // The size must grow by exactly the reported count: 500 bytes from the first write and
        // 32767 from this one give 33267.
        EXPECT_EQ(storage_file_size(f), before + put);
        sim_card_set_faults(SimCardFaultFull);
        // The file's last cluster still has room; past it nothing fits.
        std::vector<char> large(100000);
        EXPECT_LT(storage_file_write(f, large.data(), large.size()), large.size());
        EXPECT_EQ(storage_file_get_error(f), FSE_INTERNAL);
        // With no room for a new folder the answer is FSE_DENIED, not the FSE_INTERNAL that a cut
        // write gives.
        EXPECT_EQ(storage_common_mkdir(storage(), "/ext/nodir"), FSE_DENIED);
        sim_card_set_faults(0);
        storage_file_free(f);
    });
}

// Differs from the short and full cases, where the file stays usable: after a disk error even a
// stat of an untouched file fails, although the fault itself is already cleared.
TEST_F(CardFaults, AFailedCardWriteTakesTheCardOutOfServiceUntilMountedAgain) {
    put_host_file("ext/keep.txt", "keep");
    run_as("tests", [&] {
        File* f = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(f, "/ext/w.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        sim_card_set_faults(SimCardFaultWriteFail);
        EXPECT_EQ(storage_file_write(f, "abc", 3), 0u);
        EXPECT_EQ(storage_file_get_error(f), FSE_INTERNAL);
        // The service's error is only the general FSE_INTERNAL; the FatFs result kept beside it
        // tells a disk error from the other causes.
        EXPECT_EQ(f->internal_error_id, FR_DISK_ERR);
        sim_card_set_faults(0);
        EXPECT_EQ(storage_common_stat(storage(), "/ext/keep.txt", nullptr), FSE_NOT_READY);
        // The file belongs to the mount that failed, so it is released before the volume is
        // mounted again.
        storage_file_free(f);
        EXPECT_EQ(storage_sd_mount(storage(), "/ext"), FSE_OK); // brings the card up again
        EXPECT_EQ(storage_common_stat(storage(), "/ext/keep.txt", nullptr), FSE_OK);
    });
    EXPECT_EQ(host_text("ext/keep.txt"), "keep");
}

// Unmounting twice is an error, not a silent success, and a mount afterwards restores the volume.
// /bkp refuses to be unmounted at all.
TEST_F(CardFaults, UnmountAndMount) {
    run_as("tests", [&] {
        EXPECT_EQ(storage_sd_unmount(storage(), "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage(), "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_unmount(storage(), "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_mount(storage(), "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage(), "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_unmount(storage(), "/bkp"), FSE_DENIED); // read-only
    });
}

} // namespace
