// The terminal panel on pipes: what it draws, keys to messages, the console below the panel and
// giving the terminal back.
#include "sim_panel_terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Message = std::array<uint8_t, 4>;

// Runs the panel between two pipes: type() feeds in_, and reader_ collects what comes from out_
// into output_. The test, the reader and the panel thread share the members, so lock_ guards
// output_, back_, sent_, link_up_ and power_offs_, and changed_ wakes the waiting helpers. Pipes
// are no terminals, so neither raw mode nor the watcher process comes into play.
class PanelTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(in_, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out_, O_CLOEXEC), 0);
        // Drains the pipe all the time, since a full one would block the panel in write().
        reader_ = std::thread([this] {
            char data[65536];
            for(;;) {
                const ssize_t n = read(out_[0], data, sizeof(data));
                if(n <= 0) break;
                std::lock_guard<std::mutex> g(lock_);
                output_.append(data, static_cast<size_t>(n));
                changed_.notify_all();
            }
        });
        lights_.preset_valid = true;
        lights_.preset = 1;
        lights_.r = 0xFF;
        lights_.b = 0x0A;
        lights_.a = 255;
    }
    void TearDown() override {
        // The panel goes first, while the reader still drains its last output. Closing out_[1]
        // then ends the reader's read, without which join() would not return.
        terminal_.reset();
        close(in_[1]);
        close(in_[0]);
        close(out_[1]);
        reader_.join();
        close(out_[0]);
    }

    SimPanelDevice device() {
        SimPanelDevice d;
        d.front_picture = [] {
            SimPanelPicture p = sim_panel_picture_black(SIM_PANEL_FRONT_WIDTH, SIM_PANEL_FRONT_HEIGHT);
            p.rgb[0] = 0xAB;
            return p;
        };
        d.back_frame = [this] {
            std::lock_guard<std::mutex> g(lock_);
            return back_;
        };
        // Refuses while link_up_ is false, which the panel turns into its note.
        d.inject_input = [this](const Message& m) {
            std::lock_guard<std::mutex> g(lock_);
            if(!link_up_) return false;
            sent_.push_back(m);
            changed_.notify_all();
            return true;
        };
        d.linked = [this] {
            std::lock_guard<std::mutex> g(lock_);
            return link_up_;
        };
        // Needs no lock: lights_ is set before the panel starts and not changed after.
        d.lights = [this] { return lights_; };
        d.switch_position = [this] {
            std::lock_guard<std::mutex> g(lock_);
            // The newest message whose first byte is 1 gives the position in its third byte; {1,
            // 0, 2, 0} makes it 2. Before any such message it is -1 and the title leaves the
            // switch out.
            for(auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
                if((*it)[0] == 1) return static_cast<int>((*it)[2]);
            }
            return -1;
        };
        d.usb_plugged = [] { return true; };
        d.set_usb = [](bool) {};
        d.power_off = [this] {
            std::lock_guard<std::mutex> g(lock_);
            power_offs_++;
            changed_.notify_all();
        };
        return d;
    }

    void start() {
        terminal_ = std::make_unique<SimPanelTerminal>(device(), "/dev/console.log");
        std::string error;
        ASSERT_TRUE(terminal_->start(in_[0], out_[1], error)) << error;
    }
    // Waits until the output after `from` holds `text`; returns the position after it or npos.
    size_t wait_output(const std::string& text, size_t from = 0) {
        std::unique_lock<std::mutex> g(lock_);
        size_t at = std::string::npos;
        // The predicate is tested before waiting, so text that came earlier is found too. A caller
        // passes the position after an earlier match to demand newer output.
        changed_.wait_for(g, std::chrono::seconds(10), [&] {
            at = output_.find(text, from);
            return at != std::string::npos;
        });
        return at == std::string::npos ? at : at + text.size();
    }
    bool wait_sent(size_t count) {
        std::unique_lock<std::mutex> g(lock_);
        // Counts from the start of the test, not from the last wait.
        return changed_.wait_for(g, std::chrono::seconds(10), [&] { return sent_.size() >= count; });
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(in_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    int in_[2] = {-1, -1}, out_[2] = {-1, -1};
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string output_;
    std::vector<uint8_t> back_ = std::vector<uint8_t>(SIM_PANEL_BACK_FRAME_BYTES, 0);
    std::vector<Message> sent_;
    bool link_up_ = true;
    int power_offs_ = 0;
    SimPanelLights lights_;
    std::unique_ptr<SimPanelTerminal> terminal_;
};

TEST_F(PanelTerminal, DrawsDisplaysLightsStateAndHelp) {
    start();
    // Alternate screen, cursor hidden; then the layout with the console region below the panel
    EXPECT_NE(wait_output("\033[?1049h\033[?25l"), std::string::npos);
    EXPECT_NE(wait_output(" Quilbex   USB plugged   link up   console: /dev/console.log"), std::string::npos);
    // The 0xAB that front_picture sets is 171, on row 2 where the front display starts.
    EXPECT_NE(wait_output("\033[2;1H\033[0m\033[38;2;171;0;0m"), std::string::npos); // front, pixel (0, 0)
    // Alpha 255 and brightness 100 make the scale 25500, so the swatch shows 255, 0, 10 undimmed.
    EXPECT_NE(wait_output("\033[48;2;255;0;10m    \033[0m StaticColor #ff000a alpha 255, brightness 100%"),
              std::string::npos);
    EXPECT_NE(wait_output(SimPanelKeys::help()), std::string::npos);

    // A change of a picture draws again
    const size_t drawn = wait_output(SimPanelKeys::help());
    {
        std::lock_guard<std::mutex> g(lock_);
        back_[0] = 0xF0;
    }
    // Searched from drawn, so the first screen cannot satisfy it; row 11 is the top of the back
    // display.
    EXPECT_NE(wait_output("\033[11;1H\033[0m\033[38;2;255;255;255m", drawn), std::string::npos);
}

TEST_F(PanelTerminal, KeysBecomeMessagesAndProblemsAreShown) {
    start();
    // Three keys, four messages: o gives two, the arrow and 3 one each.
    type("o\033[A3");
    ASSERT_TRUE(wait_sent(4));
    {
        std::lock_guard<std::mutex> g(lock_);
        EXPECT_EQ(sent_, (std::vector<Message>{{0, 0, 0, 0}, {0, 0, 0, 1}, {2, 0, 1, 0}, {1, 0, 2, 0}}));
    }
    EXPECT_NE(wait_output("link up   switch off   console"), std::string::npos);
    type("OS");
    // Two more on top of the four: a held key sends one message here, where the lower-case o sent
    // two.
    ASSERT_TRUE(wait_sent(6));
    EXPECT_NE(wait_output("brightness 100%   held: Ok Start"), std::string::npos);
    {
        std::lock_guard<std::mutex> g(lock_);
        link_up_ = false;
    }
    // The refused key adds no message; it shows in the note behind the lights.
    type("s");
    EXPECT_NE(wait_output("keys: the co-processor link is not up"), std::string::npos);
}

TEST_F(PanelTerminal, ConsoleScrollsBelowThePanelWithEscapeSequencesKeptWhole) {
    start();
    // The region starts below the help line; on a pipe the terminal is taken as 160 x 60
    const size_t region = wait_output("\033[52;60r\033[60;1H");
    ASSERT_NE(region, std::string::npos);
    ASSERT_NE(wait_output(SimPanelKeys::help()), std::string::npos);
    // Cut inside a colour sequence: console_write() holds back the last three bytes.
    const std::string first = "line one\r\n\033[3";
    const std::string rest = "2mgreen\033[0m\r\n";
    terminal_->console_write(reinterpret_cast<const uint8_t*>(first.data()), first.size());
    const size_t written = wait_output("line one\r\n");
    ASSERT_NE(written, std::string::npos);
    // A redraw between the two pieces must not land inside the sequence
    {
        std::lock_guard<std::mutex> g(lock_);
        back_[0] = 0x0F;
    }
    // ESC 8 ends each redraw, so one after written shows that a redraw came between the two
    // pieces.
    ASSERT_NE(wait_output("\0338", written), std::string::npos);
    terminal_->console_write(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    // Matches when the held bytes and the rest come out in one run.
    EXPECT_NE(wait_output("\033[32mgreen\033[0m\r\n"), std::string::npos);
}

TEST_F(PanelTerminal, PowerOffKeyGivesTheTerminalBackFirst) {
    start();
    ASSERT_NE(wait_output(SimPanelKeys::help()), std::string::npos);
    type("q");
    EXPECT_NE(wait_output("\033[r\033[0m\033[?25h\033[?1049l"), std::string::npos);
    std::unique_lock<std::mutex> g(lock_);
    EXPECT_TRUE(changed_.wait_for(g, std::chrono::seconds(10), [&] { return power_offs_ == 1; }));
    // Nothing is drawn over the terminal after it was given back
    const std::string after = output_.substr(output_.rfind("\033[?1049l"));
    // Released because the reader needs the lock to take in any output the next two calls cause.
    g.unlock();
    terminal_->console_write(reinterpret_cast<const uint8_t*>("late"), 4);
    // Destroying the panel runs stop(), whose second give_back_terminal() must write nothing.
    terminal_.reset();
    std::lock_guard<std::mutex> g2(lock_);
    EXPECT_EQ(output_.substr(output_.rfind("\033[?1049l")), after);
}

TEST(PanelLayout, BackDisplayAtHalfSizeOnSmallerTerminalsConsoleWhereThereIsRoom) {
    struct Case {
        int columns, rows;
        int back_scale, help_row, console_top;
    };
    // Pairs on both sides of each limit: 55 and 54 rows leave 4 and 3 for the console, 159 columns
    // or 50 rows are one short of full size, 35 and 34 rows repeat the console limit at half size.
    for(const Case& c :
        {Case{170, 60, 1, 51, 52}, Case{160, 55, 1, 51, 52}, Case{160, 54, 1, 51, 0}, Case{159, 60, 2, 31, 32},
         Case{200, 50, 2, 31, 32}, Case{80, 35, 2, 31, 32}, Case{80, 34, 2, 31, 0}, Case{80, 24, 2, 31, 0}}) {
        const SimPanelLayout layout = sim_panel_layout(c.columns, c.rows);
        EXPECT_EQ(layout.back_scale, c.back_scale) << c.columns << "x" << c.rows;
        EXPECT_EQ(layout.help_row, c.help_row) << c.columns << "x" << c.rows;
        EXPECT_EQ(layout.console_top, c.console_top) << c.columns << "x" << c.rows;
    }
}

TEST(PanelLayout, SmallTerminalsCutThePanel) {
    SimPanelView view;
    view.front = sim_panel_picture_black(SIM_PANEL_FRONT_WIDTH, SIM_PANEL_FRONT_HEIGHT);
    view.back = sim_panel_picture_black(SIM_PANEL_BACK_WIDTH, SIM_PANEL_BACK_HEIGHT);
    // 40 x 20 means half size with the help row at 31, so the picture ends at row 20 and the help
    // is left out.
    const std::string small = sim_panel_compose(view, "help", 40, 20);
    EXPECT_NE(small.find("\033[20;1H"), std::string::npos);
    EXPECT_EQ(small.find("\033[21;1H"), std::string::npos);
    EXPECT_EQ(small.find("help"), std::string::npos);
    // Rows are cut to the width: 40 half blocks at most per row
    const size_t row = small.find("\033[12;1H");
    const size_t next = small.find("\033[13;1H");
    size_t blocks = 0;
    // Stops at the start of row 13, so one row is counted.
    for(size_t at = small.find("\u2580", row); at < next; at = small.find("\u2580", at + 1)) blocks++;
    EXPECT_EQ(blocks, 40u);
    const std::string full = sim_panel_compose(view, "help", 160, 60);
    EXPECT_NE(full.find("\033[51;1H\033[0m\033[2m help"), std::string::npos);
    // The last row of the back display: 11 + 40 - 1.
    EXPECT_NE(full.find("\033[50;1H"), std::string::npos);
    // At half size the back display takes 20 rows (80 x 40 pixels)
    const std::string half = sim_panel_compose(view, "help", 100, 40);
    // 11 + 20 - 1, with the help row right below.
    EXPECT_NE(half.find("\033[30;1H"), std::string::npos);
    EXPECT_NE(half.find("\033[31;1H\033[0m\033[2m help"), std::string::npos);
    const size_t back_row = half.find("\033[11;1H");
    size_t cells = 0;
    for(size_t at = half.find("\u2580", back_row); at < half.find("\033[12;1H"); at = half.find("\u2580", at + 1)) {
        cells++;
    }
    // Half of 160, not the terminal's 100 columns.
    EXPECT_EQ(cells, 80u);
}

} // namespace
