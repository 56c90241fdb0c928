// The audio service on the board model's audio interface and the storage stand-in, on the virtual
// clock: the fade arithmetic at worked values, the half-buffer refills, the amplifier's warm-up and
// cool-down, and what reaches the amplifier sample by sample.
#include "audio_internal.h"

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/record.h>
#include <core/thread.h>
#include <orvo_hal_sai.h>
#include <orvo_hal_test_support.h>
#include <sim_gpdma.h>
#include <sim_sai.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage_host_double.h"

namespace {

// ---- Fade arithmetic --------------------------------------------------------------------------

struct FadeCase {
    const char* what;
    float volume;
    int32_t counter;
    AudioFadeDirection direction;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
    int32_t counter_after;
};

TEST(AudioFade, WorkedValues) {
    const FadeCase cases[] = {
        {"a start is silent, then rises by 100 a sample",
         1.0f,
         0,
         AudioFadeDirectionIn,
         {10000, 10000, 10000},
         {0, 227, 454},
         300}, // 10000 * 100 / 4410 = 226.76, 453.51
        // Halves round away from zero: 1 * 2205 / 4410 = 0.5, 3 * 2205 / 4410 = 1.5
        {"+0.5", 1.0f, 2205, AudioFadeDirectionOut, {1}, {1}, 2195},
        {"-0.5", 1.0f, 2205, AudioFadeDirectionOut, {-1}, {-1}, 2195},
        {"+1.5", 1.0f, 2205, AudioFadeDirectionOut, {3}, {2}, 2195},
        {"-1.5", 1.0f, 2205, AudioFadeDirectionOut, {-3}, {-2}, 2195},
        {"volume and fade multiply",
         0.5f,
         4410,
         AudioFadeDirectionIn,
         {10000, -32768, 32767},
         {5000, -16384, 16383},
         4410}, // in single precision 32767 * 0.5 * 4410 is 72251336, / 4410 just below 16383.5
        {"the fade-out steps down by 10", 0.46f, 4410, AudioFadeDirectionOut, {20000, 20000}, {9200, 9179}, 4390},
        // 20000 * 0.46 * 4400 / 4410 = 9179.14
        {"the counter stays at 0", 1.0f, 5, AudioFadeDirectionOut, {30000, 30000}, {34, 0}, 0},
        // 30000 * 5 / 4410 = 34.01
    };
    for(const FadeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Audio audio{};
        audio.volume = c.volume;
        audio.fade_counter = c.counter;
        audio.fade_direction = c.direction;
        std::vector<int16_t> samples = c.in;
        audio_apply_volume_and_fade(&audio, samples.data(), samples.size());
        EXPECT_EQ(samples, c.out);
        EXPECT_EQ(audio.fade_counter, c.counter_after);
    }
}

TEST(AudioFade, InTakes45SamplesAndOut441) {
    struct Case {
        AudioFadeDirection direction;
        int32_t from;
        int32_t to;
        size_t samples;
    } cases[] = {{AudioFadeDirectionIn, 0, AUDIO_FADE_COUNTER_MAX, 45},
                 {AudioFadeDirectionOut, AUDIO_FADE_COUNTER_MAX, 0, 441}};
    for(const Case& c : cases) {
        Audio audio{};
        audio.volume = 1.0f;
        audio.fade_counter = c.from;
        audio.fade_direction = c.direction;
        std::vector<int16_t> samples(c.samples - 1, 1000);
        audio_apply_volume_and_fade(&audio, samples.data(), samples.size());
        EXPECT_NE(audio.fade_counter, c.to);
        int16_t one = 1000;
        audio_apply_volume_and_fade(&audio, &one, 1);
        EXPECT_EQ(audio.fade_counter, c.to);
    }
}

TEST(AudioFadeDeathTest, ADirectionOutsideTheEnumerationStopsTheSystem) {
    orvo_crash_set_output(orvo::test::crash_output_to_stderr);
    Audio audio{};
    audio.fade_direction = AudioFadeDirectionMAX;
    int16_t sample = 1;
    EXPECT_DEATH(audio_apply_volume_and_fade(&audio, &sample, 1), "");
}

// ---- The service on the board -----------------------------------------------------------------

struct Events {
    std::mutex lock;
    std::vector<AudioEventType> seen;
    static void callback(const void* message, void* context) {
        auto* self = static_cast<Events*>(context);
        std::lock_guard<std::mutex> g(self->lock);
        self->seen.push_back(static_cast<const AudioEvent*>(message)->type);
    }
    size_t count(AudioEventType type) {
        std::lock_guard<std::mutex> g(lock);
        return (size_t)std::count(seen.begin(), seen.end(), type);
    }
};

bool amplifier_on() {
    return sim_gpio_level(7, 3); // PH3
}
bool sai_enabled() {
    return (sim_sai_read(SimSaiACR1) & SIM_SAI_ACR1_SAIEN) != 0;
}

// What the service should send to the amplifier for a whole file: volume, fade-in, and the rest of
// the last half as silence.
std::vector<int16_t> expected_output(const std::vector<int16_t>& file, float volume) {
    Audio model{};
    model.volume = volume;
    model.fade_direction = AudioFadeDirectionIn;
    std::vector<int16_t> out = file;
    audio_apply_volume_and_fade(&model, out.data(), out.size());
    out.resize((out.size() + AUDIO_HALF_SAMPLES - 1) / AUDIO_HALF_SAMPLES * AUDIO_HALF_SAMPLES, 0);
    return out;
}

std::vector<int16_t> ramp(size_t n) {
    std::vector<int16_t> v(n);
    for(size_t i = 0; i < n; i++) v[i] = (int16_t)(((int)(i * 37) % 20001) - 10000);
    return v;
}

class AudioService : public orvo_hal_test::Board {
protected:
    void SetUp() override {
        Board::SetUp();
        orvo_test::runtime_init();
        sim_gpdma_reset();
        sim_sai_reset();
        open_board(true);
        orvo_hal_interrupt_install_vectors();
        orvo_hal_clock_init();
        ASSERT_TRUE(orvo_hal_sai_init());
        storage_host_double_start(device_dir + "/card");
        log_ = std::make_unique<orvo_test::LogCapture>();
        sim_clock_set_virtual(true);
    }

