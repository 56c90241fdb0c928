// The settings schema: accepted and refused schemas with the logged reason, the value checks and
// the text forms of colours, times and geolocations.
#include "js_app_settings.h"

#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Checks the schema parser, the per-type value rules and the text forms. Small builders wrap field
// fragments into complete schema documents, which a parameterised test feeds to the parser,
// comparing the outcome and the logged reason. A second fixture keeps a parsed tree so that tests
// can inspect its nodes or validate values against them, and frees it afterwards. The remaining
// tests parse texts and write them back without any schema.
std::string schema(const std::string& fields) {
    return R"({"format_version": 1, "version": 1, "fields": {)" + fields + "}}";
}

// The extra text is placed directly after the default, so it must begin with a comma, as in ',
// "min": 0'. The default is fixed at 5, which the bounds in the cases are chosen around.
std::string int_field(const std::string& extra) {
    return schema(R"("brightness": {"type": "integer", "label": "Level", "default": 5)" + extra + "}");
}

// Wraps from the inside out, counting down, so g1 ends up outermost. Depth 2 gives g1 containing
// g2 containing the leaf, which in an error message reads as the path "g1.g2".
std::string group_chain(int depth, const std::string& leaf) {
    std::string text = leaf;
    for(int i = depth; i >= 1; i--) {
        text = "\"g" + std::to_string(i) + "\": {\"type\": \"group\", \"label\": \"G\", \"fields\": {" + text + "}}";
    }
    return schema(text);
}

// The values run from v0 to v(count - 1), all distinct, and the default v0 exists for any count of
// at least 1. With 33 options, the count is therefore the only thing to refuse.
std::string enum_with_options(int count) {
    std::string options;
    for(int i = 0; i < count; i++) {
        options += (i ? "," : "") + std::string("{\"value\": \"v") + std::to_string(i) + "\", \"label\": \"L\"}";
    }
    // The default is the first option, so it needs no change when the count does.
    return schema(R"("e": {"type": "enum", "label": "E", "default": "v0", "options": [)" + options + "]}");
}

// A complete field without a trailing comma, so it can stand alone, be joined to a second copy for
// the duplicate case, or sit inside a group.
const std::string kBool = R"("b": {"type": "boolean", "label": "B", "default": true})";

// One schema and its expected outcome. The text is an owned string because many cases are
// assembled at run time and must outlive the expression that built them.
struct ParseCase {
    const char* name;
    std::string text;
    const char* log; // expected log text, or nullptr when the schema is accepted
};

class JsAppSettingsParse : public ::testing::TestWithParam<ParseCase> {
protected:
    // Runs once before the suite's cases rather than before each one.
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
    }
};

