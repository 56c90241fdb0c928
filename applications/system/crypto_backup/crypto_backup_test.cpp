// The "crypto_backup" command over a test double of the link that plays the co-processor, on the
// virtual clock: each sub-command's messages and texts, missing and refused answers, a short and an
// over-full area, length fields beyond their field or beyond the bytes received, a link that stops
// taking requests mid-transfer, and messages that arrive when no transfer runs.
#include "crypto_backup.h"

#include <intercom_fake.h>
#include <storage_host_double.h>

#include <containers/pipe.h>
#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/record.h>
#include <core/string.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace fs = std::filesystem;
using orvo::test::advance;
using orvo::test::settle;

namespace {

constexpr size_t kArea = CRYPTO_BACKUP_USER_DATA_SIZE;
constexpr int kSilent = -1;

std::string g_root;

int32_t idle_entry(void*) {
    OrvoSemaphore* never = orvo_semaphore_alloc(1, 0);
    orvo_semaphore_acquire(never, OrvoWaitForever);
    return 0;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        intercom_fake::start_with_service("Idle", 1024, idle_entry);
        intercom_fake::set_status(IntercomStatusOk);
        std::string tmpl = quilbex_test::temp_path("crypto_backup_test_XXXXXX");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        g_root = tmpl;
        storage_host_double_start(g_root);
        orvo_record_open(RECORD_STORAGE);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

uint32_t u32(const std::vector<uint8_t>& m, size_t at) {
    return (uint32_t)m[at] | ((uint32_t)m[at + 1] << 8) | ((uint32_t)m[at + 2] << 16) | ((uint32_t)m[at + 3] << 24);
}

std::vector<uint8_t> event(uint32_t cmd, uint32_t data_size = 0, const uint8_t* data = nullptr, size_t bytes = 0,
                           size_t message_size = sizeof(CryptoBackupEvent)) {
    std::vector<uint8_t> m(sizeof(CryptoBackupEvent), 0);
    for(int i = 0; i < 4; i++) {
        m[i] = (uint8_t)(cmd >> (8 * i));
        m[8 + i] = (uint8_t)(data_size >> (8 * i));
    }
    if(bytes) std::memcpy(&m[12], data, bytes);
    m.resize(message_size);
    return m;
}

std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> bytes(kArea);
    for(size_t i = 0; i < kArea; i++) bytes[i] = (uint8_t)(i * 7 + seed + i / 251);
    return bytes;
}

// The co-processor as a test plays it: answers per command, the area it sends, what it was sent.
struct Nwp {
    std::mutex lock;
    int answer[7] = {kSilent, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent};
    std::vector<uint8_t> area = pattern(1);
    size_t read_bytes = kArea; // bytes of the area a Read sends
    size_t read_extra = 0; // bytes beyond the area
    uint32_t data_size_field = 0; // put in every Read message instead of its count (0: the count)
    size_t read_message_size = sizeof(CryptoBackupEvent); // bytes that arrive per Read message
    int writes_before_link_loss = -1; // Write messages taken before the link stops taking any
    std::vector<uint32_t> cmds;
    std::vector<std::pair<uint32_t, uint32_t>> writes; // (address, data_size)
    std::vector<uint8_t> written = std::vector<uint8_t>(kArea, 0);

    Nwp() {
        for(uint32_t cmd : {CryptoBackupCmdRead, CryptoBackupCmdWrite, CryptoBackupCmdNwpInit, CryptoBackupCmdNwpDeinit,
                            CryptoBackupCmdUserDataWipe}) {
            answer[cmd] = CryptoBackupCmdAsk;
        }
    }

