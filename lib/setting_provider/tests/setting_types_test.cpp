// The field types through the dispatcher, on JSON documents in memory.
#include "settings_fixture.h"

#include "types/interface.h"

#include <core/log_test_support.h>

#include <cjson/cJSON.h>

#include <gmock/gmock.h>

#include <memory>
#include <string>

namespace {

using namespace settings_test;
using ::testing::HasSubstr;

// Runs the field types through the four dispatcher functions against small JSON documents parsed
// in memory. A typical test parses a text, loads, saves or resets through a description, then
// checks three results together: the C++ structure, the document itself, and the warnings caught
// by the fixture's log capture. The shared Settings description covers the plain types, while the
// enum, union, custom and raw tests build small descriptions of their own. The last test hands
// over malformed descriptions and expects the process to stop.
struct JsonDeleter {
    void operator()(cJSON* j) const {
        cJSON_Delete(j);
    }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Gives each test its own log capture, so warnings from one test cannot satisfy a text match in
// another. The static helpers own what cJSON allocates: trees through Json, printed text by
// copying it into a std::string.
class SettingTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvo_test::runtime_init();
        log_ = std::make_unique<orvo_test::LogCapture>();
    }
    // cJSON_Parse returns null for malformed text, and the Json then holds null, so a typing slip
    // in a test document shows up as a null parent.
    static Json parse(const char* text) {
        return Json(cJSON_Parse(text));
    }
    static std::string print(const cJSON* j) {
        char* t = cJSON_PrintUnformatted(j);
        std::string s = t;
        // The printed text is a heap block from cJSON's allocator, so it goes back through
        // cJSON_free once the std::string has its copy.
        cJSON_free(t);
        return s;
    }
    // Loads `values_text` (a "values" object) into s; returns whether the document changed.
    static bool load(Json& values, Settings& s) {
        // kRoot has no name, so the members are looked up directly in `values` and not in a nested
        // object.
        return setting_provider_internal_load(values.get(), &kRoot, &s);
    }
    std::unique_ptr<orvo_test::LogCapture> log_;
};

TEST_F(SettingTypesTest, StoredValuesLoadUnchanged) {
    Json values = parse("{\"enabled\":false,\"count\":42,\"gain\":1.25,\"name\":\"studio\",\"mode\":\"high\","
                        "\"inner\":{\"level\":7,\"on\":true},\"secret\":\"hunter2\"}");
    // Printing before and after the load shows that a load which succeeds leaves the document
    // alone, including the order of its members. The return value alone would not prove that.
    const std::string before = print(values.get());
    Settings s{};
    EXPECT_FALSE(load(values, s));
    expect_stored(s);
    EXPECT_EQ(print(values.get()), before);
    EXPECT_TRUE(setting_provider_internal_validate(&kRoot, &s));
}

// One bad or borderline member and what the load should make of it. `values` is a patch laid over
// a fully valid document, and `changed` is the expected return value of the load.
struct MemberCase {
    const char* what;
    const char* values;
    bool changed;
    const char* message; // expected warning, or ""
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*check)(const Settings&);
};