TEST_P(JsAppSettingsParse, AcceptsOrRefusesWithReason) {
    const ParseCase& c = GetParam();
    // Must exist before the parse, since it has to catch the message logged during it.
    orvo_test::LogCapture log;
    // The length is passed explicitly, so the parser is told where the text ends.
    JsAppSettings* settings = js_app_settings_parse(c.text.data(), static_cast<uint32_t>(c.text.size()));
    if(c.log == nullptr) {
        EXPECT_NE(settings, nullptr) << log.text();
    } else {
        EXPECT_EQ(settings, nullptr);
        // A substring match, so a case may give only the part of the message that matters to it.
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
    // Also reached with null after a refusal, so the free function has to accept null.
    js_app_settings_free(settings);
}

// Limits are tested in pairs on either side: 32 and 33 options, nesting of 4 and 5 groups, default
// texts of 64 and 65 characters. The 64 limit applies when no max_length is given, while an
// explicit one may go up to 255. Messages that start with "Field" show the dotted path, as in
// 'display.color'. Ids must be unique only within one level, so two groups may both contain "b".
// The lambda turns each case's name into the test name, which must be unique and contain only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Schemas, JsAppSettingsParse,
    ::testing::Values(
        ParseCase{"IntInBounds", int_field(R"(, "min": 0, "max": 10)"), nullptr},
        ParseCase{"IntOutOfBounds", int_field(R"(, "min": 0, "max": 4)"), "Field 'brightness': default is out of bounds"},
        ParseCase{"MinAboveMax", int_field(R"(, "min": 9, "max": 4)"), "'min' is greater than 'max'"},
        ParseCase{"StepZero", int_field(R"(, "step": 0)"), "key 'step' must be a non-zero integer"},
        ParseCase{"StepNegative", int_field(R"(, "step": -1)"), "key 'step' must be a non-negative integer"},
        ParseCase{"StepWrongType", int_field(R"(, "step": "2")"), "key 'step' has type string (number was expected)"},
        ParseCase{"IdUpper", schema(R"("Brightness": {"type": "boolean", "label": "B", "default": true})"),
                  "Field 'Brightness': invalid id format"},
        ParseCase{"IdDigit", schema(R"("2nd": {"type": "boolean", "label": "B", "default": true})"), "invalid id format"},
        ParseCase{"IdUnderscore", schema(R"("a_1": {"type": "boolean", "label": "B", "default": true})"), nullptr},
        ParseCase{"DuplicateId", schema(kBool + "," + kBool), "Field 'b': duplicate id on the same level"},
        ParseCase{"UnknownType", schema(R"("b": {"type": "float", "label": "B", "default": 1})"), "unknown type 'float'"},
        ParseCase{"LabelMissing", schema(R"("b": {"type": "boolean", "default": true})"), "key 'label' is missing"},
        ParseCase{"DefaultMissing", schema(R"("b": {"type": "boolean", "label": "B"})"), "key 'default' is missing"},
        ParseCase{"BoolWrongType", schema(R"("b": {"type": "boolean", "label": "B", "default": null})"),
                  "key 'default' has type null (boolean was expected)"},
        ParseCase{"String64",
                  schema(R"("s": {"type": "string", "label": "S", "default": ")" + std::string(64, 'x') + "\"}"), nullptr},
        ParseCase{"String65",
                  schema(R"("s": {"type": "string", "label": "S", "default": ")" + std::string(65, 'x') + "\"}"),
                  "default length is out of bounds"},
        ParseCase{"StringMax256", schema(R"("s": {"type": "string", "label": "S", "default": "", "max_length": 256})"),
                  "'max_length' is greater than 255"},
        ParseCase{"StringMinAboveMax",
                  schema(R"("s": {"type": "string", "label": "S", "default": "", "min_length": 3, "max_length": 2})"),
                  "'min_length' is greater than 'max_length'"},
        ParseCase{"EnumOk",
                  schema(R"("e": {"type": "enum", "label": "E", "default": "b", "options": [{"value": "a", "label": "A"},
                            {"value": "b", "label": "B"}]})"),
                  nullptr},
        ParseCase{"EnumDuplicate",
                  schema(R"("e": {"type": "enum", "label": "E", "default": "a", "options": [{"value": "a", "label": "A"},
                            {"value": "a", "label": "B"}]})"),
                  "duplicate enum option value 'a'"},
        ParseCase{
            "EnumNoDefault",
            schema(R"("e": {"type": "enum", "label": "E", "default": "z", "options": [{"value": "a", "label": "A"}]})"),
            "default 'z' is not among the options"},
        ParseCase{"EnumOptionLabelMissing",
                  schema(R"("e": {"type": "enum", "label": "E", "default": "a", "options": [{"value": "a"}]})"),
                  "Field 'e': key 'label' is missing"},
        ParseCase{"Enum32", enum_with_options(32), nullptr},
        ParseCase{"Enum33", enum_with_options(33), "key 'options' must contain between 1 and 32 items"},
        ParseCase{"EnumEmpty", schema(R"("e": {"type": "enum", "label": "E", "default": "a", "options": []})"),
                  "key 'options' must contain between 1 and 32 items"},
        ParseCase{"ColorNoHash", schema(R"("c": {"type": "color", "label": "C", "default": "00ff00"})"),
                  "default must be a '#RRGGBB' or '#RRGGBBAA' color"},
        ParseCase{"ColorSeven", schema(R"("c": {"type": "color", "label": "C", "default": "#00ff000"})"),
                  "default must be a '#RRGGBB' or '#RRGGBBAA' color"},
        ParseCase{"Time24", schema(R"("t": {"type": "time", "label": "T", "default": "24:00"})"),
                  "default must be a 'HH:MM' or 'HH:MM:SS' time"},
        ParseCase{"TimeOneDigit", schema(R"("t": {"type": "time", "label": "T", "default": "7:30"})"),
                  "default must be a 'HH:MM' or 'HH:MM:SS' time"},
        ParseCase{
            "GeoAutoWithLat",
            schema(R"("g": {"type": "geolocation", "label": "G", "default": {"mode": "auto", "name": "Home", "lat": 1}})"),
            "Field 'g': invalid default value"},
        ParseCase{"GeoFixedEdges", schema(R"("g": {"type": "geolocation", "label": "G",
                            "default": {"mode": "fixed", "name": "Home", "lat": 90, "lon": -180}})"),
                  nullptr},
        ParseCase{"GeoFixedOutside", schema(R"("g": {"type": "geolocation", "label": "G",
                            "default": {"mode": "fixed", "name": "Home", "lat": 90.5, "lon": 0}})"),
                  "invalid default value"},
        ParseCase{"GeoBadMode",
                  schema(R"("g": {"type": "geolocation", "label": "G", "default": {"mode": "gps", "name": "Home"}})"),
                  "key 'mode' must be 'auto' or 'fixed', got 'gps'"},
        ParseCase{"GeoEmptyName",
                  schema(R"("g": {"type": "geolocation", "label": "G", "default": {"mode": "auto", "name": ""}})"),
                  "key 'name' must be between 1 and 128 characters"},
        ParseCase{"GroupEmpty", schema(R"("g": {"type": "group", "label": "G", "fields": {}})"), "group has no fields"},
        ParseCase{"GroupFourDeep", group_chain(4, kBool), nullptr},
        ParseCase{"GroupFiveDeep", group_chain(5, kBool),
                  "Field 'g1.g2.g3.g4.g5': maximum group nesting depth (4) reached"},
        ParseCase{"GroupPath", schema(R"("display": {"type": "group", "label": "D", "fields": {
                            "color": {"type": "color", "label": "C", "default": "red"}}})"),
                  "Field 'display.color': default must be"},
        ParseCase{"SameIdInGroups",
                  schema(R"("x": {"type": "group", "label": "X", "fields": {)" + kBool +
                         R"(}}, "y": {"type": "group", "label": "Y", "fields": {)" + kBool + "}}"),
                  nullptr},
        ParseCase{"NotJson", "{", "Malformed JSON or root item is not an object"},
        ParseCase{"RootArray", "[]", "Malformed JSON or root item is not an object"},
        ParseCase{"FormatMissing", R"({"version": 1, "fields": {"b": {}}})",
                  "Root key 'format_version' is missing or is not a number"},
        ParseCase{"FormatTwo", R"({"format_version": 2, "version": 1, "fields": {}})",
                  "Unsupported format version: expected 1, got 2"},
        ParseCase{"VersionZero", R"({"format_version": 1, "version": 0.5, "fields": {}})",
                  "Root key 'version' must be a positive number"},
        ParseCase{"VersionText", R"({"format_version": 1, "version": "1", "fields": {}})",
                  "Root key 'version' is missing or is not a number"},
        ParseCase{"FieldsEmpty", R"({"format_version": 1, "version": 1, "fields": {}})",
                  "Root key 'fields' must not be empty"},
        ParseCase{"FieldsArray", R"({"format_version": 1, "version": 1, "fields": []})",
                  "Root key 'fields' is missing or is not an object"},
        ParseCase{"TooLarge", schema(kBool) + std::string(JS_APP_SETTINGS_SCHEMA_SIZE_MAX, ' '), "Schema is larger than"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Keeps one parsed tree per test. A test should call parse once, because TearDown frees only the
// pointer stored last.
class JsAppSettingsTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
    }
    // Stores the result as well as returning it, so the caller can assert on it and TearDown can
    // still free it.
    JsAppSettings* parse(const std::string& text) {
        settings_ = js_app_settings_parse(text.data(), static_cast<uint32_t>(text.size()));
        return settings_;
    }
    void TearDown() override {
        // Runs even when an assertion ended the test early, so the tree is released on that path
        // too.
        js_app_settings_free(settings_);
    }
    // Starts as null, so TearDown has a defined value to pass on if the test never parsed
    // anything.
    JsAppSettings* settings_ = nullptr;
};

