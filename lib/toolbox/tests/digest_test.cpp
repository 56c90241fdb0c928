/*
 * Checks CRC-32, MD5 and SHA-256 against known values, over buffers and over files, and the
 * validation of TLS client certificate settings. The file tests write their data straight into a
 * temporary host directory and read it back through a ToolboxFs rooted there, using one file
 * handle per test. The MD5 and SHA-256 functions take a path and open the handle themselves,
 * whereas the CRC function works on a handle that is already open and reports its progress through
 * a callback.
 */
#include <toolbox/crc32_calc.h>
#include <toolbox/digest_calc.h>
#include <toolbox/host_fs.h>
#include <toolbox/tls_config.h>

#include "toolbox_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

using namespace toolbox_test;

namespace {

// Two lowercase digits per byte, high half first, with leading zeros kept: 0x0F becomes "0f". The
// expected digests are written the same way.
std::string hex(const unsigned char* d, size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for(size_t i = 0; i < n; i++) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

TEST(ToolboxCrc32Test, StandardVectorsAndContinuation) {
    struct {
        // A std::string and not a C string, because one case consists of 32 zero bytes and needs
        // its length.
        std::string data;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000},
        {"123456789", 0xCBF43926},
        {"a", 0xE8B7BE43},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {std::string(32, '\0'), 0x190A55AD},
        {std::string(32, '\xff'), 0xFF6CAB0B},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(crc32_calc_buffer(0, c.data.data(), c.data.size()), c.crc) << c.data;
        // Passing an earlier CRC as the seed must continue it. For "123456789" the splits are 0,
        // 3, 6 and 9, so an empty first part and an empty second part are covered too.
        for(size_t split = 0; split <= c.data.size(); split += 3) {
            uint32_t first = crc32_calc_buffer(0, c.data.data(), split);
            EXPECT_EQ(crc32_calc_buffer(first, c.data.data() + split, c.data.size() - split), c.crc);
        }
    }
}

TEST(ToolboxDigestTest, BufferVectors) {
    struct {
        // The third input is 56 bytes long. With the padding byte and the 8-byte length that makes
        // 65, one more than a 64-byte block, so both digests need a second block.
        std::string data;
        const char* md5;
        const char* sha256;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for(const auto& c : cases) {
        unsigned char md5[MD5_DIGEST_SIZE];
        unsigned char sha[SHA256_DIGEST_SIZE];
        md5_calc_buffer(c.data.data(), c.data.size(), md5);
        sha256_calc_buffer(c.data.data(), c.data.size(), sha);
        EXPECT_EQ(hex(md5, sizeof(md5)), c.md5);
        EXPECT_EQ(hex(sha, sizeof(sha)), c.sha256);
        auto s = make_string();
        sha256_string_calc_buffer(c.data.data(), c.data.size(), s.get());
        EXPECT_EQ(str(s.get()), c.sha256);
    }
}

class ToolboxFileDigestTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = quilbex_test::temp_path("toolbox_digest_XXXXXX");
        // mkdtemp replaces the X characters inside tmpl itself, which is why it needs a writable
        // buffer. The result is copied into root_ before tmpl goes away.
        root_ = mkdtemp(tmpl.data());
        std::filesystem::create_directories(root_ + "/ext");
        fs_ = toolbox_host_fs_alloc(root_.c_str());
    }
    void TearDown() override {
        // The file system goes before the directory it is rooted in.
        toolbox_host_fs_free(fs_);
        std::filesystem::remove_all(root_);
    }
    void write(const std::string& path, const std::string& data) {
        // The path begins with a slash and is appended to root_, so the same string names the file
        // for the ToolboxFs. The temporary stream closes at the end of the statement, so the data
        // is on disk before a test reads it.
        std::ofstream(root_ + path, std::ios::binary) << data;
    }
    std::string root_;
    ToolboxFs* fs_ = nullptr;
};

