// The apps module's values alone: install keys as the API takes them, the installer's reply texts,
// and the masking of sensitive settings in reads and its undoing in writes, as tables.
#include "http_api_apps_internal.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>

namespace {

// Runs the key parser, the reply lookups and the masking pair over tables of literal inputs and
// expected results. The parser and lookup tests need no setup, while the masking tests share a
// fixture that parses one small settings schema for each test. That schema puts one sensitive
// string at the top level and another inside a group, so both the flat and the recursive paths are
// taken. SCOPED_TRACE names the failing row by its input where it is used.
TEST(HttpApiAppsValues, InstallKeysAreDecimalNumbersThatFit32Bits) {
    const struct {
        const char* text;
        bool ok;
        uint32_t key;
    } cases[] = {
        {"1", true, 1},    {"4294967295", true, 4294967295u},
        {"0", true, 0},    {"4294967296", false, 0},
        {"12a", false, 0}, {"a12", false, 0},
        {"", false, 0},    {"-1", false, 0},
        {"+1", false, 0},  {" 1", false, 0},
        {"1 ", false, 0},  {"0x10", false, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a number no row expects, so an accepted key must really have been written;
        // starting at 0 would let the "0" row pass without a write.
        uint32_t key = 77;
        EXPECT_EQ(http_api_apps_parse_install_key(c.text, &key), c.ok);
        if(c.ok) {
            EXPECT_EQ(key, c.key);
        }
    }
}

// The Max row stands for a number that is no real result and expects the same text and code as a
// failed installation.
TEST(HttpApiAppsValues, InstallerResultsHaveTheirTextsAndCodes) {
    const struct {
        JsAppInstallerError error;
        const char* text;
        const char* code;
    } cases[] = {
        {JsAppInstallerErrorUnpack, "Cannot unpack", "unpack_error"},
        {JsAppInstallerErrorManifest, "Wrong app manifest", "manifest_error"},
        {JsAppInstallerErrorApiVersion, "API version mismatch", "api_mismatch"},
        {JsAppInstallerErrorInstall, "Installation failed", "installation_failed"},
        {JsAppInstallerErrorMax, "Installation failed", "installation_failed"},
    };
    for(const auto& c : cases) {
        EXPECT_STREQ(http_api_apps_installer_error_text(c.error), c.text);
        EXPECT_STREQ(http_api_apps_installer_error_code(c.error), c.code);
    }
}

// "name" and "port" are the controls: neither is sensitive, so their values must come through both
// directions unchanged.
constexpr const char* kSchema = R"({"format_version": 1, "version": 3, "fields": {
    "name": {"label": "Name", "type": "string", "default": "n"},
    "key": {"label": "Key", "type": "string", "default": "", "sensitive": true},
    "net": {"label": "Net", "type": "group", "fields": {
        "pass": {"label": "Pass", "type": "string", "default": "", "sensitive": true},
        "port": {"label": "Port", "type": "integer", "default": 1}}}}})";

class HttpApiAppsMasking : public ::testing::Test {
protected:
    void SetUp() override {
        settings_ = js_app_settings_parse(kSchema, static_cast<uint32_t>(strlen(kSchema)));
        // A fatal failure in SetUp keeps the test body from running, so no test passes a null
        // schema on to the masking functions.
        ASSERT_NE(settings_, nullptr);
    }
    void TearDown() override {
        js_app_settings_free(settings_);
    }
    // Owned by the fixture: googletest builds a new fixture object for each test, so no parsed
    // schema is shared between tests.
    JsAppSettings* settings_ = nullptr;
};

// Results are compared as whole strings, so the rows are written compactly and in the order cJSON
// prints. In the first row k1 and p1 turn into the mask; in the second the empty strings stay
// empty.
TEST_F(HttpApiAppsMasking, ReadsShowTheMaskForEverySensitiveValueThatIsSet) {
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {R"({"version":3,"values":{"name":"a","key":"k1","net":{"pass":"p1","port":2}}})",
         R"({"version":3,"values":{"name":"a","key":"***","net":{"pass":"***","port":2}}})"},
        {R"({"version":3,"values":{"name":"a","key":"","net":{"pass":"","port":2}}})",
         R"({"version":3,"values":{"name":"a","key":"","net":{"pass":"","port":2}}})"},
        {"not json", "not json"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(http_api_apps_mask_sensitive(settings_, c.stored), c.shown);
    }
}

// Each field is decided by itself: in the second row "key" takes the new k2 while "pass", sent as
// the mask, gets p1 back from `stored`. "port" is 5 in the body and 2 in `stored`, which shows
// that ordinary fields follow the body.
TEST_F(HttpApiAppsMasking, AWriteCarryingTheMaskKeepsTheStoredValue) {
    const std::string stored = R"({"version":3,"values":{"name":"a","key":"k1","net":{"pass":"p1","port":2}}})";
    const struct {
        const char* body;
        bool ok;
        const char* merged;
    } cases[] = {
        {R"({"version":3,"values":{"name":"b","key":"***","net":{"pass":"***","port":5}}})", true,
         R"({"version":3,"values":{"name":"b","key":"k1","net":{"pass":"p1","port":5}}})"},
        {R"({"version":3,"values":{"name":"b","key":"k2","net":{"pass":"***","port":5}}})", true,
         R"({"version":3,"values":{"name":"b","key":"k2","net":{"pass":"p1","port":5}}})"},
        // The mask is a value of its own in a field that is not sensitive.
        {R"({"version":3,"values":{"name":"***","key":"k2","net":{"pass":"p2","port":5}}})", true,
         R"({"version":3,"values":{"name":"***","key":"k2","net":{"pass":"p2","port":5}}})"},
        {"{", false, ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string merged;
        EXPECT_EQ(http_api_apps_unmask_sensitive(settings_, stored, c.body, merged), c.ok);
        // A refused body leaves `merged` unwritten, so there is nothing to compare.
        if(c.ok) {
            EXPECT_EQ(merged, c.merged);
        }
    }
}

} // namespace