    void TearDown() override {
        if(audio) {
            // Let the amplifier cool down so the next test starts with it off
            orvo::test::advance(AUDIO_COOLDOWN_MS + 10);
            orvo_pubsub_unsubscribe(audio_get_pubsub(audio), subscription_);
            orvo_event_loop_stop(audio->event_loop);
            orvo_thread_join(thread_);
            orvo_thread_free(thread_);
        }
        sim_clock_set_virtual(false);
        log_.reset();
        Board::TearDown();
    }

    void start() {
        thread_ = orvo_thread_alloc_ex(
            "AudioSrv", 64 * 1024,
            [](void* context) -> int32_t {
                auto* self = static_cast<AudioService*>(context);
                self->audio = audio_alloc();
                orvo_event_loop_run(self->audio->event_loop);
                orvo_record_destroy(RECORD_AUDIO); // the creating thread's part
                return 0;
            },
            this);
        orvo_thread_set_appid(thread_, "audio");
        orvo_thread_start(thread_);
        orvo::test::settle();
        ASSERT_NE(audio, nullptr);
        subscription_ = orvo_pubsub_subscribe(audio_get_pubsub(audio), Events::callback, &events);
    }

    void put_file(const std::string& device_path, const std::vector<int16_t>& samples) {
        const std::string h = storage_host_double_host_path(device_path);
        std::filesystem::create_directories(std::filesystem::path(h).parent_path());
        std::ofstream(h, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), (std::streamsize)(samples.size() * 2));
    }

    // A call that waits on the service; the clock moves a millisecond at a time until it returns
    // (switching the amplifier on waits out its settle time on the clock).
    template <typename Result>
    Result call(std::function<Result()> body) {
        Result result{};
        orvo::test::Call c([&] { result = body(); }, "AudioTestCall", 32 * 1024, "audio");
        for(int i = 0; i < 100 && !c.done(); i++) orvo::test::advance(1);
        EXPECT_TRUE(c.done());
        return result;
    }
    bool play(const std::string& path) {
        return call<bool>([&] { return audio_play_file(audio, path.c_str()); });
    }
    bool stop() {
        return call<bool>([&] { return audio_stop(audio); });
    }

    // Moves n samples through the interface and lets the service handle the interrupts.
    size_t pump(size_t n) {
        const size_t moved = sim_sai_pump_samples(n);
        orvo::test::settle();
        return moved;
    }
    // Plays halves until the interface stops (at most `halves`); the halves played.
    size_t play_out(size_t halves) {
        size_t played = 0;
        while(played < halves && pump(AUDIO_HALF_SAMPLES) == AUDIO_HALF_SAMPLES) played++;
        return played;
    }