// One field of each type, parsed in a single schema. The expectations index the nodes by position,
// so they also show that the nodes keep the order of the document.
TEST_F(JsAppSettingsTree, EveryTypeGivesItsDataAndDefaults) {
    ASSERT_NE(parse(R"({"format_version": 1, "version": 3, "fields": {
        "on": {"type": "boolean", "label": "On", "description": "Power", "default": true},
        "level": {"type": "integer", "label": "Level", "default": 5, "min": 0, "max": 10},
        "huge": {"type": "integer", "label": "Huge", "default": 0, "min": -1e12, "max": 1e12, "step": 3.7},
        "token": {"type": "string", "label": "Token", "default": "abc", "sensitive": true, "max_length": 10},
        "mode": {"type": "enum", "label": "Mode", "default": "b",
                 "options": [{"value": "a", "label": "A"}, {"value": "b", "label": "B"}]},
        "tint": {"type": "color", "label": "Tint", "default": "#00ff0080"},
        "alarm": {"type": "time", "label": "Alarm", "default": "07:30:15"},
        "place": {"type": "geolocation", "label": "Place", "default": {"mode": "auto", "name": "Home"}},
        "more": {"type": "group", "label": "More", "fields": {
            "on": {"type": "boolean", "label": "On", "default": false}}}}})"),
              nullptr);
    ASSERT_EQ(settings_->version, 3);
    ASSERT_EQ(settings_->nodes_count, 9u);
    const JsAppSettingsNode* n = settings_->nodes;
    EXPECT_STREQ(n[0].id, "on");
    EXPECT_STREQ(n[0].description, "Power");
    // An absent description stays null rather than becoming an empty string, so a user of the node
    // must check for it.
    EXPECT_EQ(n[1].description, nullptr);
    EXPECT_TRUE(static_cast<JsAppSettingsBoolData*>(n[0].data)->default_value);

    const auto* level = static_cast<JsAppSettingsIntData*>(n[1].data);
    // The schema gives no step for this field; the parser fills in 1.
    EXPECT_EQ(level->value_step, 1u);
    EXPECT_EQ(level->min_value, 0);
    const auto* huge = static_cast<JsAppSettingsIntData*>(n[2].data);
    // The schema asks for -1e12 to 1e12, far outside 32 bits, and each bound is set to the nearest
    // value that fits.
    EXPECT_EQ(huge->min_value, INT32_MIN); // saturated, not wrapped
    EXPECT_EQ(huge->max_value, INT32_MAX);
    // The step 3.7 loses its fraction and is not rounded up to 4.
    EXPECT_EQ(huge->value_step, 3u);

    const auto* token = static_cast<JsAppSettingsStringData*>(n[3].data);
    EXPECT_STREQ(token->default_value, "abc");
    EXPECT_TRUE(token->is_sensitive);
    EXPECT_EQ(token->max_length, 10u);

    const auto* mode = static_cast<JsAppSettingsEnumData*>(n[4].data);
    EXPECT_EQ(mode->options_count, 2u);
    // The default is kept as a position in the options: "b" is the second, so 1.
    EXPECT_EQ(mode->default_index, 1);
    EXPECT_STREQ(mode->options[1].label, "B");

    const Color tint = static_cast<JsAppSettingsColorData*>(n[5].data)->default_value;
    // "#00ff0080" splits into byte pairs in the order red 00, green ff, blue 00, alpha 80.
    EXPECT_EQ(tint.r, 0x00);
    EXPECT_EQ(tint.g, 0xff);
    EXPECT_EQ(tint.a, 0x80);

    const auto& alarm = static_cast<JsAppSettingsTimeData*>(n[6].data)->default_value;
    // Set because the text had three parts. A default such as "07:30" leaves it false, which also
    // decides how the time is written back.
    EXPECT_TRUE(alarm.has_seconds);
    EXPECT_EQ(alarm.time.second, 15);

    const auto& place = static_cast<JsAppSettingsGeoData*>(n[7].data)->default_value;
    EXPECT_EQ(place.mode, JsAppSettingsGeoModeAuto);
    EXPECT_STREQ(place.name, "Home");
    // No "lat" was given, so the coordinate is NaN and not 0, which would be a real latitude.
    EXPECT_TRUE(std::isnan(place.latitude));

    EXPECT_EQ(n[8].type, JsAppSettingsNodeTypeGroup);
    // The child is also called "on", like the first field, which is allowed because it is on
    // another level.
    EXPECT_EQ(static_cast<JsAppSettingsGroupData*>(n[8].data)->nodes_count, 1u);
}

