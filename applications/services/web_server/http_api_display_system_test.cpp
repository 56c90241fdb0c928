// The display and audio API of the built device through curl: the draw request's checks in their
// order with every error text, drawings that appear on both displays (read back through the
// control socket), the canvas service's results, removal of elements, brightness, and audio play,
// stop and volume.
#include <eventually.h>
#include <http_api_test_client.h>
#include <network_test_support.h>
#include <sim_panel_test_client.h>
#include <http_api_suite_device_test_support.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace {

using http_api_test::curl;
using HttpReply = http_api_test::Reply;
using quilbex_test::SimProcess;
using namespace std::chrono_literals;

// Each request of this suite goes to this address, together with the host port that the simulator
// maps to the device's port 80.
constexpr const char* kUsb = "127.0.2.1";
// Bodies are compared as whole strings, so the closing newline is part of the expected reply here
// and in error_body.
const std::string kOk = "{\"result\":\"OK\"}\n";

// Inserts the text as it is. A text that contains quotes must go through escaped first, as
// expect_refusals does; the direct callers below pass texts without quotes or backslashes.
std::string error_body(const std::string& text) {
    return "{\"error\":\"" + text + "\"}\n";
}

// The text as it stands inside a JSON string.
std::string escaped(const std::string& text) {
    // Builds the copy character by character and puts a backslash before a quote or a backslash:
    // must be "front" becomes must be \"front\". Control characters are passed through unchanged,
    // which is enough for the error texts used here.
    std::string out;
    for(char c : text) {
        if(c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A small element that passes the checks when it stands alone. `extra` is pasted directly behind
// the height, so it must start with its own comma, as in ",\"display_until\":\"1\"".
std::string rectangle(const std::string& id, const std::string& extra = "") {
    return "{\"id\":\"" + id + "\",\"type\":\"rectangle\",\"width\":4,\"height\":4" + extra + "}";
}

// The application is fixed to "t", the same name upload_asset uses, so a relative "path" in an
// element finds the uploaded file. `extra` lands between the name and the elements and must start
// with a comma; `elements` is the inside of the array, without brackets.
std::string draw_body(const std::string& elements, const std::string& extra = "") {
    return "{\"application_name\":\"t\"" + extra + ",\"elements\":[" + elements + "]}";
}

// A one-colour XPM2 image of width x height with `colors` colour entries of `cpp` characters.
std::string xpm(unsigned width, unsigned height, unsigned colors = 1, unsigned cpp = 1) {
    // The line ends are written as a backslash and an n, because the text goes inside a JSON
    // string, where a raw newline is not allowed. The JSON parser turns them into real newlines
    // before the bitmap is read.
    std::string text = "! XPM2\\n" + std::to_string(width) + " " + std::to_string(height) + " " +
                       std::to_string(colors) + " " + std::to_string(cpp) + "\\n";
    for(unsigned i = 0; i < colors; i++) {
        // Makes a different key for each colour. The first character runs from A to Z and the
        // second counts the rounds: with cpp 2, colour 0 is "Aa", colour 26 is "Ab" and colour 32
        // is "Gb". With cpp 1 the keys repeat after 26 colours, so a larger palette needs at least
        // two characters.
        std::string key(cpp, 'a');
        key[0] = static_cast<char>('A' + i % 26);
        if(cpp > 1) key[1] = static_cast<char>('a' + i / 26);
        text += key + " c #FF0000\\n";
    }
    // This is the key of colour 0 ("A", "Aa", "Aaaaa" and so on), so the pixels name an entry of
    // the table as long as `colors` is at least 1.
    std::string first(cpp, 'a');
    first[0] = 'A';
    // A row is `width` keys long, not `width` characters: with width 1 and cpp 5 it is "Aaaaa".
    for(unsigned y = 0; y < height; y++) {
        for(unsigned x = 0; x < width; x++) text += first;
        text += "\\n";
    }
    return text;
}

// One device process serves all cases of the suite, so what a case changes outside the canvas
// (uploaded files, brightness, volume) is still there for the next one. The request helpers are
// public and static so that the free functions expect_refusals and upload_png can call them
// without a fixture object.
class DisplayAudioApiSystemTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // The order matters: the directory must exist before the device is started with it, and
        // the control socket lies in that directory, so the connection is made last.
        sim_ = new SimProcess();
        dir_ = SimProcess::make_temp_dir("display_api");
        http_api_test::start_suite_device(*sim_, dir_);
        control_ = new panel_test::Stream();
        ASSERT_TRUE(control_->connect_unix(dir_ + "/control.sock"));
    }
    static void TearDownTestSuite() {
        // Takes down in the reverse order: the control connection goes first, then the device is
        // stopped, and its directory is removed once the process no longer uses it. The result of
        // the stop is checked too, so a device that does not end with 0 fails the suite.
        delete control_;
        control_ = nullptr;
        EXPECT_EQ(sim_->stop(), 0);
        delete sim_;
        sim_ = nullptr;
        // The single quotes keep the path one word for the shell.
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // Runs after a case that left early through a failed ASSERT as well, so its elements and their
    // priority do not reach the next case. The reply is not checked.
    void TearDown() override {
        // Every case starts from an empty canvas
        api("/api/display/draw", {"-X", "DELETE"});
    }
    // `args` are handed on as further curl arguments; without them the request is a plain GET. The
    // reply's status is 0 when curl ends without an answer, which the test of waiting draws relies
    // on.
    static HttpReply api(const std::string& path, const std::vector<std::string>& args = {}) {
        return curl(kUsb, sim_->host_port(80), path, args);
    }
    // The method is given explicitly because curl would otherwise send data as a POST, and the
    // clear requests need a DELETE with a body. --data-binary sends the text unchanged, but curl
    // reads a value that starts with "@" as a file name, so `body` must not start with one.
    static HttpReply send_json(const char* method, const std::string& path, const std::string& body) {
        return api(path, {"-X", method, "-H", "Content-Type: application/json", "--data-binary", body});
    }
    static HttpReply draw(const std::string& body) {
        return send_json("POST", "/api/display/draw", body);
    }
    // The "@" makes curl send the contents of the local file. `file` is put into the query without
    // encoding, so it must hold no characters that are special there. It ends up below
    // /ext/user_assets/t/, the path that the image error texts show.
    static HttpReply upload_asset(const std::string& file, const std::string& local) {
        return api("/api/assets/upload?application_name=t&file=" + file,
                   {"-X", "POST", "-H", "Content-Type: application/octet-stream", "--data-binary", "@" + local});
    }
    // A good answer is "OK " followed by the pixels as hex digits, and the three leading
    // characters are cut off. Any other answer gives an empty string, which fails the size checks
    // of the polling loops, so they ask again. The callers expect six digits per pixel for the
    // front and one for the back.
    static std::string frame(const char* display) {
        const std::string answer = control_->ask(std::string("frame ") + display);
        return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string();
    }
    // Created in SetUpTestSuite and deleted in TearDownTestSuite, so they are valid for the time
    // of the cases and shared by them.
    static SimProcess* sim_;
    static panel_test::Stream* control_;
    static std::string dir_;
};

SimProcess* DisplayAudioApiSystemTest::sim_ = nullptr;
panel_test::Stream* DisplayAudioApiSystemTest::control_ = nullptr;
std::string DisplayAudioApiSystemTest::dir_;

struct DrawCase {
    std::string body;
    std::string error; // the text before JSON escaping
};

// Each row must give status 400 and exactly its error text. The checks are EXPECT and print the
// request, so one wrong row does not hide the rows after it.
void expect_refusals(const std::vector<DrawCase>& cases) {
    for(const DrawCase& c : cases) {
        const HttpReply r = DisplayAudioApiSystemTest::draw(c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.body, error_body(escaped(c.error))) << c.body;
    }
}

// The request's own members, checked before any element and in this order.
TEST_F(DisplayAudioApiSystemTest, DrawRequestMembersInOrder) {
    // Rows with more than one wrong member prove the order. Priority 0 together with a bad LED
    // colour reports the priority, and the rows with a bad colour have no elements array either,
    // yet the colour is what is reported. "#FF0000" is refused because the colour needs eight hex
    // digits, with alpha.
    expect_refusals({
        {"", "Missing application_name"},
        {"not json", "Missing application_name"},
        {"[]", "Missing application_name"},
        {"{\"application_name\":5,\"elements\":[]}", "Missing application_name"},
        {"{\"application_name\":\"t\",\"priority\":0,\"led_notification_color\":\"x\"}", "Priority must be >= 1"},
        {"{\"application_name\":\"t\",\"priority\":0.9}", "Priority must be >= 1"},
        {"{\"application_name\":\"t\",\"priority\":101}", "Priority must be <= 100"},
        {"{\"application_name\":\"t\",\"led_notification_color\":\"#FF0000\"}", "Invalid LED notification color"},
        {"{\"application_name\":\"t\",\"led_notification_color\":\"#GG0000FF\"}", "Invalid LED notification color"},
        {"{\"application_name\":\"t\",\"led_notification_color\":5}", "Invalid LED notification color"},
        {"{\"application_name\":\"t\"}", "Missing or invalid elements array"},
        {"{\"application_name\":\"t\",\"elements\":{}}", "Missing or invalid elements array"},
        {"{\"application_name\":\"t\",\"elements\":\"x\"}", "Missing or invalid elements array"},
        {"{\"application_name\":\"t\",\"elements\":[]}", "Elements array is empty"},
    });
    // 100.5 is taken as 100
    EXPECT_EQ(draw(draw_body(rectangle("a"), ",\"priority\":100.5")).body, kOk);
}

// Each element's members in their order, with the element's index, for every kind.
TEST_F(DisplayAudioApiSystemTest, ElementMessagesInOrder) {
    // The order of the names and the spaces between them belong to the expected text. The string
    // starts with "be" because the row that uses it supplies "must " itself.
    const std::string one_of_align = "be one of: \"top_left\", \"top_mid\", \"top_right\", \"bottom_left\", "
                                     "\"bottom_mid\", \"bottom_right\", \"mid_left\", \"mid_right\", \"center\"";
    const std::string e0 = "elements[0]";
    // A text element that has its required members. The rows append one or two bad optional
    // members, so the message can come from nothing else.
    const std::string text = "\"type\":\"text\",\"text\":\"hi\",\"font\":\"normal\"";
    // A complete countdown, used for the accepted request at the end of the case.
    const std::string countdown = "\"type\":\"countdown\",\"timestamp\":\"100\",\"direction\":\"time_left\","
                                  "\"show_hours\":\"always\"";
    // Lacks its colours on purpose: a gradient needs exactly two, and the rows append arrays that
    // are wrong in one entry or in their number.
    const std::string gradient = "\"type\":\"rectangle\",\"width\":2,\"height\":2,\"fill\":\"gradient_h\"";
    // Wraps the members in a single element with an id. Without the id, each row would stop at the
    // "id is required" message.
    auto one = [](const std::string& members) { return draw_body("{\"id\":\"a\"," + members + "}"); };
    // Many rows carry a second wrong member that must not be reported, such as the font "huge"
    // with a bad colour. A time-out of 0 counts as present and clashes with display_until, while
    // -5, in the accepted request further down, does not. An image checks its opacity before its
    // path, an animation the other way round. The bitmap limits are tried one step beyond: 33
    // colours, 5 characters per pixel, and widths of 73 and 161.
    expect_refusals({
        // Common members
        {draw_body("{}"), e0 + ".id is required"},
        {draw_body("5"), e0 + ".id is required"},
        {draw_body("{\"id\":5,\"type\":\"x\"}"), e0 + ".id is required"},
        {one("\"z_index\":-1,\"align\":\"x\""), e0 + ".z_index value is invalid; must be >= 0"},
        {one("\"timeout\":10,\"display_until\":\"1\""),
         e0 + ".{timeout,display_until}: exactly one of these must be present"},
        {one("\"timeout\":0,\"display_until\":\"1\",\"align\":\"x\""),
         e0 + ".{timeout,display_until}: exactly one of these must be present"},
        {one("\"align\":\"left\",\"display\":\"x\""), e0 + ".align value is invalid; must " + one_of_align},
        {one("\"display\":\"side\",\"type\":\"x\""),
         e0 + ".display value is invalid; must be one of: \"front\", \"back\""},
        {one("\"x\":1"), e0 + ".type is required"},
        {one("\"type\":\"video\""), e0 + ".type value is invalid; must be one of: \"text\", \"image\", \"animation\", "
                                         "\"rectangle\", \"countdown\", "
                                         "\"xpmbitmap\""},
        // Text
        {one("\"type\":\"text\",\"font\":\"x\""), e0 + ".text is required"},
        {one("\"type\":\"text\",\"text\":\"hi\""), e0 + ".font is required"},
        {one("\"type\":\"text\",\"text\":\"hi\",\"font\":\"huge\",\"color\":\"x\""), e0 + ".font value is invalid"},
        {one(text + ",\"color\":\"#FFFFFF\",\"width\":0"), e0 + ".color value is invalid; must be in #RRGGBBAA format"},
        {one(text + ",\"width\":0"), e0 + ".width value is invalid; must be >= 1"},
        {one(text + ",\"scroll_rate\":-1"), e0 + ".scroll_rate value is invalid; must be >= 0"},
        {one(text + ",\"scroll_start_delay\":-1"), e0 + ".scroll_start_delay value is invalid; must be >= 0"},
        {one(text + ",\"scroll_repeat_delay\":-1"), e0 + ".scroll_repeat_delay value is invalid; must be >= 0"},
        // Image
        {one("\"type\":\"image\",\"opacity\":101"), e0 + ".opacity value is invalid; must be in range [0; 100]"},
        {one("\"type\":\"image\",\"opacity\":-1"), e0 + ".opacity value is invalid; must be in range [0; 100]"},
        {one("\"type\":\"image\""), e0 + ".{path,stock_path}: exactly one of these must be present"},
        {one("\"type\":\"image\",\"path\":\"a\",\"stock_path\":\"b/c\""),
         e0 + ".{path,stock_path}: exactly one of these must be present"},
        {one("\"type\":\"image\",\"path\":\"../x.png\""),
         e0 + ".path value is invalid; must be clean, without path escape sequences"},
        {one("\"type\":\"image\",\"path\":\"a/../../x.png\""),
         e0 + ".path value is invalid; must be clean, without path escape sequences"},
        {one("\"type\":\"image\",\"stock_path\":\"noslash.image\""), e0 + ".stock_path value is invalid"},
        {one("\"type\":\"image\",\"stock_path\":\"shared/\""), e0 + ".stock_path value is invalid"},
        {one("\"type\":\"image\",\"stock_path\":\"x/missing.png\""),
         e0 + ": failed to decode image /ext/apps_assets/shared/images/missing.png"},
        // Animation: the file, then the opacity
        {one("\"type\":\"animation\",\"opacity\":200"),
         e0 + ".{path,stock_path}: exactly one of these must be present"},
        {one("\"type\":\"animation\",\"path\":\"ok.anim\",\"opacity\":200"),
         e0 + ".opacity value is invalid; must be in range [0; 100]"},
        {one("\"type\":\"animation\",\"stock_path\":\"nothing\""), e0 + ".stock_path value is invalid"},
        // Rectangle
        {one("\"type\":\"rectangle\",\"height\":2"), e0 + ".width value is invalid; must be >= 1"},
        {one("\"type\":\"rectangle\",\"width\":2,\"height\":0"), e0 + ".height value is invalid; must be >= 1"},
        {one("\"type\":\"rectangle\",\"width\":2,\"height\":2,\"fill\":\"dots\""),
         e0 + ".fill value is invalid; must be one of: \"none\", \"solid\", \"gradient_h\", \"gradient_v\""},
        {one(gradient + ",\"fill_colors\":[\"#zz\"]"),
         e0 + ".fill_colors[0] value is invalid; must be in #RRGGBBAA format"},
        {one(gradient + ",\"fill_colors\":[\"#FFFFFFFF\",5]"),
         e0 + ".fill_colors[1] value is invalid; must be in #RRGGBBAA format"},
        {one(gradient + ",\"fill_colors\":[\"#FFFFFFFF\"]"),
         e0 + ".fill_colors value is invalid; must have exactly 2 elements with \"gradient_X\" fill value"},
        {one("\"type\":\"rectangle\",\"width\":2,\"height\":2,\"fill\":\"solid\",\"fill_colors\":[\"#FFFFFFFF\",\"#"
             "000000FF\"]"),
         e0 + ".fill_colors value is invalid; must have only one element with \"solid\" fill value"},
        {one("\"type\":\"rectangle\",\"width\":2,\"height\":2,\"border_width\":-1"),
         e0 + ".border_width value is invalid; must be >= 0"},
        {one("\"type\":\"rectangle\",\"width\":2,\"height\":2,\"radius\":-1"),
         e0 + ".radius value is invalid; must be >= 0"},
        {one("\"type\":\"rectangle\",\"width\":2,\"height\":2,\"border_color\":\"red\""),
         e0 + ".border_color value is invalid; must be in #RRGGBBAA format"},
        // Countdown
        {one("\"type\":\"countdown\",\"color\":\"#1\""), e0 + ".color value is invalid; must be in #RRGGBBAA format"},
        {one("\"type\":\"countdown\",\"timestamp\":100"), e0 + ".timestamp is required"},
        {one("\"type\":\"countdown\",\"timestamp\":\"100\""), e0 + ".direction is required"},
        {one("\"type\":\"countdown\",\"timestamp\":\"100\",\"direction\":\"up\""),
         e0 + ".direction value is invalid; must be one of: \"time_left\", \"time_since\""},
        {one("\"type\":\"countdown\",\"timestamp\":\"100\",\"direction\":\"time_since\""),
         e0 + ".show_hours is required"},
        {one("\"type\":\"countdown\",\"timestamp\":\"100\",\"direction\":\"time_since\",\"show_hours\":\"never\""),
         e0 + ".show_hours value is invalid; must be one of: \"always\", \"when_non_zero\""},
        // XPM bitmap
        {one("\"type\":\"xpmbitmap\",\"opacity\":101"), e0 + ".opacity value is invalid; must be in range [0; 100]"},
        {one("\"type\":\"xpmbitmap\""), e0 + ".data is required"},
        {one("\"type\":\"xpmbitmap\",\"data\":\"junk\""), e0 + ".data value is invalid; must have valid XPM header"},
        {one("\"type\":\"xpmbitmap\",\"data\":\"" + xpm(1, 1, 33, 2) + "\""),
         e0 + ".data value is invalid; must have <= 32 colors and <= 4 chars per pixel"},
        {one("\"type\":\"xpmbitmap\",\"data\":\"" + xpm(1, 1, 1, 5) + "\""),
         e0 + ".data value is invalid; must have <= 32 colors and <= 4 chars per pixel"},
        {one("\"type\":\"xpmbitmap\",\"data\":\"" + xpm(73, 16) + "\""),
         e0 + ".data value is invalid; must be no larger than the display (72x16)"},
        {one("\"type\":\"xpmbitmap\",\"display\":\"back\",\"data\":\"" + xpm(161, 1) + "\""),
         e0 + ".data value is invalid; must be no larger than the display (160x80)"},
        {one("\"type\":\"xpmbitmap\",\"data\":\"! XPM2\\n1 1 1 1\\n\""),
         e0 + ".data value is invalid; must have valid XPM color table"},
        {one("\"type\":\"xpmbitmap\",\"data\":\"! XPM2\\n2 1 1 1\\nA c #FF0000\\nAB\\n\""),
         e0 + ".data value is invalid; must have valid XPM pixel data"},
        // The first failing element ends the request, with its own index
        {draw_body(rectangle("a") + ",{\"id\":\"b\"}"), "elements[1].type is required"},
    });
    // A negative time-out counts as none
    EXPECT_EQ(draw(one(countdown + ",\"timeout\":-5,\"display_until\":\"4102444800\"")).body, kOk);
}

// 100 elements are drawn; a 101st is checked like the others, and refused for the count when it
// passes.
TEST_F(DisplayAudioApiSystemTest, ElementCountLimit) {
    // The ids r0 to r99 are all different, so they are a hundred separate elements, and neither
    // "x" nor "more" below repeats one of them.
    std::string hundred;
    // The comma goes before each element but the first, which leaves no trailing comma and keeps
    // the array valid JSON.
    for(int i = 0; i < 100; i++) hundred += (i ? "," : "") + rectangle("r" + std::to_string(i));
    EXPECT_EQ(draw(draw_body(hundred + "," + rectangle("x"))).body, error_body("Elements number limit exceeded"));
    // The last element has index 100. Its own message wins over the count, so the element is
    // checked before the limit is applied.
    EXPECT_EQ(draw(draw_body(hundred + ",{\"id\":\"x\"}")).body, error_body("elements[100].type is required"));
    EXPECT_EQ(draw(draw_body(hundred)).body, kOk);
    // The canvas at its limit refuses one more
    const HttpReply r = draw(draw_body(rectangle("more")));
    // This request holds one element, far below the limit for a request. It is refused because the
    // limit also covers what is already drawn: 100 + 1.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, error_body("Elements number limit exceeded"));
}

// A drawing shows on the displays; the canvas service's results come back as their replies.
TEST_F(DisplayAudioApiSystemTest, DrawingsAppearAndCanvasResults) {
    // Needed before frames are compared, because the check of the back display expects lit pixels
    // to have the digit f, the highest level.
    ASSERT_TRUE(panel_test::full_daylight(*control_));
    // Covers the whole 72 x 16 front display. Width 0 for the border leaves the fill to reach the
    // edges, so the check can ask the same of each pixel.
    const std::string red = "{\"id\":\"front\",\"type\":\"rectangle\",\"width\":72,\"height\":16,\"fill\":\"solid\","
                            "\"fill_colors\":[\"#FF0000FF\"],\"border_width\":0}";
    // No position is given, so the bitmap lies in the top left corner, where the check looks for
    // its first row of four pixels.
    const std::string white_back =
        "{\"id\":\"back\",\"display\":\"back\",\"type\":\"xpmbitmap\",\"data\":\"! XPM2\\n4 2 1 1\\nA c #FFFFFF\\n"
        "AAAA\\nAAAA\\n\"}";
    // The display is chosen per element, so one request can draw on both.
    HttpReply r = draw(draw_body(red + "," + white_back, ",\"led_notification_color\":\"#00FF00FF\""));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kOk);
    // Front: every pixel red; back: the bitmap's pixels lit in its corner
    std::string front, back;
    // The frame is polled because it may change some time after the reply. `front` and `back` are
    // declared outside the lambdas so that the last frame read can be printed on failure.
    EXPECT_TRUE(quilbex_test::eventually(
        [&] {
            front = frame("front");
            // Six hex digits per pixel make 72 * 16 * 6 = 6912 characters. This also rejects the
            // empty string of a failed read before the loop touches it.
            if(front.size() != 72u * 16u * 6u) return false;
            for(size_t i = 0; i < front.size(); i += 6) {
                // In each group RRGGBB the last four digits must be 0000 and the first two must
                // not be 00: "ff0000" passes, "000000" and "ff0100" do not. The exact level of red
                // is left open.
                if(front.compare(i + 2, 4, "0000") != 0 || front.compare(i, 2, "00") == 0) return false;
            }
            return true;
        },
        20s))
        << front;
    EXPECT_TRUE(quilbex_test::eventually(
        [&] {
            back = frame("back");
            // One digit per pixel, 160 * 80 = 12800 in all. The first four are the upper row of
            // the bitmap.
            return back.size() == 160u * 80u && back.compare(0, 4, "ffff") == 0;
        },
        20s))
        << back.substr(0, 64);
    // The LED notification ran in the colour given
    EXPECT_TRUE(panel_test::answer_becomes(*control_, "lights", "preset=Notification color=00ff00"))
        << control_->ask("lights");

    // A lower priority of another application waits for the screen, then is refused
    EXPECT_EQ(draw(draw_body(rectangle("high"), ",\"priority\":90")).body, kOk);
    // Both priorities are given explicitly because a request without one gets 50, the default in
    // HttpApiDrawRequest.
    const std::string low = "{\"application_name\":\"other\",\"priority\":10,\"elements\":[" + rectangle("low") + "]}";
    r = draw(low);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, error_body("Not drawn due to low priority"));
    // A client that leaves while its draw waits: the canvas still answers it (when the next
    // deferred draw replaces it), and only the waiting one gets a reply
    r = api("/api/display/draw", {"-X", "POST", "--max-time", "0.3", "--data-binary", low});
    // Status 0 means that curl gave up after 0.3 seconds without a reply. It shows that the draw
    // was really waiting and had not been refused at once.
    EXPECT_EQ(r.status, 0);
    r = draw(low);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, error_body("Not drawn due to low priority"));
    // Nothing visible on an empty screen
    api("/api/display/draw", {"-X", "DELETE"});
    // The element's display_until lies in the past, so it is over before it could be shown.
    r = draw(draw_body(rectangle("gone", ",\"display_until\":\"1\"")));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, error_body("Nothing to display"));
}