    std::string log() const {
        return log_->text();
    }

    Audio* audio = nullptr;
    Events events;

private:
    OrvoThread* thread_ = nullptr;
    OrvoPubSubSubscription* subscription_ = nullptr;
    std::unique_ptr<orvo_test::LogCapture> log_;
};

TEST_F(AudioService, WarmsUpPlaysTheFileWithItsFadeAndCoolsDown) {
    start();
    const std::vector<int16_t> file = ramp(5000); // 4096 + 904 samples
    put_file("/ext/sound.snd", file);
    ASSERT_TRUE(play("/ext/sound.snd"));
    EXPECT_TRUE(amplifier_on());
    // The warm-up: 100 ms with the amplifier on before the interface starts
    orvo::test::advance(AUDIO_WARMUP_MS - 1);
    EXPECT_FALSE(sai_enabled());
    orvo::test::advance(1);
    ASSERT_TRUE(sai_enabled());
    // Ping refilled with the last 904 samples and silence, Pong with silence; when Ping has played
    // again it stops
    EXPECT_EQ(play_out(10), 3u);
    EXPECT_FALSE(sai_enabled());
    EXPECT_EQ(events.count(AudioEventPlayEnd), 1u);
    EXPECT_EQ(sim_sai_played(), expected_output(file, 1.0f)); // 6144 samples, the last 1144 silent
    EXPECT_EQ(log().find("Possible SAI underrun"), std::string::npos);
    // The cool-down: the amplifier stays on for 3 s after the sound
    orvo::test::advance(AUDIO_COOLDOWN_MS - 1);
    EXPECT_TRUE(amplifier_on());
    orvo::test::advance(1);
    EXPECT_FALSE(amplifier_on());
}

std::vector<int16_t> wav_samples(const std::string& path, uint32_t* rate) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if(bytes.size() < 44) return {};
    *rate = (uint8_t)bytes[24] | ((uint8_t)bytes[25] << 8) | ((uint8_t)bytes[26] << 16) |
            ((uint32_t)(uint8_t)bytes[27] << 24);
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

// "same" or where two sample streams part.
std::string compare(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
    for(size_t i = 0; i < std::min(got.size(), want.size()); i++) {
        if(got[i] != want[i])
            return "sample " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
                   std::to_string(want[i]);
    }
    if(got.size() != want.size())
        return std::to_string(got.size()) + " samples instead of " + std::to_string(want.size());
    return "same";
}

TEST_F(AudioService, EachSoundBecomesAWavFileOfWhatTheAmplifierLetThrough) {
    const std::string dir = device_dir + "/audio";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/sound-0041.wav") << "an older sound";
    sim_sai_set_sound_dir(dir);
    start();
    const std::vector<int16_t> a = ramp(3000), b = ramp(7000);
    put_file("/ext/a.snd", a);
    put_file("/ext/b.snd", b);
    ASSERT_TRUE(play("/ext/a.snd"));
    orvo::test::advance(AUDIO_WARMUP_MS);
    EXPECT_TRUE(sim_sai_is_playing());
    play_out(10);
    EXPECT_FALSE(sim_sai_is_playing());
    ASSERT_TRUE(play("/ext/b.snd")); // during the cool-down: at once
    play_out(10);
    EXPECT_EQ(sim_sai_sounds_written(), 2u);
    EXPECT_EQ(sim_sai_last_sound(), dir + "/sound-0043.wav");
    uint32_t rate = 0;
    EXPECT_EQ(compare(wav_samples(dir + "/sound-0042.wav", &rate), expected_output(a, 1.0f)), "same");
    EXPECT_EQ(rate, 44642u); // the interface's rate from its 160 MHz kernel clock
    EXPECT_EQ(compare(wav_samples(dir + "/sound-0043.wav", &rate), expected_output(b, 1.0f)), "same");
}

