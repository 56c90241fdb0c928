// Font registry on a card with real font files: sharing by path, references, the cache and its
// eviction, built-in fonts, failures, the size of each entry, and the "fontstat" command.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cli_command_test_support.h>

#include "addons_test_support.h"
#include "lvgl_addons/font_registry/font_registry_internal.h"

namespace {

using addons_test::Card;
using addons_test::kFontDir;

// Loads and unloads fonts from the test card through a registry and checks which pointer each load
// gives and what the cache then holds. The fixture copies sixteen fonts to the card, starts a new
// registry and takes it from its record; the tests compare snapshots of it, which list card fonts
// but no built-in ones. A failed load gives the built-in small font, so some tests rule that
// pointer out. One test replaces the registry's size query with a blocking one and uses a global
// to fix the order of two threads.
constexpr const char* kBakedSmall = "/ext/apps_assets/shared/fonts/kivo_regular_5.font";
constexpr const char* kBakedNormal = "/ext/apps_assets/shared/fonts/kivo_regular_9.font";
constexpr const char* kSourceFont = "kivo_regular_7.font";

// A font the registry never handed out.
const lv_font_t foreign_font = lv_font_kivo_regular_9;

// Card path of the n-th test font (copies of one of the bundle's fonts).
std::string font_path(int n) {
    return "/ext/fonts_test/font_" + std::to_string(n) + ".font";
}

class FontRegistryTest : public ::testing::Test {
protected:
    // Rewriting all sixteen files gives each test a full set, even after a test that deleted one.
    // The card must be up before the copies, and the library before the registry loads fonts with
    // it.
    void SetUp() override {
        Card::get();
        lv_init();
        for(int n = 0; n < 16; n++) Card::get().copy_font(kSourceFont, font_path(n));
        // A fresh registry under the record for every test.
        font_registry_startup();
        registry_ = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    }
    // The record goes first, so the registry can't be reached through it once freed. The registry
    // is freed while the library is still up, since the fonts it holds are library fonts.
    void TearDown() override {
        orvo_record_close(RECORD_FONT_REGISTRY);
        orvo_record_destroy(RECORD_FONT_REGISTRY);
        font_registry_free(registry_);
        lv_deinit();
    }

    const lv_font_t* load(const std::string& path) {
        return font_registry_load_font(registry_, path.c_str());
    }
    void unload(const lv_font_t* font) {
        font_registry_unload_font(registry_, font);
    }
    std::vector<FontRegistryLoadedFont> entries() {
        return font_registry_snapshot(registry_);
    }
    // Compares the key exactly. The result points into the vector passed in, so with a temporary
    // snapshot it may only be compared with null, not dereferenced.
    const FontRegistryLoadedFont* entry(const std::vector<FontRegistryLoadedFont>& all, const std::string& path) {
        for(const auto& e : all) {
            if(e.key == path) return &e;
        }
        return nullptr;
    }
    std::string fontstat(const std::string& args) {
        return cli_test::command(fontstat_cli_command_entry, args);
    }

    FontRegistry* registry_ = nullptr;
};

TEST_F(FontRegistryTest, OnePathIsOneSharedFont) {
    const lv_font_t* a = load(font_path(0));
    const lv_font_t* b = load(font_path(0));
    // A failed load would also give the same pointer twice, the small built-in font, so the
    // equality below proves sharing only once that is excluded.
    ASSERT_NE(a, &lv_font_kivo_regular_5);
    EXPECT_EQ(a, b);
    auto all = entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].references, 2u);
    EXPECT_EQ(all[0].estimated_memory_size, Card::get().host_size(font_path(0)));

    unload(a);
    all = entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].references, 1u);
    unload(b);
    all = entries();
    ASSERT_EQ(all.size(), 1u); // released, still cached
    EXPECT_EQ(all[0].references, 0u);
}

