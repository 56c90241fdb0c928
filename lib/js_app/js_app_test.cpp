// The manifest rules, the identifier rule and the registry over a simulated card.
#include "js_app_registry.h"

#include <storage_cli_test_support.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using storage_test::run_as;

// The table covers both sides of each limit: 32 characters pass and 33 fail, a dot passes inside
// but not in front, and a space, a slash or a byte above 127 fails anywhere.
TEST(JsAppId, Rule) {
    const struct {
        const char* id;
        bool valid;
    } cases[] = {
        {"clock", true},
        {"a.b", true},
        {"a-", true},
        {"A_9", true},
        {"abcdefghijklmnopqrstuvwxyz012345", true}, // 32
        {"abcdefghijklmnopqrstuvwxyz0123456", false}, // 33
        {"", false},
        {".a", false},
        {"a b", false},
        {"a/b", false},
        {"caf\xc3\xa9", false},
    };
    for(const auto& c : cases) EXPECT_EQ(js_app_is_valid_id(c.id), c.valid) << c.id;
    EXPECT_FALSE(js_app_is_valid_id(nullptr));
}

// Builds a manifest that is valid when extra is empty. extra lands just before the closing brace,
// so it must be empty or start with a comma.
std::string manifest(const std::string& extra, const std::string& id = "clock") {
    return "{\"format_version\":1,\"id\":\"" + id +
           "\",\"name\":\"Clock\",\"version\":\"1.2.3\",\"api_version\":\"27.0.0\"" + extra + "}";
}

// Expected heap sizes are in bytes while the key is in KiB: 512 gives 524288, and 1.9 is cut to 1
// and gives 1024. 0.5 is cut to 0 and is refused like 0. A missing key or a string gives the
// default of 131072, which is 128 KiB. In refused rows the 0 is a filler that is not compared.
TEST(JsAppManifest, KeysAndLimits) {
    const struct {
        std::string text;
        bool ok;
        uint32_t heap_size;
    } cases[] = {
        {manifest(""), true, 131072},
        {manifest(",\"heap_size_kib\":512"), true, 524288},
        {manifest(",\"heap_size_kib\":1.9"), true, 1024},
        {manifest(",\"heap_size_kib\":513"), false, 0},
        {manifest(",\"heap_size_kib\":0"), false, 0},
        {manifest(",\"heap_size_kib\":0.5"), false, 0},
        {manifest(",\"heap_size_kib\":\"64\""), true, 131072},
        {"{\"format_version\":2,\"id\":\"clock\",\"name\":\"C\",\"version\":\"1.0.0\",\"api_version\":\"1.0.0\"}", true,
         131072},
        {"{\"format_version\":\"1\",\"id\":\"clock\",\"name\":\"C\",\"version\":\"1.0.0\",\"api_version\":\"1.0.0\"}",
         false, 0},
        {"{\"format_version\":1,\"id\":\"clock\",\"name\":\"C\",\"version\":\"1.0\",\"api_version\":\"1.0.0\"}", false, 0},
        {"{\"format_version\":1,\"id\":\".x\",\"name\":\"C\",\"version\":\"1.0.0\",\"api_version\":\"1.0.0\"}", false, 0},
        {"{\"format_version\":1,\"id\":\"clock\",\"version\":\"1.0.0\",\"api_version\":\"1.0.0\"}", false, 0},
        {"[1]", false, 0},
        {"{not json", false, 0},
    };
    for(const auto& c : cases) {
        JsAppManifest* m = js_app_manifest_alloc();
        EXPECT_EQ(js_app_manifest_parse_data(m, c.text.data(), c.text.size()), c.ok) << c.text;
        JsAppManifestInfo info{};
        // The info is asked for after a refused parse too: it must then fail as well, and not hand
        // out half-read members.
        EXPECT_EQ(js_app_manifest_get_info(m, &info), c.ok);
        if(c.ok) {
            EXPECT_EQ(info.heap_size, c.heap_size) << c.text;
            EXPECT_STREQ(info.id, "clock");
            EXPECT_STREQ(info.description, "");
            EXPECT_FALSE(info.is_debug);
        }
        js_app_manifest_free(m);
    }
}