// Writes a white PNG of `width` x 2 pixels made by Python to the application's "img/w<width>.png".
void upload_png(unsigned width) {
    // mkstemp replaces the X characters in place and creates the file, which is why it gets the
    // string's own buffer. Just the name is needed afterwards, so the descriptor is closed at
    // once.
    std::string name = quilbex_test::temp_path("display_png_XXXXXX");
    close(mkstemp(name.data()));
    // The script stands in single quotes for the shell, so it uses double quotes itself, and `def`
    // must start on a line of its own. Each pixel row is a filter byte 0 followed by three bytes
    // per pixel: width 73 gives 1 + 219 = 220 bytes, and 440 for the two rows. c() builds a chunk
    // from length, type, data and the CRC over type and data.
    const std::string cmd =
        std::string("/usr/bin/python3 -c 'import struct,zlib,sys\nw=") + std::to_string(width) +
        "\ndef c(t,d): return struct.pack(\">I\",len(d))+t+d+struct.pack(\">I\",zlib.crc32(t+d))\n"
        "raw=b\"\".join(b\"\\0\"+b\"\\xff\\xff\\xff\"*w for _ in range(2))\n"
        "sys.stdout.buffer.write(b\"\\x89PNG\\r\\n\\x1a\\n\"+c(b\"IHDR\",struct.pack(\">IIBBBBB\",w,2,8,2,0,0,0))"
        "+c(b\"IDAT\",zlib.compress(raw))+c(b\"IEND\",b\"\"))' > " +
        name;
    // ASSERT needs a function that returns void. A failure here leaves this function alone; the
    // calling test goes on and then fails at its draw.
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_EQ(DisplayAudioApiSystemTest::upload_asset("img/w" + std::to_string(width) + ".png", name).status, 200);
    unlink(name.c_str());
}

