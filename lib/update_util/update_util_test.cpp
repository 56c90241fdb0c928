// The update formats as tables: directory documents, manifests and their validation, the pointer
// and session files, and RPS image versions.
#include "update_util.h"

#include <storage.h>
#include <storage_test_fixture.h>
#include <toolbox/crc32_calc.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using storage_test::StorageTest;

std::string file_entry(const std::string& target, const std::string& type, const std::string& url) {
    return R"({"target":")" + target + R"(","type":")" + type + R"(","url":")" + url + R"(","sha256":"ab"})";
}

std::string version_entry(const std::string& version, const std::string& files, bool changelog = true) {
    return R"({"version":")" + version + "\"" + (changelog ? R"(,"changelog":"notes )" + version + "\"" : "") +
           R"(,"files":[)" + files + "]}";
}

std::string document(const std::string& channels) {
    return R"({"channels":[)" + channels + "]}";
}

std::string channel(const std::string& id, const std::string& versions) {
    return R"({"id":")" + id + R"(","versions":[)" + versions + "]}";
}

struct ParseCase {
    const char* name;
    std::string text;
    bool found;
    const char* version;
};

TEST(UpdateDirectoryDocument, PicksTheLastMatchingBuildOfTheChannel) {
    const std::string k21 = file_entry("k21", "update_tgz", "https://u/1");
    const std::vector<ParseCase> cases = {
        {"last match wins, not the highest",
         document(channel("release", version_entry("1.2.0", k21) + "," + version_entry("1.3.0", k21) + "," +
                                         version_entry("1.1.0", k21))),
         true, "1.1.0"},
        {"a version without changelog is skipped",
         document(channel("release", version_entry("1.2.0", k21) + "," + version_entry("1.3.0", k21, false))), true,
         "1.2.0"},
        {"other target", document(channel("release", version_entry("1.2.0", file_entry("k22", "update_tgz", "u")))),
         false, ""},
        {"target compared whole",
         document(channel("release", version_entry("1.2.0", file_entry("k210", "update_tgz", "u")))), false, ""},
        {"other file type",
         document(channel("release", version_entry("1.2.0", file_entry("k21", "update_signed_tgz", "u")))), false, ""},
        {"other channel only", document(channel("beta", version_entry("1.2.0", k21))), false, ""},
        {"the first matching channel ends the search",
         document(channel("release", "") + "," + channel("release", version_entry("2.0.0", k21))), false, ""},
        {"channel versions not an array", R"({"channels":[{"id":"release","versions":{}}]})", false, ""},
        {"no channels", R"({"other":[]})", false, ""},
        {"not JSON", "{channels", false, ""},
        {"empty", "", false, ""},
    };
    for(const ParseCase& c : cases) {
        UpdateMetadata m;
        update_metadata_init(&m);
        const bool found = update_parser_parse_document(c.text.data(), c.text.size(), "release", "update_tgz", "k21", &m);
        EXPECT_EQ(found, c.found) << c.name;
        if(c.found) {
            EXPECT_STREQ(orvo_string_get_cstr(m.version), c.version) << c.name;
            EXPECT_STREQ(orvo_string_get_cstr(m.id), "release") << c.name;
            EXPECT_STREQ(orvo_string_get_cstr(m.url), "https://u/1") << c.name;
            EXPECT_STREQ(orvo_string_get_cstr(m.sha256), "ab") << c.name;
            EXPECT_EQ(std::string(orvo_string_get_cstr(m.changelog)), std::string("notes ") + c.version) << c.name;
        }
        update_metadata_clear(&m);
    }
}

