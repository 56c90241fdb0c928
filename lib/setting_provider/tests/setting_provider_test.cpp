// The settings provider over real files: loading with defaults, rewriting, keeping unusable files
// aside, migrations, atomic replacement, saving, resetting and the in-memory document forms.
#include "settings_fixture.h"

#include "setting_provider.h"

#include <storage_test_fixture.h>

#include <cjson/cJSON.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace settings_test;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPath = "/ext/settings_test.json";

// Gives each parsed tree a single owner. Pointers obtained from it with cJSON_GetObjectItem are
// borrowed, so the Json has to outlive them.
struct JsonDeleter {
    void operator()(cJSON* j) const {
        cJSON_Delete(j);
    }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

class SettingProviderTest : public storage_test::StorageTest {
protected:
    // A new provider serves each call, so two loads in one test share nothing but the file. The
    // result is the provider's own: true also when the defaults had to be used, as long as any
    // needed rewrite succeeded.
    bool load(Settings& s, int version = 2, const SettingProviderMigration* m = nullptr, size_t n = 0) {
        SettingProvider* p = setting_provider_alloc(kPath, version, m, n);
        const bool ok = setting_provider_load(p, &kRoot, &s);
        setting_provider_free(p);
        return ok;
    }
    // Saves as version 2 with no migration table, which matches the default version of load(), so
    // a file written here loads back without a migration.
    bool save(const Settings& s) {
        SettingProvider* p = setting_provider_alloc(kPath, 2, nullptr, 0);
        const bool ok = setting_provider_save(p, &kRoot, &s);
        setting_provider_free(p);
        return ok;
    }
    // Holds null when the file's text does not parse; check the result before looking up members.
    Json file_json(const std::string& path = kPath) const {
        return Json(cJSON_Parse(get(path).c_str()));
    }
    // The file holds a settings document of `version` whose values are the defaults.
    void expect_default_file(int version = 2) const {
        Json j = file_json();
        // ASSERT_TRUE only leaves this helper, not the test that called it. It guards the lookups
        // below, which dereference what cJSON_GetObjectItem returns and would crash on a missing
        // member. The members "gain" and "secret" are not compared here.
        ASSERT_TRUE(j);
        EXPECT_EQ(cJSON_GetObjectItem(j.get(), "version")->valueint, version);
        const cJSON* v = cJSON_GetObjectItem(j.get(), "values");
        ASSERT_TRUE(cJSON_IsObject(v));
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(v, "enabled")));
        EXPECT_EQ(cJSON_GetObjectItem(v, "count")->valueint, 10);
        EXPECT_STREQ(cJSON_GetObjectItem(v, "name")->valuestring, "desk");
        EXPECT_STREQ(cJSON_GetObjectItem(v, "mode")->valuestring, "low");
        EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(v, "inner"), "level")->valueint, 3);
    }
};

TEST_F(SettingProviderTest, MissingFileGivesDefaultsAndIsCreated) {
    // Starting from the stored values rather than an empty structure makes a field that the load
    // forgot to set show up as a difference from its default.
    Settings s = stored_values();
    EXPECT_TRUE(load(s));
    expect_defaults(s);
    expect_default_file();
    EXPECT_FALSE(exists(std::string(kPath) + ".bad"));
    EXPECT_FALSE(exists(std::string(kPath) + ".tmp"));
    // Written in the library's formatted form: one member per line, tab indentation.
    EXPECT_THAT(get(kPath), HasSubstr("\n\t\"version\":\t2,\n"));
}

TEST_F(SettingProviderTest, EmptyFileGivesDefaultsWithNothingKeptAside) {
    // An empty file held nothing worth keeping, so unlike the unusable texts in the next test it
    // leaves no ".bad" file behind. It still gets its own log message.
    put(kPath, "");
    Settings s = stored_values();
    EXPECT_TRUE(load(s));
    expect_defaults(s);
    expect_default_file();
    EXPECT_THAT(log(), HasSubstr("File is empty: \"/ext/settings_test.json\"."));
    EXPECT_FALSE(exists(std::string(kPath) + ".bad"));
}

