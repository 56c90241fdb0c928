// The download percent of the progress screen for any bundle size.
#include "update_ui.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateUiPercent, NoOverflowAndNoDivisionByZero) {
    struct Case {
        uint32_t received, total;
        uint8_t percent;
    };
    const Case cases[] = {
        {0, 0, 0},
        {5, 0, 0},
        {0, 100, 0},
        {50, 100, 50},
        {99, 100, 99},
        {100, 100, 100},
        {4294967295u, 4294967295u, 100},
        {4294967295u / 2, 4294967295u, 49},
        {104857600u, 104857600u, 100},
        {52428800u, 104857600u, 50},
        {200, 100, 100}, // more than announced: the bar stays full
    };
    for(const Case& c : cases) {
        EXPECT_EQ(update_ui_download_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
    }
}

} // namespace