TEST_F(DisplayAudioApiSystemTest, ImagesOfTheApplicationAndShared) {
    // A PNG one pixel wider than the front display, and one that fits
    upload_png(73);
    upload_png(8);
    // The upload accepts the picture at any of these widths; the size is judged when it is drawn,
    // against the display of its element. 73 columns are too many for the front with 72, and fit
    // the back with 160.
    HttpReply r = draw(draw_body("{\"id\":\"i\",\"type\":\"image\",\"path\":\"img/w73.png\"}"));
    EXPECT_EQ(r.body,
              error_body("elements[0]: image /ext/user_assets/t/img/w73.png exceeds display dimensions 72x16."));
    // The back display is larger
    EXPECT_EQ(draw(draw_body("{\"id\":\"i\",\"display\":\"back\",\"type\":\"image\",\"path\":\"img/w73.png\"}")).body,
              kOk);
    EXPECT_EQ(draw(draw_body("{\"id\":\"j\",\"type\":\"image\",\"path\":\"img/w8.png\",\"opacity\":50}")).body, kOk);
    // A shared image: only the name behind the last "/" counts
    EXPECT_EQ(draw(draw_body("{\"id\":\"k\",\"type\":\"image\",\"stock_path\":\"any/folder/error_front_8x8.image\"}")).body,
              kOk);
    // The rule for the name holds for animations as well: "x/" is dropped and
    // spinner_front_8x8.anim remains.
    EXPECT_EQ(draw(draw_body("{\"id\":\"l\",\"type\":\"animation\",\"stock_path\":\"x/spinner_front_8x8.anim\","
                             "\"loop\":true}"))
                  .body,
              kOk);
}

