// The terminal's keys as the co-processor's input messages.
#include "sim_panel_keys.h"

#include <gtest/gtest.h>

namespace {

using Kind = SimPanelKeyEvent::Kind;
using Message = SimPanelInputMessage;

// The kind keeps its default, Input, which the comparison checks along with the message.
SimPanelKeyEvent in(const Message& message) {
    SimPanelKeyEvent event;
    event.message = message;
    return event;
}

SimPanelKeyEvent board(Kind kind) {
    SimPanelKeyEvent event;
    event.kind = kind;
    return event;
}

// Messages as the co-processor sends them: device, padding, payload
const Message kUp{2, 0, 0x01, 0x00};
// -1 is 0xFFFF in 16 bits, so both payload bytes are 0xFF and this constant cannot show a swapped
// byte order; the test with 0x1234 at the end does.
const Message kDown{2, 0, 0xFF, 0xFF};
// The payload is the button's number, then 0 for press or 1 for release.
const Message kOkPress{0, 0, 0, 0}, kOkRelease{0, 0, 0, 1};
const Message kBackPress{0, 0, 1, 0}, kBackRelease{0, 0, 1, 1};
const Message kStartPress{0, 0, 2, 0}, kStartRelease{0, 0, 2, 1};

// One row of the table: the bytes go to a fresh decoder, and `events` is its whole output in
// order. An empty list means that nothing may come out.
struct KeyCase {
    const char* name;
    std::string bytes;
    std::vector<SimPanelKeyEvent> events;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name
// instead of its raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PanelKeys, BytesBecomeMessages) {
    SimPanelKeys keys;
    EXPECT_EQ(keys.feed(GetParam().bytes), GetParam().events);

    // The same bytes one at a time give the same (sequences split over reads are joined)
    SimPanelKeys split;
    // feed appends without clearing, so this vector gathers the events of all the one-byte calls.
    std::vector<SimPanelKeyEvent> events;
    for(char c : GetParam().bytes) {
        // char may be signed; the cast gives the unsigned byte that feed takes.
        const auto byte = static_cast<uint8_t>(c);
        split.feed(&byte, 1, events);
    }
    EXPECT_EQ(events, GetParam().events);
}

// The lambda at the end makes each row's name part of a test name, so names must be unique and
// hold only letters, digits and underscores. In the row "BackspaceAndB" the bytes are 0x7F, 0x08
// and the letter b, hence three clicks.
INSTANTIATE_TEST_SUITE_P(
    Table, PanelKeys,
    ::testing::Values(
        KeyCase{"ArrowUp", "\033[A", {in(kUp)}}, KeyCase{"ArrowRight", "\033[C", {in(kUp)}},
        KeyCase{"ArrowDown", "\033[B", {in(kDown)}}, KeyCase{"ArrowLeft", "\033[D", {in(kDown)}},
        KeyCase{"ApplicationModeArrows", "\033OA\033OD", {in(kUp), in(kDown)}},
        KeyCase{"ShiftedArrowStillTurns", "\033[1;2C", {in(kUp)}}, KeyCase{"PlusMinus", "+-", {in(kUp), in(kDown)}},
        KeyCase{"EnterIsOkClick", "\r", {in(kOkPress), in(kOkRelease)}},
        KeyCase{"CrLfIsOneEnter", "\r\n", {in(kOkPress), in(kOkRelease)}},
        KeyCase{"LfAloneIsEnter", "\n", {in(kOkPress), in(kOkRelease)}},
        KeyCase{"SpaceAndO", " o", {in(kOkPress), in(kOkRelease), in(kOkPress), in(kOkRelease)}},
        KeyCase{"BackspaceAndB",
                "\x7f\bb",
                {in(kBackPress), in(kBackRelease), in(kBackPress), in(kBackRelease), in(kBackPress), in(kBackRelease)}},
        KeyCase{"Start", "s", {in(kStartPress), in(kStartRelease)}},
        KeyCase{"HoldOkThenLetGo", "OO", {in(kOkPress), in(kOkRelease)}},
        KeyCase{"ClickLetsAHeldButtonGo", "Bb", {in(kBackPress), in(kBackRelease)}},
        KeyCase{"HoldStartWhileTurning", "S\033[AS", {in(kStartPress), in(kUp), in(kStartRelease)}},
        KeyCase{"SwitchPositions",
                "12345",
                {in({1, 0, 0, 0}), in({1, 0, 1, 0}), in({1, 0, 2, 0}), in({1, 0, 3, 0}), in({1, 0, 4, 0})}},
        KeyCase{"BoardKeys",
                "u\x12q\x03",
                {board(Kind::UsbToggle), board(Kind::Reboot), board(Kind::PowerOff), board(Kind::PowerOff)}},
        KeyCase{"OtherKeysDoNothing", "xyz069\t", {}}, KeyCase{"FunctionKeysDoNothing", "\033[3~\033OP\033[15~", {}},
        KeyCase{"AltKeyIsNotAButton", "\033o", {}}, KeyCase{"DoubleEscapeThenArrow", "\033\033[A", {in(kUp)}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// 'O' sets the flag through hold and 'o' clears it through click, so this fails if the two stop
// sharing one flag.
TEST(PanelKeysState, HeldButtonsAreReported) {
    SimPanelKeys keys;
    keys.feed("O");
    EXPECT_TRUE(keys.held(SimPanelButton::Ok));
    EXPECT_FALSE(keys.held(SimPanelButton::Back));
    keys.feed("o");
    EXPECT_FALSE(keys.held(SimPanelButton::Ok));
}

// One decoder runs through all the steps, so state left behind by one sequence would show up in
// the next result.
TEST(PanelKeysState, LongOrBrokenEscapeSequencesLeakNoKeys) {
    SimPanelKeys keys;
    // Parameters of any length are skipped up to the final byte
    EXPECT_TRUE(keys.feed("\033[" + std::string(40, '1') + "~").empty());
    // Had the '~' not closed the sequence, this 's' would be taken as its final byte and give no
    // click.
    EXPECT_EQ(keys.feed("s"), (std::vector<SimPanelKeyEvent>{in(kStartPress), in(kStartRelease)}));
    // A control byte ends a broken sequence and counts as itself
    EXPECT_EQ(keys.feed("\033[12\r"), (std::vector<SimPanelKeyEvent>{in(kOkPress), in(kOkRelease)}));
}

// 0x1234 has two different bytes, so a swapped order fails here; -2 checks that the sign reaches
// the high byte.
TEST(PanelKeysState, EncoderMessagesCarryTheDeltaLittleEndian) {
    EXPECT_EQ(sim_panel_encoder_message(3), (Message{2, 0, 3, 0}));
    EXPECT_EQ(sim_panel_encoder_message(-2), (Message{2, 0, 0xFE, 0xFF}));
    EXPECT_EQ(sim_panel_encoder_message(0x1234), (Message{2, 0, 0x34, 0x12}));
}

} // namespace
