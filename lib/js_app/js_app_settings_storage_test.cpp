// The stored settings of an app on a simulated card: statuses, the buffer layout, the values file,
// export and import.
#include "js_app_settings_storage.h"

#include <storage_cli_test_support.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using storage_test::run_as;

// Runs the settings storage against a simulated card whose files are written and read from the
// host side. Each test puts a schema in place, opens the storage for the app "demo" inside a
// firmware thread, and checks statuses, slot positions or the exported text. Values are mostly
// observed through export, which leaves the file alone, so checks on the file itself show what
// load, save and reset wrote. Storages are freed before their file is inspected or another one is
// opened.
const char* const kSchemaPath = "ext/user_assets/demo/appmeta/settings.json";
const char* const kValuesPath = "ext/apps_data/jsrunner/demo.settings.json";

// The three fields need 1, 4 and 11 bytes, which gives slots of 8, 8 and 16. Few fields keep the
// import documents short.
const std::string kSchema = R"({"format_version": 1, "version": 1, "fields": {
    "on": {"type": "boolean", "label": "On", "default": true},
    "level": {"type": "integer", "label": "Level", "default": 5, "min": 0, "max": 10},
    "name": {"type": "string", "label": "Name", "default": "desk", "max_length": 10}}})";

// Uses the types missing from kSchema and a group that contains a bool and an integer. The place
// name has 128 characters, the longest accepted, so a slot or copy one byte short would show.
const std::string kEveryType = R"({"format_version": 1, "version": 1, "fields": {
    "mode": {"type": "enum", "label": "M", "default": "b",
             "options": [{"value": "a", "label": "A"}, {"value": "b", "label": "B"}]},
    "tint": {"type": "color", "label": "C", "default": "#102030"},
    "alarm": {"type": "time", "label": "T", "default": "07:30"},
    "place": {"type": "geolocation", "label": "P",
              "default": {"mode": "fixed", "name": ")" +
                               std::string(128, 'n') + R"(", "lat": 1.5, "lon": 2.5}},
    "more": {"type": "group", "label": "G", "fields": {
        "on": {"type": "boolean", "label": "On", "default": false},
        "level": {"type": "integer", "label": "L", "default": 2}}}}})";

class JsAppSettingsStorageTest : public cli_test::StorageRecordFixture {
protected:
    // Returns whatever alloc gives, null included, so refusals can be tested. The caller must free
    // a non-null result inside run_as.
    JsAppSettingsStorage* open(JsAppSettingsStorageStatus* status) {
        JsAppSettingsStorage* storage = nullptr;
        run_as("tests", [&] { storage = js_app_settings_storage_alloc("demo", status); });
        return storage;
    }
    // Runs `body` on an open storage of the app, in a firmware thread.
    template <typename F>
    void with_storage(F body) {
        run_as("tests", [&] {
            JsAppSettingsStorageStatus status{};
            JsAppSettingsStorage* storage = js_app_settings_storage_alloc("demo", &status);
            // A failed assertion returns from this lambda only: the body and the free are skipped,
            // but the calling test goes on.
            ASSERT_NE(storage, nullptr) << status;
            body(storage);
            js_app_settings_storage_free(storage);
        });
    }
    std::string exported(JsAppSettingsStorage* storage) {
        OrvoString* text = orvo_string_alloc();
        EXPECT_TRUE(js_app_settings_storage_export(storage, text));
        std::string result = orvo_string_get_cstr(text);
        orvo_string_free(text);
        return result;
    }
};