TEST_F(FontRegistryTest, ACachedFontIsReusedWithoutTheCard) {
    const lv_font_t* first = load(font_path(1));
    unload(first);
    std::filesystem::remove(Card::get().host(font_path(1)));
    // With the file gone, another read from the card would end in the built-in small font; the old
    // pointer shows that the idle entry was used again.
    const lv_font_t* again = load(font_path(1));
    EXPECT_EQ(again, first);
    EXPECT_EQ(entries()[0].references, 1u);
    unload(again);
}

TEST_F(FontRegistryTest, TheEighthFontEvictsTheLeastRecentlyUsedUnreferencedOne) {
    // Seven cached, unreferenced fonts; font 0 is used last but one, font 3 first.
    const int order[] = {3, 1, 2, 4, 5, 6, 0};
    // Each font is released before the next is loaded, so all seven sit at 0 references and font 3
    // has been idle longest. Loading font 7 then drops font 3, which leaves six idle fonts and the
    // new one.
    for(int n : order) unload(load(font_path(n)));
    ASSERT_EQ(entries().size(), 7u);

    const lv_font_t* eighth = load(font_path(7));
    const auto all = entries();
    EXPECT_EQ(all.size(), 7u);
    EXPECT_EQ(entry(all, font_path(3)), nullptr);
    ASSERT_NE(entry(all, font_path(7)), nullptr);
    EXPECT_EQ(entry(all, font_path(7))->references, 1u);
    size_t unreferenced = 0;
    for(const auto& e : all) unreferenced += e.references == 0;
    EXPECT_EQ(unreferenced, 6u);
    unload(eighth);
}

TEST_F(FontRegistryTest, FontsInUseAreNeverEvicted) {
    std::vector<const lv_font_t*> held;
    for(int n = 0; n < 10; n++) held.push_back(load(font_path(n)));
    EXPECT_EQ(entries().size(), 10u);
    // Releasing shrinks the cache one font per step, back towards seven.
    unload(held[4]);
    EXPECT_EQ(entries().size(), 9u);
    EXPECT_EQ(entry(entries(), font_path(4)), nullptr);
    unload(held[0]);
    EXPECT_EQ(entries().size(), 8u);
    unload(held[1]);
    EXPECT_EQ(entries().size(), 7u);
    // Three releases took the cache from 10 entries to 7. From here a released font stays, so font
    // 2 is still listed though nobody holds it.
    unload(held[2]);
    EXPECT_EQ(entries().size(), 7u);
    EXPECT_NE(entry(entries(), font_path(2)), nullptr);
    for(int n : {3, 5, 6, 7, 8, 9}) unload(held[static_cast<size_t>(n)]);
}

TEST_F(FontRegistryTest, BuiltInPathsAreServedWithoutEntries) {
    EXPECT_EQ(load(kBakedSmall), &lv_font_kivo_regular_5);
    EXPECT_EQ(load(kBakedNormal), &lv_font_kivo_regular_9);
    EXPECT_TRUE(entries().empty());
    // The registry has no entry for these two fonts, and a font without an entry stops the system
    // unless it is built in. Callers can therefore unload whatever a load returned.
    unload(&lv_font_kivo_regular_5); // ignored
    unload(&lv_font_kivo_regular_9);
    EXPECT_TRUE(entries().empty());
}

TEST_F(FontRegistryTest, PathsThatOnlyLookLikeABuiltInOneAreCardFonts) {
    const std::string variants[] = {
        "C:/ext/apps_assets/shared/fonts/kivo_regular_5.font",
        "/ext/apps_assets/shared/fonts/KIVO_REGULAR_5.font",
        "/ext/apps_assets/shared/fonts/kivo_regular_9.FONT",
    };
    std::vector<const lv_font_t*> fonts;
    for(const std::string& path : variants) {
        const lv_font_t* font = load(path);
        // Built-in fonts are found by exact path, so a drive letter or another letter case leads
        // to the card. As a failed load gives the small font, this line also shows that the file
        // was read.
        EXPECT_NE(font, &lv_font_kivo_regular_5) << path;
        EXPECT_NE(font, &lv_font_kivo_regular_9) << path;
        fonts.push_back(font);
    }
    const auto all = entries();
    ASSERT_EQ(all.size(), 3u);
    // The size is asked for the storage path, without the drive letter.
    EXPECT_EQ(all[0].estimated_memory_size, Card::get().host_size("/ext/apps_assets/shared/fonts/kivo_regular_5.font"));
    for(const lv_font_t* font : fonts) unload(font);
}