TEST_F(AudioService, HalfRefillsAtTheirWorkedValues) {
    start();
    // 4096 samples exactly: both halves at the start, then a silent Ping (the file is done), then
    // the interface stops when that silent half has played
    std::vector<int16_t> file(AUDIO_BUFFER_SAMPLES, 8820);
    put_file("/ext/exact.snd", file);
    ASSERT_TRUE(play("/ext/exact.snd"));
    orvo::test::advance(AUDIO_WARMUP_MS);
    ASSERT_TRUE(sai_enabled());
    // The first samples as the fade-in makes them: 8820 * counter / 4410
    EXPECT_EQ(audio->buffer[0], 0);
    EXPECT_EQ(audio->buffer[1], 200);
    EXPECT_EQ(audio->buffer[44], 8800);
    EXPECT_EQ(audio->buffer[45], 8820);
    EXPECT_EQ(audio->buffer[AUDIO_BUFFER_SAMPLES - 1], 8820);
    ASSERT_EQ(pump(AUDIO_HALF_SAMPLES), AUDIO_HALF_SAMPLES);
    EXPECT_TRUE(audio->is_stopping);
    EXPECT_TRUE(std::all_of(audio->buffer, audio->buffer + AUDIO_HALF_SAMPLES, [](int16_t s) { return s == 0; }));
    EXPECT_EQ(audio->buffer[AUDIO_HALF_SAMPLES], 8820); // Pong still plays
    ASSERT_EQ(pump(AUDIO_HALF_SAMPLES), AUDIO_HALF_SAMPLES);
    EXPECT_FALSE(sai_enabled());
    EXPECT_EQ(events.count(AudioEventPlayEnd), 1u);
    EXPECT_EQ(pump(AUDIO_HALF_SAMPLES), 0u);
}

TEST_F(AudioService, AnotherFileWhilePlayingFadesOutThenStartsWithoutWarmUp) {
    start();
    put_file("/ext/a.snd", std::vector<int16_t>(20000, 10000));
    put_file("/ext/b.snd", std::vector<int16_t>(100, 4410));
    ASSERT_TRUE(play("/ext/a.snd"));
    orvo::test::advance(AUDIO_WARMUP_MS);
    ASSERT_EQ(pump(AUDIO_HALF_SAMPLES), AUDIO_HALF_SAMPLES); // Ping refilled at full level
    sim_sai_clear_played();
    ASSERT_TRUE(play("/ext/b.snd"));
    EXPECT_EQ(audio->fade_direction, AudioFadeDirectionOut);
    // Pong was filled before the new file came: it plays at full level, and its refill carries the
    // fade-out, 441 samples down to silence
    ASSERT_EQ(pump(AUDIO_HALF_SAMPLES), AUDIO_HALF_SAMPLES);
    int16_t* pong = audio->buffer + AUDIO_HALF_SAMPLES;
    EXPECT_EQ(pong[0], 10000);
    EXPECT_EQ(pong[1], 9977); // 10000 * 4400 / 4410
    EXPECT_EQ(pong[440], 23); // 10000 * 10 / 4410
    EXPECT_EQ(pong[441], 0);
    EXPECT_EQ(audio->fade_counter, 0);
    // Ping (full level) has played while the faded Pong plays now: Ping becomes silence
    ASSERT_EQ(pump(AUDIO_HALF_SAMPLES), AUDIO_HALF_SAMPLES);
    EXPECT_EQ(events.count(AudioEventPlayEnd), 0u);
    EXPECT_TRUE(std::all_of(audio->buffer, audio->buffer + AUDIO_HALF_SAMPLES, [](int16_t s) { return s == 0; }));
    // Once the fade-out has played, the sound ends and the next one starts at once
    ASSERT_EQ(pump(AUDIO_HALF_SAMPLES), AUDIO_HALF_SAMPLES);
    EXPECT_EQ(events.count(AudioEventPlayEnd), 1u);
    EXPECT_TRUE(sai_enabled());
    EXPECT_EQ(audio->fade_direction, AudioFadeDirectionIn);
    EXPECT_EQ(audio->buffer[1], 100); // b.snd fading in: 4410 * 100 / 4410
    const std::vector<int16_t> played = sim_sai_played();
    ASSERT_EQ(played.size(), 3u * AUDIO_HALF_SAMPLES);
    EXPECT_EQ(played[2 * AUDIO_HALF_SAMPLES - 1], 10000);
    EXPECT_EQ(played[2 * AUDIO_HALF_SAMPLES + 1], 9977); // the fade-out was heard
    EXPECT_EQ(played.back(), 0);
    EXPECT_TRUE(amplifier_on());
}