// One unusable file: its text, which must reappear byte for byte in the ".bad" file, and a part of
// the log message that names the reason.
struct UnusableCase {
    const char* text;
    const char* message;
};

TEST_F(SettingProviderTest, UnusableFilesAreKeptAsideAndReplacedByDefaults) {
    // The messages fix the order of the checks. "{}" lacks both members but is reported for its
    // version, so the version is examined before the values. "[]" and a bare string are valid JSON
    // and fail only because the root is no object. The last text is well formed but has version 3
    // against a supported 2, so its count of 5 is dropped for the default 10. In the garbage text
    // the escape \x02 ends at "g"; a following hex digit would be taken into it.
    const UnusableCase cases[] = {
        {"{}", "Missing or invalid \"version\" field."},
        {"[]", "Missing or invalid JSON root object."},
        {"\"text\"", "Missing or invalid JSON root object."},
        {"{\"version\":\"2\",\"values\":{}}", "Missing or invalid \"version\" field."},
        {"{\"version\":2}", "Missing or invalid \"values\" field."},
        {"{\"version\":2,\"values\":[]}", "Missing or invalid \"values\" field."},
        {"{\"version\":2,\"values\":{\"count\":", "Failed to parse file: \"/ext/settings_test.json\"."},
        {"\x01\x02garbage", "Failed to parse file"},
        {"{\"version\":3,\"values\":{\"count\":5}}", "Stored version: v3 is newer than supported: v.2."},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.text);
        clear_log();
        storage_host_double_start(root_);
        put(kPath, c.text);
        Settings s = stored_values();
        EXPECT_TRUE(load(s));
        expect_defaults(s);
        expect_default_file();
        EXPECT_THAT(log(), HasSubstr(c.message));
        // Has to be this round's text: an older ".bad" file may not block or survive the keeping
        // aside of a newer one.
        EXPECT_EQ(get(std::string(kPath) + ".bad"), c.text);
    }
}

TEST_F(SettingProviderTest, OversizedFileIsTreatedAsUnusable) {
    // The text is valid JSON of the right version, so only its size can make it unusable; a name
    // that is merely too long would take its own default and leave no ".bad" file. The limit is
    // 65536 bytes, and the wrapping adds 31 before and 3 after the filler, giving 65570.
    std::string big = "{\"version\":2,\"values\":{\"name\":\"";
    big.append(SETTING_PROVIDER_FILE_SIZE_MAX, 'x');
    big += "\"}}";
    put(kPath, big);
    Settings s = stored_values();
    EXPECT_TRUE(load(s));
    expect_defaults(s);
    expect_default_file();
    EXPECT_THAT(log(), HasSubstr("File is too large"));
    EXPECT_EQ(get(std::string(kPath) + ".bad").size(), big.size());
}

TEST_F(SettingProviderTest, UnusableFileIsLeftAloneWhenItCannotBeKeptAside) {
    put(kPath, "not json");
    // Keeping a file aside needs a rename. When that fails the load must not go on to write
    // defaults, since this would destroy the only copy of the user's text. The structure still
    // gets its defaults, and false reports that the file was not rewritten.
    storage_host_double_fail_renames(true);
    Settings s = stored_values();
    EXPECT_FALSE(load(s));
    expect_defaults(s);
    EXPECT_EQ(get(kPath), "not json");
    EXPECT_FALSE(exists(std::string(kPath) + ".tmp"));
}

// A folder where the file belongs is kept aside like an unusable file, when loading and when
// saving, and a regular file takes its place.
TEST_F(SettingProviderTest, AFolderInPlaceOfTheFileIsKeptAside) {
    const std::string bad = std::string(kPath) + ".bad";
    for(const bool saving : {false, true}) {
        // The first round leaves a regular file at the path and a folder at the ".bad" name. Both
        // go before the next round; remove_all accepts paths that do not exist, so the first round
        // needs no special case.
        std::filesystem::remove_all(host(kPath));
        std::filesystem::remove_all(host(bad));
        // Writing a file below kPath is what turns kPath into a folder. Finding inside.txt under
        // the ".bad" name later shows that the folder was moved with its contents.
        put(std::string(kPath) + "/inside.txt", "inside");
        if(saving) {
            EXPECT_TRUE(save(stored_values()));
            Settings back{};
            EXPECT_TRUE(load(back));
            expect_stored(back);
        } else {
            Settings s = stored_values();
            EXPECT_TRUE(load(s));
            expect_defaults(s);
            expect_default_file();
        }
        EXPECT_TRUE(std::filesystem::is_regular_file(host(kPath))) << saving;
        EXPECT_EQ(get(bad + "/inside.txt"), "inside") << saving;
        EXPECT_FALSE(exists(std::string(kPath) + ".tmp")) << saving;
    }
}