TEST_F(FontRegistryTest, MissingOrBrokenFilesGiveTheBuiltInSmallFont) {
    orvo_test::LogCapture log;
    Card::get().put("/ext/fonts_test/broken.font", "not a font at all");
    for(const char* path : {"/ext/fonts_test/missing.font", "/ext/fonts_test/broken.font"}) {
        const lv_font_t* font = load(path);
        EXPECT_EQ(font, &lv_font_kivo_regular_5) << path;
        unload(font); // ignored, as for any built-in font
        EXPECT_NE(log.text().find(std::string("Font \"") + path + "\" failed to load, using default"), std::string::npos);
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(FontRegistryTest, UnloadingAFontItDoesNotHoldStopsTheSystem) {
    // foreign_font has the contents of a built-in font at another address, so fonts must be told
    // apart by pointer. The death happens in a child process, which leaves this registry intact
    // for TearDown().
    EXPECT_DEATH(unload(&foreign_font), "Font provided to `unload` is not loaded in this FontRegistry");
}

TEST_F(FontRegistryTest, NullArgumentsStopTheSystem) {
    EXPECT_DEATH(font_registry_load_font(registry_, nullptr), "orvo_check failed");
    EXPECT_DEATH(font_registry_load_font(nullptr, kBakedSmall), "orvo_check failed");
    EXPECT_DEATH(font_registry_unload_font(registry_, nullptr), "orvo_check failed");
}

TEST_F(FontRegistryTest, AnExtraUnloadNeverDestroysAFontInUse) {
    const lv_font_t* font = load(font_path(0));
    unload(font);
    // The entry is still cached at 0 references, so this call finds it and doesn't count as an
    // unknown font. A count that went below 0 would show in the load further down, which must give
    // exactly 1.
    unload(font); // one more than loaded: the count stays at 0
    auto all = entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].references, 0u);
    const lv_font_t* again = load(font_path(0));
    EXPECT_EQ(again, font);
    EXPECT_EQ(entries()[0].references, 1u);
    unload(again);
}

// The size of a new font is asked for without the lock; meanwhile other threads load more fonts,
// so the map's storage moves. The size must land in the new font's own entry, and nowhere else.
struct BlockedSizeQuery {
    std::mutex mutex;
    std::condition_variable cv;
    // Set before the loader thread starts and not changed while it runs, so the query reads it
    // without the mutex; the two flags below need the mutex.
    std::string blocked_path;
    bool entered = false;
    bool released = false;
};
BlockedSizeQuery g_query;

// Gets the true size first and then holds it back, so the loader returns to the registry only
// after the other fonts are in. Other paths pass straight through, which lets the test thread load
// while the loader waits.
size_t blocking_size_query(Storage* storage, const char* font_path) {
    const size_t size = font_registry_storage_size_query(storage, font_path);
    if(g_query.blocked_path != font_path) return size;
    std::unique_lock<std::mutex> lock(g_query.mutex);
    g_query.entered = true;
    g_query.cv.notify_all();
    g_query.cv.wait(lock, [] { return g_query.released; });
    return size;
}