TEST_F(JsAppSettingsStorageTest, CreationStatuses) {
    struct Case {
        const char* name;
        const char* schema; // nullptr: no schema file
        JsAppSettingsStorageStatus status;
    };
    // Trailing spaces are valid JSON, so the size limit is the only reason to refuse this text.
    const std::string too_large = kSchema + std::string(JS_APP_SETTINGS_SCHEMA_SIZE_MAX, ' ');
    const Case cases[] = {
        {"missing", nullptr, JsAppSettingsStorageStatusSchemaMissing},
        {"empty", "", JsAppSettingsStorageStatusSchemaInvalid},
        {"refused", R"({"format_version": 1, "version": 1, "fields": {}})", JsAppSettingsStorageStatusSchemaInvalid},
        {"too large", too_large.c_str(), JsAppSettingsStorageStatusSchemaInvalid},
        {"valid", kSchema.c_str(), JsAppSettingsStorageStatusOk},
    };
    for(const Case& c : cases) {
        // Clears the previous round's schema; otherwise a case with no schema of its own could
        // find an old one.
        std::filesystem::remove_all(host("ext/user_assets/demo"));
        if(c.schema != nullptr) put_host_file(kSchemaPath, c.schema);
        // Starts from a value that no case expects, so an alloc that forgot to set the status
        // would fail the comparison.
        JsAppSettingsStorageStatus status = JsAppSettingsStorageStatusesCount;
        JsAppSettingsStorage* storage = open(&status);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(storage != nullptr, c.status == JsAppSettingsStorageStatusOk) << c.name;
        if(storage != nullptr) run_as("tests", [&] { js_app_settings_storage_free(storage); });
    }
}

TEST_F(JsAppSettingsStorageTest, LayoutUsesRoundedRealSizes) {
    put_host_file(kSchemaPath, kSchema);
    with_storage([&](JsAppSettingsStorage* storage) {
        // The bool takes 1 byte, the int 4 and the string 10 + 1, rounded to 8, 8 and 16: 32 bytes
        // in total.
        EXPECT_EQ(js_app_settings_storage_get_values_size(storage), 8u + 8u + 16u);
        const auto* root =
            static_cast<const SettingProviderStructInterface*>(js_app_settings_storage_get_root(storage)->interface);
        ASSERT_EQ(root->inner_settings_count, 3u);
        // The name follows two 8-byte slots, hence offset 16.
        EXPECT_EQ(root->inner_settings[2].field_offset, 16u);
        EXPECT_STREQ(js_app_settings_storage_get_node(&root->inner_settings[2])->id, "name");
    });
    put_host_file(kSchemaPath, kEveryType);
    with_storage([&](JsAppSettingsStorage* storage) {
        // The geolocation slot holds a whole 128-byte name; the group's offsets restart at 0.
        const size_t geo = (sizeof(JsAppSettingsGeoValue) + 7u) & ~size_t{7u};
        // Enum, color and time take 8 bytes each, then come the geolocation and a group of two
        // 8-byte children.
        EXPECT_EQ(js_app_settings_storage_get_values_size(storage), 8u + 8u + 8u + geo + 16u);
        const auto* root =
            static_cast<const SettingProviderStructInterface*>(js_app_settings_storage_get_root(storage)->interface);
        const auto* group = static_cast<const SettingProviderStructInterface*>(root->inner_settings[4].interface);
        EXPECT_EQ(group->inner_settings[1].field_offset, 8u);
        // The first field's slot is the start of the buffer, so it serves as the base for absolute
        // positions.
        auto* base = static_cast<uint8_t*>(js_app_settings_storage_get_value(&root->inner_settings[0]));
        // Absolute position of the group's second child: 24 bytes for the first three fields, the
        // geolocation slot, then 8 for the child before it. Its field_offset is only 8, because
        // that counts from the group.
        EXPECT_EQ(static_cast<uint8_t*>(js_app_settings_storage_get_value(&group->inner_settings[1])),
                  base + 24u + geo + 8u);
    });
}