TEST_F(SettingProviderTest, FileNeedingNothingIsNotWritten) {
    // Odd spacing on purpose: any rewrite would change the bytes.
    const std::string text = std::string(kStoredText) + "  \n";
    put(kPath, text);
    Settings s{};
    EXPECT_TRUE(load(s));
    expect_stored(s);
    EXPECT_EQ(get(kPath), text);
    // Comparing the bytes alone would miss a temporary file that was written and then dropped; the
    // count of opens for writing catches that too.
    EXPECT_EQ(storage_host_double_write_open_count(), 0);
}

TEST_F(SettingProviderTest, WrongTypedMemberTakesOnlyItsDefaultAndOtherMembersStay) {
    Json j(cJSON_Parse(kStoredText));
    cJSON* values = cJSON_GetObjectItem(j.get(), "values");
    // The number 1 is not accepted as true: the field wants a JSON boolean. The tree takes
    // ownership of the new item, so it is freed with j.
    cJSON_ReplaceItemInObject(values, "enabled", cJSON_CreateNumber(1));
    cJSON_AddStringToObject(values, "unknown", "kept");
    char* text = cJSON_PrintUnformatted(j.get());
    put(kPath, text);
    cJSON_free(text);

    Settings s{};
    EXPECT_TRUE(load(s));
    EXPECT_TRUE(s.enabled); // default
    EXPECT_EQ(s.count, 42);
    EXPECT_STREQ(s.name, "studio");
    EXPECT_STREQ(s.secret, "hunter2");
    EXPECT_THAT(log(), HasSubstr("Failed to load \"enabled\" as bool."));

    Json after = file_json();
    const cJSON* v = cJSON_GetObjectItem(after.get(), "values");
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(v, "enabled")));
    // A rewrite after a load keeps members the description does not cover; a member of another
    // JSON kind is replaced by a new one at the end, the others keep their places.
    EXPECT_STREQ(cJSON_GetObjectItem(v, "unknown")->valuestring, "kept");
    EXPECT_STREQ(v->child->string, "count");
    const cJSON* last = v->child;
    while(last->next) last = last->next;
    EXPECT_STREQ(last->string, "enabled");
    EXPECT_FALSE(exists(std::string(kPath) + ".bad"));
}

TEST_F(SettingProviderTest, RejectedStoredValueIsLoggedWithoutTheValue) {
    Json j(cJSON_Parse(kStoredText));
    // Both values have the right JSON type and are refused for their content: the secret for "pass
    // word", the count for being out of range. A refused count becomes the default 10 and is not
    // clamped to the nearest limit.
    cJSON_ReplaceItemInObject(cJSON_GetObjectItem(j.get(), "values"), "secret", cJSON_CreateString("pass word"));
    cJSON_ReplaceItemInObject(cJSON_GetObjectItem(j.get(), "values"), "count", cJSON_CreateNumber(4711));
    char* text = cJSON_PrintUnformatted(j.get());
    put(kPath, text);
    cJSON_free(text);

    Settings s{};
    EXPECT_TRUE(load(s));
    EXPECT_STREQ(s.secret, "");
    EXPECT_EQ(s.count, 10);
    EXPECT_THAT(log(), HasSubstr("Invalid \"secret\" string value."));
    EXPECT_THAT(log(), HasSubstr("Invalid \"count\" int value."));
    // Log lines may name the field but not show its value, because a settings file can hold
    // secrets. The same rule is checked below for a refused save.
    EXPECT_THAT(log(), Not(HasSubstr("pass word")));
    EXPECT_THAT(log(), Not(HasSubstr("4711")));

    Settings bad = stored_values();
    strcpy(bad.secret, "top secret");
    EXPECT_FALSE(save(bad));
    EXPECT_THAT(log(), HasSubstr("Invalid \"secret\" string save attempt."));
    EXPECT_THAT(log(), Not(HasSubstr("top secret")));
}

