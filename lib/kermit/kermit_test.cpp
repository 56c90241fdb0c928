// The Kermit sender: quoting, the answers of a scripted receiver (short Send-Init answers, NAKs,
// bad check bytes), and whole transfers to Debian's gkermit receiving on a pseudo-terminal.
#include "kermit.h"
#include "kermit_test_support.h"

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

#include "temp_dir.h"

namespace {

using namespace kermit_test;

// A receiver's packet: mark, LEN, SEQ, TYPE, data, check, CR.
std::vector<uint8_t> packet(char type, uint8_t seq, const std::string& data, int check_delta = 0) {
    // LEN counts the bytes after itself, which are SEQ, TYPE, the data and the check, hence data
    // size + 3. LEN and SEQ both get 32 added to make them printable: an empty answer has LEN 3 +
    // 32 = 35, '#'. With one LEN byte and a limit of 94, the data may hold at most 91 bytes.
    std::vector<uint8_t> p = {0x01, static_cast<uint8_t>(data.size() + 3 + 32), static_cast<uint8_t>(seq + 32),
                              static_cast<uint8_t>(type)};
    for(char c : data) p.push_back(static_cast<uint8_t>(c));
    // The check covers LEN up to the last data byte and leaves out the mark, so it starts at
    // p.data() + 1. It must be computed before it is appended itself. A check_delta other than 0
    // spoils just this byte and keeps the rest of the packet well formed.
    p.push_back(static_cast<uint8_t>(kermit_check(p.data() + 1, p.size() - 1) + check_delta));
    p.push_back(0x0D);
    return p;
}

// Stops at the first byte the sender refuses, so the rest of that packet is not fed to a transfer
// that has already failed.
bool feed(Kermit* k, const std::vector<uint8_t>& bytes) {
    for(uint8_t b : bytes) {
        if(!kermit_feed_byte(k, b)) return false;
    }
    return true;
}

// The receiver's Send-Init answer: MAXL 94, the rest, then MAXLX 9024 at bytes 11 and 12.
std::string init_answer(size_t length) {
    // The string built here is 13 characters long: 1 for MAXL, 8 in the literal, the byte 2 + 32,
    // a space and 2 for MAXLX. The long length is split in base 95: 9024 / 95 = 94 and 9024 % 95 =
    // 94, so both bytes are 126, '~', and 94 * 95 + 94 gives 9024 again.
    std::string a = std::string(1, 94 + 32) + "* @-#N1 " + std::string(1, 2 + 32) + " " +
                    std::string(1, 9024 / 95 + 32) + std::string(1, 9024 % 95 + 32);
    // A length of 12 cuts off the second MAXLX byte, while 22 adds nine spaces behind the full
    // set.
    a.resize(length, ' ');
    return a;
}

TEST(KermitQuoting, ControlBytesAndThePrefix) {
    struct Case {
        std::vector<uint8_t> in;
        std::string out;
    };
    // The cases sit on the edges of the quoted ranges: 0x1F, 0x80 and 0x9F are the last or first
    // bytes quoted, and 0xA0 is the first one after them that passes unchanged. For example, 0x9F
    // XOR 0x40 is 0xDF, written after '#'.
    const Case cases[] = {
        {{0x0D}, "#M"}, {{0x7F}, "#?"},    {{0x23}, "##"},    {{0xFF}, "\xFF"}, {{0x00}, "#@"},
        {{0x1F}, "#_"}, {{0x80}, "#\xC0"}, {{0x9F}, "#\xDF"}, {{0xA0}, "\xA0"}, {{'A', 'b', ' '}, "Ab "},
    };
    for(const Case& c : cases) {
        // In the worst case every byte takes a prefix, so the output needs twice the input size.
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
        // Nothing but the Send-Init has been written so far, so the size of s.sent is the size of
        // that packet. The resend check below uses it to cut s.sent into two packets.
        const size_t init_size = s.sent.size();
        // Index 3 is TYPE, behind the mark, LEN and SEQ.
        EXPECT_EQ(s.sent[3], 'S');
        if(c.nak_first) {
            ASSERT_TRUE(feed(k, packet('N', 0, ""))) << c.name;
        }
        // With a spoiled check byte this answer must not count as the Send-Init's acknowledgement,
        // so the same answer is given again below with sequence 0 and a correct check.
        bool ok = feed(k, packet('Y', 0, init_answer(c.init_length), c.check_delta));
        if(c.check_delta != 0) {
            EXPECT_TRUE(ok) << c.name; // dropped and answered by a resend, not a failure
            ok = feed(k, packet('Y', 0, init_answer(c.init_length)));
        }
        EXPECT_EQ(ok, c.ok) << c.name;
        // A resend must repeat the first packet byte for byte, with the same sequence number,
        // directly behind it in s.sent.
        if(c.resent) {
            ASSERT_GE(s.sent.size(), 2 * init_size) << c.name;
            EXPECT_EQ(std::vector<uint8_t>(s.sent.begin(), s.sent.begin() + init_size),
                      std::vector<uint8_t>(s.sent.begin() + init_size, s.sent.begin() + 2 * init_size))
                << c.name;
        }
        if(c.ok) {
            EXPECT_EQ(kermit_get_max_ext_packet_length(k), 9024u) << c.name;
            // The state is already SendFileData although the file header is still to be
            // acknowledged, because the file name state is not entered.
            EXPECT_EQ(kermit_get_state(k), KermitFileTransferStateSendFileData) << c.name;
            // The file header, then the data, the end of file and the break
            ASSERT_TRUE(feed(k, packet('Y', 1, ""))) << c.name;
            // The three bytes of the source fit in one data packet, so acknowledging sequence 2
            // ends the data and the sender moves on to the end of file. Sequences 3 and 4 then
            // answer the end of file and the break.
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
    // The parameters are the 13 that succeed above, so the sequence number 5, where 0 is expected,
    // is what makes this answer fail.
    Kermit* k = kermit_alloc(&kIo, &s);
    ASSERT_TRUE(kermit_start(k, 2));
    EXPECT_FALSE(feed(k, packet('Y', 5, init_answer(13))));
    kermit_free(k);
}

TEST(KermitSender, ImagesReachGkermitUnchanged) {
    orvo_test::runtime_init();
    // Covers an empty file, a single byte and a file that cannot fit in one packet: 70000 bytes at
    // no more than 9024 per packet need at least 8.
    for(size_t size : {0u, 1u, 4511u, 4512u, 70000u}) {
        std::string tmpl = quilbex_test::temp_path("quilbex-kermit-XXXXXX");
        // mkdtemp replaces the XXXXXX inside the string itself, so the folder's name can be taken
        // from tmpl only after this call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        const std::string dir = tmpl;
        Source s;
        // Seeding with the size gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 rng(static_cast<unsigned>(size));
        s.data.resize(size);
        for(uint8_t& b : s.data) b = static_cast<uint8_t>(rng());
        if(size > 3) { // the quoted ones
            s.data[0] = 0x0D;
            s.data[1] = 0x7F;
            s.data[2] = '#';
        }
        EXPECT_TRUE(send_to_gkermit(s, dir)) << size;
        // send_to_gkermit() has waited for the receiver process to end before it returns, so the
        // file is closed and complete when it is read here.
        const std::string received = received_file(dir);
        EXPECT_EQ(received.size(), s.data.size()) << size;
        EXPECT_TRUE(std::vector<uint8_t>(received.begin(), received.end()) == s.data) << size;
        std::filesystem::remove_all(dir);
    }
}

} // namespace
