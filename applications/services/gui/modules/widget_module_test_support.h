// Test fixture of the widget modules: both displays as the GUI makes them, with their themes, over
// a card with the asset bundle (storage service, font registry), on the library's test clock.
// Private to tests.
#pragma once

#include "gui_test_support.h"

#include "addons_test_support.h"

#include <core/record.h>
#include <font_registry/font_registry.h>
#include <themes/lv_theme_back.h>
#include <themes/lv_theme_front.h>

#include <mutex>
#include <string>

namespace module_test {

using addons_test::Card;

inline const std::string kDir = "/ext/widget_test/";

class ModuleFixture : public gui_test::GuiFixture {
protected:
    void SetUp() override {
        Card::get();
        static std::once_flag once;
        std::call_once(once, [] { font_registry_startup(); });
        GuiFixture::SetUp();
        orvo_record_create(RECORD_GUI, &gui_);
        lv_storage_driver_init();
        lv_display_t* front_display = gui_.displays[GuiDisplayIdFront].lv_display;
        lv_display_t* back_display = gui_.displays[GuiDisplayIdBack].lv_display;
        lv_display_set_theme(front_display, lv_theme_front_alloc(front_display));
        lv_display_set_theme(back_display, lv_theme_back_alloc(back_display));
    }

    void TearDown() override {
        GuiFixture::TearDown(); // deletes every widget: the records they hold are closed
        orvo_record_destroy(RECORD_GUI);
    }

    Widget* front() {
        return root(GuiLayerIdMain, GuiDisplayIdFront);
    }
    Widget* back() {
        return root(GuiLayerIdMain, GuiDisplayIdBack);
    }

    /** Puts bytes on the card; returns the card path. */
    std::string put(const std::string& name, const std::string& bytes) {
        Card::get().put(kDir + name, bytes);
        return kDir + name;
    }
};

} // namespace module_test