TEST_F(AudioService, StopFadesOutAndDuringTheWarmUpNoSoundStarts) {
    start();
    put_file("/ext/a.snd", std::vector<int16_t>(20000, 1000));
    // Nothing plays: false
    EXPECT_FALSE(stop());
    // During the warm-up: true, PlayEnd, and the interface never starts
    ASSERT_TRUE(play("/ext/a.snd"));
    orvo::test::advance(50);
    EXPECT_TRUE(stop());
    EXPECT_EQ(events.count(AudioEventPlayEnd), 1u);
    orvo::test::advance(100);
    EXPECT_FALSE(sai_enabled());
    EXPECT_TRUE(amplifier_on()); // cooling down
    // While playing: the fade-out, then PlayEnd and nothing queued
    ASSERT_TRUE(play("/ext/a.snd")); // during the cool-down: starts at once
    EXPECT_TRUE(sai_enabled());
    EXPECT_TRUE(stop());
    EXPECT_EQ(play_out(10), 3u); // Pong as filled, then the fade-out in Ping, then the stop
    EXPECT_FALSE(sai_enabled());
    EXPECT_EQ(events.count(AudioEventPlayEnd), 2u);
    orvo::test::advance(AUDIO_COOLDOWN_MS);
    EXPECT_FALSE(amplifier_on());
}

TEST_F(AudioService, FilesThatCannotPlayAnswerFalseAndCoolDown) {
    start();
    put_file("/ext/empty.snd", {});
    struct Case {
        const char* path;
        const char* line;
    } cases[] = {
        {"/ext/missing.snd", "Failed to open file: /ext/missing.snd"},
        {"/ext/empty.snd", "Failed to load file data: /ext/empty.snd"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // From idle the warm-up answers first; its end finds the file unusable
        ASSERT_TRUE(play(c.path));
        orvo::test::advance(AUDIO_WARMUP_MS);
        EXPECT_NE(log().find(c.line), std::string::npos) << log();
        EXPECT_FALSE(sai_enabled());
        // During the cool-down the answer is the file's own
        EXPECT_FALSE(play(c.path));
        EXPECT_TRUE(amplifier_on());
        orvo::test::advance(AUDIO_COOLDOWN_MS);
        EXPECT_FALSE(amplifier_on());
    }
    EXPECT_EQ(events.count(AudioEventPlayEnd), 0u);
}

TEST_F(AudioService, VolumeIsRoundedStoredPublishedAndScalesTheSamples) {
    start();
    EXPECT_EQ(call<float>([&] { return audio_get_volume(audio); }), 1.0f);
    // Written when missing
    std::ifstream first(storage_host_double_host_path("/ext/apps_data/audio/audio.json"));
    EXPECT_TRUE(first.good());
    const float got = call<float>([&] {
        audio_set_volume(audio, 0.456f);
        return audio_get_volume(audio); // sees the value set just before
    });
    EXPECT_FLOAT_EQ(got, 0.46f);
    EXPECT_EQ(events.count(AudioEventVolumeUpdate), 1u);
    std::ifstream in(storage_host_double_host_path("/ext/apps_data/audio/audio.json"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("0.46"), std::string::npos) << text;

    const std::vector<int16_t> file = ramp(3000);
    put_file("/ext/v.snd", file);
    ASSERT_TRUE(play("/ext/v.snd"));
    orvo::test::advance(AUDIO_WARMUP_MS);
    EXPECT_EQ(play_out(10), 2u); // the file and its silence fit the first two halves
    EXPECT_EQ(sim_sai_played(), expected_output(file, 0.46f));
}

TEST_F(AudioService, AVolumeOutOfRangeInTheFileIsTakenIntoRange) {
    const std::string h = storage_host_double_host_path("/ext/apps_data/audio/audio.json");
    std::filesystem::create_directories(std::filesystem::path(h).parent_path());
    std::ofstream(h) << "{\"volume\": 7.5}";
    start();
    EXPECT_EQ(call<float>([&] { return audio_get_volume(audio); }), 1.0f);
}

using AudioServiceDeathTest = AudioService;
TEST_F(AudioServiceDeathTest, AVolumeOutsideZeroToOneStopsTheSystem) {
    start();
    EXPECT_DEATH(audio_set_volume(audio, 1.5f), "");
    EXPECT_DEATH(audio_set_volume(audio, -0.01f), "");
    EXPECT_DEATH(audio_play_file(audio, nullptr), "");
}

} // namespace
