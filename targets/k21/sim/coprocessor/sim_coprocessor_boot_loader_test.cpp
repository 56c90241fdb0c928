// The stand-in boot loader: its text menu as a table of answers, and images sent by the
// firmware's Kermit sender (lib/kermit) through its receiver: installed and recorded, a damaged
// packet answered with a NAK and sent again, an image the boot loader does not take refused.
#include "sim_coprocessor_boot_loader_internal.h"

#include <kermit.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using sim_coprocessor::BootLoader;
namespace fs = std::filesystem;

std::string feed(BootLoader& b, const std::string& text) {
    return b.feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(SimBootLoader, MenuAnswers) {
    struct Step {
        const char* send;
        const char* answer_holds; // "" for no answer at all
    };
    const Step steps[] = {
        {"x", ""}, // before the leader nothing is answered
        {"U", "BootLoader Version 1.0.4\r\n"},
        {"b", "5 115200\r\n"},
        {"9", "Invalid choice"},
        {"2", ""}, // the rate is taken; the boot loader waits for the leader at the new rate
        {"U", "U"}, // a leader back at the new rate
        {"U", "Baud Rate was updated successfully!"},
        {"z", "Invalid command\r\nEnter Next Command"},
        {"4", "Enter M4 Image No(1-f)"},
        {"0", "Enter M4 Image No(1-f)"}, // slot 0 is not an application slot
        {"1", "Send MCU firmware(*.rps)"},
    };
    BootLoader b("");
    EXPECT_NE(b.start().find("Enter 'U'"), std::string::npos);
    for(const Step& s : steps) {
        const std::string answer = feed(b, s.send);
        if(*s.answer_holds == '\0') {
            EXPECT_EQ(answer, "") << s.send;
        } else {
            EXPECT_NE(answer.find(s.answer_holds), std::string::npos) << s.send << ": " << answer;
        }
    }
    EXPECT_EQ(b.baud_rate(), 230400u);
    // The network image goes to slot 0, with the prompt's trailing blank
    BootLoader n("");
    n.start();
    feed(n, "U");
    EXPECT_EQ(feed(n, "B"), "Enter Wireless Image No(0-f)");
    EXPECT_EQ(feed(n, "0"), "\r\nSend NWP firmware(*.rps) ");
}

// The firmware's sender on one side, the boot loader on the other; `damage` may change a packet
// on its way to the boot loader (the number of the packet, its bytes).
struct Transfer {
    std::vector<uint8_t> image;
    size_t at = 0;
    BootLoader* loader = nullptr;
    Kermit* kermit = nullptr;
    std::string answers; // everything the boot loader said after the start of the transfer
    std::function<void(int, std::string&)> damage;
    int packets = 0;
    int naks = 0;

    static size_t read(void* context, uint8_t* buffer, size_t size) {
        auto* t = static_cast<Transfer*>(context);
        const size_t n = std::min(size, t->image.size() - t->at);
        if(n)
            std::copy(t->image.begin() + static_cast<long>(t->at), t->image.begin() + static_cast<long>(t->at + n),
                      buffer);
        t->at += n;
        return n;
    }
    static size_t send(void* context, const uint8_t* data, size_t size) {
        auto* t = static_cast<Transfer*>(context);
        std::string packet(reinterpret_cast<const char*>(data), size);
        if(t->damage) t->damage(t->packets, packet);
        t->packets++;
        t->answers += t->loader->feed(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
        return size;
    }
    // Runs the whole exchange: the sender's packets go in, the answers are fed back one by one.
    bool run() {
        const KermitIo io = {read, send};
        kermit = kermit_alloc(&io, this);
        kermit_reset_state(kermit);
        bool ok = kermit_start(kermit, 2);
        for(size_t fed = 0; ok && !kermit_is_done(kermit) && fed < answers.size(); fed++) {
            if(answers[fed] == 0x01 && fed + 3 < answers.size() && answers[fed + 3] == 'N') naks++;
            ok = kermit_feed_byte(kermit, static_cast<uint8_t>(answers[fed]));
        }
        ok = ok && kermit_is_done(kermit);
        kermit_free(kermit);
        return ok;
    }
};

std::string printable(const std::string& bytes) {
    std::string out;
    char hex[8];
    for(unsigned char c : bytes) {
        if(c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            snprintf(hex, sizeof(hex), "<%02x>", c);
            out += hex;
        }
    }
    return out;
}

std::vector<uint8_t> image_of(const std::string& version, size_t size) {
    std::string text = std::string(BootLoader::kImageMagic) + version + "\n";
    std::vector<uint8_t> image(text.begin(), text.end());
    for(size_t i = 0; image.size() < size; i++) image.push_back(static_cast<uint8_t>((i * 37) ^ (i >> 3)));
    return image;
}

class SimBootLoaderTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = quilbex_test::temp_path("sim-boot-loader-XXXXXX");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A boot loader ready to receive the application image
    void ready(BootLoader& b) {
        b.start();
        feed(b, "U");
        feed(b, "4");
        ASSERT_NE(feed(b, "1").find("Send MCU firmware(*.rps)"), std::string::npos);
    }
    std::string dir_;
};

TEST_F(SimBootLoaderTransfer, ImagesOfEverySizeAreInstalledAndRecorded) {
    // Every byte value goes through the quoting; sizes around the packet size
    for(size_t size : {size_t(20), size_t(4511), size_t(4512), size_t(4513), size_t(100000)}) {
        BootLoader b(dir_);
        ready(b);
        Transfer t;
        t.loader = &b;
        t.image = image_of("2.4." + std::to_string(size), size);
        for(int v = 0; v < 256; v++) t.image.push_back(static_cast<uint8_t>(v));
        ASSERT_TRUE(t.run()) << size;
        EXPECT_NE(t.answers.find("Upgradation Successful"), std::string::npos) << size;
        EXPECT_EQ(b.installed_version(BootLoader::Image::Application), "2.4." + std::to_string(size));
        EXPECT_EQ(b.received(), t.image) << size;
        EXPECT_EQ(t.naks, 0);
    }
    // Kept for a boot loader started again on the same folder
    EXPECT_EQ(BootLoader(dir_).installed_version(BootLoader::Image::Application), "2.4.100000");
    EXPECT_EQ(BootLoader(dir_).installed_version(BootLoader::Image::Network), "");
}

TEST_F(SimBootLoaderTransfer, ADamagedPacketIsAnsweredWithANakAndSentAgain) {
    BootLoader b(dir_);
    ready(b);
    Transfer t;
    t.loader = &b;
    t.image = image_of("3.0.0", 20000);
    // The third packet (a data packet) arrives with one byte changed, the first time only
    t.damage = [done = false](int n, std::string& packet) mutable {
        if(n == 2 && !done && packet.size() > 20) {
            packet[packet.size() / 2] ^= 0x01;
            done = true;
        }
    };
    ASSERT_TRUE(t.run());
    EXPECT_EQ(t.naks, 1);
    EXPECT_NE(t.answers.find("Upgradation Successful"), std::string::npos);
    EXPECT_EQ(b.installed_version(BootLoader::Image::Application), "3.0.0");
    EXPECT_EQ(b.received(), t.image);
}

TEST_F(SimBootLoaderTransfer, AnImageWithoutItsVersionLineIsRefused) {
    BootLoader b(dir_);
    ready(b);
    Transfer t;
    t.loader = &b;
    t.image = std::vector<uint8_t>(3000, 0x42);
    ASSERT_TRUE(t.run()) << t.packets << " packets; answers: " << printable(t.answers);
    EXPECT_NE(t.answers.find("Upgradation Failed"), std::string::npos);
    EXPECT_EQ(b.installed_version(BootLoader::Image::Application), "");
}

} // namespace