TEST_F(ToolboxFileDigestTest, FilesAcrossChunkBoundaries) {
    // A million 'a' is the classic long vector; it spans many 32 KiB and 512-byte chunks.
    write("/ext/million", std::string(1000000, 'a'));
    void* file = fs_->ops->file_alloc(fs_->fs);
    auto s = make_string();
    int error = -1;
    // Neither chunk size divides the file: 1000000 is 30 * 32768 + 16960 and also 1953 * 512 + 64,
    // so the last chunk is a short one.
    EXPECT_TRUE(sha256_string_calc_fs_file(fs_, file, "/ext/million", s.get(), &error));
    EXPECT_EQ(str(s.get()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(error, ToolboxFileOk);
    // The handle comes back closed, which lets the next calls open it again.
    EXPECT_FALSE(fs_->ops->file_is_open(file));
    EXPECT_TRUE(md5_string_calc_fs_file(fs_, file, "/ext/million", s.get(), &error));
    EXPECT_EQ(str(s.get()), "7707d6ae4e027c70eea2a935c2296f21");

    unsigned char md5[MD5_DIGEST_SIZE];
    write("/ext/abc", "abc");
    EXPECT_TRUE(md5_calc_fs_file(fs_, file, "/ext/abc", md5, nullptr));
    EXPECT_EQ(hex(md5, sizeof(md5)), "900150983cd24fb0d6963f7d28e17f72");
    fs_->ops->file_free(file);
}

TEST_F(ToolboxFileDigestTest, MissingFileReportsTheError) {
    void* file = fs_->ops->file_alloc(fs_->fs);
    // Large enough for both calls, as an MD5 digest takes 16 bytes and a SHA-256 digest 32.
    unsigned char sha[SHA256_DIGEST_SIZE];
    int error = 0;
    EXPECT_FALSE(sha256_calc_fs_file(fs_, file, "/ext/none", sha, &error));
    EXPECT_EQ(error, ToolboxFileErrorNotExist);
    EXPECT_FALSE(md5_calc_fs_file(fs_, file, "/ext/none", sha, nullptr));
    fs_->ops->file_free(file);
}

struct Progress {
    std::vector<int> percents;
};

// The context must point to a Progress.
void on_progress(uint8_t percent, void* context) {
    static_cast<Progress*>(context)->percents.push_back(percent);
}

TEST_F(ToolboxFileDigestTest, FileCrcWithProgress) {
    std::string data;
    for(int i = 0; i < 2048 + 100; i++) data += static_cast<char>(i * 7);
    write("/ext/crc", data);
    void* file = fs_->ops->file_alloc(fs_->fs);
    ASSERT_TRUE(fs_->ops->file_open(file, "/ext/crc", ToolboxFileModeRead));
    char skip[10];
    // Moves the position to 10 so that the CRC is wrong unless the function goes back to the start
    // first.
    ASSERT_EQ(fs_->ops->file_read(file, skip, sizeof(skip)), sizeof(skip));
    Progress progress;
    // Percentages are rounded down: 512 * 100 / 2148 is 23. The final chunk of 100 bytes reports
    // nothing, so 100 is never seen. The file stays open, and the second call below relies on
    // that.
    uint32_t crc = crc32_calc_fs_file(fs_, file, on_progress, &progress);
    EXPECT_EQ(crc, crc32_calc_buffer(0, data.data(), data.size()));
    // Chunks end at 512, 1024, 1536, 2048 and 2148; the last is not on a boundary.
    EXPECT_EQ(progress.percents, (std::vector<int>{23, 47, 71, 95}));
    // From the start again, whatever the position was.
    EXPECT_EQ(crc32_calc_fs_file(fs_, file, nullptr, nullptr), crc);
    fs_->ops->file_free(file);
}

TEST(ToolboxTlsConfigTest, Validation) {
    TlsConfig config;
    tls_config_init(&config);
    EXPECT_EQ(config.client_cert_info.type, TlsClientCertTypeNone);
    EXPECT_FALSE(config.is_server_cert_ignored);
    EXPECT_EQ(tls_config_validate(&config), TlsConfigValidationStatusOk);

    // A device certificate needs no paths. For a custom one, null and "" both count as not
    // specified, and the certificate is checked before the key, so two empty paths report the
    // certificate.
    struct {
        TlsClientCertType type;
        const char* cert;
        const char* key;
        TlsConfigValidationStatus expected;
    } cases[] = {
        {TlsClientCertTypeDevice, nullptr, nullptr, TlsConfigValidationStatusOk},
        {TlsClientCertTypeCustom, "/ext/c.pem", "/ext/k.pem", TlsConfigValidationStatusOk},
        {TlsClientCertTypeCustom, "/ext/c.pem", "", TlsConfigValidationStatusPrivateKeyNotSpecified},
        {TlsClientCertTypeCustom, "/ext/c.pem", nullptr, TlsConfigValidationStatusPrivateKeyNotSpecified},
        {TlsClientCertTypeCustom, "", "", TlsConfigValidationStatusClientCertNotSpecified},
        {TlsClientCertTypeCustom, nullptr, "/k", TlsConfigValidationStatusClientCertNotSpecified},
        {TlsClientCertTypeInvalid, "/c", "/k", TlsConfigValidationStatusInvalidType},
        {static_cast<TlsClientCertType>(42), nullptr, nullptr, TlsConfigValidationStatusInvalidType},
    };
    for(const auto& c : cases) {
        config.client_cert_info.type = c.type;
        // The config is reused, so each case sets both paths again.
        config.client_cert_info.paths = {c.cert, c.key};
        EXPECT_EQ(tls_config_validate(&config), c.expected) << int(c.type);
    }
}

} // namespace