TEST_F(SettingProviderTest, SaveWritesEveryFieldAndLoadsBack) {
    const Settings s = stored_values();
    EXPECT_TRUE(save(s));
    Json j = file_json();
    ASSERT_TRUE(j);
    EXPECT_EQ(cJSON_GetObjectItem(j.get(), "version")->valueint, 2);
    // An unnamed root puts its fields into "values" in the order of the description.
    std::string order;
    for(const cJSON* m = cJSON_GetObjectItem(j.get(), "values")->child; m; m = m->next)
        order += std::string(m->string) + ",";
    // The nested structure counts as one member, "inner"; its own fields lie inside that object
    // and do not appear in this list.
    EXPECT_EQ(order, "enabled,count,gain,name,mode,inner,secret,");
    Settings back{};
    EXPECT_TRUE(load(back));
    expect_stored(back);
    EXPECT_FALSE(exists(std::string(kPath) + ".tmp"));
}

TEST_F(SettingProviderTest, SaveWithAnInvalidFieldWritesNothing) {
    put(kPath, kStoredText);
    struct Case {
        const char* what;
        void (*spoil)(Settings&);
    };
    // Each case spoils one field of an otherwise valid structure. The name gets 8 characters and
    // no terminator, so validation may not rely on finding one. The mode is stored as a name such
    // as "low", and 255 has no name to store.
    const Case cases[] = {
        {"int out of range", [](Settings& s) { s.count = 101; }},
        {"string too long", [](Settings& s) { memcpy(s.name, "12345678", 8); }},
        {"enum out of range", [](Settings& s) { s.mode = 255; }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s = stored_values();
        c.spoil(s);
        EXPECT_FALSE(save(s));
        EXPECT_EQ(get(kPath), kStoredText);
    }
    EXPECT_THAT(log(), HasSubstr("Invalid \"mode\" enum save attempt."));
    // Every field is checked before the first file is opened, so a refused save does not even
    // start a temporary file.
    EXPECT_EQ(storage_host_double_write_open_count(), 0);
}

TEST_F(SettingProviderTest, InterruptedWriteLeavesTheOldFileIntact) {
    put(kPath, kStoredText);
    Settings s = stored_values();
    s.count = 77;
    // Every budget has to be smaller than the document being written; with a larger one the save
    // would succeed and the test would fail. The write is cut off in the temporary file, so the
    // old file keeps its text and the partial one is removed.
    for(int64_t budget : {0, 1, 20, 100}) {
        SCOPED_TRACE(budget);
        storage_host_double_set_write_budget(budget);
        EXPECT_FALSE(save(s));
        EXPECT_EQ(get(kPath), kStoredText);
        EXPECT_FALSE(exists(std::string(kPath) + ".tmp"));
    }
    // Each kind of failure is lifted before the next is set, so that the message checked belongs
    // to the step under test: first the final rename, then the opening of the temporary file.
    storage_host_double_set_write_budget(-1);
    storage_host_double_fail_renames(true);
    EXPECT_FALSE(save(s));
    EXPECT_EQ(get(kPath), kStoredText);
    EXPECT_THAT(log(), HasSubstr("Failed to replace file: \"/ext/settings_test.json\"."));
    storage_host_double_fail_renames(false);

    storage_host_double_fail_write_opens(true);
    EXPECT_FALSE(save(s));
    EXPECT_THAT(log(), HasSubstr("Failed to open file for write: \"/ext/settings_test.json\"."));
    EXPECT_EQ(get(kPath), kStoredText);
}

TEST_F(SettingProviderTest, LoadReportsAFailedRewriteButStillGivesDefaults) {
    // With no file present the load has to create one, and that is the step that fails here. The
    // caller can still use the structure after a false result.
    storage_host_double_fail_write_opens(true);
    Settings s = stored_values();
    EXPECT_FALSE(load(s));
    expect_defaults(s);
    EXPECT_FALSE(exists(kPath));
}

TEST_F(SettingProviderTest, ReplaceCutOffAfterRemovingTheOldFileIsRecovered) {
    // Only the complete temporary file is left, as after a power cut between remove and rename.
    put(std::string(kPath) + ".tmp", kStoredText);
    // With no file at the path, the temporary one is taken over by the load. The unchanged bytes
    // and the missing ".tmp" file show that it was moved into place, not parsed and written anew.
    Settings s{};
    EXPECT_TRUE(load(s));
    expect_stored(s);
    EXPECT_EQ(get(kPath), kStoredText);
    EXPECT_FALSE(exists(std::string(kPath) + ".tmp"));
}

TEST_F(SettingProviderTest, LeftoverOfAWriteCutOffBeforeItsRenameIsRemoved) {
    // The old file is still whole; beside it lies a partial temporary file.
    put(kPath, kStoredText);
    // The opposite of the previous test: while the file itself exists, it wins and the temporary
    // one is discarded, whatever it holds.
    put(std::string(kPath) + ".tmp", "{\"cut off");
    Settings s{};
    EXPECT_TRUE(load(s));
    expect_stored(s);
    EXPECT_EQ(get(kPath), kStoredText);
    EXPECT_FALSE(exists(std::string(kPath) + ".tmp"));
}

TEST_F(SettingProviderTest, ResetWritesDefaultsWithOrWithoutAStructure) {
    put(kPath, kStoredText);
    SettingProvider* p = setting_provider_alloc(kPath, 2, nullptr, 0);
    // The structure is optional for a reset, unlike for load and save. One provider serves all
    // three resets, so an operation, even a failed one, leaves it usable.
    EXPECT_TRUE(setting_provider_reset(p, &kRoot, nullptr));
    expect_default_file();
    put(kPath, kStoredText);
    Settings s = stored_values();
    EXPECT_TRUE(setting_provider_reset(p, &kRoot, &s));
    expect_defaults(s);
    expect_default_file();
    storage_host_double_fail_write_opens(true);
    EXPECT_FALSE(setting_provider_reset(p, &kRoot, &s));
    setting_provider_free(p);
}

TEST_F(SettingProviderTest, DataPathResolvesToTheCallersApplicationFolder) {
    std::string resolved;
    // "/data" depends on the application id of the calling thread, so the provider is allocated
    // inside a thread that carries one, and the id is set before the thread starts. The path is
    // copied into a string before the provider is freed, and read here only after the thread has
    // finished.
    orvo_test::TestThread app("SettingsApp", [&] {
        SettingProvider* p = setting_provider_alloc("/data/config.json", 1, nullptr, 0);
        resolved = setting_provider_get_file_path(p);
        Settings s{};
        setting_provider_load(p, &kRoot, &s);
        setting_provider_free(p);
    });
    orvo_thread_set_appid(app.get(), "brightness");
    app.start();
    ASSERT_TRUE(app.wait_done());
    EXPECT_EQ(resolved, "/ext/apps_data/brightness/config.json");
    EXPECT_TRUE(exists("/ext/apps_data/brightness/config.json"));
}

// ---- Migrations ---------------------------------------------------------------------------------

// Version 1 stored "count" as a number named "amount"; version 2 renamed it.
struct V1 {
    int amount;
};
const SettingProviderIntInterface kAmount = {nullptr, 0};
const SettingProviderSetting kV1Fields[] = {{"amount", &kAmount, nullptr, 0, SettingProviderSettingTypeInt}};
const SettingProviderStructInterface kV1Interface = {nullptr, kV1Fields, 1};
// Unnamed like kRoot, so "amount" is looked up directly in "values" and not in an object below it.
const SettingProviderSetting kV1Root = {nullptr, &kV1Interface, nullptr, 0, SettingProviderSettingTypeStruct};

// Migration callbacks receive only the provider, so the count of their runs is kept in a global.
// Tests set it to 0 before each load they measure.
int g_migrations_run = 0;

// During a migration the provider's load, reset and save work on the open document and not on the
// file. The order matters: the old amount must be read first, because the reset replaces the
// document that holds it. The reset also fills the fields version 1 did not have with defaults
// before count takes the old amount. The returned result tells the provider whether the step
// succeeded.
bool migrate_1_to_2(SettingProvider* p) {
    g_migrations_run++;
    V1 old{};
    setting_provider_load(p, &kV1Root, &old);
    Settings s{};
    setting_provider_reset(p, &kRoot, &s); // replaces the open document in memory only
    s.count = old.amount;
    return setting_provider_save(p, &kRoot, &s);
}

// Versions 2 and 3 share the description kRoot, so only the value changes: a count of 41 becomes
// 42.
bool migrate_2_to_3(SettingProvider* p) {
    g_migrations_run++;
    Settings s{};
    setting_provider_load(p, &kRoot, &s);
    s.count += 1;
    return setting_provider_save(p, &kRoot, &s);
}

// Counts its run before failing, so a step that failed can be told from one that was never found.
bool migrate_fails(SettingProvider*) {
    g_migrations_run++;
    return false;
}

TEST_F(SettingProviderTest, OlderFileIsMigratedStepByStepAndRewritten) {
    // The table is out of order on purpose: a step is found by its target version, not by its
    // position. Version 1 first runs the entry for 2, turning amount 41 into count 41, then the
    // entry for 3, which makes it 42.
    const SettingProviderMigration table[] = {{3, migrate_2_to_3}, {2, migrate_1_to_2}};
    put(kPath, "{\"version\":1,\"values\":{\"amount\":41}}");
    g_migrations_run = 0;
    Settings s{};
    const OrvoLogLevel level = orvo_log_get_level();
    // The log level is raised so that the progress messages checked below are recorded. It is
    // shared by the whole program, so the former level is restored straight after the load.
    orvo_log_set_level(OrvoLogLevelDebug);
    EXPECT_TRUE(load(s, 3, table, 2));
    orvo_log_set_level(level);
    EXPECT_EQ(g_migrations_run, 2);
    EXPECT_EQ(s.count, 42);
    EXPECT_THAT(log(), HasSubstr("Migrating from: v.1 to: v.2..."));
    EXPECT_THAT(log(), HasSubstr("Migrating from: v.2 to: v.3..."));
    Json j = file_json();
    EXPECT_EQ(cJSON_GetObjectItem(j.get(), "version")->valueint, 3);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(j.get(), "values"), "count")->valueint, 42);

    // Now current: loads again without running any migration or writing.
    g_migrations_run = 0;
    // The count keeps growing within a test and already includes the rewrite after the migration,
    // so the second load is compared with this value and not with 0.
    const int writes = storage_host_double_write_open_count();
    EXPECT_TRUE(load(s, 3, table, 2));
    EXPECT_EQ(g_migrations_run, 0);
    EXPECT_EQ(storage_host_double_write_open_count(), writes);
}

