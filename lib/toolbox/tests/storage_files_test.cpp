// Archives, digests and CRCs over files of the storage service, with archives made and read by
// GNU tar.
#include "archive_test_support.h"

#include <toolbox/storage_file_ops.h>
#include <toolbox/tar/tar_archive_storage.h>

#include <storage_test_fixture.h>

#include <gmock/gmock.h>

#include <string>

namespace {

using archive_test::run;

class StorageFilesTest : public storage_test::StorageTest {
protected:
    void make_tree() {
        put("/ext/src/a.txt", "alpha\n");
        put("/ext/src/sub/b.bin", std::string(40000, 'b') + "end");
        put("/ext/src/sub/deeper/c.txt", "");
        std::filesystem::create_directories(host("/ext/src/empty"));
    }
    void expect_tree(const std::string& device_root) {
        EXPECT_EQ(get(device_root + "/a.txt"), "alpha\n");
        EXPECT_EQ(get(device_root + "/sub/b.bin"), std::string(40000, 'b') + "end");
        EXPECT_TRUE(exists(device_root + "/sub/deeper/c.txt"));
        EXPECT_TRUE(std::filesystem::is_directory(host(device_root + "/empty")));
    }
};

TEST_F(StorageFilesTest, ArchiveWrittenThroughStorageIsReadByGnuTar) {
    make_tree();
    TarArchive* archive = tar_archive_alloc(storage_);
    ASSERT_TRUE(tar_archive_open(archive, "/ext/out.tar", TarOpenModeWrite));
    ASSERT_TRUE(tar_archive_add_dir(archive, "/ext/src", ""));
    ASSERT_TRUE(tar_archive_finalize(archive));
    tar_archive_free(archive);

    const std::string gnu = root_ + "/gnu";
    ASSERT_EQ(run("mkdir -p " + gnu + " && tar -xf " + host("/ext/out.tar") + " -C " + gnu), 0);
    std::ifstream in(gnu + "/sub/b.bin", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), std::string(40000, 'b') + "end");
    EXPECT_TRUE(std::filesystem::is_directory(gnu + "/empty"));
    EXPECT_EQ(storage_host_double_open_handle_count(), 0);
}

TEST_F(StorageFilesTest, GnuTarArchivesOfEveryFormatUnpackThroughStorage) {
    make_tree();
    const std::string src = host("/ext/src");
    const std::string hs_tool = TOOLBOX_HEATSHRINK_TOOL;
    struct Case {
        const char* name;
        std::string make;
        TarOpenMode mode;
    };
    const Case cases[] = {
        {"ustar", "tar --format=ustar -cf " + host("/ext/a.tar") + " -C " + src + " .", TarOpenModeReadAuto},
        {"gnu", "tar --format=gnu -cf " + host("/ext/a.tar") + " -C " + src + " .", TarOpenModeReadAuto},
        {"gzip", "tar --format=ustar -czf " + host("/ext/a.tar") + " -C " + src + " .", TarOpenModeReadAuto},
        {"gzip forced", "tar --format=ustar -czf " + host("/ext/a.tar") + " -C " + src + " .", TarOpenModeReadGzip},
        {"heatshrink",
         "tar --format=ustar -cf " + root_ + "/plain.tar -C " + src + " . && " + hs_tool + " -w 11 -l 5 pack " + root_ +
             "/plain.tar " + host("/ext/a.tar"),
         TarOpenModeReadAuto},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage_simply_remove_recursive(storage_, "/ext/dest");
        ASSERT_EQ(run(c.make), 0);
        TarArchive* archive = tar_archive_alloc(storage_);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/a.tar", c.mode));
        EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext/dest", nullptr));
        tar_archive_free(archive);
        expect_tree("/ext/dest");
    }
    EXPECT_EQ(storage_host_double_open_handle_count(), 0);
}

TEST_F(StorageFilesTest, OpeningMissingOrBrokenArchivesFails) {
    TarArchive* archive = tar_archive_alloc(storage_);
    EXPECT_FALSE(tar_archive_open(archive, "/ext/none.tar", TarOpenModeReadAuto));
    EXPECT_FALSE(tar_archive_open(archive, "/ext/none.tar", TarOpenModeRead));
    put("/ext/short.hs", "HSD");
    EXPECT_FALSE(tar_archive_open(archive, "/ext/short.hs", TarOpenModeReadHeatshrink));
    tar_archive_free(archive);
    EXPECT_EQ(storage_host_double_open_handle_count(), 0);
}

TEST_F(StorageFilesTest, DigestsAndCrcOfStorageFiles) {
    std::string content;
    for(int i = 0; i < 70000; i++) content.push_back(static_cast<char>(i * 7));
    put("/ext/blob.bin", content);

    OrvoString* expected = orvo_string_alloc();
    OrvoString* got = orvo_string_alloc();
    File* file = storage_file_alloc(storage_);
    FS_Error error = FSE_INTERNAL;
    ASSERT_TRUE(sha256_string_calc_file(file, "/ext/blob.bin", got, &error));
    EXPECT_EQ(error, FSE_OK);
    sha256_string_calc_buffer(content.data(), content.size(), expected);
    EXPECT_STREQ(orvo_string_get_cstr(got), orvo_string_get_cstr(expected));
    EXPECT_FALSE(storage_file_is_open(file));

    unsigned char md5[MD5_DIGEST_SIZE];
    unsigned char md5_expected[MD5_DIGEST_SIZE];
    ASSERT_TRUE(md5_calc_file(file, "/ext/blob.bin", md5, nullptr));
    md5_calc_buffer(content.data(), content.size(), md5_expected);
    EXPECT_EQ(memcmp(md5, md5_expected, sizeof(md5)), 0);
    ASSERT_TRUE(md5_string_calc_file(file, "/ext/blob.bin", got, nullptr));
    EXPECT_EQ(orvo_string_size(got), 32u);
    unsigned char sha[SHA256_DIGEST_SIZE];
    EXPECT_TRUE(sha256_calc_file(file, "/ext/blob.bin", sha, nullptr));

    EXPECT_FALSE(sha256_calc_file(file, "/ext/missing.bin", sha, &error));
    EXPECT_EQ(error, FSE_NOT_EXIST);
    EXPECT_FALSE(md5_calc_file(file, "/ext/missing.bin", md5, &error));
    EXPECT_EQ(error, FSE_NOT_EXIST);

    ASSERT_TRUE(storage_file_open(file, "/ext/blob.bin", FSAM_READ, FSOM_OPEN_EXISTING));
    std::vector<uint8_t> percents;
    const uint32_t crc = crc32_calc_file(
        file, [](uint8_t percent, void* ctx) { static_cast<std::vector<uint8_t>*>(ctx)->push_back(percent); }, &percents);
    EXPECT_EQ(crc, crc32_calc_buffer(0, content.data(), content.size()));
    ASSERT_FALSE(percents.empty());
    EXPECT_LE(percents.back(), 100);
    storage_file_free(file);
    orvo_string_free(expected);
    orvo_string_free(got);
    EXPECT_EQ(storage_host_double_open_handle_count(), 0);
}

} // namespace
