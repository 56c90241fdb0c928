// The Kermit sender: quoting, the answers of a scripted receiver (short Send-Init answers, NAKs,
// bad check bytes), and whole transfers to Debian's gkermit receiving on a pseudo-terminal.
#include "kermit.h"

#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Source {
    std::vector<uint8_t> data;
    size_t at = 0;
    std::vector<uint8_t> sent; // everything written to the line
    int fd = -1; // the line, when a real receiver is on it
};

size_t read_source(void* context, uint8_t* buffer, size_t size) {
    auto* s = static_cast<Source*>(context);
    const size_t n = std::min(size, s->data.size() - s->at);
    std::memcpy(buffer, s->data.data() + s->at, n);
    s->at += n;
    return n;
}

size_t send_line(void* context, const uint8_t* data, size_t size) {
    auto* s = static_cast<Source*>(context);
    s->sent.insert(s->sent.end(), data, data + size);
    if(s->fd < 0) return size;
    size_t done = 0;
    while(done < size) {
        const ssize_t n = write(s->fd, data + done, size - done);
        if(n <= 0) return done;
        done += static_cast<size_t>(n);
    }
    return done;
}

const KermitIo kIo = {read_source, send_line};

// A receiver's packet: mark, LEN, SEQ, TYPE, data, check, CR.
std::vector<uint8_t> packet(char type, uint8_t seq, const std::string& data, int check_delta = 0) {
    std::vector<uint8_t> p = {0x01, static_cast<uint8_t>(data.size() + 3 + 32), static_cast<uint8_t>(seq + 32),
                              static_cast<uint8_t>(type)};
    for(char c : data) p.push_back(static_cast<uint8_t>(c));
    p.push_back(static_cast<uint8_t>(kermit_check(p.data() + 1, p.size() - 1) + check_delta));
    p.push_back(0x0D);
    return p;
}

bool feed(Kermit* k, const std::vector<uint8_t>& bytes) {
    for(uint8_t b : bytes) {
        if(!kermit_feed_byte(k, b)) return false;
    }
    return true;
}

// The receiver's Send-Init answer: MAXL 94, the rest, then MAXLX 9024 at bytes 11 and 12.
std::string init_answer(size_t length) {
    std::string a = std::string(1, 94 + 32) + "* @-#N1 " + std::string(1, 2 + 32) + " " +
                    std::string(1, 9024 / 95 + 32) + std::string(1, 9024 % 95 + 32);
    a.resize(length, ' ');
    return a;
}

TEST(KermitQuoting, ControlBytesAndThePrefix) {
    struct Case {
        std::vector<uint8_t> in;
        std::string out;
    };
    const Case cases[] = {
        {{0x0D}, "#M"},  {{0x7F}, "#?"}, {{0x23}, "##"}, {{0xFF}, "\xFF"}, {{0x00}, "#@"},
        {{0x1F}, "#_"},  {{0x80}, "#\xC0"}, {{0x9F}, "#\xDF"}, {{0xA0}, "\xA0"}, {{'A', 'b', ' '}, "Ab "},
    };
    for(const Case& c : cases) {
        std::vector<uint8_t> out(c.in.size() * 2);
        const size_t n = kermit_quote(c.in.data(), c.in.size(), out.data());
        EXPECT_EQ(std::string(out.begin(), out.begin() + n), c.out) << static_cast<int>(c.in[0]);
    }
}

