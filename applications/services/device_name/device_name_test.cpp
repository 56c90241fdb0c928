// The device name: the validation table, the JSON payload of odd names, and the service over the
// storage stand-in with the MQTT test double: loading, a stored invalid name, changes persisted before
// they show, the cloud copy on change and on link-up, and the device-information fact.
#include "device_name.h"

#include <device_info.h>
#include <mqtt_fake.h>
#include <storage_test_fixture.h>

#include <core/event_loop_test_support.h>
#include <core/record.h>
#include <core/state.h>
#include <core/thread.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DeviceNameValidate, Table) {
    struct Case {
        std::string name;
        DeviceNameError error;
    };
    // The rows also fix which error wins. The names of 21 and 20 letters sit on both sides of the
    // limit, and the quoted kitchen name is exactly 20 characters. The 25-character name with a
    // tilde must report the character, not the length, and the long run of spaces must report only
    // spaces.
    const std::vector<Case> cases = {
        {"", DeviceNameErrorEmpty},
        {"   ", DeviceNameErrorOnlySpaces},
        {"abcdefghijklmnopqrstu", DeviceNameErrorTooLong},
        {"abcdefghijklmnopqrst", DeviceNameErrorNone},
        {"Desk#1", DeviceNameErrorNone},
        {"Caf\xc3\xa9", DeviceNameErrorIllegalChar},
        {"ab~defghijklmnopqrstuvwxy", DeviceNameErrorIllegalChar},
        {"                         ", DeviceNameErrorOnlySpaces},
        {"Kitchen Desk \"2\" <a>", DeviceNameErrorNone},
        {"tab\there", DeviceNameErrorIllegalChar},
        {"line\nbreak", DeviceNameErrorIllegalChar},
        {"back`tick", DeviceNameErrorIllegalChar},
        {"a\\b/c{d}[e]", DeviceNameErrorNone},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(device_name_validate(c.name.c_str()), c.error) << "'" << c.name << "'";
    }
}

TEST(DeviceNameValidate, CharacterRule) {
    const std::string allowed = " !()-_=+;:,.?'|@#$%^&*[]{}/\\<>\"";
    // Walks through all 256 byte values. Where char is signed, 128 to 255 arrive as negative
    // numbers, which covers the conversion to unsigned inside the function.
    for(int c = 0; c < 256; c++) {
        const bool expect = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            (c != 0 && allowed.find(static_cast<char>(c)) != std::string::npos);
        EXPECT_EQ(device_name_validate_char(static_cast<char>(c)), expect) << c;
    }
}

// Every allowed character survives a JSON round trip: quotes and backslashes are escaped.
TEST(DeviceNameJson, EscapesForJson) {
    // Parses the payload back instead of comparing text, so the test does not depend on how a
    // character is escaped. The member count of 1 shows that a name which looks like JSON stays a
    // string value and adds no members.
    for(const char* name : {"Quilbex", "say \"hi\"", "a\\b", "</script>", "{\"x\":1}"}) {
        OrvoString* out = orvo_string_alloc();
        device_name_to_json(name, out);
        cJSON* root = cJSON_Parse(orvo_string_get_cstr(out));
        ASSERT_NE(root, nullptr) << orvo_string_get_cstr(out);
        ASSERT_EQ(cJSON_GetArraySize(root), 1);
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(root, "name");
        ASSERT_TRUE(cJSON_IsString(value));
        EXPECT_STREQ(value->valuestring, name);
        cJSON_Delete(root);
        orvo_string_free(out);
    }
}

// ----- the service -----

class DeviceNameService : public storage_test::StorageTest {
protected:
    static constexpr const char* kFile = "/ext/apps_data/device_name/settings.json";

    // Starts the services in dependency order: the device-name service opens the MQTT and
    // device-information records while it sets itself up. A test that needs a stored name must
    // write the file before calling this, because the name is loaded once, at start.
    void start() {
        sim_clock_set_virtual(true);
        start_service("MqttSrv", 8192, mqtt_srv, "mqtt");
        device_info_on_system_start_for_tests();
        start_service("DeviceNameSrv", 2048, device_name_srv, "device_name");
        orvo::test::settle();
        mqtt_ = static_cast<Mqtt*>(orvo_record_open(RECORD_MQTT));
        name_ = static_cast<DeviceName*>(orvo_record_open(RECORD_DEVICE_NAME));
    }
    static void start_service(const char* name, uint32_t stack, OrvoThreadCallback entry, const char* appid) {
        OrvoThread* thread = orvo_thread_alloc_service(name, stack, entry, nullptr);
        orvo_thread_set_appid(thread, appid);
        orvo_thread_start(thread);
    }
    // Publishes an empty registry without the hardware segment, so the name is the one fact that
    // DeviceInformationFact sees.
    static void device_info_on_system_start_for_tests() {
        orvo_record_create(RECORD_DEVICE_INFO, device_info_alloc());
    }
    std::string current() {
        OrvoString* s = orvo_string_alloc();
        device_name_get(name_, s);
        std::string out = orvo_string_get_cstr(s);
        orvo_string_free(s);
        return out;
    }
    // Calls from a separate thread because device_name_set blocks until the service thread
    // answers. Waiting for that thread to stop keeps the captured references valid and makes error
    // ready to read.
    DeviceNameError set(const char* name) {
        DeviceNameError error = DeviceNameErrorNone;
        orvo_test::TestThread caller("Caller", [&] { error = device_name_set(name_, name); });
        caller.start();
        caller.wait_stopped();
        return error;
    }
    // Checks topic and quality of service for each message and returns the payloads. Tests also
    // call it for its side effect, to discard what was published before the step they examine.
    std::vector<std::string> published() {
        std::vector<std::string> out;
        for(const MqttFakePublished& p : mqtt_fake_take_published(mqtt_)) {
            EXPECT_EQ(p.topic, "state");
            EXPECT_EQ(p.qos, MqttQosAtLeastOnce);
            out.push_back(p.data);
        }
        return out;
    }
    Mqtt* mqtt_ = nullptr;
    DeviceName* name_ = nullptr;
};

