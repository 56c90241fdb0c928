// Timer themes on real folders: valid, broken and hostile theme folders, the picker model and its
// stable three-way sort, and the guarantee that reading or listing never writes to the card.
#include "kivo_theme.h"
#include "theme_picker_model.h"

#include <storage_test_fixture.h>

#include <core/log.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

// Exercises theme reading and the picker model on real files below the fixture's root folder.
// Tests lay out theme folders with theme() and good(), then either read one with kivo_theme_read
// or load a fresh picker model through listed(). A snapshot from files() taken before and after
// shows whether reading created anything. The log level is raised for each test, because the
// failure cases are told apart by their debug messages.
const std::string kThemes = KIVO_THEMES_PATH;

class KivoThemeTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        orvo_log_set_level(OrvoLogLevelDebug); // the reader's messages are at Debug
    }
    void TearDown() override {
        // The level is not tied to a test object, so it is put back for whatever runs next.
        orvo_log_set_level(OrvoLogLevelInfo);
        StorageTest::TearDown();
    }
    // The text is written as given, so broken JSON can be passed in. No background file is
    // created.
    void theme(const std::string& name, const std::string& json) const {
        put(kThemes + "/" + name + "/theme.json", json);
    }
    // A theme folder with its background file beside it.
    void good(const std::string& name, int order, const std::string& file = "bg.anim") const {
        const std::string bg = kThemes + "/" + name + "/" + file;
        // One byte is enough: the reader checks the file's extension and existence, not its
        // content.
        put(bg, "x");
        // Joined without JSON escaping, so names and file names here must not contain quotes or
        // backslashes.
        theme(name, "{\"order\":" + std::to_string(order) + ",\"bg_path\":\"" + bg + "\"}");
    }
    // Every file under the card's folder (host-relative), to see that nothing was added.
    std::set<std::string> files() const {
        std::set<std::string> out;
        // Directories are included too, so a newly created empty folder would show up. Changed
        // content in an existing file would not.
        for(const auto& e : std::filesystem::recursive_directory_iterator(root_)) out.insert(e.path().string());
        return out;
    }
    std::vector<std::string> listed() const {
        ThemePickerModel* model = theme_picker_model_alloc();
        theme_picker_model_load(model);
        std::vector<std::string> names;
        for(size_t i = 0; i < theme_picker_model_get_item_count(model); ++i) {
            // Copied into std::string, since the pointer belongs to a theme that goes away with
            // the model.
            names.push_back(kivo_theme_get_name(theme_picker_model_get_item(model, i)));
        }
        theme_picker_model_free(model);
        return names;
    }
};

TEST_F(KivoThemeTest, DefaultThemeIsBuiltInAndAlwaysReadable) {
    KivoTheme* t = kivo_theme_alloc();
    KivoThemeInfo info;
    kivo_theme_get_info(t, &info);
    EXPECT_STREQ(info.name, "");
    EXPECT_EQ(info.order, 0U);
    // A new theme has an empty name, and being the default is a matter of name alone, even though
    // the order is already 0.
    EXPECT_FALSE(kivo_theme_is_default(t));
    ASSERT_TRUE(kivo_theme_read(t, "kivo")); // no folder needed
    kivo_theme_get_info(t, &info);
    EXPECT_STREQ(info.name, "kivo");
    EXPECT_STREQ(info.bg_path, "/ext/apps_assets/kivo/animations/indicator_kivo_72x16.anim");
    EXPECT_EQ(info.bg_type, KivoThemeFileTypeAnim);
    EXPECT_EQ(info.order, 0U);
    EXPECT_TRUE(kivo_theme_is_default(t));
    kivo_theme_free(t);
}

TEST_F(KivoThemeTest, ValidFoldersGiveOrderPathAndKind) {
    good("forest", 5, "bg.png");
    good("ocean", 7, "waves.anim");
    good("paper", 1, "still.bin");
    // Also shows that a theme may use a background from another theme's folder.
    theme("plain", "{\"bg_path\":\"" + kThemes + "/forest/bg.png\"}"); // no order
    struct Case {
        const char* name;
        const char* file;
        KivoThemeFileType type;
        uint32_t order;
    } cases[] = {
        {"forest", "/forest/bg.png", KivoThemeFileTypeImage, 5},
        {"ocean", "/ocean/waves.anim", KivoThemeFileTypeAnim, 7},
        {"paper", "/paper/still.bin", KivoThemeFileTypeImage, 1},
        {"plain", "/forest/bg.png", KivoThemeFileTypeImage, 999},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KivoTheme* t = kivo_theme_alloc();
        ASSERT_TRUE(kivo_theme_read(t, c.name));
        KivoThemeInfo info;
        kivo_theme_get_info(t, &info);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.bg_path, kThemes + c.file);
        EXPECT_EQ(info.bg_type, c.type);
        EXPECT_EQ(info.order, c.order);
        kivo_theme_free(t);
    }
}