TEST_F(SettingProviderTest, MissingOrFailedMigrationGivesDefaultsAndKeepsTheFile) {
    struct Case {
        std::vector<SettingProviderMigration> table;
        int runs;
        const char* message;
    };
    // In the first case the step to version 2 succeeds and the one to 3 is missing; the
    // half-migrated count of 41 must not survive. The second case has an empty table. In the third
    // the failure at version 2 ends the chain, so the entry for 3 does not run and the count of
    // runs stays 1.
    const Case cases[] = {
        {{{2, migrate_1_to_2}}, 1, "Missing migration from: v.2 to: v.3."},
        {{}, 0, "Missing migration from: v.1 to: v.2."},
        {{{2, migrate_fails}, {3, migrate_2_to_3}}, 1, "Migration from: v.1 to: v.2 failed."},
    };
    const char* text = "{\"version\":1,\"values\":{\"amount\":41}}";
    for(const auto& c : cases) {
        SCOPED_TRACE(c.message);
        clear_log();
        storage_host_double_start(root_);
        put(kPath, text);
        g_migrations_run = 0;
        Settings s = stored_values();
        EXPECT_TRUE(load(s, 3, c.table.data(), c.table.size()));
        EXPECT_EQ(g_migrations_run, c.runs);
        expect_defaults(s);
        expect_default_file(3);
        EXPECT_THAT(log(), HasSubstr(c.message));
        // The copy kept aside is the original version 1 text, even when one migration had already
        // changed the document in memory.
        EXPECT_EQ(get(std::string(kPath) + ".bad"), text);
    }
}

