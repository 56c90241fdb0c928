// Canvas elements alone: deep copies and clearing, arrays, and the checks every request passes
// before anything is applied (paths, sizes, ranges, the font, time-out with display-until).
#include "canvas_srv_internal.h"

#include <core/log_test_support.h>
#include <core/memmgr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Calls the clone, clear, array, path and validation functions directly, with no canvas service or
// screen involved. The ownership tests build elements around borrowed literals and stack data,
// copy them deep, clear the copies and compare the free heap with its value at the start, so a
// leaked part shows up as a difference. The rule tests walk tables of inputs with expected results
// and name the failing row through a scoped trace. The fixture keeps no state of its own; it
// brings the runtime up before each test body.
class CanvasElementTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvo_test::runtime_init();
    }
};

// The result borrows its strings: the id from the caller, the rest from literals with the const
// cast away. It may be cloned, pushed or validated, but must not go to canvas_element_clear, which
// would try to free literals. The other fields are zero, and the validation table relies on that:
// the element is valid as it stands, so a row can break one field.
CanvasElement text_element(const char* id) {
    CanvasElement e{};
    e.id = const_cast<char*>(id);
    e.type = CanvasElementTypeText;
    e.text.text_str = const_cast<char*>("hello");
    e.text.font_path = const_cast<char*>("/ext/apps_assets/shared/fonts/kivo_regular_5.font");
    return e;
}