TEST(KermitSender, AnswersOfTheReceiver) {
    orvo_test::runtime_init();
    struct Case {
        const char* name;
        size_t init_length;
        int check_delta; // of the Send-Init answer
        bool nak_first;
        bool ok;
        bool resent;
    };
    const Case cases[] = {
        {"13 parameters", 13, 0, false, true, false},
        {"22 parameters as gkermit sends", 22, 0, false, true, false},
        {"12 parameters", 12, 0, false, false, false},
        {"a bad check byte brings the Send-Init again", 13, 1, false, true, true},
        {"a NAK brings the Send-Init again", 13, 0, true, true, true},
    };
    for(const Case& c : cases) {
        Source s;
        s.data = {1, 2, 3};
        Kermit* k = kermit_alloc(&kIo, &s);
        ASSERT_TRUE(kermit_start(k, 2));
        const size_t init_size = s.sent.size();
        EXPECT_EQ(s.sent[3], 'S');
        if(c.nak_first) {
            ASSERT_TRUE(feed(k, packet('N', 0, ""))) << c.name;
        }
        bool ok = feed(k, packet('Y', 0, init_answer(c.init_length), c.check_delta));
        if(c.check_delta != 0) {
            EXPECT_TRUE(ok) << c.name; // dropped and answered by a resend, not a failure
            ok = feed(k, packet('Y', 0, init_answer(c.init_length)));
        }
        EXPECT_EQ(ok, c.ok) << c.name;
        if(c.resent) {
            ASSERT_GE(s.sent.size(), 2 * init_size) << c.name;
            EXPECT_EQ(std::vector<uint8_t>(s.sent.begin(), s.sent.begin() + init_size),
                      std::vector<uint8_t>(s.sent.begin() + init_size, s.sent.begin() + 2 * init_size))
                << c.name;
        }
        if(c.ok) {
            EXPECT_EQ(kermit_get_max_ext_packet_length(k), 9024u) << c.name;
            EXPECT_EQ(kermit_get_state(k), KermitFileTransferStateSendFileData) << c.name;
            // The file header, then the data, the end of file and the break
            ASSERT_TRUE(feed(k, packet('Y', 1, ""))) << c.name;
            ASSERT_TRUE(feed(k, packet('Y', 2, ""))) << c.name;
            EXPECT_EQ(kermit_get_state(k), KermitFileTransferStateSendFileEof);
            ASSERT_TRUE(feed(k, packet('Y', 3, "")));
            ASSERT_TRUE(feed(k, packet('Y', 4, "")));
            EXPECT_TRUE(kermit_is_done(k)) << c.name;
        }
        kermit_free(k);
    }
    // An answer out of sequence fails the transfer
    Source s;
    Kermit* k = kermit_alloc(&kIo, &s);
    ASSERT_TRUE(kermit_start(k, 2));
    EXPECT_FALSE(feed(k, packet('Y', 5, init_answer(13))));
    kermit_free(k);
}

// gkermit receiving in binary mode on a pseudo-terminal in a folder of its own.
class GkermitReceiver {
public:
    bool start(const std::string& dir) {
        termios raw{};
        cfmakeraw(&raw);
        if(openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0) return false;
        pid_ = fork();
        if(pid_ == 0) {
            setsid();
            dup2(slave_, 0);
            dup2(slave_, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(master_);
            if(chdir(dir.c_str()) != 0) _exit(126);
            execlp("gkermit", "gkermit", "-r", "-i", "-q", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(slave_);
        return pid_ > 0;
    }
    int fd() const { return master_; }
    int wait() {
        int status = 0;
        for(int i = 0; i < 500; i++) {
            if(waitpid(pid_, &status, WNOHANG) == pid_) return status;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        return -1;
    }
    ~GkermitReceiver() {
        if(master_ >= 0) close(master_);
    }

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
};

TEST(KermitSender, ImagesReachGkermitUnchanged) {
    orvo_test::runtime_init();
    for(size_t size : {0u, 1u, 4511u, 4512u, 70000u}) {
        char tmpl[] = "/tmp/quilbex-kermit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string dir = tmpl;
        Source s;
        std::mt19937 rng(static_cast<unsigned>(size));
        s.data.resize(size);
        for(uint8_t& b : s.data) b = static_cast<uint8_t>(rng());
        if(size > 3) { // the quoted ones
            s.data[0] = 0x0D;
            s.data[1] = 0x7F;
            s.data[2] = '#';
        }
        GkermitReceiver receiver;
        ASSERT_TRUE(receiver.start(dir));
        s.fd = receiver.fd();
        Kermit* k = kermit_alloc(&kIo, &s);
        ASSERT_TRUE(kermit_start(k, 2));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool ok = true;
        while(ok && !kermit_is_done(k) && std::chrono::steady_clock::now() < deadline) {
            pollfd p = {receiver.fd(), POLLIN, 0};
            if(poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[512];
            const ssize_t n = read(receiver.fd(), buf, sizeof(buf));
            if(n <= 0) break;
            for(ssize_t i = 0; i < n && ok; i++) ok = kermit_feed_byte(k, buf[i]);
        }
        EXPECT_TRUE(ok) << size;
        EXPECT_TRUE(kermit_is_done(k)) << size;
        kermit_free(k);
        receiver.wait();
        std::string received;
        for(const char* name : {"/FIRMWA.RPS", "/firmwa.rps"}) {
            std::ifstream in(dir + name, std::ios::binary);
            if(in) received.assign(std::istreambuf_iterator<char>(in), {});
            if(in) break;
        }
        EXPECT_EQ(received.size(), s.data.size()) << size;
        EXPECT_TRUE(std::vector<uint8_t>(received.begin(), received.end()) == s.data) << size;
        std::filesystem::remove_all(dir);
    }
}

} // namespace