TEST_F(KivoThemeTest, BrokenFoldersFailAndKeepTheName) {
    // The folder and the background exist, but theme.json does not.
    put(kThemes + "/nojson/bg.anim", "x");
    theme("notjson", "{order: 1");
    // Well-formed JSON whose root is not an object; it is refused when the config is opened, not
    // when a key is read.
    theme("array", "[1,2]");
    theme("empty", "");
    theme("nopath", "{\"order\":3}");
    theme("pathnum", "{\"bg_path\":42}");
    theme("wrongext", "{\"bg_path\":\"" + kThemes + "/wrongext/bg.gif\"}");
    // The file exists, so the extension alone can cause the failure. "upperext" works the same way
    // and pins the case-sensitive match.
    put(kThemes + "/wrongext/bg.gif", "x");
    theme("upperext", "{\"bg_path\":\"" + kThemes + "/upperext/bg.ANIM\"}");
    put(kThemes + "/upperext/bg.ANIM", "x");
    theme("missing", "{\"order\":4,\"bg_path\":\"" + kThemes + "/missing/gone.anim\"}");
    // A plain file where a folder is expected has to be reported like an absent folder.
    put(kThemes + "/afile", "not a folder");
    const struct {
        const char* name;
        const char* log;
    } cases[] = {
        {"absent", "Failed to find theme folder"},
        {"afile", "Failed to find theme folder"},
        {"nojson", "Failed to open config file: /ext/apps_assets/kivo/themes/nojson/theme.json"},
        {"notjson", "Failed to open config file"},
        {"array", "Failed to open config file"},
        {"empty", "Failed to open config file"},
        {"nopath", "Failed to read bg_path key"},
        {"pathnum", "Failed to read bg_path key"},
        {"wrongext", "Failed to parse file type from path"},
        {"upperext", "Failed to parse file type from path"},
        {"missing", "Failed to find file /ext/apps_assets/kivo/themes/missing/gone.anim"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a message from an earlier case could satisfy the check below.
        clear_log();
        // Starting from the default theme makes a kept name and path visible. The order is left
        // unchecked on purpose: "missing" has already stored its 4 when the read fails.
        KivoTheme* t = kivo_theme_alloc_default();
        EXPECT_FALSE(kivo_theme_read(t, c.name));
        EXPECT_STREQ(kivo_theme_get_name(t), "kivo");
        KivoThemeInfo info;
        kivo_theme_get_info(t, &info);
        EXPECT_STREQ(info.bg_path, KIVO_THEME_DEFAULT_BG_PATH);
        // Ties each case to the stage that stopped it; a bare false would also accept a failure
        // for another reason.
        EXPECT_NE(log().find(c.log), std::string::npos) << log();
        kivo_theme_free(t);
    }
}

TEST_F(KivoThemeTest, HostileNamesAndPathsAreRefusedAndNothingIsWritten) {
    // A readable theme.json outside the themes folder that a bad name could reach.
    put("/ext/apps_assets/kivo/theme.json", "{\"bg_path\":\"/ext/apps_assets/kivo/x.anim\"}");
    put("/ext/apps_assets/kivo/x.anim", "x");
    put("/ext/elsewhere/theme.json", "{\"bg_path\":\"/ext/apps_assets/kivo/x.anim\"}");
    // An empty folder with an acceptable name: opening its config for reading must not create the
    // file.
    std::filesystem::create_directories(host(kThemes + "/readonly"));
    good("dotdot", 1);
    // good() has already placed bg.anim, and this call replaces only theme.json. The new path
    // leads to that existing file, so the ".." segment is the sole reason for refusal. "relative"
    // and "doubled" are built the same way.
    theme("dotdot", "{\"bg_path\":\"" + kThemes + "/dotdot/../dotdot/bg.anim\"}");
    good("relative", 1);
    theme("relative", "{\"bg_path\":\"ext/apps_assets/kivo/themes/relative/bg.anim\"}");
    good("doubled", 1);
    theme("doubled", "{\"bg_path\":\"" + kThemes + "//doubled/bg.anim\"}");
    // Taken after the set-up, so later differences can come only from reading and listing.
    const std::set<std::string> before = files();
    const std::string too_long(65, 'a');
    // The first nine names fail the name check. The last four pass it and fail later, on the
    // absent config or on the form of the path.
    for(const std::string& name :
        {std::string(".."), std::string("."), std::string(""), std::string("../elsewhere"), std::string("a/b"),
         std::string("/ext/elsewhere"), std::string("we ird"), std::string("na\xc3\xafve"), too_long,
         std::string("readonly"), std::string("dotdot"), std::string("relative"), std::string("doubled")}) {
        SCOPED_TRACE(name);
        KivoTheme* t = kivo_theme_alloc();
        EXPECT_FALSE(kivo_theme_read(t, name.c_str()));
        EXPECT_STREQ(kivo_theme_get_name(t), "");
        kivo_theme_free(t);
    }
    // Every prepared folder is skipped, and the built-in theme is there without having one.
    EXPECT_EQ(listed(), std::vector<std::string>{"kivo"});
    EXPECT_EQ(files(), before); // no theme.json made in "readonly", no defaults written back
}

TEST_F(KivoThemeTest, NameCheck) {
    EXPECT_TRUE(kivo_theme_name_is_valid("a"));
    EXPECT_TRUE(kivo_theme_name_is_valid("Night_Owl-2"));
    // The limit itself: 64 characters pass and 65 do not.
    EXPECT_TRUE(kivo_theme_name_is_valid(std::string(64, 'z').c_str()));
    EXPECT_FALSE(kivo_theme_name_is_valid(std::string(65, 'z').c_str()));
    EXPECT_FALSE(kivo_theme_name_is_valid(""));
    EXPECT_FALSE(kivo_theme_name_is_valid(nullptr));
    // The last entry is one accented letter stored as two bytes, neither of which is in the
    // allowed set.
    for(const char* bad : {"a.b", "a b", "a/b", "a\\b", "..", "a:b", "\xc3\xa9"}) {
        EXPECT_FALSE(kivo_theme_name_is_valid(bad)) << bad;
    }
}

TEST_F(KivoThemeTest, ListingSortsByOrderThenNameAndSkipsWhatCannotBeRead) {
    good("zeta", 0); // order 0 but after "kivo" by name
    good("alpha", 0); // order 0 and before "kivo"
    good("late", 999);
    theme("noorder", "{\"bg_path\":\"" + kThemes + "/late/bg.anim\"}"); // 999 by default, by name
    good("mid", 10);
    // As an unsigned order this is 4294967295, behind even the default of 999.
    good("huge", -1); // stored unsigned: sorts last
    theme("broken", "{\"bg_path\":\"" + kThemes + "/broken/none.anim\"}");
    put(kThemes + "/stray.json", "{}");
    good(std::string(63, 'm'), 20);
    // The name is at the 64-character limit, but its config has no "bg_path", so the folder could
    // not be read in any case.
    std::filesystem::create_directories(host(kThemes + "/" + std::string(64, 'n')));
    put(kThemes + "/" + std::string(64, 'n') + "/theme.json", "{}");
    // By order: 0 for alpha, kivo and zeta, 10 for mid, 20 for the long name, 999 for late and
    // noorder, then huge. Equal orders are settled by name.
    EXPECT_EQ(listed(), (std::vector<std::string>{"alpha", "kivo", "zeta", "mid", std::string(63, 'm'), "late",
                                                  "noorder", "huge"}));
}

TEST_F(KivoThemeTest, ListingWithoutThemesFolderHoldsTheDefault) {
    EXPECT_EQ(listed(), std::vector<std::string>{"kivo"});
    // Listing must not create the missing folder either.
    EXPECT_FALSE(exists(kThemes));
}

TEST_F(KivoThemeTest, CompareIsThreeWayAndSortIsStable) {
    KivoTheme* a = kivo_theme_alloc_default();
    KivoTheme* b = kivo_theme_alloc_default();
    EXPECT_EQ(kivo_theme_cmp(a, b), 0);
    good("big", -1); // order 0xFFFFFFFF: a subtraction would wrap to a "smaller" result
    ASSERT_TRUE(kivo_theme_read(b, "big"));
    // Checked in both directions, because a sort needs the two answers to agree.
    EXPECT_LT(kivo_theme_cmp(a, b), 0);
    EXPECT_GT(kivo_theme_cmp(b, a), 0);

    // Equal themes (same order and name) keep the order they were added in.
    ThemePickerModel* model = theme_picker_model_alloc();
    good("same", 5, "one.anim");
    ASSERT_TRUE(kivo_theme_read(a, "same"));
    // The model stores a copy, which is why `a` can be refilled and added again below.
    theme_picker_model_add_item(model, a);
    theme_picker_model_add_item(model, b);
    // Rewrites the same folder with another background. Order and name stay equal, so the two
    // entries compare as 0 and only the path shows which was added first.
    good("same", 5, "two.png");
    ASSERT_TRUE(kivo_theme_read(a, "same"));
    theme_picker_model_add_item(model, a);
    kivo_theme_set_default(a);
    theme_picker_model_add_item(model, a);
    // Added as same/one, big, same/two, kivo; sorted by orders 0, 5, 5 and 4294967295 into kivo,
    // same/one, same/two, big.
    theme_picker_model_sort(model);
    ASSERT_EQ(theme_picker_model_get_item_count(model), 4U);
    KivoThemeInfo info;
    kivo_theme_get_info(theme_picker_model_get_item(model, 0), &info);
    EXPECT_STREQ(info.name, "kivo");
    kivo_theme_get_info(theme_picker_model_get_item(model, 1), &info);
    EXPECT_EQ(info.bg_path, kThemes + "/same/one.anim");
    kivo_theme_get_info(theme_picker_model_get_item(model, 2), &info);
    EXPECT_EQ(info.bg_path, kThemes + "/same/two.png");
    kivo_theme_get_info(theme_picker_model_get_item(model, 3), &info);
    EXPECT_STREQ(info.name, "big");
    // With two entries of that name, the first one's index is returned.
    EXPECT_EQ(theme_picker_model_get_item_index_by_name(model, "same"), 1U);
    EXPECT_EQ(theme_picker_model_get_item_index_by_name(model, "nope"), THEME_PICKER_MODEL_INDEX_NONE);
    // The model holds copies: changing the source afterwards changes nothing in it.
    kivo_theme_get_info(theme_picker_model_get_item(model, 0), &info);
    EXPECT_STREQ(info.bg_path, KIVO_THEME_DEFAULT_BG_PATH);
    theme_picker_model_free(model);
    // Still owned by the test, since the model freed only its copies.
    kivo_theme_free(a);
    kivo_theme_free(b);
}

TEST_F(KivoThemeTest, CopyAndSwapMoveAllFields) {
    good("one", 3, "a.png");
    KivoTheme* a = kivo_theme_alloc();
    ASSERT_TRUE(kivo_theme_read(a, "one"));
    KivoTheme* b = kivo_theme_alloc_default();
    // Taken before the swap, so `c` keeps the old content of `a` and must match `b` afterwards.
    KivoTheme* c = kivo_theme_alloc_set(a);
    kivo_theme_swap(a, b);
    KivoThemeInfo ia, ib, ic;
    kivo_theme_get_info(a, &ia);
    kivo_theme_get_info(b, &ib);
    kivo_theme_get_info(c, &ic);
    EXPECT_STREQ(ia.name, "kivo");
    EXPECT_EQ(ia.bg_type, KivoThemeFileTypeAnim);
    EXPECT_STREQ(ib.name, "one");
    EXPECT_EQ(ib.order, 3U);
    EXPECT_EQ(ib.bg_type, KivoThemeFileTypeImage);
    EXPECT_STREQ(ic.bg_path, ib.bg_path);
    EXPECT_EQ(ic.order, 3U);
    kivo_theme_set(c, a);
    // Fetched again because the info struct holds kind and order by value and does not follow the
    // theme.
    kivo_theme_get_info(c, &ic);
    EXPECT_STREQ(ic.name, "kivo");
    kivo_theme_free(a);
    kivo_theme_free(b);
    kivo_theme_free(c);
}

TEST_F(KivoThemeTest, BundledThemesAreAllListed) {
    // The recursive copy creates its target folder but not the parents above it.
    std::filesystem::create_directories(host("/ext/apps_assets"));
    std::filesystem::copy(KIVO_ASSETS_BUNDLE_DIR, host("/ext/apps_assets/kivo"),
                          std::filesystem::copy_options::recursive);
    const std::set<std::string> before = files();
    // "keep_out" is the theme the Custom slot names by default.
    EXPECT_EQ(listed(), (std::vector<std::string>{"kivo", "ember", "tide", "meadow", "keep_out"}));
    EXPECT_TRUE(exists("/ext/apps_assets/kivo/themes/keep_out/bg.anim"));
    // Checked separately, because reading the built-in theme succeeds without looking for its
    // animation file.
    EXPECT_TRUE(exists(KIVO_THEME_DEFAULT_BG_PATH));
    EXPECT_EQ(files(), before);
}

TEST(KivoThemeDeathTest, FreeingNullAndIndexOutOfRangeStop) {
    EXPECT_DEATH(kivo_theme_free(nullptr), "");
    ThemePickerModel* model = theme_picker_model_alloc();
    // A new model is empty until it is loaded, so index 0 is already out of range.
    EXPECT_DEATH(theme_picker_model_get_item(model, 0), "");
    theme_picker_model_free(model);
}

} // namespace
