// The "audio" command on the running device: a bundled sound played through the shell ends up in
// <device>/audio/ as a WAV file of what the amplifier let through, sample by sample; the command's
// refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim_device_test_client.h"

namespace {

using namespace std::chrono_literals;
using panel_test::Stream;
using quilbex_test::SimProcess;

std::vector<char> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<int16_t> samples_of(const std::vector<char>& bytes, size_t offset) {
    std::vector<int16_t> s(bytes.size() > offset ? (bytes.size() - offset) / 2 : 0);
    if(!s.empty()) std::memcpy(s.data(), bytes.data() + offset, s.size() * 2);
    return s;
}

uint32_t le32(const std::vector<char>& b, size_t at) {
    return (uint8_t)b[at] | ((uint8_t)b[at + 1] << 8) | ((uint8_t)b[at + 2] << 16) | ((uint32_t)(uint8_t)b[at + 3] << 24);
}

// What the device sends for a sound at volume 1.0: the sound with its fade-in (the fade counter rises
// by 100 a sample from 0 to 4410, in single precision, halves away from zero).
std::vector<int16_t> faded_in(std::vector<int16_t> sound) {
    for(size_t i = 0; i < sound.size() && i < 45; i++) {
        const float v = (float)sound[i] * 1.0f * (float)(i * 100) / 4410.0f;
        sound[i] = (int16_t)std::lround(v);
    }
    return sound;
}

TEST(AudioSystem, ABundledSoundPlaysIntoAWavFileAndTheCommandRefusesWhatItCannotPlay) {
    panel_test::RunningDevice device;
    std::string error;
    ASSERT_TRUE(device.start("audio_system", error)) << error;
    SimProcess& sim = device.sim;
    Stream& control = device.control;
    auto run = [&](const std::string& command) { return device.run(command); };
    EXPECT_EQ(control.ask("audio"), "OK playing=0 amplifier=off sounds=0 last=-");

    // A bundled sound: the shell answers nothing, the amplifier warms up, the sound plays and is
    // written once the interface stops
    const std::string sound_path = "/ext/apps_assets/kivo/sounds/countdown_finish.snd";
    const std::vector<char> snd = read_bytes(sim.device_dir() + "/card" + sound_path);
    ASSERT_EQ(snd, read_bytes(std::string(ASSETS_BUNDLE_DIR) + "/kivo/sounds/countdown_finish.snd"));
    ASSERT_EQ(snd.size(), 44100u); // half a second
    const std::string started = run("audio start " + sound_path);
    EXPECT_EQ(started, "audio start " + sound_path + "\r\n\r\n>: ") << started;
    const std::string wav_path = sim.device_dir() + "/audio/sound-0001.wav";
    EXPECT_TRUE(panel_test::answer_becomes(control, "audio", "sounds=1 last=" + wav_path)) << control.ask("audio");
    // The amplifier stays on for its cool-down (3 s); an empty file then fails to load at once and
    // the command says so
    EXPECT_NE(control.ask("audio").find("playing=0 amplifier=on"), std::string::npos) << control.ask("audio");
    std::ofstream(sim.device_dir() + "/card/ext/empty.snd").close();
    EXPECT_NE(run("audio start /ext/empty.snd").find("Failed to play file /ext/empty.snd\r\n"), std::string::npos);

    const std::vector<char> wav = read_bytes(wav_path);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 24), 44642u); // the interface's rate
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    const std::vector<int16_t> heard = samples_of(wav, 44);
    const std::vector<int16_t> expected = faded_in(samples_of(snd, 0));
    ASSERT_GE(heard.size(), expected.size());
    for(size_t i = 0; i < expected.size(); i++) ASSERT_EQ(heard[i], expected[i]) << "sample " << i;
    // Then silence: the rest of the last half, and the silent half while the interface stops
    for(size_t i = expected.size(); i < heard.size(); i++) ASSERT_EQ(heard[i], 0) << "sample " << i;
    EXPECT_GE(heard.size(), (expected.size() + 2047) / 2048 * 2048);

    // Outputs and refusals
    EXPECT_EQ(run("audio"), "audio\r\n\r\n>: ");
    EXPECT_NE(run("audio start /ext/none.snd").find("File /ext/none.snd does not exist\r\n"), std::string::npos);
    EXPECT_NE(run("audio play x").find("Invalid command play\r\nUsage:\r\naudio start <path>\r\naudio stop\r\n"),
              std::string::npos);
    EXPECT_EQ(run("audio stop"), "audio stop\r\n\r\n>: ");
    EXPECT_NE(control.ask("audio").find("sounds=1 "), std::string::npos) << control.ask("audio");

    // A long sound stopped: it fades out and is written too
    const std::string chord = "/ext/apps_assets/kivo/sounds/session_completed.snd";
    run("audio start " + chord);
    EXPECT_TRUE(panel_test::answer_becomes(control, "audio", "playing=1")) << control.ask("audio");
    run("audio stop");
    EXPECT_TRUE(panel_test::answer_becomes(control, "audio", "sounds=2 ")) << control.ask("audio");
    const std::vector<int16_t> stopped = samples_of(read_bytes(sim.device_dir() + "/audio/sound-0002.wav"), 44);
    EXPECT_LT(stopped.size(), samples_of(read_bytes(sim.device_dir() + "/card" + chord), 0).size());
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped.back(), 0);
}

} // namespace
