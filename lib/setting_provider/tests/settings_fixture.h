// A settings structure with one field of most types, its description and defaults, shared by the
// settings provider's tests.
#pragma once

#include "setting_provider.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace settings_test {

// Describes one sample structure for the settings provider and supplies the values the tests
// compare against. Each field has an interface object with its validator and default; the setting
// tables join these to a JSON name and an offset, and kRoot ties the whole tree together. The
// sample structure, the stored JSON text and the two expectation helpers repeat the same values by
// hand, so a change to one has to be carried through the others. Everything is inline, so several
// test sources can include it.
struct Inner {
    int level;
    bool on;
};

struct Settings {
    bool enabled;
    int count;
    float gain;
    // Room for seven characters and the terminator; the array size is also the limit in kName.
    char name[8];
    // One byte, matching the type_size of 1 in kMode.
    uint8_t mode;
    Inner inner;
    char secret[16];
};

// Both ends are included: 0 and 100 pass, -1 and 101 do not. The default of kCount has to stay
// inside this range.
inline bool count_valid(const SettingProviderSetting*, int value) {
    return value >= 0 && value <= 100;
}
// Refuses a text with a space anywhere in it, so "a b" fails and "ab" passes.
inline bool secret_valid(const SettingProviderSetting*, const char* value) {
    return strchr(value, ' ') == nullptr;
}

// A mode is stored as its index here and saved as its name: 2 is written as "high". Reordering the
// names changes the meaning of the numbers used in the tests.
inline const char* const kModes[] = {"off", "low", "high"};
inline const uint8_t kModeDefault = 1;

inline const SettingProviderBoolInterface kEnabled = {nullptr, true};
inline const SettingProviderIntInterface kCount = {count_valid, 10};
inline const SettingProviderFloatInterface kGain = {nullptr, 0.5f};
inline const SettingProviderStringInterface kName = {nullptr, "desk", sizeof(Settings::name)};
inline const SettingProviderEnumInterface kMode = {kModes, 3, 1, &kModeDefault};
inline const SettingProviderIntInterface kLevel = {nullptr, 3};
inline const SettingProviderBoolInterface kOn = {nullptr, false};
inline const SettingProviderStringInterface kSecret = {secret_valid, "", sizeof(Settings::secret)};

// These offsets are relative to Inner, not to Settings; kFields adds the position of `inner`
// itself.
inline const SettingProviderSetting kInnerFields[] = {
    {"level", &kLevel, nullptr, offsetof(Inner, level), SettingProviderSettingTypeInt},
    {"on", &kOn, nullptr, offsetof(Inner, on), SettingProviderSettingTypeBool},
};
inline const SettingProviderStructInterface kInner = {nullptr, kInnerFields, 2};

// The row order is not tied to the structure, since offsetof finds each field, but the row count
// must match the 7 in kRootInterface.
inline const SettingProviderSetting kFields[] = {
    {"enabled", &kEnabled, nullptr, offsetof(Settings, enabled), SettingProviderSettingTypeBool},
    {"count", &kCount, nullptr, offsetof(Settings, count), SettingProviderSettingTypeInt},
    {"gain", &kGain, nullptr, offsetof(Settings, gain), SettingProviderSettingTypeFloat},
    {"name", &kName, nullptr, offsetof(Settings, name), SettingProviderSettingTypeString},
    {"mode", &kMode, nullptr, offsetof(Settings, mode), SettingProviderSettingTypeEnum},
    {"inner", &kInner, nullptr, offsetof(Settings, inner), SettingProviderSettingTypeStruct},
    {"secret", &kSecret, nullptr, offsetof(Settings, secret), SettingProviderSettingTypeString},
};
inline const SettingProviderStructInterface kRootInterface = {nullptr, kFields, 7};
// No name and offset 0: the root stands for the whole structure, and its members sit directly in
// the object passed as parent.
inline const SettingProviderSetting kRoot = {nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

// Values that differ from every default.
inline Settings stored_values() {
    // Starts zeroed, so the bytes behind the short strings are defined as well.
    Settings s{};
    s.enabled = false;
    s.count = 42;
    s.gain = 1.25f;
    strcpy(s.name, "studio");
    s.mode = 2;
    s.inner = {7, true};
    strcpy(s.secret, "hunter2");
    return s;
}

// The "values" object holds the same data as stored_values(), with mode 2 spelled as "high".
inline const char* kStoredText =
    "{\"version\":2,\"values\":{\"enabled\":false,\"count\":42,\"gain\":1.25,\"name\":\"studio\","
    "\"mode\":\"high\",\"inner\":{\"level\":7,\"on\":true},\"secret\":\"hunter2\"}}";

// Compares with literals and not with the interface objects, so an accidental change of a default
// makes the tests fail.
inline void expect_defaults(const Settings& s) {
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.count, 10);
    EXPECT_FLOAT_EQ(s.gain, 0.5f);
    EXPECT_STREQ(s.name, "desk");
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.inner.level, 3);
    EXPECT_FALSE(s.inner.on);
    EXPECT_STREQ(s.secret, "");
}

// The EXPECT macros carry on after a mismatch, so one run reports each field that differs.
inline void expect_stored(const Settings& s) {
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.count, 42);
    EXPECT_FLOAT_EQ(s.gain, 1.25f);
    EXPECT_STREQ(s.name, "studio");
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(s.inner.level, 7);
    EXPECT_TRUE(s.inner.on);
    EXPECT_STREQ(s.secret, "hunter2");
}

} // namespace settings_test