// Calls the check directly with a pointer to each type's in-memory form, the way the storage's
// validators do. Nothing is written to the tree, so one parsed schema serves every check.
TEST_F(JsAppSettingsTree, ValidateValueAppliesEachTypesRule) {
    ASSERT_NE(parse(R"({"format_version": 1, "version": 1, "fields": {
        "level": {"type": "integer", "label": "L", "default": 5, "min": 0, "max": 10},
        "name": {"type": "string", "label": "N", "default": "ab", "min_length": 2, "max_length": 4},
        "mode": {"type": "enum", "label": "M", "default": "a", "options": [{"value": "a", "label": "A"}]},
        "alarm": {"type": "time", "label": "T", "default": "07:30"},
        "place": {"type": "geolocation", "label": "P", "default": {"mode": "auto", "name": "Home"}},
        "on": {"type": "boolean", "label": "O", "default": false}}})"),
              nullptr);
    const JsAppSettingsNode* n = settings_->nodes;
    // Both bounds belong to the range: 0 and 10 pass, -1 and 11 do not.
    const int32_t ints[] = {-1, 0, 10, 11};
    const bool int_ok[] = {false, true, true, false};
    for(size_t i = 0; i < 4; i++) EXPECT_EQ(js_app_settings_validate_value(&n[0], &ints[i]), int_ok[i]) << ints[i];
    // The length must be from 2 to 4, both included: one character is too few, four pass and five
    // are too many. The characters are passed directly, not through a second pointer.
    EXPECT_FALSE(js_app_settings_validate_value(&n[1], "a"));
    EXPECT_TRUE(js_app_settings_validate_value(&n[1], "abcd"));
    EXPECT_FALSE(js_app_settings_validate_value(&n[1], "abcde"));
    // The enum has a single option, so index 0 is valid and 1 is the first one past the end.
    const int32_t index_ok = 0, index_bad = 1;
    EXPECT_TRUE(js_app_settings_validate_value(&n[2], &index_ok));
    EXPECT_FALSE(js_app_settings_validate_value(&n[2], &index_bad));
    // Hour and minute are at their highest valid values, so only the second, 60, can cause the
    // refusal. Lowering it to 59 makes the same value pass.
    JsAppSettingsTimeValue time{{23, 59, 60}, true};
    EXPECT_FALSE(js_app_settings_validate_value(&n[3], &time));
    time.time.second = 59;
    EXPECT_TRUE(js_app_settings_validate_value(&n[3], &time));
    // Latitude 91 is just outside, and the -90 set below is exactly on the edge and accepted. The
    // name and longitude stay valid throughout.
    JsAppSettingsGeoValue geo{JsAppSettingsGeoModeFixed, "Home", 91.0f, 0.0f};
    EXPECT_FALSE(js_app_settings_validate_value(&n[4], &geo));
    geo.latitude = -90.0f;
    EXPECT_TRUE(js_app_settings_validate_value(&n[4], &geo));
    // A mode outside the enum is refused even though the name and both coordinates would suit a
    // fixed value.
    geo.mode = static_cast<JsAppSettingsGeoMode>(7);
    EXPECT_FALSE(js_app_settings_validate_value(&n[4], &geo));
    const bool flag = true;
    EXPECT_TRUE(js_app_settings_validate_value(&n[5], &flag));
}