    void on_send(IntercomChannelId channel, const std::vector<uint8_t>& m) {
        ASSERT_EQ(channel, IntercomChannelIdCryptoBackup);
        ASSERT_EQ(m.size(), sizeof(CryptoBackupEvent));
        std::vector<std::vector<uint8_t>> out;
        {
            std::lock_guard<std::mutex> g(lock);
            const uint32_t cmd = u32(m, 0);
            cmds.push_back(cmd);
            if(cmd == CryptoBackupCmdWrite) {
                writes.emplace_back(u32(m, 4), u32(m, 8));
                if(u32(m, 4) + 512 <= kArea) std::memcpy(&written[u32(m, 4)], &m[12], 512);
                if(writes_before_link_loss >= 0 && (int)writes.size() >= writes_before_link_loss) {
                    intercom_fake::set_tx_mode(intercom_fake::TxMode::Stall);
                }
            }
            const int a = cmd < 7 ? answer[cmd] : kSilent;
            if(a != kSilent) out.push_back(event((uint32_t)a));
            if(cmd == CryptoBackupCmdRead && a == CryptoBackupCmdAsk) {
                std::vector<uint8_t> content(area.begin(), area.begin() + (long)read_bytes);
                for(size_t i = 0; i < read_extra; i++) content.push_back(0xEE);
                for(size_t at = 0; at < content.size(); at += 512) {
                    const size_t n = std::min<size_t>(512, content.size() - at);
                    out.push_back(event(CryptoBackupCmdRead, data_size_field ? data_size_field : (uint32_t)n,
                                        &content[at], n, read_message_size));
                }
            }
        }
        for(const auto& o : out) intercom_fake::deliver(IntercomChannelIdCryptoBackup, o.data(), o.size());
    }
};

// Runs the command on a firmware thread whose stdio is a pipe, moving the virtual clock on in
// steps of 100 ms until it ends; returns what it printed.
std::string run(Nwp& nwp, const std::string& args) {
    intercom_fake::set_tx_mode(intercom_fake::TxMode::Deliver);
    intercom_fake::set_responder([&nwp](IntercomChannelId c, const std::vector<uint8_t>& m) { nwp.on_send(c, m); });
    struct Run {
        std::string args;
        PipeSide* pipe;
        static int32_t entry(void* context) {
            auto* self = static_cast<Run*>(context);
            pipe_install_as_stdio(self->pipe);
            OrvoString* a = orvo_string_alloc_set_str(self->args.c_str());
            crypto_backup_cli_command(self->pipe, a, nullptr);
            orvo_string_free(a);
            orvo_thread_stdout_flush();
            return 0;
        }
    };
    PipeSideBundle bundle = pipe_alloc(1 << 20, 1);
    Run r{args, bundle.bobs_side};
    OrvoThread* thread = orvo_thread_alloc_ex("CryptoBackupCmd", 32 * 1024, &Run::entry, &r);
    orvo_thread_start(thread);
    settle();
    for(int step = 0; step < 2000 && orvo_thread_get_state(thread) != OrvoThreadStateStopped; step++) advance(100);
    orvo::test::wait_stopped(thread);
    orvo_thread_free(thread);
    intercom_fake::set_responder(nullptr);
    intercom_fake::set_tx_mode(intercom_fake::TxMode::Deliver);
    std::string text(pipe_bytes_available(bundle.alices_side), '\0');
    pipe_receive(bundle.alices_side, text.data(), text.size());
    pipe_free(bundle.alices_side);
    pipe_free(bundle.bobs_side);
    return text;
}

std::string file_path() {
    return g_root + "/bkp/crypto_backup.bin";
}

std::vector<uint8_t> read_backup() {
    std::ifstream in(file_path(), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_backup(const std::vector<uint8_t>& bytes) {
    fs::create_directories(g_root + "/bkp");
    std::ofstream(file_path(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (long)bytes.size());
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class CryptoBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove(file_path(), ec);
        fs::remove(file_path() + ".tmp", ec);
        intercom_fake::set_status(IntercomStatusOk);
    }
};

TEST_F(CryptoBackupTest, UsageForNoWordOrAnUnknownOne) {
    const std::string usage = "Usage:\r\ncrypto_backup <cmd> <args>\r\nCmd list:\r\n"
                              "\tcreate\t\t - create user_data NWP\r\n"
                              "\tremove\t\t - remove user_data NWP\r\n"
                              "\trestore\t\t - restore user_data NWP\r\n"
                              "\tverify\t\t - verify user_data NWP\r\n";
    for(const char* args : {"", "bogus", "Create", "creat"}) {
        Nwp nwp;
        EXPECT_EQ(run(nwp, args), usage) << args;
        EXPECT_TRUE(nwp.cmds.empty()) << args;
    }
}

TEST_F(CryptoBackupTest, CreateReadsTheWholeAreaIntoTheFile) {
    Nwp nwp;
    const std::string out = run(nwp, "create");
    EXPECT_TRUE(ends_with(out, "\rProgress: 100% \r\n\033[32mData successfully created to /bkp/crypto_backup.bin\r\n"
                               "\033[0mRET: 0\r\n"))
        << out;
    EXPECT_EQ(nwp.cmds, (std::vector<uint32_t>{CryptoBackupCmdNwpInit, CryptoBackupCmdRead, CryptoBackupCmdNwpDeinit}));
    EXPECT_EQ(read_backup(), nwp.area);
    EXPECT_FALSE(fs::exists(file_path() + ".tmp"));
}

TEST_F(CryptoBackupTest, CreateKeepsAnExistingFile) {
    const std::vector<uint8_t> old = pattern(9);
    write_backup(old);
    Nwp nwp;
    orvo_test::LogCapture log;
    const std::string out = run(nwp, "create");
    EXPECT_TRUE(ends_with(out, "\033[31mError: Failed to create to /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n")) << out;
    EXPECT_NE(log.text().find("File already exists"), std::string::npos);
    EXPECT_EQ(read_backup(), old);
}

TEST_F(CryptoBackupTest, CreateAFailedFileWriteLeavesNoFile) {
    Nwp nwp;
    storage_host_double_set_write_budget(1000);
    orvo_test::LogCapture log;
    const std::string out = run(nwp, "create");
    storage_host_double_set_write_budget(-1);
    EXPECT_TRUE(ends_with(out, "\033[31mError: Failed to create to /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n")) << out;
    EXPECT_NE(log.text().find("Failed to write data to file"), std::string::npos);
    // Neither a partial backup nor the temporary file: the next create can run
    EXPECT_FALSE(fs::exists(file_path()));
    EXPECT_FALSE(fs::exists(file_path() + ".tmp"));
}

// The area as it arrives: what a create then makes of it.
TEST_F(CryptoBackupTest, AreaDeliveryTable) {
    struct Row {
        const char* name;
        size_t read_bytes;
        size_t read_extra;
        uint32_t data_size_field;
        size_t message_size;
        const char* tail; // the output ends with it
        bool file;
    };
    const Row rows[] = {
        {"whole", kArea, 0, 0, sizeof(CryptoBackupEvent), "RET: 0\r\n", true},
        // 20000 of the 20480 bytes: the 15 s wait runs out
        {"short", 20000, 0, 0, sizeof(CryptoBackupEvent),
         "\033[31mError: Failed to receive all data, received only 20000 bytes\r\n\033[0mRET: 1\r\n", false},
        // More than the buffer holds: the transfer ends at once, nothing is waited for
        {"over-full", kArea, 1024, 0, sizeof(CryptoBackupEvent),
         "\033[31mError: Received more than 20480 bytes of user data\r\n\033[0mRET: 1\r\n", false},
        // A length field beyond its field counts as 512
        {"length beyond the field", kArea, 0, 100000, sizeof(CryptoBackupEvent), "RET: 0\r\n", true},
        // A length field beyond the bytes received counts what arrived (100 - 12 bytes per message)
        {"length beyond the message", kArea, 0, 512, 100,
         "\033[31mError: Failed to receive all data, received only 3520 bytes\r\n\033[0mRET: 1\r\n", false},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        fs::remove(file_path(), ec);
        Nwp nwp;
        nwp.read_bytes = row.read_bytes;
        nwp.read_extra = row.read_extra;
        nwp.data_size_field = row.data_size_field;
        nwp.read_message_size = row.message_size;
        const std::string out = run(nwp, "create");
        EXPECT_TRUE(ends_with(out, row.tail)) << out;
        EXPECT_EQ(fs::exists(file_path()), row.file);
        if(row.file) {
            EXPECT_EQ(read_backup(), nwp.area);
        }
        // The access is brought down in every case
        ASSERT_FALSE(nwp.cmds.empty());
        EXPECT_EQ(nwp.cmds.back(), CryptoBackupCmdNwpDeinit);
    }
}

// Missing and refused answers, step by step.
TEST_F(CryptoBackupTest, AnswerTable) {
    struct Row {
        const char* args;
        uint32_t cmd; // the request whose answer changes
        int answer; // kSilent, Nack or Write (a message that is no answer)
        const char* text;
    };
    const Row rows[] = {
        {"create", CryptoBackupCmdNwpInit, kSilent, "\033[31mError: NWP initialization timeout\r\n\033[0mRET: 1\r\n"},
        {"create", CryptoBackupCmdNwpInit, CryptoBackupCmdNack,
         "\033[31mError: NWP initialization failed\r\n\033[0mRET: 1\r\n"},
        {"create", CryptoBackupCmdRead, kSilent, "\033[31mError: User data read timeout\r\n\033[0mRET: 1\r\n"},
        {"create", CryptoBackupCmdRead, CryptoBackupCmdNack, "\033[31mError: User data read failed\r\n\033[0mRET: 1\r\n"},
        {"create", CryptoBackupCmdNwpDeinit, kSilent,
         "\r\n\033[31mError: NWP deinitialization timeout\r\n\033[0m\rProgress: 100% \r\nRET: 1\r\n"},
        {"create", CryptoBackupCmdNwpDeinit, CryptoBackupCmdNack,
         "\r\n\033[31mError: NWP deinitialization failed\r\n\033[0m\rProgress: 100% \r\nRET: 1\r\n"},
        {"restore", CryptoBackupCmdUserDataWipe, kSilent,
         "\033[31mError: User data wipe timeout\r\n\033[0m\033[31mError: Failed to restore data to "
         "/bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n"},
        {"restore", CryptoBackupCmdUserDataWipe, CryptoBackupCmdNack,
         "\033[31mError: User data wipe failed\r\n\033[0m\033[31mError: Failed to restore data to "
         "/bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n"},
        {"restore", CryptoBackupCmdWrite, CryptoBackupCmdNack,
         "\033[31mError: User data write failed\r\n\033[0m\033[31mError: Failed to restore data to "
         "/bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n"},
        {"restore", CryptoBackupCmdNwpDeinit, kSilent,
         "\r\n\033[31mError: NWP deinitialization timeout\r\n\033[0m\033[31mError: Failed to restore data to "
         "/bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n"},
        {"verify", CryptoBackupCmdRead, CryptoBackupCmdNack,
         "\033[31mError: User data read failed\r\n\033[0m\033[31mError: Failed to read user data\r\n\033[0m"
         "\033[31mError: Data verification failed to /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n"},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(std::string(row.args) + " " + std::to_string(row.cmd) + " " + std::to_string(row.answer));
        write_backup(pattern(3));
        if(std::string(row.args) == "create") fs::remove(file_path());
        Nwp nwp;
        nwp.answer[row.cmd] = row.answer;
        const std::string out = run(nwp, row.args);
        EXPECT_TRUE(ends_with(out, row.text)) << out;
        if(std::string(row.args) == "create") {
            EXPECT_FALSE(fs::exists(file_path()));
        }
    }
}

TEST_F(CryptoBackupTest, RestoreWritesFortyPiecesInOrder) {
    const std::vector<uint8_t> data = pattern(5);
    write_backup(data);
    Nwp nwp;
    const std::string out = run(nwp, "restore");
    EXPECT_TRUE(ends_with(out, "\rProgress: 100%, write: 19968 bytes \rProgress: 100%, write: 20480 bytes\r\n"
                               "\033[32mData successfully restored to /bkp/crypto_backup.bin\r\n\033[0mRET: 0\r\n"))
        << out;
    EXPECT_NE(out.find("\rProgress: 2%, write: 0 bytes "), std::string::npos) << out;
    ASSERT_EQ(nwp.writes.size(), 40u);
    for(uint32_t i = 0; i < 40; i++) EXPECT_EQ(nwp.writes[i], std::make_pair(i * 512, 512u)) << i;
    EXPECT_EQ(nwp.written, data);
    EXPECT_EQ(nwp.cmds.front(), CryptoBackupCmdNwpInit);
    EXPECT_EQ(nwp.cmds[1], CryptoBackupCmdUserDataWipe);
    EXPECT_EQ(nwp.cmds.back(), CryptoBackupCmdNwpDeinit);
}

TEST_F(CryptoBackupTest, RestoreWithoutAWholeFileSendsNothing) {
    for(size_t size : {size_t(0), size_t(20479), size_t(20481)}) {
        SCOPED_TRACE(size);
        std::error_code ec;
        fs::remove(file_path(), ec);
        if(size) write_backup(std::vector<uint8_t>(size, 1));
        Nwp nwp;
        const std::string out = run(nwp, "restore");
        EXPECT_EQ(out, "\033[31mError: Failed to read data from /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n");
        EXPECT_TRUE(nwp.cmds.empty());
    }
}

// The link stops taking requests after the 10th piece: the run ends with RET: 1 instead of
// waiting for ever, and the next run works again once the link does.
TEST_F(CryptoBackupTest, ALinkThatStopsMidRestoreEndsTheRun) {
    write_backup(pattern(6));
    Nwp nwp;
    nwp.writes_before_link_loss = 10;
    const std::string out = run(nwp, "restore");
    EXPECT_NE(out.find("\rProgress: 25%, write: 4608 bytes \033[31mError: User data write timeout\r\n"), std::string::npos)
        << out;
    EXPECT_TRUE(ends_with(out, "\r\n\033[31mError: NWP deinitialization timeout\r\n\033[0m\033[31mError: Failed to "
                               "restore data to /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n"))
        << out;
    EXPECT_EQ(nwp.writes.size(), 10u);
    Nwp again;
    EXPECT_TRUE(ends_with(run(again, "restore"), "RET: 0\r\n"));
}

TEST_F(CryptoBackupTest, ALinkThatIsDownRefusesAtOnce) {
    intercom_fake::set_status(IntercomStatusErrorTimeout);
    Nwp nwp;
    EXPECT_EQ(run(nwp, "create"), "\033[31mError: Co-processor link is not up\r\n\033[0mRET: 1\r\n");
    EXPECT_TRUE(nwp.cmds.empty());
    intercom_fake::set_status(IntercomStatusOk);
}

TEST_F(CryptoBackupTest, VerifyComparesTheAreaWithTheFile) {
    Nwp nwp;
    ASSERT_TRUE(ends_with(run(nwp, "create"), "RET: 0\r\n"));
    EXPECT_TRUE(ends_with(run(nwp, "verify"),
                          "\033[32mData verification successful to /bkp/crypto_backup.bin\r\n\033[0mRET: 0\r\n"));
    nwp.area[12345] ^= 1;
    EXPECT_TRUE(ends_with(run(nwp, "verify"),
                          "\033[31mError: Data verification failed to /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n"));
    fs::remove(file_path());
    EXPECT_TRUE(ends_with(run(nwp, "verify"),
                          "\033[31mError: Failed to read data from file\r\n\033[0m\033[31mError: Data "
                          "verification failed to /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n"));
}

TEST_F(CryptoBackupTest, RemoveOnlyWithYes) {
    const std::string warning =
        "\033[31mDeleting this file in the future may result in the device not functioning properly.\r\n\033[0m"
        "RET: 1\r\n";
    write_backup(pattern(2));
    struct Row {
        const char* args;
        std::string text;
        bool file_after;
    };
    const Row rows[] = {
        {"remove", warning, true},
        {"remove yes", warning, true},
        {"remove Yes please", warning, true},
        {"remove Yes", "\033[32mFile /bkp/crypto_backup.bin removed successfully\r\n\033[0mRET: 0\r\n", false},
        {"remove Yes", "\033[31mError: Failed to remove file /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n", false},
    };
    for(const Row& row : rows) {
        Nwp nwp;
        EXPECT_EQ(run(nwp, row.args), row.text) << row.args;
        EXPECT_EQ(fs::exists(file_path()), row.file_after) << row.args;
        EXPECT_TRUE(nwp.cmds.empty());
    }
}

TEST_F(CryptoBackupTest, MessagesWithNoTransferRunningAreDropped) {
    Nwp nwp;
    ASSERT_TRUE(ends_with(run(nwp, "create"), "RET: 0\r\n"));
    // A late Read and answers after the run: dropped with a log line, nothing touched
    orvo_test::LogCapture log;
    const std::vector<uint8_t> area = pattern(4);
    const auto late = event(CryptoBackupCmdRead, 512, area.data(), 512);
    EXPECT_TRUE(intercom_fake::deliver(IntercomChannelIdCryptoBackup, late.data(), late.size()));
    const auto ask = event(CryptoBackupCmdAsk);
    EXPECT_TRUE(intercom_fake::deliver(IntercomChannelIdCryptoBackup, ask.data(), ask.size()));
    const uint8_t tiny[3] = {};
    EXPECT_TRUE(intercom_fake::deliver(IntercomChannelIdCryptoBackup, tiny, sizeof(tiny)));
    EXPECT_NE(log.text().find("with no transfer running dropped"), std::string::npos);
    EXPECT_NE(log.text().find("Message of 3 bytes dropped"), std::string::npos);
    // The next run starts clean
    EXPECT_TRUE(ends_with(run(nwp, "verify"), "RET: 0\r\n"));
}

} // namespace
