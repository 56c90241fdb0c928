// JsonConfig over real files: open, defaults, write-back, keeping unusable files aside, atomic
// replacement, and an object whose open failed.
#include <toolbox/json_helper.h>

#include <storage_test_fixture.h>

#include <cjson/cJSON.h>

#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

// The tests also look for this name with ".tmp" added, used while replacing the file, and with
// ".bad" added, where an unusable file is kept.
constexpr const char* kPath = "/ext/audio.json";

class JsonConfigTest : public storage_test::StorageTest {
protected:
    // Member `key` of the file as JSON text ("" when absent).
    std::string member(const char* key, const std::string& path = kPath) const {
        // Text that does not parse gives a null root. cJSON accepts null in the lookup and in the
        // delete, so the result is then "" as well.
        cJSON* root = cJSON_Parse(get(path).c_str());
        std::string out;
        if(const cJSON* m = cJSON_GetObjectItem(root, key)) {
            // Printed as JSON so that the type shows: the number 7 gives 7, while a string keeps
            // its quotes. The buffer belongs to the caller, hence the copy and the free.
            char* t = cJSON_PrintUnformatted(m);
            out = t;
            cJSON_free(t);
        }
        cJSON_Delete(root);
        return out;
    }
};

TEST_F(JsonConfigTest, MissingFileIsCreatedAndHoldsWhatWasWrittenOrDefaulted) {
    JsonConfig* c = json_config_alloc();
    // Missing is not a failure here: the file has been created and the object can be used.
    EXPECT_EQ(json_config_open(c, kPath), JsonConfigStatusMissing);
    EXPECT_TRUE(exists(kPath));
    int volume = 0;
    const int def = 7;
    // The default goes into the output and also into the config, which is why "volume" is found in
    // the file below.
    EXPECT_EQ(json_config_read_int(c, "volume", &volume, &def), JsonConfigStatusMissing);
    EXPECT_EQ(volume, 7);
    EXPECT_EQ(json_config_write_str(c, "theme", "dark"), JsonConfigStatusOk);
    EXPECT_EQ(json_config_write_bool(c, "muted", true), JsonConfigStatusOk);
    // The file's members are looked at only after the free, whose status tells whether the object
    // ended well.
    EXPECT_EQ(json_config_free(c), JsonConfigStatusOk);
    EXPECT_EQ(member("volume"), "7");
    EXPECT_EQ(member("theme"), "\"dark\"");
    EXPECT_EQ(member("muted"), "true");
    EXPECT_FALSE(exists(std::string(kPath) + ".tmp"));
}

