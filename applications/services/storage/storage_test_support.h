// Test fixture of the storage service: a fresh device folder with a factory card, the service
// serving on its own thread, and client calls made from firmware threads with an application id.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <core/log_test_support.h>
#include <core/event_flag.h>
#include <core/thread.h>

#include "orvo_hal.h"
#include "orvo_hal_rtc.h"
#include "power_test_record.h"
#include "sim_board.h"
#include "sim_card.h"
#include "storage.h"
#include "storage_internal.h"
#include "temp_dir.h"

namespace storage_test {

namespace fs = std::filesystem;

inline int32_t serve_entry(void* context) {
    storage_serve(static_cast<Storage*>(context));
    return 0;
}

struct Call {
    std::function<void()> body;
};

inline int32_t call_entry(void* context) {
    static_cast<Call*>(context)->body();
    return 0;
}

// Runs body on a firmware thread of application appid and waits for it.
inline void run_as(const char* appid, std::function<void()> body) {
    Call call{std::move(body)};
    OrvoThread* thread = orvo_thread_alloc_ex("StorageClient", 32 * 1024, call_entry, &call);
    orvo_thread_set_appid(thread, appid);
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    orvo_thread_free(thread);
}

class StorageFixture : public ::testing::Test {
protected:
    // Hooks for a test to shape the card before the service starts.
    virtual void before_start() {}
    // Hook for a test to choose the factory card before it is made.
    virtual void before_open() {}

    void SetUp() override {
        orvo_test::runtime_init();
        power_test_record_create();
        std::string tmpl = quilbex_test::temp_path("storage_test_XXXXXX");
        dir_ = mkdtemp(tmpl.data());
        sim_board_init(dir_.c_str(), 0, nullptr);
        orvo_hal_init_early();
        orvo_hal_rtc_init();
        sim_card_set_assets_bundle_dir("");
        sim_card_set_new_card_blocks(0);
        before_open();
        ASSERT_TRUE(sim_card_open(dir_.c_str()));
        before_start();
        app_ = storage_app_alloc();
        OrvoThread* thread = orvo_thread_alloc_service("StorageSrv", 8192, serve_entry, app_);
        orvo_thread_set_appid(thread, "storage");
        orvo_thread_start(thread); // serves for the rest of the process
    }

    void TearDown() override {
        sim_card_set_faults(0);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    Storage* storage() {
        return app_;
    }

    // Host path of a card path ("ext/a/b").
    std::string host(const std::string& card_path) const {
        return dir_ + "/card/" + card_path;
    }

    void put_host_file(const std::string& card_path, const std::string& text) const {
        fs::create_directories(fs::path(host(card_path)).parent_path());
        std::ofstream(host(card_path), std::ios::binary) << text;
    }

    std::string host_text(const std::string& card_path) const {
        std::ifstream in(host(card_path), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Whole-file helpers through the client API.
    bool write_text(const char* path, const std::string& text) {
        bool ok = false;
        run_as("tests", [&] { ok = storage_simply_write_entire_file(storage(), path, text.data(), text.size()); });
        return ok;
    }

    std::string read_text(const char* path) {
        std::string text;
        run_as("tests", [&] {
            OrvoString* s = storage_simply_read_entire_file_to_string(storage(), path, 1 << 20);
            if(s) {
                text = orvo_string_get_cstr(s);
                orvo_string_free(s);
            } else {
                text = "<none>";
            }
        });
        return text;
    }

    std::string dir_;
    Storage* app_ = nullptr;
};

} // namespace storage_test