class UpdateFormats : public StorageTest {
protected:
    void put(const std::string& device_path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(host(device_path)).parent_path());
        std::ofstream(host(device_path), std::ios::binary) << content;
    }
    std::string get(const std::string& device_path) {
        std::ifstream in(host(device_path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static uint32_t crc(const std::string& data) {
        return crc32_calc_buffer(0, data.data(), data.size());
    }
};

TEST_F(UpdateFormats, ManifestFieldsAndFallbacks) {
    struct Case {
        const char* name;
        std::string text;
        bool parsed;
        uint32_t version, target, crc, flags;
        const char* stage;
    };
    const std::vector<Case> cases = {
        {"all fields",
         R"({"version":1,"target":21,"updater_stage":"s.bin","updater_stage_crc32":4294967295,"security_flags":5})",
         true, 1, 21, 4294967295u, 5, "s.bin"},
        {"other types fall back", R"({"version":"1","target":true,"updater_stage":7})", true, 0, 0, 0, 0, ""},
        {"negative and fractional numbers are none", R"({"version":-1,"target":21.5})", true, 0, 0, 0, 0, ""},
        {"a target above one byte keeps its whole value", R"({"target":277})", true, 0, 277, 0, 0, ""},
        {"not JSON", "{", false, 0, 0, 0, 0, ""},
        {"an array is not a manifest", "[1]", false, 0, 0, 0, 0, ""},
    };
    for(const Case& c : cases) {
        UpdateManifest* m = updater_manifest_alloc();
        EXPECT_EQ(updater_manifest_init_from_memory(m, c.text.data(), c.text.size()), c.parsed) << c.name;
        if(c.parsed) {
            EXPECT_EQ(updater_manifest_get_version(m), c.version) << c.name;
            EXPECT_EQ(updater_manifest_get_target(m), c.target) << c.name;
            EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m), c.crc) << c.name;
            EXPECT_EQ(updater_manifest_get_security_flags(m), c.flags) << c.name;
            EXPECT_STREQ(updater_manifest_get_path(m, UpdateManifestPathStage), c.stage) << c.name;
        }
        updater_manifest_free(m);
    }
    UpdateManifest* m = updater_manifest_alloc();
    const std::string text = R"({"updater_stage":"stage.bin","updater_dfu":"/fw.dfu","updater_resources":""})";
    ASSERT_TRUE(updater_manifest_init_from_memory(m, text.data(), text.size()));
    updater_manifest_prefix_paths(m, "/ext/update/staging");
    EXPECT_STREQ(updater_manifest_get_path(m, UpdateManifestPathStage), "/ext/update/staging/stage.bin");
    EXPECT_STREQ(updater_manifest_get_path(m, UpdateManifestPathDfu), "/ext/update/staging/fw.dfu");
    EXPECT_STREQ(updater_manifest_get_path(m, UpdateManifestPathResources), "");
    updater_manifest_free(m);
}

TEST_F(UpdateFormats, ValidationInOrder) {
    const std::string stage = "stage image";
    put("/ext/m/stage.bin", stage);
    auto manifest = [&](int version, uint32_t target, uint32_t stage_crc, const char* stage_name) {
        return "{\"version\":" + std::to_string(version) + ",\"target\":" + std::to_string(target) +
               ",\"updater_stage\":\"" + stage_name + "\",\"updater_stage_crc32\":" + std::to_string(stage_crc) + "}";
    };
    // Padded with blanks to an exact size
    auto padded = [](std::string text, size_t size) {
        text.insert(text.size() - 1, size - text.size(), ' ');
        return text;
    };
    struct Case {
        const char* name;
        std::string text; // empty: no file
        UpdateConfigValidation expected;
    };
    const std::vector<Case> cases = {
        {"valid", manifest(1, 21, crc(stage), "stage.bin"), UpdateConfigValidationOK},
        {"no file", "", UpdateConfigValidationManifestPathInvalid},
        {"not JSON", "{", UpdateConfigValidationManifestInvalid},
        {"version 2 before the target", manifest(2, 99, crc(stage), "stage.bin"),
         UpdateConfigValidationOutdatedManifestVersion},
        {"other target", manifest(1, 22, crc(stage), "stage.bin"), UpdateConfigValidationTargetMismatch},
        {"target equal only in its low byte", manifest(1, 21 + 256, crc(stage), "stage.bin"),
         UpdateConfigValidationTargetMismatch},
        {"no stage named", manifest(1, 21, 0, ""), UpdateConfigValidationStageMissing},
        {"stage absent", manifest(1, 21, 0, "gone.bin"), UpdateConfigValidationStageMissing},
        {"stage CRC differs", manifest(1, 21, crc(stage) ^ 1, "stage.bin"), UpdateConfigValidationStageIntegrityError},
        {"exactly 10240 bytes", padded(manifest(1, 21, crc(stage), "stage.bin"), 10240), UpdateConfigValidationOK},
        {"10241 bytes", padded(manifest(1, 21, crc(stage), "stage.bin"), 10241), UpdateConfigValidationManifestInvalid},
    };
    for(const Case& c : cases) {
        std::filesystem::remove(host("/ext/m/update.json"));
        if(!c.text.empty()) put("/ext/m/update.json", c.text);
        UpdateConfig* config = update_config_alloc();
        EXPECT_EQ(update_config_load_for_target(config, "/ext/m/update.json", 21), c.expected) << c.name;
        if(c.expected == UpdateConfigValidationOK) {
            EXPECT_STREQ(updater_manifest_get_path(update_config_get_manifest(config), UpdateManifestPathStage),
                         "/ext/m/stage.bin");
        }
        update_config_free(config);
    }
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationTargetMismatch), "Target mismatch");
    EXPECT_STREQ(update_config_validation_get_error_str(static_cast<UpdateConfigValidation>(11)), "Unknown error code");
}