TEST_F(JsonConfigTest, ReadsTakeStoredValuesOrDefaultsByKind) {
    put(kPath, "{\"volume\":\"5\",\"gain\":0.25,\"name\":\"desk\",\"count\":3.9}");
    JsonConfig* c = json_config_alloc();
    ASSERT_EQ(json_config_open(c, kPath), JsonConfigStatusOk);
    int i = -1;
    const int seven = 7;
    EXPECT_EQ(json_config_read_int(c, "volume", &i, &seven), JsonConfigStatusMissing); // a string is no number
    EXPECT_EQ(i, 7);
    // The fraction is cut off, not rounded: 3.9 reads as 3.
    EXPECT_EQ(json_config_read_int(c, "count", &i, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(i, 3);
    float f = 0;
    EXPECT_EQ(json_config_read_number(c, "gain", &f, nullptr), JsonConfigStatusOk);
    EXPECT_FLOAT_EQ(f, 0.25f);
    OrvoString* s = orvo_string_alloc();
    EXPECT_EQ(json_config_read_str(c, "name", s, nullptr), JsonConfigStatusOk);
    EXPECT_STREQ(orvo_string_get_cstr(s), "desk");
    // A stored value of the wrong kind counts as missing, and the default replaces it. The number
    // 0.25 under "gain" ends up as the string "none" in the file.
    EXPECT_EQ(json_config_read_str(c, "gain", s, "none"), JsonConfigStatusMissing);
    EXPECT_STREQ(orvo_string_get_cstr(s), "none");
    orvo_string_free(s);
    EXPECT_EQ(json_config_free(c), JsonConfigStatusOk);
    EXPECT_EQ(member("volume"), "7");
    EXPECT_EQ(member("gain"), "\"none\"");
}

TEST_F(JsonConfigTest, ReadWithoutDefaultSchedulesNoWrite) {
    const std::string text = "{\"a\":1}";
    put(kPath, text);
    JsonConfig* c = json_config_alloc();
    ASSERT_EQ(json_config_open(c, kPath), JsonConfigStatusOk);
    int v = 99;
    EXPECT_EQ(json_config_read_int(c, "missing", &v, nullptr), JsonConfigStatusMissing);
    EXPECT_EQ(v, 99);
    EXPECT_EQ(json_config_free(c), JsonConfigStatusOk);
    // The stored text is compact while the library writes a formatted form, so equal text shows
    // that the file was not rewritten.
    EXPECT_EQ(get(kPath), text);
}

TEST_F(JsonConfigTest, WritingAnExistingKeyMovesItToTheEnd) {
    put(kPath, "{\"a\":1,\"b\":2}");
    EXPECT_EQ(json_config_write_single_int(kPath, "a", 3), JsonConfigStatusOk);
    cJSON* root = cJSON_Parse(get(kPath).c_str());
    ASSERT_TRUE(root);
    // Setting a key removes the old member and appends the new one: a, b becomes b, a. Code that
    // depends on member order would notice.
    EXPECT_STREQ(root->child->string, "b");
    EXPECT_STREQ(root->child->next->string, "a");
    EXPECT_EQ(root->child->next->valueint, 3);
    cJSON_Delete(root);
    // Written in the library's formatted form.
    EXPECT_THAT(get(kPath), HasSubstr("\n\t\"a\":\t3"));
}

TEST_F(JsonConfigTest, UnusableFilesAreKeptAsideAndStartEmpty) {
    // Braces around spaces are a valid empty object, so only the size, one byte over the limit,
    // makes this file unusable.
    std::string big(JSON_CONFIG_FILE_SIZE_MAX + 1, ' ');
    big.front() = '{';
    big.back() = '}';
    for(const std::string& text : {std::string("{broken"), std::string("[1,2]"), std::string("42"), big}) {
        // Shortened so that a failure does not print the whole oversized text.
        SCOPED_TRACE(text.substr(0, 10));
        storage_host_double_start(root_);
        put(kPath, text);
        float v = 0;
        // One half is exact in binary, so the float is written as plain 0.5 and can be compared as
        // text.
        float def = 0.5f;
        EXPECT_EQ(json_config_read_single_number(kPath, "volume", &v, &def), JsonConfigStatusMissing);
        EXPECT_FLOAT_EQ(v, 0.5f);
        EXPECT_EQ(get(std::string(kPath) + ".bad"), text);
        EXPECT_EQ(member("volume"), "0.5");
    }
}

// A folder where the file belongs is kept aside like an unusable file, and the value is written
// to a regular file in its place.
TEST_F(JsonConfigTest, AFolderInPlaceOfTheFileIsKeptAside) {
    // Putting a file below kPath makes kPath itself a folder. The folder is later moved as a
    // whole, with its content.
    put(std::string(kPath) + "/inside.txt", "inside");
    EXPECT_EQ(json_config_write_single_str(kPath, "k", "v"), JsonConfigStatusOk);
    EXPECT_EQ(member("k"), "\"v\"");
    EXPECT_EQ(get(std::string(kPath) + ".bad/inside.txt"), "inside");
}

TEST_F(JsonConfigTest, EmptyFileIsMissingWithNothingKeptAside) {
    put(kPath, "");
    EXPECT_EQ(json_config_write_single_str(kPath, "k", "v"), JsonConfigStatusOk);
    EXPECT_EQ(member("k"), "\"v\"");
    // An empty file holds nothing worth keeping, so unlike broken text it leaves no ".bad" file.
    EXPECT_FALSE(exists(std::string(kPath) + ".bad"));
}

TEST_F(JsonConfigTest, FailedOpenAnswersErrorToEveryLaterCall) {
    // The folder does not exist, so the file cannot be created.
    const char* path = "/ext/no/such/folder/x.json";
    JsonConfig* c = json_config_alloc();
    // The object survives a failed open. Later calls answer with an error instead of stopping the
    // program, and it must still be freed.
    EXPECT_EQ(json_config_open(c, path), JsonConfigStatusError);
    int i = 1;
    const int def = 5;
    EXPECT_EQ(json_config_read_int(c, "k", &i, &def), JsonConfigStatusError);
    // The default is delivered despite the error, so a caller that ignores the status still gets a
    // usable value.
    EXPECT_EQ(i, 5);
    float f = 0;
    EXPECT_EQ(json_config_read_number(c, "k", &f, nullptr), JsonConfigStatusError);
    OrvoString* s = orvo_string_alloc();
    EXPECT_EQ(json_config_read_str(c, "k", s, nullptr), JsonConfigStatusError);
    orvo_string_free(s);
    EXPECT_EQ(json_config_write_int(c, "k", 1), JsonConfigStatusError);
    EXPECT_EQ(json_config_write_number(c, "k", 1), JsonConfigStatusError);
    EXPECT_EQ(json_config_write_bool(c, "k", true), JsonConfigStatusError);
    EXPECT_EQ(json_config_write_str(c, "k", "v"), JsonConfigStatusError);
    // Free repeats the error of the failed open.
    EXPECT_EQ(json_config_free(c), JsonConfigStatusError);
    EXPECT_FALSE(exists(path));

    EXPECT_EQ(json_config_write_single_int(path, "k", 1), JsonConfigStatusError);
    float v = 0;
    float d = 2.5f;
    EXPECT_EQ(json_config_read_single_number(path, "k", &v, &d), JsonConfigStatusError);
    EXPECT_FLOAT_EQ(v, 2.5f);
}

TEST_F(JsonConfigTest, InterruptedWriteBackLeavesTheOldFileIntact) {
    const std::string text = "{\"volume\":3}";
    put(kPath, text);
    // With either budget the write cannot complete. The old file must keep its text, and the
    // partial temporary file must be gone.
    for(int64_t budget : {0, 5}) {
        storage_host_double_set_write_budget(budget);
        EXPECT_EQ(json_config_write_single_int(kPath, "volume", 9), JsonConfigStatusError);
        EXPECT_EQ(get(kPath), text);
        EXPECT_FALSE(exists(std::string(kPath) + ".tmp"));
    }
    // Lifts the write limit, so that the next failure can only come from the rename.
    storage_host_double_set_write_budget(-1);
    storage_host_double_fail_renames(true);
    EXPECT_EQ(json_config_write_single_int(kPath, "volume", 9), JsonConfigStatusError);
    EXPECT_EQ(get(kPath), text);
    // The setting stays in force until it is changed, so it is switched off before the write that
    // has to succeed.
    storage_host_double_fail_renames(false);
    EXPECT_EQ(json_config_write_single_int(kPath, "volume", 9), JsonConfigStatusOk);
    EXPECT_EQ(member("volume"), "9");
}

TEST_F(JsonConfigTest, ReplaceCutOffAfterRemovingTheOldFileIsRecovered) {
    // Only the temporary file exists, as after a stop between removing the old file and renaming
    // the new one. Opening takes it over, so the read answers Ok with 4 and not Missing.
    put(std::string(kPath) + ".tmp", "{\"volume\":4}");
    float v = 0;
    EXPECT_EQ(json_config_read_single_number(kPath, "volume", &v, nullptr), JsonConfigStatusOk);
    EXPECT_FLOAT_EQ(v, 4);
    EXPECT_FALSE(exists(std::string(kPath) + ".tmp"));
}

TEST_F(JsonConfigTest, DataAliasReachesTheApplicationsFolder) {
    orvo_test::TestThread app("AudioApp", [] { json_config_write_single_int("/data/audio.json", "volume", 6); });
    // "/data" is resolved through the application id of the calling thread, so the id is set
    // before the thread starts. With "audio" the file lands in /ext/apps_data/audio.
    orvo_thread_set_appid(app.get(), "audio");
    app.start();
    // The write happens on the other thread, so the file is not checked until that has ended.
    ASSERT_TRUE(app.wait_done());
    EXPECT_EQ(member("volume", "/ext/apps_data/audio/audio.json"), "6");
}

using JsonConfigDeathTest = JsonConfigTest;

TEST_F(JsonConfigDeathTest, MisuseStopsTheSystem) {
    JsonConfig* c = json_config_alloc();
    int v = 0;
    // EXPECT_DEATH runs the call in a child process, so c is unchanged here and the steps after it
    // can go on using it. This check has to come before the open.
    EXPECT_DEATH(json_config_read_int(c, "k", &v, nullptr), "orvo_assert failed"); // never opened
    EXPECT_DEATH(json_config_open(c, nullptr), "orvo_assert failed");
    json_config_open(c, kPath);
    // An object can be opened only once.
    EXPECT_DEATH(json_config_open(c, kPath), "orvo_assert failed");
    EXPECT_DEATH(json_config_read_int(c, nullptr, &v, nullptr), "orvo_assert failed");
    EXPECT_DEATH(json_config_read_int(c, "k", nullptr, nullptr), "orvo_assert failed");
    json_config_free(c);
}

} // namespace

namespace {

TEST_F(JsonConfigTest, ReadOnlyOpenNeverCreatesKeepsAsideOrWrites) {
    // Absent and unusable files fail without a file being made or moved.
    for(const std::string& text : {std::string("<absent>"), std::string("{broken"), std::string("[1]"), std::string("")}) {
        SCOPED_TRACE(text);
        storage_host_double_start(root_);
        // "<absent>" is a marker for having no file at all and is never written.
        if(text != "<absent>") put(kPath, text);
        JsonConfig* c = json_config_alloc();
        // Stricter than a normal open, which answers Missing for an absent or empty file and goes
        // on with an empty config.
        EXPECT_EQ(json_config_open_read_only(c, kPath), JsonConfigStatusError);
        EXPECT_EQ(json_config_free(c), JsonConfigStatusError);
        EXPECT_EQ(exists(kPath), text != "<absent>");
        if(text != "<absent>") {
            EXPECT_EQ(get(kPath), text);
        }
        EXPECT_FALSE(exists(std::string(kPath) + ".bad"));
    }
    // Reads with defaults give the default but add nothing; writes are refused.
    const std::string text = "{\"order\":4}";
    put(kPath, text);
    JsonConfig* c = json_config_alloc();
    ASSERT_EQ(json_config_open_read_only(c, kPath), JsonConfigStatusOk);
    int order = 0;
    EXPECT_EQ(json_config_read_int(c, "order", &order, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(order, 4);
    OrvoString* s = orvo_string_alloc();
    // The reader gets the default, but it is not added to the config as it would be after a normal
    // open.
    EXPECT_EQ(json_config_read_str(c, "bg_path", s, "fallback"), JsonConfigStatusMissing);
    EXPECT_STREQ(orvo_string_get_cstr(s), "fallback");
    orvo_string_free(s);
    EXPECT_EQ(json_config_write_int(c, "order", 5), JsonConfigStatusError);
    // A refused write does not mark the object as failed, so free still answers Ok.
    EXPECT_EQ(json_config_free(c), JsonConfigStatusOk);
    EXPECT_EQ(get(kPath), text);
}

} // namespace