TEST_F(DeviceNameService, DefaultWithoutFile) {
    start();
    EXPECT_EQ(current(), "Quilbex");
    EXPECT_NE(log_->text().find("Device name: Quilbex"), std::string::npos);
}

// Three spaces are well-formed JSON but not a valid name, so the service has to fall back to the
// default.
TEST_F(DeviceNameService, StoredInvalidNameGivesDefault) {
    put(kFile, R"({"version":1,"values":{"name":"   "}})");
    start();
    EXPECT_EQ(current(), "Quilbex");
}

TEST_F(DeviceNameService, StoredNameLoaded) {
    put(kFile, R"({"version":1,"values":{"name":"Desk #2"}})");
    start();
    EXPECT_EQ(current(), "Desk #2");
}

TEST_F(DeviceNameService, ChangeIsSavedNotifiedAndPublished) {
    start();
    std::vector<std::string> seen;
    // No buffer is passed for the current value. The later comparison with seen expects the new
    // name alone, so the subscription itself must not report the starting name.
    OrvoStateSub* sub = orvo_state_get_subscribe(
        device_name_get_state(name_), nullptr,
        [](const void* value, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(static_cast<const DeviceNameInfo*>(value)->name);
        },
        &seen);
    published();
    // The name holds quotes and a backslash, so the checks below cover escaping in the stored file
    // and in the cloud payload too.
    EXPECT_EQ(set("Say \"hi\" \\o/"), DeviceNameErrorNone);
    EXPECT_EQ(current(), "Say \"hi\" \\o/");
    EXPECT_EQ(seen, std::vector<std::string>{"Say \"hi\" \\o/"});
    cJSON* file = cJSON_Parse(get(kFile).c_str());
    ASSERT_NE(file, nullptr);
    // The stored name sits under "values", the same layout that the loading tests write.
    const cJSON* stored = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(file, "values"), "name");
    ASSERT_TRUE(cJSON_IsString(stored));
    EXPECT_STREQ(stored->valuestring, "Say \"hi\" \\o/");
    cJSON_Delete(file);
    EXPECT_EQ(published(), std::vector<std::string>{R"({"name":"Say \"hi\" \\o/"})"});
    orvo_state_unsubscribe(sub);
}

TEST_F(DeviceNameService, RejectedNamesChangeNothing) {
    start();
    published();
    // One case per rule: empty, only spaces, 26 letters, and the byte 0xFF. After them the visible
    // name, the cloud and the file must show no trace of the attempts.
    for(const char* bad : {"", "  ", "abcdefghijklmnopqrstuvwxyz", "na\xffme"}) {
        EXPECT_NE(set(bad), DeviceNameErrorNone) << bad;
    }
    EXPECT_EQ(current(), "Quilbex");
    EXPECT_TRUE(published().empty());
    EXPECT_EQ(get(kFile).find("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST_F(DeviceNameService, LinkUpPublishesAgain) {
    start();
    ASSERT_EQ(set("Desk"), DeviceNameErrorNone);
    published();
    // Connected but not linked must publish nothing: on_mqtt_event reacts to the linked status
    // alone. Settling lets a wrongly queued request surface before the check.
    mqtt_fake_set_status(mqtt_, MqttStatusConnectedNotLinked);
    orvo::test::settle();
    EXPECT_TRUE(published().empty());
    mqtt_fake_set_status(mqtt_, MqttStatusConnectedLinked);
    orvo::test::settle();
    EXPECT_EQ(published(), std::vector<std::string>{R"({"name":"Desk"})"});
}

TEST_F(DeviceNameService, DeviceInformationFact) {
    start();
    ASSERT_EQ(set("Desk"), DeviceNameErrorNone);
    auto* info = static_cast<DeviceInfo*>(orvo_record_open(RECORD_DEVICE_INFO));
    std::vector<std::string> facts;
    // The lambda captures nothing, so it converts to the plain callback type, and the facts travel
    // through the context pointer.
    device_info_query(
        info,
        [](const char* key, const char* value, bool last, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(std::string(key) + "=" + value +
                                                                       (last ? " last" : ""));
        },
        '_', &facts);
    EXPECT_EQ(facts, std::vector<std::string>{"name=Desk last"});
}

} // namespace