// ---- In-memory documents ------------------------------------------------------------------------

TEST_F(SettingProviderTest, DocumentsLoadAndSaveWithoutTouchingFiles) {
    SettingProvider* p = setting_provider_alloc(kPath, 2, nullptr, 0);
    Settings s{};
    EXPECT_TRUE(setting_provider_load_document(p, &kRoot, kStoredText, strlen(kStoredText), &s));
    expect_stored(s);

    OrvoString* text = orvo_string_alloc();
    EXPECT_TRUE(setting_provider_save_document(p, &kRoot, &s, text));
    Settings back{};
    EXPECT_TRUE(setting_provider_load_document(p, &kRoot, orvo_string_get_cstr(text), orvo_string_size(text), &back));
    expect_stored(back);

    // A missing field: false, but the other stored values and the field's default are there.
    Json j(cJSON_Parse(kStoredText));
    // A file load would accept this document, fill in the default and return true. The in-memory
    // form is strict and returns false, though it fills the structure in the same way.
    cJSON_DeleteItemFromObject(cJSON_GetObjectItem(j.get(), "values"), "count");
    char* partial = cJSON_PrintUnformatted(j.get());
    Settings part{};
    EXPECT_FALSE(setting_provider_load_document(p, &kRoot, partial, strlen(partial), &part));
    EXPECT_EQ(part.count, 10);
    EXPECT_STREQ(part.name, "studio");
    cJSON_free(partial);

    // Not a settings document, or a newer one: false and the structure untouched.
    for(const char* bad : {"{}", "nonsense", "{\"version\":9,\"values\":{}}"}) {
        // Here a refused document leaves the caller's values alone, whereas loading such a text
        // from a file replaces them with defaults.
        Settings untouched = stored_values();
        EXPECT_FALSE(setting_provider_load_document(p, &kRoot, bad, strlen(bad), &untouched));
        expect_stored(untouched);
    }

    // An invalid structure leaves the output as it was.
    orvo_string_set_str(text, "before");
    Settings invalid = stored_values();
    invalid.count = -1;
    EXPECT_FALSE(setting_provider_save_document(p, &kRoot, &invalid, text));
    EXPECT_STREQ(orvo_string_get_cstr(text), "before");
    orvo_string_free(text);
    setting_provider_free(p);
    EXPECT_FALSE(exists(kPath));
}