// Builds app folders as host files behind the simulated card, then calls the registry through
// run_as under the name "tests".
class JsAppRegistryTest : public cli_test::StorageRecordFixture {
protected:
    // with_main set to false leaves out the entry script, which makes a folder whose manifest is
    // good but which must not load.
    void app(const std::string& folder, const std::string& manifest_text, bool with_main = true) {
        put_host_file("ext/user_assets/" + folder + "/appmeta/manifest.json", manifest_text);
        if(with_main) put_host_file("ext/user_assets/" + folder + "/scripts/main.js", "console.log(1)");
    }
    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        run_as("tests", [&] {
            js_app_registry_list_apps(
                [](const JsAppInfo* info, void* context) {
                    // push_back makes a std::string out of the text, so the list stays usable
                    // after the callback's pointer is gone.
                    static_cast<std::vector<std::string>*>(context)->push_back(info->manifest.id);
                },
                &ids);
        });
        return ids;
    }
};

// Each refused folder breaks one rule: "Clock2" differs from its identifier "clock2" in case,
// "nomain" has no entry script, and "big" has a description of 600 characters, which alone exceeds
// the 512 bytes allowed.
TEST_F(JsAppRegistryTest, ListsOnlyFoldersThatLoad) {
    app("clock", manifest(""));
    app("Clock2", manifest("", "clock2")); // folder name differs in case
    app("nomain", manifest("", "nomain"), false);
    app("big", manifest(std::string(",\"description\":\"") + std::string(600, 'x') + "\"", "big"));
    // Exactly 512 bytes loads.
    std::string exact = manifest(",\"description\":\"", "exact");
    // The first string is the frame without the closing quote, 105 bytes long. Adding 512 - 105 -
    // 1 = 406 letters and the quote gives 105 + 406 + 1 = 512.
    exact = manifest(",\"description\":\"" + std::string(512 - exact.size() - 1, 'y') + "\"", "exact");
    ASSERT_EQ(exact.size(), 512u);
    app("exact", exact);
    auto ids = listed();
    // Sorted so that the comparison does not depend on the order in which the folders are listed.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"clock", "exact"}));
}

TEST_F(JsAppRegistryTest, LoadGivesPathsAndDefaultIcons) {
    app("clock", manifest(",\"debug\":true,\"author\":\"me\""));
    // Just the back icon is put on the card, so one load shows both outcomes: the front path falls
    // back to the shared icon and the back path points into the app's folder.
    put_host_file("ext/user_assets/clock/appmeta/icon_back_11x11.png", "png");
    run_as("tests", [&] {
        JsApp* loaded = js_app_registry_get_app("clock");
        ASSERT_NE(loaded, nullptr);
        JsAppInfo info{};
        ASSERT_TRUE(js_app_get_info(loaded, &info));
        EXPECT_STREQ(info.path.entry, "/ext/user_assets/clock/scripts/main.js");
        EXPECT_STREQ(info.path.icon.front, JS_APP_UNKNOWN_FRONT_ICON);
        EXPECT_STREQ(info.path.icon.back, "/ext/user_assets/clock/appmeta/icon_back_11x11.png");
        EXPECT_TRUE(info.manifest.is_debug);
        EXPECT_STREQ(info.manifest.author, "me");
        EXPECT_EQ(info.manifest.version.patch, 3u);
        // Freed after the last read of info, whose texts are not used beyond this point.
        js_app_free(loaded);
        // The folder "clock" exists, yet a name that climbs out of the root and back must not
        // reach it.
        EXPECT_EQ(js_app_registry_get_app("../clock"), nullptr);
    });
}

// "broken" has a folder and a manifest but does not load, so it counts as not found. The checks on
// the host files then prove that its manifest was left in place while the folder of "clock" is
// gone.
TEST_F(JsAppRegistryTest, UninstallRemovesOnlyLoadableApps) {
    app("clock", manifest(""));
    app("broken", "{}");
    run_as("tests", [&] {
        EXPECT_EQ(js_app_registry_uninstall_app("none"), JsAppRegistryAppUninstallResultNotFound);
        EXPECT_EQ(js_app_registry_uninstall_app("broken"), JsAppRegistryAppUninstallResultNotFound);
        EXPECT_EQ(js_app_registry_uninstall_app("a/b"), JsAppRegistryAppUninstallResultNotFound);
        EXPECT_EQ(js_app_registry_uninstall_app("clock"), JsAppRegistryAppUninstallResultOk);
    });
    EXPECT_FALSE(std::filesystem::exists(host("ext/user_assets/clock")));
    EXPECT_TRUE(std::filesystem::exists(host("ext/user_assets/broken/appmeta/manifest.json")));
}

} // namespace
