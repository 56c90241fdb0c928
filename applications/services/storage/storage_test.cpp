// Storage service and client API on a real card model in a temporary device folder.
#include "storage_test_support.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using storage_test::run_as;
using storage_test::StorageFixture;
namespace fs = std::filesystem;

// Drives the client API against a served volume and then looks at the host folder behind it, so a
// result is checked both as the caller sees it and as it was stored. Requests run inside run_as
// under an application name, which decides where "/data" and "/assets" lead. The tests move from
// plain file, folder and volume operations to the rules for handles open at the same time, first
// within one thread and then between threads. The last ones cover shutdown, after which requests
// must still be answered, and misuse that ends the process.
class StorageApi : public StorageFixture {};

// A format is not held up by open files (a factory reset formats while applications hold their
// animations open): the volume is emptied, the open handle can still be read and closed.
TEST_F(StorageApi, FormatGoesOnWithFilesOpenAndTheirHandlesClose) {
    run_as("tests", [&] {
        File* w = storage_file_alloc(storage());
        // A failed ASSERT returns from the lambda, not from the test, so the host checks after
        // run_as still run and may report follow-on failures.
        ASSERT_TRUE(storage_file_open(w, "/ext/open.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_write(w, "abc", 3), 3u);
        EXPECT_TRUE(storage_file_close(w));
        File* r = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(r, "/ext/open.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // The reader is still open here. Unlike remove and rename, which answer FSE_ALREADY_OPEN
        // for a path in use, format has to succeed.
        EXPECT_EQ(storage_sd_format(storage(), "/ext"), FSE_OK);
        EXPECT_FALSE(storage_file_exists(storage(), "/ext/open.txt"));
        char buf[4] = {};
        storage_file_read(r, buf, sizeof(buf)); // whatever it reads, it does not fail the system
        storage_file_close(r);
        EXPECT_FALSE(storage_file_is_open(r));
        // The volume works on: a new file, written and read back
        ASSERT_TRUE(storage_file_open(w, "/ext/new.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_write(w, "new", 3), 3u);
        EXPECT_TRUE(storage_file_close(w));
        storage_file_free(r);
        storage_file_free(w);
    });
    // Read from the host folder, past the service: the new file must really be stored, and the old
    // one gone, not merely hidden from requests.
    EXPECT_EQ(host_text("ext/new.txt"), "new");
    EXPECT_FALSE(fs::exists(host("ext/open.txt")));
}

TEST_F(StorageApi, FileReadWriteSeekTellSizeEofTruncate) {
    run_as("tests", [&] {
        File* f = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(f, "/ext/a.bin", FSAM_READ_WRITE, FSOM_CREATE_NEW));
        // More than one request can carry, since the byte counts in fread and fwrite are 16 bits
        // wide: 100000 bytes need at least two, for example 65535 and 34465.
        std::vector<uint8_t> data(100000);
        // The pattern repeats after 256 bytes, which does not divide 65535. Byte 65535 holds 249
        // while byte 0 holds 0, so a second chunk put in the wrong place or read twice breaks the
        // comparison below.
        for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
        EXPECT_EQ(storage_file_write(f, data.data(), data.size()), data.size());
        EXPECT_EQ(storage_file_size(f), data.size());
        // Writing leaves the position behind the last byte, hence the end of the file here and the
        // seek back before reading.
        EXPECT_TRUE(storage_file_eof(f));
        EXPECT_TRUE(storage_file_seek(f, 0, true));
        std::vector<uint8_t> back(data.size());
        EXPECT_EQ(storage_file_read(f, back.data(), back.size()), back.size()); // two requests
        EXPECT_EQ(back, data);
        EXPECT_TRUE(storage_file_seek(f, 10, true));
        EXPECT_TRUE(storage_file_seek(f, 0, false)); // relative by 0 stays
        EXPECT_EQ(storage_file_tell(f), 10u);
        // Truncation cuts at the current position, 10 after the seeks above, and leaves the
        // position there. The read that follows therefore finds nothing.
        EXPECT_TRUE(storage_file_truncate(f));
        EXPECT_EQ(storage_file_size(f), 10u);
        EXPECT_EQ(storage_file_read(f, back.data(), 5), 0u); // at the end
        // A zero count is a valid call that writes nothing, and the null buffer must not matter.
        EXPECT_EQ(storage_file_write(f, nullptr, 0), 0u);
        EXPECT_TRUE(storage_file_close(f));
        EXPECT_FALSE(storage_file_is_open(f));
        storage_file_free(f);
    });
    EXPECT_EQ(fs::file_size(host("ext/a.bin")), 10u);
}

// A long read goes to the storage thread as several requests at once: it stops at the end of the
// file wherever that falls among them, leaves the position behind what it read, and a failing card
// ends it with the card's error.
TEST_F(StorageApi, LongReadsStopAtTheEndOfTheFileOrAtAFailure) {
    constexpr size_t kSize = 300000; // four and a half requests
    std::string data(kSize, '\0');
    // This pattern repeats after 2048 bytes, again no divisor of 65535, so chunks that change
    // places or land at a wrong offset show up in the comparison.
    for(size_t i = 0; i < kSize; i++) data[i] = static_cast<char>((i * 131) >> 3);
    put_host_file("ext/long.bin", data);
    struct Case {
        size_t offset, asked;
    };
    // With 65535 bytes to a request, the whole file takes four full ones (262140 bytes) and a
    // fifth of 37860. For offset 200000, 100000 bytes are left: the first request fills up, the
    // second gets 34465, and the two queued behind it must add nothing.
    const Case cases[] = {
        {0, kSize}, // the whole file: a group of four, then one
        {0, kSize + 100000}, // the end in the second group of requests
        {100, 4 * 65535}, // one whole group
        {200000, 200000}, // the end in the second request of four
        {299999, 70000}, // one byte left
        {kSize, 10}, // at the end already
        {kSize - 65535, 65535}, // one request that reaches the end exactly
    };
    run_as("tests", [&] {
        File* f = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(f, "/ext/long.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        for(const Case& c : cases) {
            ASSERT_TRUE(storage_file_seek(f, static_cast<uint32_t>(c.offset), true));
            std::string back(c.asked, '\0');
            // The expected count is what was asked for or what is left, whichever is less: at
            // offset 299999, asking for 70000 gives 1.
            const size_t want = std::min(c.asked, kSize - c.offset);
            EXPECT_EQ(storage_file_read(f, back.data(), c.asked), want) << c.offset << " " << c.asked;
            EXPECT_EQ(back.substr(0, want), data.substr(c.offset, want)) << c.offset << " " << c.asked;
            // Reaching the end early is a short read, not an error.
            EXPECT_EQ(storage_file_get_error(f), FSE_OK);
            // Requests queued beyond the end must not move the position: it has to match the bytes
            // returned, not the bytes asked for.
            EXPECT_EQ(storage_file_tell(f), c.offset + want);
        }
        storage_file_close(f);
        storage_file_free(f);
    });
    // A dead card stays out of service for the rest of the process: checked in a child
    EXPECT_EXIT(
        {
            bool ok = false;
            run_as("tests", [&] {
                File* f = storage_file_alloc(storage());
                // Returning early leaves ok false, so a failed open turns into exit code 1 and the
                // parent reports it.
                if(!storage_file_open(f, "/ext/long.bin", FSAM_READ, FSOM_OPEN_EXISTING)) return;
                std::string back(kSize, '\0');
                // The fault is set after the open so that the read is what meets the dead card.
                sim_card_set_faults(SimCardFaultDead);
                // Both halves matter: 0 bytes alone would look like the end of the file, and it is
                // the error that tells the two apart.
                ok = storage_file_read(f, back.data(), kSize) == 0 && storage_file_get_error(f) != FSE_OK;
            });
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StorageApi, OpenModesAndTheirErrors) {
    put_host_file("ext/old.txt", "hello");
    run_as("tests", [&] {
        File* f = storage_file_alloc(storage());
        EXPECT_FALSE(storage_file_open(f, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(f), FSE_NOT_EXIST);
        EXPECT_TRUE(storage_file_is_open(f)); // a failed open still counts as open
        // The failed open left the handle counted as open, so it is closed before the next
        // attempt, here and after each case below.
        storage_file_close(f);
        EXPECT_FALSE(storage_file_open(f, "/ext/old.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(f), FSE_EXIST);
        storage_file_close(f);
        ASSERT_TRUE(storage_file_open(f, "/ext/OLD.TXT", FSAM_WRITE, FSOM_OPEN_APPEND)); // case-insensitive
        // Append starts at the end: "hello" is 5 bytes long, so the position is 5 before anything
        // is written.
        EXPECT_EQ(storage_file_tell(f), 5u);
        EXPECT_EQ(storage_file_write(f, "!", 1), 1u);
        storage_file_close(f);
        // Creating a file does not create its parent folder; the missing folder is reported as
        // FSE_NOT_EXIST.
        EXPECT_FALSE(storage_file_open(f, "/ext/nodir/x.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(f), FSE_NOT_EXIST);
        storage_file_close(f);
        EXPECT_FALSE(storage_file_open(f, "/ext/bad:name", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_NAME);
        storage_file_close(f);
        // "/extra" begins with the letters of "/ext" but is a different segment, so the path
        // belongs to no volume and is refused as a bad name, not as a missing file.
        EXPECT_FALSE(storage_file_open(f, "/extra/x", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_NAME);
        storage_file_close(f);
        // A path with ".." is refused outright instead of being resolved to "/bkp/x".
        EXPECT_FALSE(storage_file_open(f, "/ext/../bkp/x", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_NAME);
        storage_file_free(f); // frees a failed open without trouble
    });
    EXPECT_EQ(host_text("ext/old.txt"), "hello!");
    // The append through "/ext/OLD.TXT" must have gone to the existing file and not made a second
    // one beside it.
    EXPECT_FALSE(fs::exists(host("ext/OLD.TXT")));
}

TEST_F(StorageApi, DirectoryListingEndsWithNotExistAndCutsNames) {
    put_host_file("ext/d/a_long_file_name.txt", "12345");
    // The file is created before the folder and also sorts before it by name; the reads below
    // count on getting the file first.
    fs::create_directories(host("ext/d/sub"));
    run_as("tests", [&] {
        File* d = storage_file_alloc(storage());
        ASSERT_TRUE(storage_dir_open(d, "/ext/d"));
        FileInfo info;
        // Room for five characters and the terminator, so "a_long_file_name.txt" is cut to
        // "a_lon". The entry still counts as read, with its full size.
        char name[6];
        ASSERT_TRUE(storage_dir_read(d, &info, name, sizeof(name)));
        EXPECT_STREQ(name, "a_lon");
        EXPECT_FALSE(file_info_is_dir(&info));
        EXPECT_EQ(info.size, 5u);
        // The name is optional: a null buffer of length 0 still moves on to the next entry.
        ASSERT_TRUE(storage_dir_read(d, &info, nullptr, 0));
        EXPECT_TRUE(file_info_is_dir(&info));
        EXPECT_FALSE(storage_dir_read(d, nullptr, nullptr, 0));
        // The end of a listing arrives as a failed read with FSE_NOT_EXIST. A loop over a folder
        // has to tell this code from a real failure.
        EXPECT_EQ(storage_file_get_error(d), FSE_NOT_EXIST);
        EXPECT_TRUE(storage_dir_rewind(d));
        // After the rewind the listing starts over, even though it had already run to its end.
        EXPECT_TRUE(storage_dir_read(d, nullptr, name, sizeof(name)));
        EXPECT_TRUE(storage_dir_close(d));
        EXPECT_FALSE(storage_dir_open(d, "/ext/nothere"));
        EXPECT_EQ(storage_file_get_error(d), FSE_NOT_EXIST);
        storage_file_free(d);
    });
}

TEST_F(StorageApi, CommonStatRemoveMkdirAndHelpers) {
    put_host_file("ext/f.txt", "x");
    run_as("tests", [&] {
        FileInfo info;
        EXPECT_EQ(storage_common_stat(storage(), "/ext/F.TXT", &info), FSE_OK);
        // The info pointer may be null when just the existence of the path is of interest.
        EXPECT_EQ(storage_common_stat(storage(), "/ext/none", nullptr), FSE_NOT_EXIST);
        EXPECT_EQ(storage_common_stat(storage(), "/ext", &info), FSE_OK);
        EXPECT_TRUE(file_info_is_dir(&info));
        EXPECT_TRUE(storage_file_exists(storage(), "/ext/f.txt"));
        EXPECT_FALSE(storage_dir_exists(storage(), "/ext/f.txt"));
        EXPECT_EQ(storage_common_mkdir(storage(), "/ext/dir"), FSE_OK);
        // Names differing in case are the same folder, so this is a duplicate.
        EXPECT_EQ(storage_common_mkdir(storage(), "/ext/DIR"), FSE_EXIST);
        // The simple helpers look at the outcome: a folder that already exists counts as made, and
        // further down a file that is already missing counts as removed. The plain calls report
        // FSE_EXIST and FSE_NOT_EXIST for these.
        EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/dir"));
        EXPECT_TRUE(storage_simply_mkpath(storage(), "/ext/p/q/r"));
        EXPECT_TRUE(storage_dir_exists(storage(), "/ext/p/q/r"));
        // The plain remove takes a folder only when it is empty, and "/ext/p" still holds "q".
        // Whole trees need the recursive helper.
        EXPECT_EQ(storage_common_remove(storage(), "/ext/p"), FSE_DENIED); // not empty
        EXPECT_TRUE(storage_simply_remove(storage(), "/ext/none"));
        EXPECT_TRUE(storage_simply_remove(storage(), "/ext/f.txt"));
        EXPECT_FALSE(storage_common_exists(storage(), "/ext/f.txt"));
    });
}

TEST_F(StorageApi, RecursiveRemoveEmptiesTheTree) {
    put_host_file("ext/t/a.txt", "1");
    put_host_file("ext/t/s1/b.txt", "2");
    put_host_file("ext/t/s1/s2/c.txt", "3");
    put_host_file("ext/t/s3/d.txt", "4");
    put_host_file("ext/keep.txt", "k");
    // Carries the result out of the lambda, so that it is checked next to the state of the host
    // folder.
    bool ok = false;
    run_as("tests", [&] { ok = storage_simply_remove_recursive(storage(), "/ext/t"); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(fs::exists(host("ext/t")));
    EXPECT_TRUE(fs::exists(host("ext/keep.txt")));
}

TEST_F(StorageApi, WholeFileHelpers) {
    put_host_file("ext/twenty.txt", "01234567890123456789");
    run_as("tests", [&] {
        char buf[10];
        // One byte of the buffer is kept for the terminator: 10 bytes give 9 characters, and the
        // longer file is cut without an error.
        EXPECT_EQ(storage_simply_read_entire_file(storage(), "/ext/twenty.txt", buf, sizeof(buf)), 9u);
        EXPECT_STREQ(buf, "012345678");
        // A missing file gives 0 as well, so the count alone cannot tell it from an empty one. The
        // string variant below returns null for it.
        EXPECT_EQ(storage_simply_read_entire_file(storage(), "/ext/none", buf, sizeof(buf)), 0u);
        // Here the limit counts characters without the terminator: 12 gives the first 12 digits.
        OrvoString* s = storage_simply_read_entire_file_to_string(storage(), "/ext/twenty.txt", 12);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(orvo_string_get_cstr(s), "012345678901");
        orvo_string_free(s);
        EXPECT_EQ(storage_simply_read_entire_file_to_string(storage(), "/ext/none", 12), nullptr);
        // Zero bytes are refused: this helper cannot be used to create or empty a file.
        EXPECT_FALSE(storage_simply_write_entire_file(storage(), "/ext/empty.txt", "", 0));
    });
    // Overwriting 20 bytes with 3 must leave exactly "new", with no tail of the old text.
    EXPECT_TRUE(write_text("/ext/twenty.txt", "new"));
    EXPECT_EQ(host_text("ext/twenty.txt"), "new");
    // No temporary file is left beside it.
    size_t entries = 0;
    for(auto& e : fs::directory_iterator(host("ext")))
        entries += e.path().filename().string().find(".tmp") != std::string::npos;
    EXPECT_EQ(entries, 0u);
}

TEST_F(StorageApi, DataAndAssetsAliasesPerApplication) {
    // Starts without the data folder, so that its later presence can be put down to the requests
    // made here.
    fs::remove_all(host("ext/apps_data"));
    put_host_file("ext/apps_assets/kivo/logo.txt", "L");
    run_as("kivo", [&] {
        FileInfo info;
        EXPECT_EQ(storage_common_stat(storage(), "/data/x", &info), FSE_NOT_EXIST);
    });
    EXPECT_FALSE(fs::exists(host("ext/apps_data"))); // a stat creates nothing
    run_as("kivo", [&] {
        File* f = storage_file_alloc(storage());
        // Creating a file under "/data" does bring the application's folder into being, in
        // contrast to the stat above, since both it and its parent were removed at the start.
        EXPECT_TRUE(storage_file_open(f, "/data/state.json", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        storage_file_free(f);
        char buf[4];
        EXPECT_EQ(storage_simply_read_entire_file(storage(), "/assets/logo.txt", buf, sizeof(buf)), 1u);
        // The path is rewritten in place, with "/data" replaced by the folder of the calling
        // application.
        OrvoString* p = orvo_string_alloc_set_str("/data/cfg");
        storage_common_resolve_path_and_ensure_app_directory(storage(), p);
        EXPECT_STREQ(orvo_string_get_cstr(p), "/ext/apps_data/kivo/cfg");
        orvo_string_free(p);
    });
    EXPECT_TRUE(fs::exists(host("ext/apps_data/kivo/state.json")));
    EXPECT_FALSE(fs::exists(host("ext/apps_assets/other")));
    // The same "/data/state.json" asked for by another application leads to that one's own folder,
    // where the file does not exist.
    run_as("other", [&] { EXPECT_FALSE(storage_file_exists(storage(), "/data/state.json")); });
}

TEST_F(StorageApi, BackupVolumeIsReadOnlyUntilUnlocked) {
    put_host_file("bkp/keys.bin", "K");
    run_as("tests", [&] {
        File* f = storage_file_alloc(storage());
        EXPECT_TRUE(storage_file_open(f, "/bkp/keys.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        storage_file_close(f);
        // An existing file opened for writing without truncation is refused too: the access mode
        // is enough.
        EXPECT_FALSE(storage_file_open(f, "/bkp/keys.bin", FSAM_WRITE, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(f), FSE_DENIED);
        storage_file_close(f);
        // A "read" open that may create or truncate changes the volume too.
        EXPECT_FALSE(storage_file_open(f, "/bkp/keys.bin", FSAM_READ, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(f), FSE_DENIED);
        storage_file_close(f);
        // FSOM_OPEN_ALWAYS would have to create the missing file. The refusal must therefore be
        // FSE_DENIED and not FSE_NOT_EXIST.
        EXPECT_FALSE(storage_file_open(f, "/bkp/new.bin", FSAM_READ, FSOM_OPEN_ALWAYS));
        EXPECT_EQ(storage_file_get_error(f), FSE_DENIED);
        storage_file_close(f);
        EXPECT_EQ(storage_common_remove(storage(), "/bkp/keys.bin"), FSE_DENIED);
        EXPECT_EQ(storage_common_mkdir(storage(), "/bkp/d"), FSE_DENIED);
        EXPECT_EQ(storage_sd_format(storage(), "/bkp"), FSE_DENIED);
        EXPECT_EQ(storage_sd_make_filesystem(storage(), "/"), FSE_DENIED);
        // Starts at the opposite of the expected answer, so a call that leaves it unwritten fails
        // the check. It is still true when the unlocked volume is asked later.
        bool ro = false;
        EXPECT_EQ(storage_common_fs_info(storage(), "/bkp", nullptr, nullptr, &ro), FSE_OK);
        EXPECT_TRUE(ro);
        storage_backup_set_readonly(storage(), false);
        EXPECT_EQ(storage_common_mkdir(storage(), "/bkp/d"), FSE_OK);
        EXPECT_EQ(storage_common_fs_info(storage(), "/bkp", nullptr, nullptr, &ro), FSE_OK);
        EXPECT_FALSE(ro);
        storage_file_free(f);
    });
    // The contents are intact, so the truncating open was refused before it touched the file.
    EXPECT_EQ(host_text("bkp/keys.bin"), "K");
}

TEST_F(StorageApi, VolumeFiguresInfoStatusAndTimestamp) {
    run_as("tests", [&] {
        uint64_t total = 0, free_before = 0, free_after = 0;
        bool ro = true;
        ASSERT_EQ(storage_common_fs_info(storage(), "/ext", &total, &free_before, &ro), FSE_OK);
        EXPECT_FALSE(ro);
        EXPECT_GT(total, 7000ull * 1024 * 1024);
        EXPECT_LE(free_before, total);
        std::vector<uint8_t> data(100000, 1);
        EXPECT_TRUE(storage_simply_write_entire_file(storage(), "/ext/big.bin", data.data(), data.size()));
        ASSERT_EQ(storage_common_fs_info(storage(), "/ext", nullptr, &free_after, &ro), FSE_OK);
        // 100000 bytes fill three clusters of 32768 (98304) and part of a fourth, so free space
        // drops by 131072. Space taken by a temporary file during the write has to be given back
        // by now.
        EXPECT_EQ(free_before - free_after, 4u * 32768u); // whole 32 KiB clusters
        uint64_t bkp_total = 0;
        ASSERT_EQ(storage_common_fs_info(storage(), "/bkp", &bkp_total, nullptr, &ro), FSE_OK);
        EXPECT_LE(bkp_total, 0x200FFFFFull);

        SDInfo info;
        ASSERT_EQ(storage_sd_info(storage(), "/ext", &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_EQ(info.kb_total % 512, 0u);
        EXPECT_EQ(info.kb_free % 512, 0u);
        EXPECT_EQ(info.sector_size, 512);
        // Counted in sectors: 64 of 512 bytes make 32768, the cluster size the free space check
        // above relies on.
        EXPECT_EQ(info.cluster_size, 64);
        EXPECT_EQ(std::strlen(info.oem_id), 2u);
        EXPECT_EQ(std::strlen(info.product_name), 5u);
        EXPECT_GE(info.manufacturing_year, 2000);

        EXPECT_EQ(storage_sd_status(storage(), "/ext"), FSE_OK);
        // An unknown volume is a bad name here, as it is when opening files.
        EXPECT_EQ(storage_sd_status(storage(), "/nowhere"), FSE_INVALID_NAME);
        uint32_t stamp = 0;
        EXPECT_EQ(storage_common_timestamp(storage(), "/ext/anything", &stamp), FSE_OK);
        EXPECT_GT(stamp, 0u);
    });
}

TEST_F(StorageApi, EquivalentPaths) {
    run_as("kivo", [&] {
        EXPECT_TRUE(storage_common_equivalent_path(storage(), "/ext/Foo/", "/ext/foo"));
        EXPECT_TRUE(storage_common_equivalent_path(storage(), "/ext/Dir/File.txt", "/ext/dir/file.TXT"));
        EXPECT_FALSE(storage_common_equivalent_path(storage(), "/ext/a", "/bkp/a"));
        // The two forms are compared after the alias is resolved, so the result depends on running
        // as "kivo".
        EXPECT_TRUE(storage_common_equivalent_path(storage(), "/data/x", "/ext/apps_data/kivo/x"));
        EXPECT_TRUE(storage_common_is_subdir(storage(), "/ext/a", "/ext/A/b"));
        // Containment goes by whole segments: "/ext/ab" shares the letters of "/ext/a" but does
        // not lie below it.
        EXPECT_FALSE(storage_common_is_subdir(storage(), "/ext/a", "/ext/ab"));
    });
}

TEST_F(StorageApi, CopyFilesAndFolders) {
    put_host_file("ext/src/one.txt", "one");
    put_host_file("ext/src/in/two.txt", "two");
    run_as("tests", [&] {
        EXPECT_EQ(storage_common_copy(storage(), "/ext/src/one.txt", "/ext/copy.txt"), FSE_OK);
        // Copying never replaces a target, while renaming a file does (see RenameRules).
        EXPECT_EQ(storage_common_copy(storage(), "/ext/src/one.txt", "/ext/copy.txt"), FSE_EXIST);
        EXPECT_EQ(storage_common_copy(storage(), "/ext/src/one.txt", "/ext/SRC/ONE.txt"), FSE_EXIST); // onto itself
        EXPECT_EQ(storage_common_copy(storage(), "/ext/none", "/ext/x"), FSE_NOT_EXIST);
        EXPECT_EQ(storage_common_copy(storage(), "/ext/src", "/ext/dst"), FSE_OK);
        // Refused up front, because a copy placed inside its own source could meet its own output
        // while walking the tree. The host check at the end makes sure that not even the target
        // folder was created.
        EXPECT_EQ(storage_common_copy(storage(), "/ext/src", "/ext/src/inner"), FSE_INVALID_NAME); // into itself
    });
    EXPECT_EQ(host_text("ext/copy.txt"), "one");
    EXPECT_EQ(host_text("ext/dst/in/two.txt"), "two");
    EXPECT_FALSE(fs::exists(host("ext/src/inner")));
}

TEST_F(StorageApi, RenameRules) {
    put_host_file("ext/a.txt", "A");
    put_host_file("ext/b.txt", "B");
    put_host_file("ext/dir/x.txt", "X");
    put_host_file("ext/other/y.txt", "Y");
    run_as("tests", [&] {
        // For a file this succeeds without changing anything. If it were treated as a replacement,
        // the target removed first would be the source itself.
        EXPECT_EQ(storage_common_rename(storage(), "/ext/a.txt", "/ext/A.TXT"), FSE_OK); // onto itself: nothing
        EXPECT_EQ(storage_common_rename(storage(), "/ext/none", "/ext/z"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_rename(storage(), "/ext/dir", "/ext/b.txt"), FSE_INVALID_NAME);
        // A folder renamed onto itself is an error, unlike a file.
        EXPECT_EQ(storage_common_rename(storage(), "/ext/dir", "/ext/dir"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_rename(storage(), "/ext/dir", "/ext/dir/sub"), FSE_INVALID_NAME); // into its own subtree
        // A folder is not merged into or put in place of an existing folder, whereas the next line
        // shows a file replacing a file.
        EXPECT_EQ(storage_common_rename(storage(), "/ext/dir", "/ext/other"), FSE_EXIST);
        EXPECT_EQ(storage_common_rename(storage(), "/ext/a.txt", "/ext/b.txt"), FSE_OK); // replaces
        EXPECT_EQ(storage_common_rename(storage(), "/ext/dir", "/ext/moved"), FSE_OK);
        File* f = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(f, "/ext/moved/x.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // The open handle is on a file inside the folder, not on the folder itself. That is enough
        // to block the rename, as the handle's recorded path would no longer lead to its file.
        EXPECT_EQ(storage_common_rename(storage(), "/ext/moved", "/ext/again"), FSE_ALREADY_OPEN);
        storage_file_free(f);
    });
    EXPECT_EQ(host_text("ext/b.txt"), "A");
    EXPECT_FALSE(fs::exists(host("ext/a.txt")));
    EXPECT_EQ(host_text("ext/moved/x.txt"), "X");
    EXPECT_TRUE(fs::exists(host("ext/other/y.txt")));
}

TEST_F(StorageApi, RenameAcrossVolumesCopiesAndRemoves) {
    put_host_file("ext/t/f.txt", "F");
    run_as("tests", [&] {
        // The refusal must leave the source alone, since the same rename is repeated after
        // unlocking and has to find it.
        EXPECT_EQ(storage_common_rename(storage(), "/ext/t", "/bkp/t"), FSE_DENIED); // read-only target
        storage_backup_set_readonly(storage(), false);
        // There is no single backend rename between two volumes, so the tree is copied and the
        // source removed afterwards. Both ends are checked below.
        EXPECT_EQ(storage_common_rename(storage(), "/ext/t", "/bkp/t"), FSE_OK);
    });
    EXPECT_EQ(host_text("bkp/t/f.txt"), "F");
    EXPECT_FALSE(fs::exists(host("ext/t")));
}

TEST_F(StorageApi, NextFileNameIsNeverAnExistingName) {
    put_host_file("ext/log/app.txt", "");
    put_host_file("ext/log/app1.txt", "");
    put_host_file("ext/log/longname.txt", "");
    put_host_file("ext/log/longnam1.txt", "");
    run_as("tests", [&] {
        OrvoString* next = orvo_string_alloc();
        storage_get_next_filename(storage(), "/ext/log", "app", ".txt", next, 255);
        // "app" and "app1" are taken, so the first free number is 2. The extension takes part in
        // the search but is not in the result.
        EXPECT_STREQ(orvo_string_get_cstr(next), "app2");
        storage_get_next_filename(storage(), "/ext/log", "fresh", ".txt", next, 255);
        EXPECT_STREQ(orvo_string_get_cstr(next), "fresh");
        // The number does not fit after the whole name: the name gives way, it is never reused.
        storage_get_next_filename(storage(), "/ext/log", "longname", ".txt", next, 8);
        // The limit is 8 characters and "longname" fills it, so the last letter makes room for the
        // digit. "longnam1" is taken as well, which leads to "longnam2".
        EXPECT_STREQ(orvo_string_get_cstr(next), "longnam2");
        orvo_string_free(next);
    });
}

TEST_F(StorageApi, ClosingPublishesOneEventPerHandle) {
    // Index 0 counts file closes, index 1 directory closes. Atomic, because the callback need not
    // run on the thread that reads them.
    std::atomic<int> counters[2] = {0, 0};
    auto* sub = orvo_pubsub_subscribe(
        storage_get_pubsub(storage()),
        [](const void* m, void* ctx) {
            // The lambda is passed as a plain function pointer and cannot capture, so the counters
            // reach it through the context argument.
            auto* c = static_cast<std::atomic<int>*>(ctx);
            const auto* e = static_cast<const StorageEvent*>(m);
            if(e->type == StorageEventTypeFileClose) c[0]++;
            if(e->type == StorageEventTypeDirClose) c[1]++;
        },
        counters);
    run_as("tests", [&] {
        File* f = storage_file_alloc(storage());
        storage_file_open(f, "/ext/e.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_close(f);
        // A second close of the same handle fails and must not publish again; otherwise the file
        // counter would end at 2.
        EXPECT_FALSE(storage_file_close(f)); // unknown now
        EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_PARAMETER);
        storage_dir_open(f, "/ext");
        // The directory is still open: freeing the handle closes it, and that close is the one the
        // second counter expects.
        storage_file_free(f);
    });
    // Unsubscribed before the counters go out of scope, because the callback writes to them
    // through a bare pointer.
    orvo_pubsub_unsubscribe(storage_get_pubsub(storage()), sub);
    EXPECT_EQ(counters[0].load(), 1);
    EXPECT_EQ(counters[1].load(), 1);
}

// ---- Open rules and threads ----------------------------------------------------------------------

TEST_F(StorageApi, AlreadyOpenRuleOnCanonicalCaseFoldedPaths) {
    put_host_file("ext/Shared.txt", "s");
    run_as("tests", [&] {
        File* r1 = storage_file_alloc(storage());
        File* r2 = storage_file_alloc(storage());
        File* w = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(r1, "/ext/Shared.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(storage_file_open(r2, "/ext/shared.TXT", FSAM_READ, FSOM_OPEN_EXISTING)); // readers share
        storage_file_close(r2);
        // Different case, a doubled slash, a "." segment and a trailing slash all lead to the file
        // held by r1. Were the texts compared as given, a writer could get in beside the reader.
        const char* spellings[] = {"/ext/Shared.txt", "/ext/SHARED.txt", "/ext//shared.txt", "/ext/./shared.txt/"};
        for(const char* p : spellings) {
            SCOPED_TRACE(p);
            EXPECT_FALSE(storage_file_open(w, p, FSAM_WRITE, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
            EXPECT_EQ(storage_file_get_error(w), FSE_ALREADY_OPEN);
            storage_file_close(w);
        }
        // A read access that creates or truncates counts as writing.
        EXPECT_FALSE(storage_file_open(w, "/ext/shared.txt", FSAM_READ, FSOM_CREATE_ALWAYS | FSOM_NONBLOCKING));
        EXPECT_EQ(storage_file_get_error(w), FSE_ALREADY_OPEN);
        storage_file_close(w);
        // Removal needs the path to be free as well, and a single reader is enough to refuse it.
        EXPECT_EQ(storage_common_remove(storage(), "/ext/SHARED.TXT"), FSE_ALREADY_OPEN);
        storage_file_free(r1);
        storage_file_free(r2);
        storage_file_free(w);
    });
    EXPECT_EQ(host_text("ext/Shared.txt"), "s");
}

TEST_F(StorageApi, FailedWriteOpenKeepsThePathUntilClosed) {
    run_as("tests", [&] {
        File* a = storage_file_alloc(storage());
        File* b = storage_file_alloc(storage());
        // The open fails because the folder is missing, yet the handle keeps its claim on the path
        // until it is closed.
        EXPECT_FALSE(storage_file_open(a, "/ext/none/x", FSAM_WRITE, FSOM_OPEN_EXISTING));
        // Had the first claim been dropped, this would answer FSE_NOT_EXIST, as the same call does
        // once the first handle is freed.
        EXPECT_FALSE(storage_file_open(b, "/ext/none/x", FSAM_READ, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
        EXPECT_EQ(storage_file_get_error(b), FSE_ALREADY_OPEN);
        storage_file_close(b);
        storage_file_free(a);
        EXPECT_FALSE(storage_file_open(b, "/ext/none/x", FSAM_READ, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
        EXPECT_EQ(storage_file_get_error(b), FSE_NOT_EXIST);
        storage_file_free(b);
    });
}

TEST_F(StorageApi, ReopeningAHandleClosesItsPreviousEntry) {
    run_as("tests", [&] {
        File* f = storage_file_alloc(storage());
        File* g = storage_file_alloc(storage());
        File* h = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(f, "/ext/first.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // The handle moves to the second file, and the entry for the first must be dropped with
        // that. If it stayed, "/ext/first.txt" would be held with no handle left to release it.
        ASSERT_TRUE(storage_file_open(f, "/ext/second.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS)); // not closed before
        EXPECT_TRUE(storage_file_open(g, "/ext/first.txt", FSAM_WRITE, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
        storage_file_close(g);
        // Succeeds only if neither the replaced entry nor the one of g still claims the path.
        EXPECT_EQ(storage_common_remove(storage(), "/ext/first.txt"), FSE_OK);

        ASSERT_EQ(storage_common_mkdir(storage(), "/ext/d1"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage(), "/ext/d2"), FSE_OK);
        ASSERT_TRUE(storage_dir_open(g, "/ext/d1"));
        ASSERT_TRUE(storage_dir_open(g, "/ext/d2"));
        EXPECT_EQ(storage_common_remove(storage(), "/ext/d1"), FSE_OK);
        // The counterpart of the line above it: the folder opened last is still held, so just the
        // earlier entry was dropped.
        EXPECT_EQ(storage_common_remove(storage(), "/ext/d2"), FSE_ALREADY_OPEN);

        // A handle refused with FSE_ALREADY_OPEN is unknown to the service; closing it closes it.
        EXPECT_FALSE(storage_file_open(h, "/ext/second.txt", FSAM_READ, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
        EXPECT_EQ(storage_file_get_error(h), FSE_ALREADY_OPEN);
        EXPECT_TRUE(storage_file_is_open(h));
        // False because the service has no entry to close, but the client side state is reset all
        // the same, as the next line checks.
        EXPECT_FALSE(storage_file_close(h));
        EXPECT_FALSE(storage_file_is_open(h));
        storage_file_free(f);
        storage_file_free(g);
        storage_file_free(h);
        // With the three handles freed, both removals prove that no entry was left behind.
        EXPECT_EQ(storage_common_remove(storage(), "/ext/d2"), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage(), "/ext/second.txt"), FSE_OK);
    });
}

TEST_F(StorageApi, BlockingOpenWaitsForTheOtherThreadToClose) {
    std::atomic<bool> holder_ready{false}, reader_done{false};
    OrvoEventFlag* release = orvo_event_flag_alloc();
    std::atomic<bool> closed_before_reader{false};
    std::atomic<bool> closed{false};
    Storage* s = storage();
    // The lambdas capture the test's locals by reference, so both threads must be joined before
    // the function returns.
    storage_test::Call holder_call{[&] {
        File* w = storage_file_alloc(s);
        EXPECT_TRUE(storage_file_open(w, "/ext/lock.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        storage_file_write(w, "data", 4);
        holder_ready = true;
        orvo_event_flag_wait(release, 1, OrvoFlagWaitAny, OrvoWaitForever);
        // Set before the handle is released. Set afterwards, the waiting reader could get its open
        // in between and see false, failing the test now and then.
        closed = true;
        storage_file_free(w);
    }};
    OrvoThread* holder = orvo_thread_alloc_ex("Holder", 32768, storage_test::call_entry, &holder_call);
    orvo_thread_start(holder);
    while(!holder_ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string got;
    storage_test::Call reader_call{[&] {
        File* r = storage_file_alloc(s);
        EXPECT_TRUE(storage_file_open(r, "/ext/lock.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        closed_before_reader = closed.load();
        char buf[8] = {};
        // One byte less than the zeroed buffer, which keeps a terminator for the conversion to a
        // string below.
        storage_file_read(r, buf, sizeof(buf) - 1);
        got = buf;
        storage_file_free(r);
        reader_done = true;
    }};
    OrvoThread* reader = orvo_thread_alloc_ex("Reader", 32768, storage_test::call_entry, &reader_call);
    orvo_thread_start(reader);
    ASSERT_TRUE(orvo_test::settle());
    // The reader's open carries no FSOM_NONBLOCKING flag, so instead of failing it has to be still
    // waiting at this point.
    EXPECT_FALSE(reader_done.load()); // waiting on the writer
    orvo_event_flag_set(release, 1);
    orvo_thread_join(holder);
    orvo_thread_join(reader);
    // Shows that the open came through after the writer let go, not merely that it came through.
    EXPECT_TRUE(closed_before_reader.load());
    EXPECT_EQ(got, "data");
    orvo_thread_free(holder);
    orvo_thread_free(reader);
    orvo_event_flag_free(release);
}

// A blocking open never waits for a handle that its own thread holds (that wait would never end):
// it fails at once with FSE_ALREADY_OPEN, for files and for folders.
TEST_F(StorageApi, BlockingOpenDoesNotWaitForItsOwnThread) {
    put_host_file("ext/own/held.txt", "h");
    run_as("tests", [&] {
        File* w = storage_file_alloc(storage());
        File* r = storage_file_alloc(storage());
        File* d = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(w, "/ext/own/held.txt", FSAM_WRITE, FSOM_OPEN_EXISTING));
        // Written in another case, so the check for the caller's own handles has to compare folded
        // paths as well. If it missed this one, the call would wait forever and the test would
        // hang.
        EXPECT_FALSE(storage_file_open(r, "/ext/OWN/held.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(r), FSE_ALREADY_OPEN);
        // The path names a file, but the conflict is what gets reported: it is found before the
        // kind of entry matters.
        EXPECT_FALSE(storage_dir_open(d, "/ext/own/held.txt"));
        EXPECT_EQ(storage_file_get_error(d), FSE_ALREADY_OPEN);
        storage_file_free(w);
        EXPECT_TRUE(storage_file_open(r, "/ext/own/held.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        storage_file_close(r);
        ASSERT_TRUE(storage_dir_open(d, "/ext/own"));
        // Folders are not shared even between two listings, whereas two readers of one file are.
        EXPECT_FALSE(storage_dir_open(r, "/ext/own"));
        EXPECT_EQ(storage_file_get_error(r), FSE_ALREADY_OPEN);
        storage_file_free(r);
        storage_file_free(d);
    });
}

TEST_F(StorageApi, WholeFileWriteWaitsForAReaderToClose) {
    put_host_file("ext/state.json", "old");
    Storage* s = storage();
    OrvoEventFlag* release = orvo_event_flag_alloc();
    std::atomic<bool> reader_open{false}, writer_done{false};
    std::string seen_by_reader;
    // The reader is in place before the writer starts, which fixes the order: the writer is the
    // one that has to wait.
    storage_test::Call reader_call{[&] {
        File* r = storage_file_alloc(s);
        EXPECT_TRUE(storage_file_open(r, "/ext/state.json", FSAM_READ, FSOM_OPEN_EXISTING));
        reader_open = true;
        orvo_event_flag_wait(release, 1, OrvoFlagWaitAny, OrvoWaitForever);
        char buf[8] = {};
        storage_file_read(r, buf, sizeof(buf) - 1);
        seen_by_reader = buf;
        storage_file_free(r);
    }};
    OrvoThread* reader = orvo_thread_alloc_ex("Reader", 32768, storage_test::call_entry, &reader_call);
    orvo_thread_start(reader);
    while(!reader_open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    storage_test::Call writer_call{[&] {
        // The helper takes no open flags and must wait by itself. A caller holding the same file
        // open on another thread delays it but does not make it fail.
        EXPECT_TRUE(storage_simply_write_entire_file(s, "/ext/state.json", "new", 3));
        writer_done = true;
    }};
    OrvoThread* writer = orvo_thread_alloc_ex("Writer", 32768, storage_test::call_entry, &writer_call);
    orvo_thread_start(writer);
    ASSERT_TRUE(orvo_test::settle());
    EXPECT_FALSE(writer_done.load());
    orvo_event_flag_set(release, 1);
    orvo_thread_join(reader);
    orvo_thread_join(writer);
    // The read happens after the writer has asked for the file, and must still see the old text
    // whole.
    EXPECT_EQ(seen_by_reader, "old");
    EXPECT_EQ(host_text("ext/state.json"), "new");
    orvo_thread_free(reader);
    orvo_thread_free(writer);
    orvo_event_flag_free(release);
}

TEST_F(StorageApi, ManyThreadsWorkAtOnce) {
    constexpr int kThreads = 6;
    Storage* s = storage();
    // Held by pointer, because each thread gets the address of its Call: growing the vector moves
    // the pointers but not the objects.
    std::vector<std::unique_ptr<storage_test::Call>> calls;
    std::vector<OrvoThread*> threads;
    std::atomic<int> failures{0};
    for(int t = 0; t < kThreads; t++) {
        // The thread number is captured by value, since the loop variable changes and is gone by
        // the time the threads run.
        calls.push_back(std::make_unique<storage_test::Call>(storage_test::Call{[s, t, &failures] {
            const std::string own = "/ext/t" + std::to_string(t) + ".txt";
            for(int round = 0; round < 20; round++) {
                const std::string text = std::to_string(t) + ":" + std::to_string(round);
                if(!storage_simply_write_entire_file(s, own.c_str(), text.data(), text.size())) failures++;
                // The limit of 64 is far above the longest text, "5:19", so a mismatch cannot come
                // from cutting.
                OrvoString* back = storage_simply_read_entire_file_to_string(s, own.c_str(), 64);
                if(!back || text != orvo_string_get_cstr(back)) failures++;
                if(back) orvo_string_free(back);
                // Everyone also appends to one shared file; writers take turns.
                File* f = storage_file_alloc(s);
                // Blocks while another worker has the log open. Each opens at the end as it is
                // then, so no two writes land on the same byte.
                if(!storage_file_open(f, "/ext/shared.log", FSAM_WRITE, FSOM_OPEN_APPEND)) failures++;
                if(storage_file_write(f, "x", 1) != 1) failures++;
                // Freeing closes the file and lets the next waiting worker in.
                storage_file_free(f);
            }
        }}));
        threads.push_back(orvo_thread_alloc_ex("Worker", 32768, storage_test::call_entry, calls.back().get()));
    }
    for(auto* t : threads) orvo_thread_start(t);
    for(auto* t : threads) {
        orvo_thread_join(t);
        orvo_thread_free(t);
    }
    EXPECT_EQ(failures.load(), 0);
    // 6 threads with 20 rounds of one byte make 120. An append that overwrote another would leave
    // the file shorter, even with every write reported as successful.
    EXPECT_EQ(fs::file_size(host("ext/shared.log")), static_cast<uintmax_t>(kThreads * 20));
}

TEST_F(StorageApi, RequestsAfterShutdownAnswerNotReady) {
    run_as("tests", [&] {
        File* w = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(w, "/ext/open.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_write(w, "abc", 3), 3u);
        storage_common_shutdown(storage());
        // The handle was opened before the shutdown but gets no further service: 0 bytes and
        // FSE_NOT_READY, with no waiting.
        EXPECT_EQ(storage_file_write(w, "d", 1), 0u);
        EXPECT_EQ(storage_file_get_error(w), FSE_NOT_READY);
        File* r = storage_file_alloc(storage());
        EXPECT_FALSE(storage_file_open(r, "/ext/open.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(r), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage(), "/ext/open.txt", nullptr), FSE_NOT_READY);
        EXPECT_FALSE(storage_dir_open(r, "/ext"));
        // Freeing handles must still return after the shutdown, both for one that never opened and
        // for one that was open when the service stopped.
        storage_file_free(r);
        storage_file_free(w);
    });
    // The writer was not closed before the shutdown, so its bytes had to be stored by the shutdown
    // itself. The refused "d" must be missing.
    EXPECT_EQ(host_text("ext/open.txt"), "abc"); // synced before stopping
}

TEST_F(StorageApi, PowerShutdownEventStopsTheService) {
    run_as("tests", [&] {
        Power* power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
        const PowerEvent event = {PowerEventShutdown};
        orvo_pubsub_publish(power_get_pubsub(power), &event);
        orvo_record_close(RECORD_POWER);
        // Asked for right after publishing, with no wait between, so the shutdown must already be
        // in force when the publish call returns.
        EXPECT_EQ(storage_common_mkdir(storage(), "/ext/late"), FSE_NOT_READY);
    });
    EXPECT_FALSE(fs::exists(host("ext/late")));
}

} // namespace

namespace {

TEST_F(StorageApi, ShutdownRequestFromACallbackIsBounded) {
    // A second service object whose thread never serves: the shutdown request must still return.
    Storage* silent = storage_app_alloc();
    // Switched before the thread starts, so that its timeout runs on the virtual clock and the
    // test need not sit through 5000 ms.
    sim_clock_set_virtual(true);
    std::atomic<bool> returned{false};
    storage_test::Call call{[&] {
        storage_common_shutdown(silent);
        returned = true;
    }};
    OrvoThread* thread = orvo_thread_alloc_ex("PowerSrv", 32768, storage_test::call_entry, &call);
    orvo_thread_start(thread);
    ASSERT_TRUE(orvo_test::settle());
    // Without this check, a request that gave up at once would pass as well: it has to wait for an
    // answer first.
    EXPECT_FALSE(returned.load());
    // Exactly the bound. If the request waited any longer, the join below would not return.
    sim_clock_advance(STORAGE_SHUTDOWN_TIMEOUT_MS);
    orvo_thread_join(thread);
    EXPECT_TRUE(returned.load());
    orvo_thread_free(thread);
    // Real time is put back for the tests that follow in the same process.
    sim_clock_set_virtual(false);
}

TEST_F(StorageApi, MisuseStopsTheSystem) {
    // EXPECT_DEATH runs the statement in a child process, so the stop it provokes does not take
    // the test run down with it. A null path or a null service is a programming error and gets no
    // error code.
    EXPECT_DEATH(storage_common_exists(storage(), nullptr), "");
    EXPECT_DEATH(storage_file_alloc(nullptr), "");
}

} // namespace