// The canvas keeps no limit below the display's: a picture wider than the back display's canvas
// area (148 of its 160 columns, beside the status bar) is drawn clipped to the area, as the same
// picture cut to 148 columns is; one wider than the display is refused before anything is applied.
TEST_F(DisplayAudioApiSystemTest, PicturesBeyondTheCanvasAreaAreDrawnClipped) {
    // The comparisons below look for the digit f in the back frame, so full brightness must be
    // reached first.
    ASSERT_TRUE(panel_test::full_daylight(*control_));
    // The three widths are the borders of the rule: 148 fills the canvas area exactly, 160 reaches
    // the edge of the display, and 161 is one column too many.
    upload_png(148);
    upload_png(160);
    upload_png(161);
    // The back frame: one hex digit per pixel, rows of 160.
    auto drawn = [&](const std::string& element) {
        // The lambda returns a string, so it must use EXPECT; ASSERT would need a void return
        // type.
        EXPECT_EQ(draw(draw_body(element)).body, kOk) << element;
        std::string back;
        EXPECT_TRUE(quilbex_test::eventually(
            [&] {
                back = frame("back");
                // The pictures are two rows high. Row 0 starts at digit 0 and row 1 at digit 160,
                // and the 148 columns of the area must be white in both.
                return back.size() == 160u * 80u && back.compare(0, 148, std::string(148, 'f')) == 0 &&
                       back.compare(160, 148, std::string(148, 'f')) == 0;
            },
            20s))
            << element << "\n"
            << back.substr(0, 320);
        return back;
    };
    auto status_column = [](const std::string& back) {
        std::string column;
        // Takes the columns 148 to 159 of each row. For row 1 that is 12 digits from 160 + 148 =
        // 308; the 80 rows give 960 digits together.
        for(size_t y = 0; y < 80; y++) column += back.substr(y * 160 + 148, 12);
        return column;
    };
    // The reference: this picture ends where the status bar begins, so the bar in this frame is
    // untouched by drawing.
    const std::string cut = drawn("{\"id\":\"i\",\"display\":\"back\",\"type\":\"image\",\"path\":\"img/w148.png\"}");
    // Without this clear, the white rows of the previous picture would satisfy the next poll
    // before the new picture is on the display.
    api("/api/display/draw", {"-X", "DELETE"});
    const std::string wide = drawn("{\"id\":\"j\",\"display\":\"back\",\"type\":\"image\",\"path\":\"img/w160.png\"}");
    EXPECT_EQ(status_column(wide), status_column(cut)) << "nothing drawn over the status bar";
    api("/api/display/draw", {"-X", "DELETE"});
    // The same white 160 x 2 picture again, now sent inside the request as a bitmap, to show that
    // both kinds of element are clipped alike.
    const std::string raw =
        drawn("{\"id\":\"x\",\"display\":\"back\",\"type\":\"xpmbitmap\",\"data\":\"! XPM2\\n160 2 1 1\\n"
              "A c #FFFFFF\\n" +
              std::string(160, 'A') + "\\n" + std::string(160, 'A') + "\\n\"}");
    EXPECT_EQ(status_column(raw), status_column(cut));
    api("/api/display/draw", {"-X", "DELETE"});

    // Wider than the display, after a white rectangle over the whole back area: refused, and the
    // rectangle was not drawn.
    const HttpReply r = draw(draw_body(
        "{\"id\":\"r\",\"display\":\"back\",\"type\":\"rectangle\",\"width\":148,\"height\":80,\"fill\":\"solid\","
        "\"fill_colors\":[\"#FFFFFFFF\"]},{\"id\":\"k\",\"display\":\"back\",\"type\":\"image\",\"path\":\"img/"
        "w161.png\"}"));
    // The first element is valid and comes first in the array, so a canvas that applied elements
    // one by one would already have drawn it when the second fails.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body,
              error_body("elements[1]: image /ext/user_assets/t/img/w161.png exceeds display dimensions 160x80."));
    // That something does not appear cannot be polled for, so a wrongly drawn rectangle gets some
    // time to show up before the frame is read.
    std::this_thread::sleep_for(300ms);
    const std::string back = frame("back");
    ASSERT_EQ(back.size(), 160u * 80u);
    // Row 40 starts at digit 6400. It lies inside the rectangle of height 80 but well below the
    // two rows of the earlier pictures.
    EXPECT_NE(back.compare(40 * 160, 148, std::string(148, 'f')), 0) << "no white rectangle";
}