// One text to parse and the form expected when it is written back. The two may differ where
// writing normalises the text.
struct TextCase {
    const char* in;
    const char* out; // written-back form, nullptr when refused
};

// Letters come back in upper case, and an alpha of FF is dropped, so "#abcdefFF" returns as
// "#ABCDEF" while "#12345678" keeps its last pair. Five or seven digits, a missing hash, a non-hex
// letter and an empty text are refused.
TEST(JsAppSettingsText, ColorForms) {
    const TextCase cases[] = {
        {"#00ff00", "#00FF00"}, {"#12345678", "#12345678"}, {"#abcdefFF", "#ABCDEF"}, {"00ff00", nullptr},
        {"#00ff0", nullptr},    {"#00ff000", nullptr},      {"#00fg00", nullptr},     {"", nullptr}};
    for(const TextCase& c : cases) {
        Color color{};
        ASSERT_EQ(js_app_settings_color_parse(c.in, &color), c.out != nullptr) << c.in;
        // A refused text leaves nothing to write back, so the rest of the round is skipped.
        if(c.out == nullptr) continue;
        OrvoString* text = orvo_string_alloc();
        js_app_settings_color_format(&color, text);
        EXPECT_STREQ(orvo_string_get_cstr(text), c.out);
        orvo_string_free(text);
    }
}