TEST_F(JsAppSettingsStorageTest, NewAppGetsDefaultsAndAFile) {
    put_host_file(kSchemaPath, kEveryType);
    with_storage([&](JsAppSettingsStorage* storage) {
        // With no values file yet, load still succeeds and fills in the defaults.
        EXPECT_TRUE(js_app_settings_storage_load(storage));
        const std::string text = exported(storage);
        EXPECT_NE(text.find("\"mode\":\t\"b\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"#102030\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"07:30\""), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(128, 'n')), std::string::npos) << text;
    });
    // Nothing in the body called save, and export does not write, so the file can only come from
    // the load.
    const std::string file = host_text(kValuesPath);
    EXPECT_NE(file.find("\"version\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"#102030\""), std::string::npos) << file;
}

TEST_F(JsAppSettingsStorageTest, StoredValuesAreCheckedFieldByField) {
    put_host_file(kSchemaPath, kEveryType);
    // Mixes acceptable values with an hour of 25 and a latitude of 91, so one load shows that a
    // bad field does not take its neighbours with it.
    put_host_file(kValuesPath, R"({"version": 1, "values": {"mode": "a", "tint": "#FFFFFF80", "alarm": "25:00",
        "place": {"mode": "fixed", "name": "Far", "lat": 91, "lon": 0}, "more": {"on": true, "level": 9}}})");
    with_storage([&](JsAppSettingsStorage* storage) {
        // Load reports success although two fields are replaced; import is stricter and fails on
        // an invalid field.
        EXPECT_TRUE(js_app_settings_storage_load(storage));
        const std::string text = exported(storage);
        EXPECT_NE(text.find("\"mode\":\t\"a\""), std::string::npos) << text; // kept
        EXPECT_NE(text.find("\"#FFFFFF80\""), std::string::npos) << text; // kept
        EXPECT_NE(text.find("\"07:30\""), std::string::npos) << text; // invalid time: default
        // The whole geolocation falls back, its name included, even though only the latitude is
        // wrong.
        EXPECT_EQ(text.find("Far"), std::string::npos) << text; // latitude 91: default
        EXPECT_NE(text.find("\"level\":\t9"), std::string::npos) << text; // inside the group
    });
}

TEST_F(JsAppSettingsStorageTest, ImportNeedsTheVersionAndEveryField) {
    put_host_file(kSchemaPath, kSchema);
    struct Case {
        const char* document;
        bool ok;
    };
    // After the accepted document, each case breaks one thing: the version, a missing field, 11
    // above the maximum of 10, and a 15-character name where 10 are allowed. The last is not JSON
    // at all.
    const Case cases[] = {
        {R"({"version": 1, "values": {"on": false, "level": 7, "name": "hall"}})", true},
        {R"({"version": 2, "values": {"on": false, "level": 7, "name": "hall"}})", false},
        {R"({"version": 1, "values": {"on": false, "level": 7}})", false},
        {R"({"version": 1, "values": {"on": false, "level": 11, "name": "hall"}})", false},
        {R"({"version": 1, "values": {"on": false, "level": 7, "name": "a name too long"}})", false},
        {"not json", false},
    };
    for(const Case& c : cases) {
        // Each case opens a new storage, so a buffer left mixed by a failed import cannot
        // influence the next one.
        with_storage([&](JsAppSettingsStorage* storage) {
            EXPECT_EQ(js_app_settings_storage_import(storage, c.document, strlen(c.document)), c.ok) << c.document;
        });
    }
    EXPECT_FALSE(std::filesystem::exists(host(kValuesPath))); // import never writes the file
    with_storage([&](JsAppSettingsStorage* storage) {
        const char* doc = R"({"version": 1, "values": {"on": false, "level": 7, "name": "hall"}})";
        ASSERT_TRUE(js_app_settings_storage_import(storage, doc, strlen(doc)));
        EXPECT_TRUE(js_app_settings_storage_save(storage));
    });
    // A second storage starts from a zeroed buffer, so finding "hall" shows that it came from the
    // file.
    with_storage([&](JsAppSettingsStorage* storage) {
        EXPECT_TRUE(js_app_settings_storage_load(storage));
        EXPECT_NE(exported(storage).find("\"hall\""), std::string::npos);
        EXPECT_TRUE(js_app_settings_storage_reset(storage));
        EXPECT_NE(exported(storage).find("\"desk\""), std::string::npos);
    });
    // The saved file held "hall" and no save follows the reset, so the reset itself must have
    // written the default.
    EXPECT_NE(host_text(kValuesPath).find("\"desk\""), std::string::npos);
}

TEST_F(JsAppSettingsStorageTest, ChangedOptionListFallsBackToDefault) {
    put_host_file(kSchemaPath, kEveryType);
    // "gone" stands for an option that a newer schema no longer has. The other fields are absent
    // as well, and load still returns true.
    put_host_file(kValuesPath, R"({"version": 1, "values": {"mode": "gone"}})");
    with_storage([&](JsAppSettingsStorage* storage) {
        EXPECT_TRUE(js_app_settings_storage_load(storage));
        EXPECT_NE(exported(storage).find("\"mode\":\t\"b\""), std::string::npos);
    });
}

} // namespace