// An animation the reader refuses shows the error icon, whatever its header claims: one whose
// sections chunk is larger than the device's memory, written through the storage API in two
// parts, is refused like any unreadable file, and the device keeps running.
TEST_F(DisplayAudioApiSystemTest, AnAnimationTheReaderRefusesShowsTheErrorIcon) {
    ASSERT_TRUE(panel_test::full_daylight(*control_));
    // The name made here is the stem for three more files that the script writes with the endings
    // .1, .2 and .bad.
    std::string name = quilbex_test::temp_path("display_anim_XXXXXX");
    close(mkstemp(name.data()));
    const std::string local = name;
    // A header whose sections chunk is 5 MiB (more than the firmware heap; each half fits a request),
    // a default section over one 1 x 1 frame.
    const std::string cmd =
        "/usr/bin/python3 -c 'import struct,sys\n"
        "n=5*1024*1024\n"
        "frame=bytes([0x10,0,0,3,0,255,255,255])\n"
        "head=struct.pack(\"<8sBBBBHHBBIIII\",b\"bicycle1\",0,1,1,0,0,0,10,0,n,len(frame),1,1)\n"
        "rec=struct.pack(\"<III\",0,0,34+n)+b\"default\\0\"\n"
        "data=head+rec+bytes(n-len(rec))+frame\n"
        "h=len(data)//2\n"
        "open(sys.argv[1]+\".1\",\"wb\").write(data[:h]); open(sys.argv[1]+\".2\",\"wb\").write(data[h:])\n"
        "open(sys.argv[1]+\".bad\",\"wb\").write(b\"bicycle1 but nothing else\")' " +
        local;
    ASSERT_EQ(system(cmd.c_str()), 0);
    // `query` starts with the file name and may go on with more parameters, as "big.anim&append=1"
    // does. The empty "Expect:" header stops curl from asking for permission before it sends a
    // large body.
    auto write = [&](const std::string& query, const std::string& file) {
        return api("/api/storage/write?path=/ext/user_assets/t/anim/" + query,
                   {"-X", "POST", "-H", "Content-Type: application/octet-stream", "-H", "Expect:", "--data-binary",
                    "@" + file});
    };
    // Remembers how much the device has printed so far, so that a failed write shows just the
    // output that came after this point.
    const size_t mark = sim_->output().size();
    const HttpReply first = write("big.anim", local + ".1");
    EXPECT_EQ(first.body, kOk) << first.status << sim_->output().substr(mark);
    // Must follow the first write: append=1 adds this half behind the one already stored.
    EXPECT_EQ(write("big.anim&append=1", local + ".2").body, kOk) << sim_->output().substr(mark);
    EXPECT_EQ(write("bad.anim", local + ".bad").body, kOk);
    // The empty ending stands for the file that mkstemp created.
    for(const char* suffix : {"", ".1", ".2", ".bad"}) unlink((local + suffix).c_str());

    auto shown = [&](const char* path) {
        // The point 36,8 is the middle of the 72 x 16 display. The animation is centred on it, so
        // the icon must land in the same place for both files.
        const std::string element = std::string("{\"id\":\"a\",\"type\":\"animation\",\"path\":\"") + path +
                                    "\",\"x\":36,\"y\":8,\"align\":\"center\"}";
        // The draw is answered with OK although the file cannot be read. An image that fails to
        // decode is refused with 400 instead.
        EXPECT_EQ(draw(draw_body(element)).body, kOk) << path;
        std::string front;
        EXPECT_TRUE(quilbex_test::eventually(
            [&] {
                front = frame("front");
                // The canvas was empty before, so any digit other than 0 means that something has
                // been drawn.
                return front.size() == 72u * 16u * 6u && front.find_first_not_of('0') != std::string::npos;
            },
            20s))
            << path;
        // The first lit frame might be caught while the display is still changing, so the frame
        // that is returned is read again a little later.
        std::this_thread::sleep_for(300ms);
        return frame("front");
    };
    const std::string bad = shown("anim/bad.anim");
    // Removes the first icon. If it stayed, the poll for the second file would succeed without the
    // second drawing.
    api("/api/display/draw", {"-X", "DELETE"});
    const std::string big = shown("anim/big.anim");
    // The small broken file sets the standard: the large one must give the same frame, digit for
    // digit.
    EXPECT_EQ(big, bad) << "the error icon in the same place";
    // A plain request that the device must still answer after both files.
    EXPECT_EQ(api("/api/version").status, 200);
    EXPECT_EQ(sim_->output().find("out of memory"), std::string::npos) << sim_->output();
}