TEST_F(FontRegistryTest, TheSizeOfANewFontLandsInItsOwnEntryAfterTheMapMoved) {
    g_query.blocked_path = font_path(0);
    registry_->size_query = blocking_size_query;

    const lv_font_t* first = nullptr;
    std::thread loader([&] { first = load(font_path(0)); });
    {
        std::unique_lock<std::mutex> lock(g_query.mutex);
        g_query.cv.wait(lock, [] { return g_query.entered; });
    }
    const FontRegistryLoadedFont* storage_before = registry_->loaded_fonts->data();
    std::vector<const lv_font_t*> others;
    // These thirteen loads must finish while the query is blocked; if the registry's lock were
    // held during the query, they would hang here. Every font stays referenced, so none is evicted
    // and 1 + 13 = 14 entries remain.
    for(int n = 1; n < 14; n++) others.push_back(load(font_path(n)));
    EXPECT_NE(registry_->loaded_fonts->data(), storage_before) << "the map did not move";
    {
        std::lock_guard<std::mutex> lock(g_query.mutex);
        g_query.released = true;
    }
    g_query.cv.notify_all();
    loader.join();

    const auto all = entries();
    ASSERT_EQ(all.size(), 14u);
    for(const auto& e : all) {
        EXPECT_EQ(e.estimated_memory_size, Card::get().host_size(e.key)) << e.key;
        EXPECT_EQ(e.references, 1u) << e.key;
    }
    unload(first);
    for(const lv_font_t* font : others) unload(font);
}

TEST_F(FontRegistryTest, ConcurrentUsersKeepTheCountsRight) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 30;
    std::vector<std::thread> users;
    for(int t = 0; t < kThreads; t++) {
        users.emplace_back([this, t] {
            for(int r = 0; r < kRounds; r++) {
                const lv_font_t* shared = load(font_path(0));
                // Walks through fonts 1 to 12: thread 0 starts at 1 + 0 % 12 = 1, thread 1 at 1 +
                // 30 % 12 = 7. With font 0 that makes 13 paths, more than the cache keeps, so
                // evictions and new loads overlap while all threads share font 0.
                const lv_font_t* own = load(font_path(1 + (t * kRounds + r) % 12));
                unload(own);
                unload(shared);
            }
        });
    }
    for(auto& u : users) u.join();
    const auto all = entries();
    EXPECT_LE(all.size(), 8u);
    for(const auto& e : all) {
        EXPECT_EQ(e.references, 0u) << e.key;
        EXPECT_EQ(e.estimated_memory_size, Card::get().host_size(e.key)) << e.key;
    }
}

TEST_F(FontRegistryTest, FontstatOnAnEmptyCache) {
    load(kBakedSmall); // built-in fonts are not listed
    EXPECT_EQ(fontstat(""), "Loaded: 0 fonts, 0 bytes\r\n"
                            "Font                                Refs     Size\r\n");
}

TEST_F(FontRegistryTest, FontstatListsEveryCardFont) {
    const lv_font_t* a = load(font_path(2));
    load(font_path(2));
    const lv_font_t* b = load(std::string(kFontDir) + "kivo_bold_10.font");
    unload(b);
    const size_t size_a = Card::get().host_size(font_path(2));
    const size_t size_b = Card::get().host_size(std::string(kFontDir) + "kivo_bold_10.font");
    char expected[512];
    // Names appear without directory and extension, and the released bold font is still listed
    // with 0 references and counted in the total.
    snprintf(expected, sizeof(expected),
             "Loaded: 2 fonts, %zu bytes\r\n"
             "%-35s %4s %8s\r\n"
             "%-35s %4zu %8zu\r\n"
             "%-35s %4zu %8zu\r\n",
             size_a + size_b, "Font", "Refs", "Size", "font_2", size_t{2}, size_a, "kivo_bold_10", size_t{0}, size_b);
    EXPECT_EQ(fontstat(""), expected);
    unload(a);
    unload(a);
}

TEST_F(FontRegistryTest, FontstatHelpAndUnknownArguments) {
    const std::string usage = "Usage: fontstat [options]\r\n"
                              "Print font registry cache state.\r\n"
                              "Options:\r\n"
                              "  -h, --help    Show this help message\r\n";
    struct Case {
        const char* args;
        std::string expected;
    };
    // Spaces around an option don't matter, and only the first word of an unknown argument is
    // reported: "list all" names just "list".
    const Case cases[] = {
        {"-h", usage},
        {"--help", usage},
        {"  --help  ", usage},
        {"-x", "Unknown argument: -x\r\n" + usage},
        {"list all", "Unknown argument: list\r\n" + usage},
    };
    for(const Case& c : cases) EXPECT_EQ(fontstat(c.args), c.expected) << c.args;
}

} // namespace
