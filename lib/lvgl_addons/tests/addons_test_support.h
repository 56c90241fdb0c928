// Test support of the graphics-library additions: one card per test process with the built asset
// bundle on it (the fonts the themes name), the storage service serving it under the record
// "storage", and the library's storage driver registered.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <core/log_test_support.h>
#include <core/record.h>
#include <core/thread.h>

#include "lvgl.h"
#include "lvgl_addons/fs/lv_fs.h"
#include "orvo_hal.h"
#include "orvo_hal_rtc.h"
#include "power_test_record.h"
#include "sim_board.h"
#include "sim_card.h"
#include "storage.h"
#include "storage_internal.h"
#include "temp_dir.h"

namespace addons_test {

namespace fs = std::filesystem;

inline constexpr const char* kFontDir = "/ext/apps_assets/shared/fonts/";

class Card {
public:
    static Card& get() {
        static Card* card = nullptr;
        static std::once_flag once;
        std::call_once(once, [] { card = new Card(); });
        return *card;
    }

    Storage* storage() const {
        return storage_;
    }

    // Host path of a card path ("/ext/a/b").
    std::string host(const std::string& card_path) const {
        return dir_ + "/card" + card_path;
    }

    void put(const std::string& card_path, const std::string& bytes) const {
        fs::create_directories(fs::path(host(card_path)).parent_path());
        std::ofstream(host(card_path), std::ios::binary) << bytes;
    }

    std::string text(const std::string& card_path) const {
        std::ifstream in(host(card_path), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // A copy of one of the bundle's fonts under another card path.
    void copy_font(const std::string& bundle_name, const std::string& card_path) const {
        put(card_path, text(std::string(kFontDir) + bundle_name));
    }

    size_t host_size(const std::string& card_path) const {
        return static_cast<size_t>(fs::file_size(host(card_path)));
    }

private:
    static int32_t serve(void* context) {
        storage_serve(static_cast<Storage*>(context));
        return 0;
    }

    Card() {
        orvo_test::runtime_init();
        power_test_record_create();
        std::string tmpl = quilbex_test::temp_path("lvgl_addons_test_XXXXXX");
        dir_ = mkdtemp(tmpl.data());
        sim_board_init(dir_.c_str(), 0, nullptr);
        orvo_hal_init_early();
        orvo_hal_rtc_init();
        sim_card_set_assets_bundle_dir(QUILBEX_TEST_ASSETS_BUNDLE_DIR);
        sim_card_set_new_card_blocks(0);
        if(!sim_card_open(dir_.c_str())) ADD_FAILURE() << "card did not open";
        storage_ = storage_app_alloc();
        OrvoThread* thread = orvo_thread_alloc_service("StorageSrv", 8192, serve, storage_);
        orvo_thread_set_appid(thread, "storage");
        orvo_thread_start(thread); // serves for the rest of the process
        orvo_record_create(RECORD_STORAGE, storage_);
        lv_storage_driver_init();
        static std::string removed;
        removed = dir_;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(removed, ec);
        });
    }

    std::string dir_;
    Storage* storage_ = nullptr;
};

} // namespace addons_test