TEST_F(DisplayAudioApiSystemTest, ClearRequests) {
    // Both elements belong to "t". The rows below use them up step by step, so the case cannot
    // start without them.
    ASSERT_EQ(draw(draw_body(rectangle("a") + "," + rectangle("b"))).body, kOk);
    struct Case {
        std::string query;
        std::string body;
        std::string error; // empty: 200
    };
    // The rows run in order and build on each other. The request for "a" and "zz" fails without
    // removing anything, as the next row can still remove "a". After that "a" is unknown, but "b"
    // keeps "t" on the display until the last row clears the rest. Rows in the middle cannot be
    // moved or dropped without changing what later rows get.
    const Case cases[] = {
        {"", "{", "body contains malformed JSON"},
        {"", "[]", "body JSON must be an object"},
        {"", "{\"element_ids\":\"a\"}", "element_ids must be an array of strings"},
        {"", "{\"element_ids\":[\"a\",1]}", "element_ids must be an array of strings"},
        {"", "{\"application_name\":5}", "application_name must be a string"},
        {"?application_name=t", "{\"application_name\":\"t\"}",
         "application_name present in both the body and query parameters; exactly one is required"},
        {"", "{\"application_name\":\"other\"}", "this application_name is currently not displaying anything"},
        {"?application_name=" + std::string(80, 'x'), "", "this application_name is currently not displaying anything"},
        {"", "{\"application_name\":\"t\",\"element_ids\":[\"a\",\"zz\"]}", "one of element_ids is non-existent"},
        {"", "{\"application_name\":\"t\",\"element_ids\":[\"a\"]}", ""},
        {"?application_name=t", "{\"element_ids\":[\"a\"]}", "one of element_ids is non-existent"}, // already gone
        {"?application_name=t", "", ""},
    };
    for(const Case& c : cases) {
        const HttpReply r = send_json("DELETE", "/api/display/draw" + c.query, c.body);
        // An empty error text marks a request that must succeed, with status 200 and the usual OK
        // body.
        EXPECT_EQ(r.status, c.error.empty() ? 200 : 400) << c.query << " " << c.body;
        EXPECT_EQ(r.body, c.error.empty() ? kOk : error_body(c.error)) << c.query << " " << c.body;
    }
    // Nothing shown: a clear without ids is done, one with ids names what is not there
    EXPECT_EQ(api("/api/display/draw", {"-X", "DELETE"}).body, kOk);
    // Here no application is named, and the id is still looked up, so the request fails where the
    // one without ids succeeds.
    EXPECT_EQ(send_json("DELETE", "/api/display/draw", "{\"element_ids\":[\"a\"]}").body,
              error_body("one of element_ids is non-existent"));
}