// ---- Misuse -------------------------------------------------------------------------------------

using SettingProviderDeathTest = SettingProviderTest;

// GoogleTest runs suites whose name ends in "DeathTest" before the others. EXPECT_DEATH executes
// its statement in a child process, so the provider allocated here survives each expected stop,
// can be used again and must be freed at the end.
TEST_F(SettingProviderDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(setting_provider_alloc(nullptr, 1, nullptr, 0), "orvo_check failed");
    EXPECT_DEATH(setting_provider_alloc(kPath, 0, nullptr, 0), "orvo_check failed");
    // A null table is accepted only together with a count of 0, as in most tests above; here it
    // claims two entries.
    EXPECT_DEATH(setting_provider_alloc(kPath, 1, nullptr, 2), "orvo_check failed");
    EXPECT_DEATH(setting_provider_free(nullptr), "orvo_check failed");
    SettingProvider* p = setting_provider_alloc(kPath, 1, nullptr, 0);
    EXPECT_DEATH(setting_provider_load(p, &kRoot, nullptr), "orvo_check failed");
    EXPECT_DEATH(setting_provider_save(p, &kRoot, nullptr), "orvo_check failed");
    EXPECT_DEATH(setting_provider_load_document(p, &kRoot, nullptr, 0, nullptr), "orvo_check failed");
    setting_provider_free(p);
}

} // namespace