TEST_F(UpdateFormats, PointerFileHoldsThePathBytesOnly) {
    EXPECT_FALSE(update_config_write_pointer_file(storage_, UPDATE_MANIFEST_PATH)); // no manifest yet
    EXPECT_FALSE(std::filesystem::exists(host(UPDATE_POINTER_PATH)));
    put(UPDATE_MANIFEST_PATH, "{}");
    put(UPDATE_POINTER_PATH, std::string(100, 'x'));
    ASSERT_TRUE(update_config_write_pointer_file(storage_, UPDATE_MANIFEST_PATH));
    EXPECT_EQ(get(UPDATE_POINTER_PATH), "/ext/update/staging/update.json");
    EXPECT_EQ(get(UPDATE_POINTER_PATH).size(), 31u);
}

TEST_F(UpdateFormats, SessionFileFromTheManifestPaths) {
    // An RPS image of version chip 1, rom 2, 3.4.5.6.7.8 (major.minor.security.patch.customer.build)
    std::string rps(64, '\0');
    rps[12] = 8; // build
    rps[13] = 5; // security
    rps[14] = 4; // minor
    rps[15] = 3; // major
    rps[44] = 6; // patch
    rps[45] = 7; // customer
    rps[46] = 2; // rom
    rps[47] = 1; // chip
    put("/ext/s/radio.rps", rps);
    OrvoString* text = orvo_string_alloc();
    ASSERT_TRUE(updater_rps_read_version_text(storage_, "/ext/s/radio.rps", text));
    EXPECT_STREQ(orvo_string_get_cstr(text), "12.3.4.5.6.7.8");
    put("/ext/s/short.rps", std::string(40, '\0'));
    EXPECT_FALSE(updater_rps_read_version_text(storage_, "/ext/s/short.rps", text));
    orvo_string_free(text);

    struct Case {
        const char* name;
        std::string manifest;
        const char* running_nwp;
        UpdaterSessionConfig expected;
    };
    const std::vector<Case> cases = {
        {"everything, other radio",
         R"({"updater_dfu":"a","updater_sil_fw":"b","updater_sil_radio_fw":"radio.rps","updater_resources":"c"})",
         "12.3.4.5.6.7.0",
         {true, true, true, true}},
        {"radio already running", R"({"updater_sil_radio_fw":"radio.rps"})", "12.3.4.5.6.7.8", {false, false, false, false}},
        {"running radio unknown", R"({"updater_sil_radio_fw":"radio.rps"})", nullptr, {false, false, true, false}},
        {"radio image unreadable", R"({"updater_sil_radio_fw":"short.rps"})", "12.3.4.5.6.7.8", {false, false, true, false}},
        {"no radio named", R"({"updater_dfu":"a"})", nullptr, {true, false, false, false}},
    };
    for(const Case& c : cases) {
        UpdateManifest* m = updater_manifest_alloc();
        ASSERT_TRUE(updater_manifest_init_from_memory(m, c.manifest.data(), c.manifest.size()));
        updater_manifest_prefix_paths(m, "/ext/s");
        UpdaterSessionConfig config = {};
        updater_session_config_compose(storage_, m, c.running_nwp, &config);
        EXPECT_EQ(config.do_update_u5_firmware, c.expected.do_update_u5_firmware) << c.name;
        EXPECT_EQ(config.do_update_917_firmware, c.expected.do_update_917_firmware) << c.name;
        EXPECT_EQ(config.do_update_917_radio_stack, c.expected.do_update_917_radio_stack) << c.name;
        EXPECT_EQ(config.do_update_resources, c.expected.do_update_resources) << c.name;
        updater_manifest_free(m);
    }

    const UpdaterSessionConfig config = {true, false, true, false};
    ASSERT_TRUE(updater_session_config_save(&config));
    const std::string saved = get(UPDATE_SESSION_PATH);
    cJSON* root = cJSON_Parse(saved.c_str());
    ASSERT_NE(root, nullptr) << saved;
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(root, "do_update_u5_firmware")));
    EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItem(root, "do_update_917_firmware")));
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(root, "do_update_917_radio_stack")));
    EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItem(root, "do_update_resources")));
    cJSON_Delete(root);
    EXPECT_TRUE(updater_session_config_delete(storage_));
    EXPECT_FALSE(std::filesystem::exists(host(UPDATE_SESSION_PATH)));
    EXPECT_TRUE(updater_session_config_delete(storage_)); // already gone
}

} // namespace
