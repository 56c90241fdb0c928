/*
 * Decodes a terminal's byte stream into device events with a small state machine that lives on
 * between calls. feed takes out escape sequences and turns the arrows among them into encoder
 * messages; bytes outside a sequence go to key, which picks a click, a hold, an encoder or switch
 * message, or a board event. click and hold share held_, so they agree on which buttons are down.
 * Because of this carried state, one object has to see the bytes of one terminal, in order.
 */
#include "sim_panel_keys.h"

namespace {

constexpr uint8_t kDeviceButton = 0;
constexpr uint8_t kDeviceSwitch = 1;
constexpr uint8_t kDeviceEncoder = 2;

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kCtrlR = 0x12;

SimPanelKeyEvent input(const SimPanelInputMessage& message) {
    SimPanelKeyEvent event;
    event.kind = SimPanelKeyEvent::Kind::Input;
    event.message = message;
    return event;
}

// The message stays all zero for these kinds, so two events of the same kind compare equal.
SimPanelKeyEvent board(SimPanelKeyEvent::Kind kind) {
    SimPanelKeyEvent event;
    event.kind = kind;
    return event;
}

} // namespace

SimPanelInputMessage sim_panel_button_message(SimPanelButton button, SimPanelButtonAction action) {
    // The third byte is the button and the fourth the action: Back let go is 0, 0, 1, 1.
    return {kDeviceButton, 0, static_cast<uint8_t>(button), static_cast<uint8_t>(action)};
}

SimPanelInputMessage sim_panel_switch_message(uint8_t position) {
    return {kDeviceSwitch, 0, position, 0};
}

SimPanelInputMessage sim_panel_encoder_message(int16_t delta) {
    // Unsigned, so that mask and shift work on the plain bit pattern: -2 becomes 0xFFFE and is
    // sent as 0xFE, 0xFF.
    const auto raw = static_cast<uint16_t>(delta);
    return {kDeviceEncoder, 0, static_cast<uint8_t>(raw & 0xFF), static_cast<uint8_t>(raw >> 8)};
}

const char* SimPanelKeys::help() {
    return "arrows encoder | Enter/o Ok  Bksp/b Back  s Start (O B S hold) | 1-5 switch | u USB | "
           "^R reboot | q off";
}

std::vector<SimPanelKeyEvent> SimPanelKeys::feed(const std::string& bytes) {
    std::vector<SimPanelKeyEvent> out;
    // Uses the same state as the other overload, so a sequence cut off at the end of this string
    // goes on in the next call.
    feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
    return out;
}

void SimPanelKeys::feed(const uint8_t* data, size_t size, std::vector<SimPanelKeyEvent>& out) {
    for(size_t i = 0; i < size; i++) {
        const uint8_t byte = data[i];
        if(escape_ == 1) {
            // '[' opens the usual sequence and 'O' the one terminals send in application mode.
            // This 'O' must not reach key, where it would hold Ok.
            if(byte == '[' || byte == 'O') {
                escape_ = 2;
                continue;
            }
            // ESC with another key (Alt+key) or a lone ESC: no button of the device
            escape_ = 0;
            // The second ESC may begin a real sequence: ESC ESC [ A still turns the encoder.
            if(byte == kEsc) escape_ = 1;
            continue;
        }
        if(escape_ == 2) {
            // In ESC [ 1 ; 2 C the bytes "1;2" are skipped further down, and C ends the sequence
            // with one step.
            if(byte >= 0x40 && byte <= 0x7E) {
                // Final byte: parameters (modifiers) do not change what an arrow is
                escape_ = 0;
                switch(byte) {
                case 'A':
                case 'C':
                    out.push_back(input(sim_panel_encoder_message(1)));
                    break;
                case 'B':
                case 'D':
                    out.push_back(input(sim_panel_encoder_message(-1)));
                    break;
                default:
                    break; // function keys, Home, End, Delete ...: nothing
                }
                continue;
            }
            if(byte >= 0x20 && byte < 0x40) continue; // parameters and intermediates
            // A control byte ends a broken sequence and counts as itself
            escape_ = 0;
        }
        // Also reached from a broken sequence, so an ESC inside one begins a new sequence.
        if(byte == kEsc) {
            escape_ = 1;
            continue;
        }
        key(byte, out);
    }
}

void SimPanelKeys::key(uint8_t byte, std::vector<SimPanelKeyEvent>& out) {
    // Saved before this byte overwrites the flag, so only the first LF after a CR is dropped: CR
    // LF LF gives two clicks.
    const bool after_cr = last_was_cr_;
    last_was_cr_ = byte == '\r';
    switch(byte) {
    case '\n':
        if(after_cr) return; // CR LF is one Enter
        [[fallthrough]];
    case '\r':
    case ' ':
    case 'o':
        click(SimPanelButton::Ok, out);
        return;
    case 0x7F:
    case 0x08:
    case 'b':
        click(SimPanelButton::Back, out);
        return;
    case 's':
        click(SimPanelButton::Start, out);
        return;
    case 'O':
        hold(SimPanelButton::Ok, out);
        return;
    case 'B':
        hold(SimPanelButton::Back, out);
        return;
    case 'S':
        hold(SimPanelButton::Start, out);
        return;
    case '+':
        out.push_back(input(sim_panel_encoder_message(1)));
        return;
    case '-':
        out.push_back(input(sim_panel_encoder_message(-1)));
        return;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
        // '1' gives position 0 and '5' gives 4.
        out.push_back(input(sim_panel_switch_message(static_cast<uint8_t>(byte - '1'))));
        return;
    case 'u':
        out.push_back(board(SimPanelKeyEvent::Kind::UsbToggle));
        return;
    case kCtrlR:
        out.push_back(board(SimPanelKeyEvent::Kind::Reboot));
        return;
    case 'q':
    case kCtrlC:
        out.push_back(board(SimPanelKeyEvent::Kind::PowerOff));
        return;
    default:
        return;
    }
}

// held_ is indexed by the enum's value and has three slots, for 0 to 2; a further button needs a
// larger array.
void SimPanelKeys::click(SimPanelButton button, std::vector<SimPanelKeyEvent>& out) {
    // A click of a held button lets it go, so presses and releases always pair up
    bool& held = held_[static_cast<size_t>(button)];
    if(held) {
        out.push_back(input(sim_panel_button_message(button, SimPanelButtonAction::Release)));
        held = false;
        return;
    }
    // held_ stays false, as the button is up again after this pair.
    out.push_back(input(sim_panel_button_message(button, SimPanelButtonAction::Press)));
    out.push_back(input(sim_panel_button_message(button, SimPanelButtonAction::Release)));
}

void SimPanelKeys::hold(SimPanelButton button, std::vector<SimPanelKeyEvent>& out) {
    bool& held = held_[static_cast<size_t>(button)];
    // Flipped first, because the new state picks the message: the first 'O' sends Press, the
    // second Release.
    held = !held;
    out.push_back(
        input(sim_panel_button_message(button, held ? SimPanelButtonAction::Press : SimPanelButtonAction::Release)));
}