TEST_F(CanvasElementTest, CloneCopiesEveryOwnedPartAndClearFreesThem) {
    // Taken before the first allocation, so the strings made further down count too and must be
    // freed before the final comparison.
    const size_t before = memmgr_get_free_heap();
    // Six bytes fit the picture exactly: 2 wide, 3 high, one byte per pixel in L8.
    uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    CanvasElement raw{};
    raw.id = const_cast<char*>("raw");
    raw.type = CanvasElementTypeRawImage;
    raw.raw_image = {pixels, sizeof(pixels), 2, 3, ImageColorFormatL8, 200};
    CanvasElement copy{};
    canvas_element_clone(&copy, &raw);
    // A different address with the same content is what proves a deep copy; equal content alone
    // would also hold for a shared pointer.
    EXPECT_NE(copy.id, raw.id);
    EXPECT_STREQ(copy.id, "raw");
    ASSERT_NE(copy.raw_image.data, static_cast<void*>(pixels));
    EXPECT_EQ(memcmp(copy.raw_image.data, pixels, sizeof(pixels)), 0);
    EXPECT_EQ(copy.raw_image.width, 2u);
    EXPECT_EQ(copy.raw_image.opacity, 200);

    CanvasElement anim{};
    anim.id = const_cast<char*>("anim");
    anim.type = CanvasElementTypeAnimPlayer;
    OrvoString* path = orvo_string_alloc_set_str("/ext/apps_assets/a.anim");
    OrvoString* section = orvo_string_alloc_set_str("default");
    // The source element borrows both strings. The test frees them itself at the end, while the
    // clone's own strings go with canvas_element_clear.
    anim.anim_player.file_path = path;
    anim.anim_player.section = section;
    CanvasElement anim_copy{};
    canvas_element_clone(&anim_copy, &anim);
    EXPECT_NE(anim_copy.anim_player.file_path, path);
    EXPECT_TRUE(orvo_string_equal_str(anim_copy.anim_player.section, "default"));

    CanvasElement text = text_element("t");
    CanvasElement text_copy{};
    canvas_element_clone(&text_copy, &text);
    EXPECT_NE(text_copy.text.font_path, text.text.font_path);
    EXPECT_STREQ(text_copy.text.text_str, "hello");

    // Clearing goes to the three clones and not to the sources, whose pointers lead to literals,
    // the stack or strings the test still holds.
    canvas_element_clear(&copy);
    canvas_element_clear(&anim_copy);
    canvas_element_clear(&text_copy);
    // Clear has to null the pointers it freed, so that the element can be reused without keeping
    // dangling ones.
    EXPECT_EQ(copy.id, nullptr);
    EXPECT_EQ(copy.raw_image.data, nullptr);
    orvo_string_free(path);
    orvo_string_free(section);
    // Equality holds only if each clone's id, pixels, strings and paths were given back.
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

TEST_F(CanvasElementTest, ArraysCopyDeepAndClearWhatTheyHold) {
    const size_t before = memmgr_get_free_heap();
    CanvasElementsArray_t array;
    canvas_elements_array_init(&array);
    // One buffer serves all the ids and is overwritten on each pass. Finding "e3" and "e8"
    // afterwards shows that push_back copied the id and did not keep the pointer.
    char id[8];
    for(int i = 0; i < 9; i++) { // past the first growth
        snprintf(id, sizeof(id), "e%d", i);
        CanvasElement e = text_element(id);
        canvas_elements_array_push_back(&array, &e);
    }
    ASSERT_EQ(array.size, 9u);
    EXPECT_STREQ(array.ptr[8].id, "e8");
    CanvasElementsArray_t copy;
    // The target is raw memory here: init_set both initialises and fills it, so no separate init
    // comes first.
    canvas_elements_array_init_set(&copy, &array);
    ASSERT_EQ(copy.size, 9u);
    EXPECT_NE(copy.ptr[0].id, array.ptr[0].id);
    EXPECT_STREQ(copy.ptr[3].id, "e3");
    // The source is cleared before the copy is read again. If the two arrays shared any text, the
    // checks below would read freed memory.
    canvas_elements_array_clear(&array);
    EXPECT_EQ(array.size, 0u);
    EXPECT_STREQ(copy.ptr[3].text.text_str, "hello");
    canvas_elements_array_clear(&copy);
    // The elements and the grown storage of both arrays must be back on the heap.
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

TEST_F(CanvasElementTest, AssetPathsStayInTheSharedAndTheApplicationsOwnFolders) {
    struct Case {
        const char* path;
        bool allowed;
    };
    // The application is "clock" in each row. A folder name has to match as a whole, so
    // "clockwork" does not pass as "clock", and something must follow the folder. The row with
    // ".." begins in an allowed folder but leads to /ext/apps_data/clock/secret.json, so comparing
    // the start of the raw text would not be enough.
    const Case cases[] = {
        {"/ext/apps_assets/shared/images/a.png", true},
        {"/ext/APPS_ASSETS/x.image", true}, // the card compares names without case
        {"/ext/user_assets/clock/face.png", true},
        {"/ext/User_Assets/CLOCK/face.png", true},
        {"/ext/user_assets/other/face.png", false}, // another application's folder
        {"/ext/user_assets/clock", false}, // the folder itself, no file
        {"/ext/user_assets/clockwork/a.png", false},
        {"/ext/apps_assets", false},
        {"/ext/apps_assets/", false},
        {"/ext/apps_assets/../apps_data/clock/secret.json", false},
        {"/ext/apps_assets/./a.png", true}, // canonical: "/ext/apps_assets/a.png"
        {"/ext/apps_assets//a.png", true}, // doubled '/' collapses
        {"/ext/apps_data/clock/a.png", false},
        {"/bkp/apps_assets/a.png", false},
        {"/extra/apps_assets/a.png", false},
        {"apps_assets/a.png", false},
        {"/assets/a.png", false},
        {"", false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(canvas_asset_path_allowed(c.path, "clock"), c.allowed);
    }
    // Stands outside the table because the trace there needs a printable path.
    EXPECT_FALSE(canvas_asset_path_allowed(nullptr, "clock"));
    EXPECT_FALSE(canvas_asset_path_allowed("/ext/user_assets/clock/a.png", ""));
}

TEST_F(CanvasElementTest, EveryBadElementIsRefusedWithBadParameters) {
    // 72 x 16 x 4 = 4608 bytes, a full front picture at four bytes per pixel. The back display row
    // declares 12800 bytes over this same buffer, which works only as long as validation compares
    // sizes and does not read the pixels.
    uint8_t pixels[72 * 16 * 4] = {};
    OrvoString* image_path = orvo_string_alloc_set_str("/ext/apps_assets/shared/a.png");
    // This is the application's own data folder, yet it is no asset folder, so elements that point
    // there are refused.
    OrvoString* outside = orvo_string_alloc_set_str("/ext/apps_data/clock/a.png");
    OrvoString* section = orvo_string_alloc_set_str("default");
    // The element borrows the path, so the strings above have to outlive the loop that runs the
    // table.
    auto image = [&](OrvoString* path) {
        CanvasElement e{};
        e.id = const_cast<char*>("i");
        e.type = CanvasElementTypeImage;
        e.image.file_path = path;
        return e;
    };
    // The size is passed apart from width and height so that rows can make them disagree. A 2 x 2
    // BGR888 picture needs 12 bytes and 11 is refused; 2 x 2 LA88 needs 8 and 9 is refused. For
    // 0x10000 x 0x10000 at four bytes the product is 2^34, whose low 32 bits are 0, so a 32-bit
    // product would wrongly match the declared size 0.
    auto raw = [&](uint32_t w, uint32_t h, uint8_t format, size_t size, uint8_t display) {
        CanvasElement e{};
        e.id = const_cast<char*>("r");
        e.type = CanvasElementTypeRawImage;
        e.display = display;
        e.raw_image = {pixels, size, w, h, format, 255};
        return e;
    };
    struct Case {
        const char* what;
        // A function and not a finished element, so each row can start from a valid element and
        // alter it in place.
        std::function<CanvasElement()> make;
        CanvasResult result;
    };
    const std::vector<Case> cases = {
        {"a text with its font", [] { return text_element("t"); }, CanvasResultOk},
        {"no id",
         [] {
             CanvasElement e = text_element("t");
             e.id = nullptr;
             return e;
         },
         CanvasResultBadParameters},
        {"time-out and display-until",
         [] {
             CanvasElement e = text_element("t");
             e.timeout = 5;
             // Each of the two limits is accepted alone in the next rows; it is the pair that is
             // refused, since it would give one element two lifetimes.
             e.display_until = 1;
             return e;
         },
         CanvasResultBadParameters},
        {"time-out alone",
         [] {
             CanvasElement e = text_element("t");
             e.timeout = 5;
             return e;
         },
         CanvasResultOk},
        {"display-until alone",
         [] {
             CanvasElement e = text_element("t");
             e.display_until = 99;
             return e;
         },
         CanvasResultOk},
        {"display out of range",
         [] {
             CanvasElement e = text_element("t");
             // The service indexes its per-display widgets with this value, so one past the last
             // display has to be stopped here.
             e.display = 2;
             return e;
         },
         CanvasResultBadParameters},
        {"alignment out of range",
         [] {
             CanvasElement e = text_element("t");
             e.align = AlignMax;
             return e;
         },
         CanvasResultBadParameters},
        {"type out of range",
         [] {
             CanvasElement e = text_element("t");
             // The count constant is the first value that names no type; the fill and format rows
             // use their counts in the same way.
             e.type = CanvasElementTypesCount;
             return e;
         },
         CanvasResultBadParameters},
        {"text without a font",
         [] {
             CanvasElement e = text_element("t");
             e.text.font_path = nullptr;
             return e;
         },
         CanvasResultBadParameters},
        {"text with an empty font path",
         [] {
             CanvasElement e = text_element("t");
             e.text.font_path = const_cast<char*>("");
             return e;
         },
         CanvasResultBadParameters},
        {"text without text",
         [] {
             CanvasElement e = text_element("t");
             e.text.text_str = nullptr;
             return e;
         },
         CanvasResultBadParameters},
        {"image in the shared assets", [&] { return image(image_path); }, CanvasResultOk},
        {"image outside the asset folders", [&] { return image(outside); }, CanvasResultBadParameters},
        {"image without a path", [&] { return image(nullptr); }, CanvasResultBadParameters},
        {"animation outside the asset folders",
         [&] {
             CanvasElement e{};
             e.id = const_cast<char*>("a");
             e.type = CanvasElementTypeAnimPlayer;
             e.anim_player.file_path = outside;
             e.anim_player.section = section;
             return e;
         },
         CanvasResultBadParameters},
        {"animation in the shared assets",
         [&] {
             CanvasElement e{};
             e.id = const_cast<char*>("a");
             e.type = CanvasElementTypeAnimPlayer;
             // The path ends in .png and is still accepted for an animation: the folder is checked
             // here, not the file ending.
             e.anim_player.file_path = image_path;
             e.anim_player.section = section;
             return e;
         },
         CanvasResultOk},
        {"rectangle fill out of range",
         [] {
             CanvasElement e{};
             e.id = const_cast<char*>("q");
             e.type = CanvasElementTypeRectangle;
             e.rectangle.fill = RectangleFillsCount;
             return e;
         },
         CanvasResultBadParameters},
        {"rectangle with a gradient",
         [] {
             CanvasElement e{};
             e.id = const_cast<char*>("q");
             e.type = CanvasElementTypeRectangle;
             e.rectangle.fill = RectangleFillGradientV;
             return e;
         },
         CanvasResultOk},
        {"countdown direction out of range",
         [] {
             CanvasElement e{};
             e.id = const_cast<char*>("c");
             e.type = CanvasElementTypeCountdown;
             e.countdown.direction = 2;
             return e;
         },
         CanvasResultBadParameters},
        {"raw image of the right size",
         [&] { return raw(72, 16, ImageColorFormatBGRA8888, 72 * 16 * 4, GuiDisplayIdFront); }, CanvasResultOk},
        {"raw image one byte short", [&] { return raw(2, 2, ImageColorFormatBGR888, 11, GuiDisplayIdFront); },
         CanvasResultBadParameters},
        {"raw image one byte over", [&] { return raw(2, 2, ImageColorFormatLA88, 9, GuiDisplayIdFront); },
         CanvasResultBadParameters},
        {"raw image of an unknown format", [&] { return raw(2, 2, ImageColorFormatsCount, 4, GuiDisplayIdFront); },
         CanvasResultBadParameters},
        {"raw image wider than the front", [&] { return raw(73, 1, ImageColorFormatL8, 73, GuiDisplayIdFront); },
         CanvasResultBadParameters},
        {"raw image taller than the front", [&] { return raw(1, 17, ImageColorFormatL8, 17, GuiDisplayIdFront); },
         CanvasResultBadParameters},
        // The canvas area leaves the status bar's column; a picture up to the display's size is
        // taken and drawn clipped.
        {"raw image wider than the back's area", [&] { return raw(149, 1, ImageColorFormatL8, 149, GuiDisplayIdBack); },
         CanvasResultOk},
        {"raw image as large as the back display",
         [&] { return raw(160, 80, ImageColorFormatL8, 12800, GuiDisplayIdBack); }, CanvasResultOk},
        {"raw image wider than the back display",
         [&] { return raw(161, 1, ImageColorFormatL8, 161, GuiDisplayIdBack); }, CanvasResultBadParameters},
        {"raw image taller than the back display", [&] { return raw(1, 81, ImageColorFormatL8, 81, GuiDisplayIdBack); },
         CanvasResultBadParameters},
        {"raw image whose size overflows 32 bits",
         [&] { return raw(0x10000, 0x10000, ImageColorFormatBGRA8888, 0, GuiDisplayIdBack); }, CanvasResultBadParameters},
        {"raw image without pixels",
         [&] {
             // Starts from a picture that fits its size, so the missing data is the one reason
             // left for the refusal.
             CanvasElement e = raw(1, 1, ImageColorFormatL8, 1, GuiDisplayIdFront);
             e.raw_image.data = nullptr;
             return e;
         },
         CanvasResultBadParameters},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CanvasElement e = c.make();
        EXPECT_EQ(canvas_element_validate(&e, "clock"), c.result);
    }
    // Freed after the loop, because the elements made by the rows point at these strings.
    orvo_string_free(image_path);
    orvo_string_free(outside);
    orvo_string_free(section);
}

} // namespace