// Every accepted text must come back unchanged. "00:00:00" shows that zero seconds are still
// written, because the form is remembered and not inferred from the value.
TEST(JsAppSettingsText, TimeForms) {
    // The refused texts include one of the right length with a bad last character, "07:30:5x", and
    // one that stops after the second colon, so checking the length alone would not be enough.
    const TextCase cases[] = {{"07:30", "07:30"}, {"23:59:59", "23:59:59"}, {"00:00:00", "00:00:00"},
                              {"24:00", nullptr}, {"7:30", nullptr},        {"07:60", nullptr},
                              {"07-30", nullptr}, {"07:30:", nullptr},      {"07:30:5x", nullptr}};
    for(const TextCase& c : cases) {
        JsAppSettingsTimeValue value{};
        ASSERT_EQ(js_app_settings_time_parse(c.in, &value), c.out != nullptr) << c.in;
        if(c.out == nullptr) continue;
        // Eight characters is the length of the form with seconds; the short form has five.
        EXPECT_EQ(value.has_seconds, strlen(c.in) == 8);
        OrvoString* text = orvo_string_alloc();
        js_app_settings_time_format(&value, text);
        EXPECT_STREQ(orvo_string_get_cstr(text), c.out);
        orvo_string_free(text);
    }
}

TEST(JsAppSettingsText, GeoModes) {
    JsAppSettingsGeoMode mode{};
    EXPECT_TRUE(js_app_settings_geo_mode_parse("fixed", &mode));
    EXPECT_EQ(mode, JsAppSettingsGeoModeFixed);
    // The comparison is case-sensitive, so a capital letter is enough to refuse the text.
    EXPECT_FALSE(js_app_settings_geo_mode_parse("Fixed", &mode));
    EXPECT_STREQ(js_app_settings_geo_mode_format(JsAppSettingsGeoModeAuto), "auto");
    // A value past the end of the table gives a fixed word instead of reading beyond the array.
    EXPECT_STREQ(js_app_settings_geo_mode_format(static_cast<JsAppSettingsGeoMode>(5)), "unknown");
}

} // namespace