TEST_F(DisplayAudioApiSystemTest, Brightness) {
    struct Case {
        std::string value;
        int status;
        std::string then; // GET's value after it
    };
    // The refused values stand behind "auto", and each must leave it in force. "4a" shows that
    // digits followed by something else are not read as 4, and "Auto" that upper and lower case
    // matter.
    const Case cases[] = {
        {"40", 200, "40"},   {"0", 200, "0"},     {"100", 200, "100"},    {"auto", 200, "auto"}, {"101", 400, "auto"},
        {"-1", 400, "auto"}, {"4a", 400, "auto"}, {"12345", 400, "auto"}, {"", 400, "auto"},     {"Auto", 400, "auto"},
    };
    for(const Case& c : cases) {
        const HttpReply r = api("/api/display/brightness?value=" + c.value, {"-X", "POST"});
        EXPECT_EQ(r.status, c.status) << c.value;
        EXPECT_EQ(r.body, c.status == 200 ? kOk : error_body("Bad Request")) << c.value;
        // The answer comes once the value is in force: a read right after it shows it
        EXPECT_EQ(api("/api/display/brightness").body, "{\"value\":\"" + c.then + "\"}\n") << c.value;
    }
    // Tighter still: on one kept-alive connection each read follows its change at once
    network_test::RawClient client(kUsb, sim_->host_port(80));
    ASSERT_TRUE(client.connected());
    for(int i = 0; i < 20; i++) {
        // Gives 10, 89, 12, 87 and so on up to 28, 71. Neighbouring values are always far apart,
        // so a read that returned the previous value would be noticed.
        const std::string value = std::to_string(i % 2 == 0 ? 10 + i : 90 - i);
        client.send("POST /api/display/brightness?value=" + value + " HTTP/1.1\r\nHost: d\r\nContent-Length: 0\r\n\r\n");
        // Both replies end with "}" and a newline, so reading up to there takes exactly one reply
        // and leaves the connection ready for the next request.
        const std::string posted = client.read_until("}\n");
        // Stops the case at once: after a reply that is not 200, the later reads would no longer
        // be compared with a change that took place.
        ASSERT_EQ(posted.rfind("HTTP/1.1 200 ", 0), 0u) << posted;
        client.send("GET /api/display/brightness HTTP/1.1\r\nHost: d\r\n\r\n");
        const std::string got = client.read_until("}\n");
        EXPECT_NE(got.find("{\"value\":\"" + value + "\"}\n"), std::string::npos) << got;
    }
    // Goes back to automatic brightness so that the following cases do not run with the last fixed
    // value, 71.
    EXPECT_EQ(api("/api/display/brightness?value=auto", {"-X", "POST"}).status, 200);
    EXPECT_EQ(api("/api/display/brightness", {"-X", "POST"}).status, 400);
    const HttpReply r = api("/api/display/brightness", {"-X", "PUT"});
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("Allow"), "GET, POST");
    // The name has to match completely; one more letter gives 404 and not the brightness.
    EXPECT_EQ(api("/api/display/brightnessx").status, 404); // more behind the row's name is not the row's
}

