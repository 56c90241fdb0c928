// A test fixture for storage clients: the core runtime, a fresh host folder per test behind the
// storage stand-in, helpers to read and write its files directly on the host, and a log capture.
#pragma once

#include "storage_host_double.h"

#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace storage_test {

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvo_test::runtime_init();
        std::string tmpl = quilbex_test::temp_path("quilbex-files-XXXXXX");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        storage_ = storage_host_double_start(root_);
        log_ = std::make_unique<orvo_test::LogCapture>();
    }
    void TearDown() override {
        log_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Host side of a device path.
    std::string host(const std::string& device_path) const {
        return storage_host_double_host_path(device_path);
    }
    void put(const std::string& device_path, const std::string& content) const {
        const std::string h = host(device_path);
        std::filesystem::create_directories(std::filesystem::path(h).parent_path());
        std::ofstream(h, std::ios::binary) << content;
    }
    std::string get(const std::string& device_path) const {
        std::ifstream in(host(device_path), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& device_path) const {
        return std::filesystem::exists(host(device_path));
    }
    std::string log() const {
        return log_->text();
    }
    void clear_log() {
        log_->clear();
    }

    Storage* storage_ = nullptr;
    std::string root_;
    std::unique_ptr<orvo_test::LogCapture> log_;
};

} // namespace storage_test