TEST_F(SettingTypesTest, EachMemberFallsBackOnItsOwn) {
    // The numeric rows pin down how values are converted. 2.9 becomes 2 and counts as unchanged,
    // so the document is not rewritten. 1e12 saturates at the int maximum, which count_valid
    // refuses for being above 100, so the default 10 is taken. For the eight-byte name, seven
    // characters plus the terminator fit and eight characters do not.
    const MemberCase cases[] = {
        {"bool stored as number", "{\"enabled\":1}", true, "Failed to load \"enabled\" as bool.",
         [](const Settings& s) { EXPECT_TRUE(s.enabled); }},
        {"int stored as 2.9 truncates", "{\"count\":2.9}", false, "", [](const Settings& s) { EXPECT_EQ(s.count, 2); }},
        {"int huge clamps then fails validation", "{\"count\":1e12}", true, "Invalid \"count\" int value.",
         [](const Settings& s) { EXPECT_EQ(s.count, 10); }},
        {"int as string", "{\"count\":\"5\"}", true, "Failed to load \"count\" as int.",
         [](const Settings& s) { EXPECT_EQ(s.count, 10); }},
        {"float narrowed", "{\"gain\":0.1}", false, "", [](const Settings& s) { EXPECT_FLOAT_EQ(s.gain, 0.1f); }},
        {"string of max_size - 1", "{\"name\":\"1234567\"}", false, "",
         [](const Settings& s) { EXPECT_STREQ(s.name, "1234567"); }},
        {"string of max_size", "{\"name\":\"12345678\"}", true, "Invalid \"name\" string value.",
         [](const Settings& s) { EXPECT_STREQ(s.name, "desk"); }},
        {"enum differing in case", "{\"mode\":\"High\"}", true, "Invalid \"mode\" enum value.",
         [](const Settings& s) { EXPECT_EQ(s.mode, 1); }},
        {"enum as number", "{\"mode\":2}", true, "Failed to load \"mode\" as enum.",
         [](const Settings& s) { EXPECT_EQ(s.mode, 1); }},
        {"named struct as string", "{\"inner\":\"x\"}", true, "Failed to load \"inner\" as struct.",
         [](const Settings& s) {
             // With no object to read from, both inner fields take their defaults, 3 and false.
             EXPECT_EQ(s.inner.level, 3);
             EXPECT_FALSE(s.inner.on);
         }},
        {"struct missing one field", "{\"inner\":{\"level\":9}}", true, "Failed to load \"on\" as bool.",
         [](const Settings& s) {
             // The stored 9 survives because only the missing `on` is replaced. The load still
             // reports a change, since a default was written into the document.
             EXPECT_EQ(s.inner.level, 9);
             EXPECT_FALSE(s.inner.on);
         }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every other member valid, so only the one under test can change.
        Json values = parse("{\"enabled\":false,\"count\":42,\"gain\":1.25,\"name\":\"studio\",\"mode\":\"high\","
                            "\"inner\":{\"level\":7,\"on\":true},\"secret\":\"hunter2\"}");
        Json patch = parse(c.values);
        // Each patch member is duplicated deeply because the replace call takes ownership of the
        // item it gets. The loop walks `patch` through m->next, so handing over m itself would
        // relink the list being walked and give the item two owners.
        for(cJSON* m = patch->child; m; m = m->next) {
            cJSON_ReplaceItemInObject(values.get(), m->string, cJSON_Duplicate(m, true));
        }
        // Drops the warnings of the previous case, which could otherwise match this case's
        // message.
        log_->clear();
        Settings s{};
        EXPECT_EQ(load(values, s), c.changed);
        c.check(s);
        // An empty message skips the log check; it does not assert that nothing was logged.
        if(c.message[0]) {
            EXPECT_THAT(log_->text(), HasSubstr(c.message));
        }
        // After a load the document always holds valid members again.
        Settings again{};
        // Loading the same document a second time must report no change. This proves that the
        // defaults were written back into the document as well as into `s`, and that they pass
        // their own validation.
        EXPECT_FALSE(load(values, again));
    }
}

// Pins the member order after a repair. 500 is above count's limit of 100, but it is a number, so
// write_number changes it in place. The array stored under "inner" is not an object, so it is
// removed and the default struct is appended after "secret".
TEST_F(SettingTypesTest, ReplacedMembersKeepOrMoveTheirPlaceByKind) {
    // An invalid number replaced by a number keeps its place; a struct reset moves to the end.
    Json values = parse("{\"enabled\":false,\"count\":500,\"gain\":1.25,\"name\":\"studio\",\"mode\":\"high\","
                        "\"inner\":[],\"secret\":\"hunter2\"}");
    Settings s{};
    EXPECT_TRUE(load(values, s));
    std::string order;
    for(const cJSON* m = values->child; m; m = m->next) order += std::string(m->string) + ",";
    EXPECT_EQ(order, "enabled,count,gain,name,mode,secret,inner,");
    // cJSON keeps a number both as a double and as an int. Reading valueint checks that the
    // in-place update refreshed the int as well.
    EXPECT_EQ(cJSON_GetObjectItem(values.get(), "count")->valueint, 10);
}

// Covers each permitted field width, including three bytes, which no ordinary integer type has.
// Filler bytes around the field reveal a write that is too wide.
TEST_F(SettingTypesTest, EnumFieldsOfEverySize) {
    static const char* const names[] = {"a", "b", "c"};
    for(size_t size : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(size);
        // One four-byte default serves each size: in little-endian order its first byte is 2 and
        // the rest are 0, so reading only the first `size` bytes still gives 2.
        const uint32_t def = 2;
        const SettingProviderEnumInterface iface = {names, 3, size, &def};
        const SettingProviderSetting setting = {"e", &iface, nullptr, 0, SettingProviderSettingTypeEnum};
        uint8_t field[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        Json obj = parse("{\"e\":\"b\"}");
        EXPECT_FALSE(setting_provider_internal_load(obj.get(), &setting, field));
        // "b" is at index 1 of the names, and the index is what the field stores.
        EXPECT_EQ(field[0], 1);
        // The upper bytes of the field must be cleared, not left at 0xEE, or a wider field would
        // read back as a large number.
        for(size_t i = 1; i < size; i++) EXPECT_EQ(field[i], 0);
        for(size_t i = size; i < 4; i++) EXPECT_EQ(field[i], 0xEE); // bytes past the field untouched
        setting_provider_internal_reset(obj.get(), &setting, field);
        EXPECT_EQ(field[0], 2);
        EXPECT_STREQ(cJSON_GetObjectItem(obj.get(), "e")->valuestring, "c");
    }
    // A one-byte field holding 255 with three names cannot be saved; a four-byte one with the top
    // bit set is invalid.
    const uint8_t def1 = 0;
    const SettingProviderEnumInterface one = {names, 3, 1, &def1};
    const SettingProviderSetting s1 = {"e", &one, nullptr, 0, SettingProviderSettingTypeEnum};
    // 255 must read as 255 and not as -1; either way it lies outside the indexes 0 to 2, so the
    // save is refused and the document gets no "e".
    const uint8_t v255 = 255;
    Json obj = parse("{}");
    EXPECT_FALSE(setting_provider_internal_save(obj.get(), &s1, &v255));
    EXPECT_THAT(log_->text(), HasSubstr("Invalid \"e\" enum save attempt."));
    const uint32_t def4 = 0;
    const SettingProviderEnumInterface four = {names, 3, 4, &def4};
    const SettingProviderSetting s4 = {"e", &four, nullptr, 0, SettingProviderSettingTypeEnum};
    // Read as an int this value is negative, so the lower bound in the enum check rejects it. A
    // test against the name count alone would let it through.
    const uint32_t top = 0x80000001u;
    EXPECT_FALSE(setting_provider_internal_validate(&s4, &top));
}

// ---- Union --------------------------------------------------------------------------------------

enum : uint8_t {
    ShapeCircle,
    ShapeRect
};
struct Circle {
    int radius;
};
struct Rect {
    int w;
    int h;
};
// A tagged union as the Union type expects it: `kind` tells which member of the anonymous union is
// in use. Both members start at the same offset.
struct Shape {
    uint8_t kind;
    union {
        Circle circle;
        Rect rect;
    };
};

// The position of a name is the tag value, so this order must follow ShapeCircle, ShapeRect and
// the rows of kVariants.
const char* const kKinds[] = {"circle", "rect"};
// Declared as one byte to match the type_size of 1 in kKindIface, because a reset copies exactly
// that many bytes from here.
const uint8_t kKindDefault = ShapeRect;
const SettingProviderEnumInterface kKindIface = {kKinds, 2, 1, &kKindDefault};
const SettingProviderSetting kKind = {"kind", &kKindIface, nullptr, offsetof(Shape, kind),
                                      SettingProviderSettingTypeEnum};
// No validator, default 5. The defaults 5, 4 and 3 differ from one another, so a mix-up between
// variants or fields would show.
const SettingProviderIntInterface kRadius = {nullptr, 5};
const SettingProviderIntInterface kW = {nullptr, 4};
const SettingProviderIntInterface kH = {nullptr, 3};
// Offsets are counted from the start of Circle; the offset of the circle inside Shape is in
// kVariants.
const SettingProviderSetting kCircleFields[] = {
    {"radius", &kRadius, nullptr, offsetof(Circle, radius), SettingProviderSettingTypeInt}};
const SettingProviderSetting kRectFields[] = {
    {"w", &kW, nullptr, offsetof(Rect, w), SettingProviderSettingTypeInt},
    {"h", &kH, nullptr, offsetof(Rect, h), SettingProviderSettingTypeInt},
};
const SettingProviderStructInterface kCircleIface = {nullptr, kCircleFields, 1};
const SettingProviderStructInterface kRectIface = {nullptr, kRectFields, 2};
// Indexed by the tag. The variants have no name, which makes their fields siblings of "kind" in
// the same JSON object, as in {"kind":"rect","w":10,"h":20}.
const SettingProviderSetting kVariants[] = {
    {nullptr, &kCircleIface, nullptr, offsetof(Shape, circle), SettingProviderSettingTypeStruct},
    {nullptr, &kRectIface, nullptr, offsetof(Shape, rect), SettingProviderSettingTypeStruct},
};
// The interface carries no variant count, so the number of names in kKindIface has to equal the
// number of rows in kVariants.
const SettingProviderUnionInterface kShapeIface = {&kKind, kVariants};
const SettingProviderSetting kShape = {"shape", &kShapeIface, nullptr, 0, SettingProviderSettingTypeUnion};

TEST_F(SettingTypesTest, UnionLoadsTheVariantOfItsTag) {
    Json obj = parse("{\"shape\":{\"kind\":\"circle\",\"radius\":9}}");
    Shape shape{};
    EXPECT_FALSE(setting_provider_internal_load(obj.get(), &kShape, &shape));
    EXPECT_EQ(shape.kind, ShapeCircle);
    EXPECT_EQ(shape.circle.radius, 9);

    // Saves into an empty object, so that the printed text shows exactly what the union writes:
    // the tag first, then only the fields of the chosen variant, with no radius.
    Json saved = parse("{}");
    shape.kind = ShapeRect;
    shape.rect = {10, 20};
    EXPECT_TRUE(setting_provider_internal_save(saved.get(), &kShape, &shape));
    EXPECT_EQ(print(saved.get()), "{\"shape\":{\"kind\":\"rect\",\"w\":10,\"h\":20}}");
    EXPECT_TRUE(setting_provider_internal_validate(&kShape, &shape));
    // Two names allow the tags 0 and 1. Both validating and saving must refuse 7.
    shape.kind = 7;
    EXPECT_FALSE(setting_provider_internal_validate(&kShape, &shape));
    EXPECT_FALSE(setting_provider_internal_save(saved.get(), &kShape, &shape));
}

// An unknown tag gives no way to choose a variant, so the whole union falls back to its default
// tag, rect, with that variant's defaults 4 and 3. The stored radius belongs to no field of rect
// and disappears from the document.
TEST_F(SettingTypesTest, UnionWithAnUnknownTagTakesTheDefaultVariant) {
    Json obj = parse("{\"shape\":{\"kind\":\"hexagon\",\"radius\":9}}");
    Shape shape{};
    EXPECT_TRUE(setting_provider_internal_load(obj.get(), &kShape, &shape));
    EXPECT_EQ(shape.kind, ShapeRect);
    EXPECT_EQ(shape.rect.w, 4);
    EXPECT_EQ(shape.rect.h, 3);
    EXPECT_EQ(print(obj.get()), "{\"shape\":{\"kind\":\"rect\",\"w\":4,\"h\":3}}");
}

// ---- Custom and Raw -----------------------------------------------------------------------------

struct Point {
    int x;
    int y;
};
// Refuses a negative x before writing any text, which gives the tests a value that cannot be
// saved.
bool point_to_text(const SettingProviderSetting*, const void* field, OrvoString* out) {
    const auto* p = static_cast<const Point*>(field);
    if(p->x < 0) return false;
    orvo_string_printf(out, "%d,%d", p->x, p->y);
    return true;
}
bool point_from_text(const SettingProviderSetting*, const char* text, void* field) {
    auto* p = static_cast<Point*>(field);
    // Both numbers must convert. "3,4" gives 2 and is accepted, "nope" gives 0. A text such as "3"
    // would already have overwritten x when this returns false; the dispatcher's reset then
    // rewrites the whole point.
    return sscanf(text, "%d,%d", &p->x, &p->y) == 2;
}
void point_default(void* field) {
    *static_cast<Point*>(field) = {1, 2};
}
const Point kOrigin = {0, 0};

TEST_F(SettingTypesTest, CustomFieldsGoThroughTheCallersText) {
    // The default comes from point_default, so the default value pointer beside it must be null: a
    // reset insists on exactly one of the two.
    const SettingProviderCustomInterface iface = {nullptr,       point_to_text, point_from_text,
                                                  point_default, nullptr,       sizeof(Point)};
    const SettingProviderSetting setting = {"p", &iface, nullptr, 0, SettingProviderSettingTypeCustom};
    Point p{};
    Json obj = parse("{\"p\":\"3,4\"}");
    EXPECT_FALSE(setting_provider_internal_load(obj.get(), &setting, &p));
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 4);
    // `p` still holds 3,4 here, so finding 1,2 afterwards shows that the default reached the
    // field. The document must hold the same default as text.
    Json bad = parse("{\"p\":\"nope\"}");
    EXPECT_TRUE(setting_provider_internal_load(bad.get(), &setting, &p));
    EXPECT_EQ(p.x, 1);
    EXPECT_STREQ(cJSON_GetObjectItem(bad.get(), "p")->valuestring, "1,2");
    Point neg = {-1, 0};
    EXPECT_FALSE(setting_provider_internal_save(obj.get(), &setting, &neg));
    EXPECT_THAT(log_->text(), HasSubstr("Invalid \"p\" custom value save attempt."));
}

// Tests x before adding members, so a refused point leaves `out` as it was handed in.
bool point_to_json(const SettingProviderSetting*, const void* field, cJSON* out) {
    const auto* p = static_cast<const Point*>(field);
    if(p->x < 0) return false;
    cJSON_AddNumberToObject(out, "x", p->x);
    cJSON_AddNumberToObject(out, "y", p->y);
    return true;
}
bool point_from_json(const SettingProviderSetting*, const cJSON* in, void* field) {
    const cJSON* x = cJSON_GetObjectItem(in, "x");
    const cJSON* y = cJSON_GetObjectItem(in, "y");
    // `in` can be any kind of JSON value. A lookup in something that is not an object finds
    // nothing, and cJSON_IsNumber is false for null, so this one test covers wrong types and
    // missing members. The field is written only after both numbers are known.
    if(!cJSON_IsNumber(x) || !cJSON_IsNumber(y)) return false;
    *static_cast<Point*>(field) = {x->valueint, y->valueint};
    return true;
}

// Raw members are replaced as whole nodes. Loading {"x":5,"y":6} leaves "p" in front of "q", and
// saving the same point moves it behind.
TEST_F(SettingTypesTest, RawFieldsTakeAnyJsonAndMoveToTheEndWhenWritten) {
    const SettingProviderRawInterface iface = {nullptr, point_to_json, point_from_json, &kOrigin, sizeof(Point)};
    const SettingProviderSetting setting = {"p", &iface, nullptr, 0, SettingProviderSettingTypeRaw};
    Json obj = parse("{\"p\":{\"x\":5,\"y\":6},\"q\":1}");
    Point p{};
    EXPECT_FALSE(setting_provider_internal_load(obj.get(), &setting, &p));
    EXPECT_EQ(p.y, 6);
    EXPECT_TRUE(setting_provider_internal_save(obj.get(), &setting, &p));
    EXPECT_EQ(print(obj.get()), "{\"q\":1,\"p\":{\"x\":5,\"y\":6}}");
    // Absence is the case tested here: the load fails and the reset takes kOrigin, so x goes from
    // 5 to 0.
    Json missing = parse("{}");
    EXPECT_TRUE(setting_provider_internal_load(missing.get(), &setting, &p));
    EXPECT_EQ(p.x, 0);
    EXPECT_THAT(log_->text(), HasSubstr("Failed to load \"p\" as raw."));
}

// ---- Malformed descriptions ---------------------------------------------------------------------

using SettingTypesDeathTest = SettingTypesTest;

// EXPECT_DEATH runs its statement in a child process, so `obj` and `s` stay unchanged here and can
// serve all the cases. GoogleTest runs suites whose name ends in DeathTest ahead of the others.
TEST_F(SettingTypesDeathTest, MalformedDescriptionsStopTheSystem) {
    Json obj = parse("{}");
    Settings s{};
    // Only structs and unions may go without a name; an int has no key to be stored under.
    const SettingProviderSetting unnamed_int = {nullptr, &kCount, nullptr, 0, SettingProviderSettingTypeInt};
    EXPECT_DEATH(setting_provider_internal_reset(obj.get(), &unnamed_int, &s), "orvo_check failed");
    const SettingProviderSetting no_iface = {"x", nullptr, nullptr, 0, SettingProviderSettingTypeInt};
    EXPECT_DEATH(setting_provider_internal_validate(&no_iface, &s), "orvo_check failed");
    // The table has nine rows, 0 to 8, so 9 is the first type that would index past its end.
    const SettingProviderSetting bad_type = {"x", &kCount, nullptr, 0, static_cast<SettingProviderSettingType>(9)};
    EXPECT_DEATH(setting_provider_internal_load(obj.get(), &bad_type, &s), "orvo_check failed");
    // count_valid accepts 0 to 100, so a default of 1000 could never load again after being
    // written. The reset stops on it.
    const SettingProviderIntInterface invalid_default = {count_valid, 1000};
    const SettingProviderSetting bad_default = {"x", &invalid_default, nullptr, 0, SettingProviderSettingTypeInt};
    EXPECT_DEATH(setting_provider_internal_reset(obj.get(), &bad_default, &s), "orvo_check failed");
    // Five bytes would not fit the uint32_t through which enum values are read.
    const SettingProviderEnumInterface wide = {kModes, 3, 5, &kModeDefault};
    const SettingProviderSetting bad_enum = {"x", &wide, nullptr, 0, SettingProviderSettingTypeEnum};
    EXPECT_DEATH(setting_provider_internal_validate(&bad_enum, &s), "orvo_check failed");
    // Two sources for the default are as wrong as none, since nothing says which one should win.
    const SettingProviderCustomInterface both = {nullptr,       point_to_text, point_from_text,
                                                 point_default, &kOrigin,      sizeof(Point)};
    const SettingProviderSetting bad_custom = {"x", &both, nullptr, 0, SettingProviderSettingTypeCustom};
    EXPECT_DEATH(setting_provider_internal_reset(obj.get(), &bad_custom, &s),
                 "Exactly one of `default_value` or `default_value_callback` must be non-NULL");
    // Promises two fields but has no field table.
    const SettingProviderStructInterface hollow = {nullptr, nullptr, 2};
    const SettingProviderSetting bad_struct = {"x", &hollow, nullptr, 0, SettingProviderSettingTypeStruct};
    EXPECT_DEATH(setting_provider_internal_reset(obj.get(), &bad_struct, &s), "orvo_check failed");
    // The tag of a union has to be an enum, because its value picks the variant.
    const SettingProviderUnionInterface not_enum_tag = {&unnamed_int, kVariants};
    const SettingProviderSetting bad_union = {"x", &not_enum_tag, nullptr, 0, SettingProviderSettingTypeUnion};
    EXPECT_DEATH(setting_provider_internal_reset(obj.get(), &bad_union, &s), "orvo_check failed");
}

} // namespace