TEST_F(DisplayAudioApiSystemTest, AudioPlayStopAndVolume) {
    // Nothing plays: the stop answers at once
    HttpReply r = api("/api/audio/play", {"-X", "DELETE"});
    EXPECT_EQ(r.status, 410);
    EXPECT_EQ(r.body, error_body("No audio is playing"));

    // The same type serves two tables. For the play requests, `body` and `error` are what they
    // say; for the volume requests, `body` holds the query and `error` the volume that must be in
    // force afterwards.
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    // The rows follow the checks: the application's name, both paths, no path, then the form of
    // the path. These give 400. A well-formed name whose file cannot be played gives 404. The
    // application's name is part of the path check as well, as ".." shows.
    const Case cases[] = {
        {"", 400, "Missing application_name"},
        {"{\"path\":\"a.snd\"}", 400, "Missing application_name"},
        {"{\"application_name\":\"t\",\"path\":\"a\",\"stock_path\":\"b/c\"}", 400,
         "Both path and stock_path are defined"},
        {"{\"application_name\":\"t\"}", 400, "Missing path or stock_path"},
        {"{\"application_name\":\"t\",\"path\":\"../x.snd\"}", 400, "Invalid path"},
        {"{\"application_name\":\"..\",\"path\":\"x.snd\"}", 400, "Invalid path"},
        {"{\"application_name\":\"t\",\"stock_path\":\"x.snd\"}", 400, "Wrong file name"},
        {"{\"application_name\":\"t\",\"stock_path\":\"x/\"}", 400, "Wrong file name"},
        {"{\"application_name\":\"t\",\"stock_path\":\"x/none.snd\"}", 404, "Failed to play audio"},
        {"{\"application_name\":\"t\",\"path\":\"none.snd\"}", 404, "Failed to play audio"},
    };
    for(const Case& c : cases) {
        r = send_json("POST", "/api/audio/play", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, error_body(c.error)) << c.body;
    }

    // Ten seconds of sound: the stop answers once the fade-out has ended playback
    const std::string name = http_api_test::temp_file_with(std::string(44100 * 2 * 10, '\x10'));
    ASSERT_EQ(upload_asset("beep.snd", name).status, 200);
    // The device has its own copy after the upload, so the local file can go before playback
    // starts.
    unlink(name.c_str());
    r = send_json("POST", "/api/audio/play", "{\"application_name\":\"t\",\"path\":\"beep.snd\"}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kOk);
    r = api("/api/audio/play", {"-X", "DELETE"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kOk);
    // The reply to a stop that had to wait closes its connection, and the header must say so.
    EXPECT_EQ(r.header("Connection"), "close");
    // Once it has ended, nothing is left to stop
    EXPECT_TRUE(quilbex_test::eventually([&] { return api("/api/audio/play", {"-X", "DELETE"}).status == 410; }, 10s));

    // Volume
    const Case volumes[] = {
        {"?volume=40&silent=1", 200, "40"},
        {"?volume=100&silent=1", 200, "100"},
        {"?volume=0&silent=0", 200, "0"},
        {"?volume=7", 200, "7"},
        {"?volume=101&silent=1", 400, "7"},
        {"?volume=-1", 400, "7"},
        {"?volume=50&silent=2", 400, "7"},
        {"?volume=50&silent=", 400, "7"},
        {"?volume=", 400, "7"},
        {"?volume=12345", 400, "7"},
        {"?silent=1", 400, "7"},
        {"", 400, "7"},
        {"?volume=0100&silent=1", 200, "100"},
    };
    // Here the query comes from `body`. `silent` may be missing, 0 or 1, but not empty or 2.
    // Leading zeros are accepted, so "0100" sets 100, while "12345" is refused.
    for(const Case& c : volumes) {
        r = api("/api/audio/volume" + c.body, {"-X", "POST"});
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.status == 200 ? kOk : error_body("Bad Request")) << c.body;
        // The volume is read after refused requests too: it must stay at 7, the last accepted
        // value, until the final row sets 100. It is a bare number in the JSON, unlike the
        // brightness, which is a string.
        EXPECT_EQ(api("/api/audio/volume").body, "{\"volume\":" + c.error + "}\n") << c.body;
    }
}

} // namespace
