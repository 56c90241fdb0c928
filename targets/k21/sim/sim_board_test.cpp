// The board model on its own: device folder files, pins, interrupt controller, flash keys.
#include "sim_board.h"

#include <core/isr.h>
#include <core/sim_kernel.h>
#include <gtest/gtest.h>
#include <sim_ssd1320_te.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

class SimBoard : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        std::string tmpl = quilbex_test::temp_path("quilbex-sim-XXXXXX");
        dir = mkdtemp(tmpl.data());
    }
    void TearDown() override {
        fs::remove_all(dir);
    }
    void write(const std::string& name, const std::string& content) {
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }
    bool no_temporaries() {
        for(const auto& e : fs::directory_iterator(dir)) {
            if(e.path().extension() == ".tmp") return false;
        }
        return true;
    }
};

TEST_F(SimBoard, FirstStartProvisionsTheFolder) {
    sim_board_init((dir + "/nested/device").c_str(), 0, nullptr);
    const std::string d = dir + "/nested/device";
    EXPECT_EQ(fs::file_size(d + "/otp.bin"), SIM_INFO_BLOCK_SIZE);
    const uint8_t* otp1 = sim_info_block_ptr(SIM_INFO_BLOCK_ADDRESS);
    EXPECT_EQ(otp1[0], 0x13);
    EXPECT_EQ(otp1[1], 0x37);
    EXPECT_EQ(otp1[2], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(otp1 + 14), 8), "QUILBEX1");
    EXPECT_EQ(otp1[8] & 0x03, 0x02); // MAC: locally administered, unicast
    EXPECT_EQ(sim_info_block_ptr(SIM_INFO_BLOCK_ADDRESS + 0x100)[0], 0xFF); // OTP3 erased
    // A second start keeps the identity
    std::string uid(reinterpret_cast<const char*>(sim_info_block_ptr(SIM_INFO_BLOCK_ADDRESS + SIM_INFO_UID_OFFSET)), 12);
    sim_board_init(d.c_str(), 0, nullptr);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(sim_info_block_ptr(SIM_INFO_BLOCK_ADDRESS + SIM_INFO_UID_OFFSET)), 12),
        uid);
    EXPECT_EQ(sim_info_block_ptr(SIM_INFO_BLOCK_ADDRESS - 1), nullptr);
    EXPECT_EQ(sim_info_block_ptr(SIM_INFO_BLOCK_ADDRESS + SIM_INFO_BLOCK_SIZE), nullptr);
}

TEST_F(SimBoard, BadFilesAreKeptAsideNotOverwritten) {
    write("otp.bin", "short");
    write("rtc.json", "{ not json");
    sim_board_init(dir.c_str(), 0, nullptr);
    EXPECT_TRUE(fs::exists(dir + "/otp.bin.bad"));
    EXPECT_TRUE(fs::exists(dir + "/rtc.json.bad"));
    EXPECT_EQ(fs::file_size(dir + "/otp.bin"), SIM_INFO_BLOCK_SIZE); // provisioned afresh
    EXPECT_EQ(sim_reg_read(SIM_TAMP_BKP0R), 0u); // backup domain lost
}

TEST_F(SimBoard, BackupSramAndBackupDomainPersist) {
    sim_board_init(dir.c_str(), 0, nullptr);
    sim_bkpsram()[100] = 0x5A;
    sim_bkpsram_commit();
    sim_reg_write(SIM_PWR_DBPR, SIM_PWR_DBPR_DBP); // backup domain writable
    sim_reg_write((SimReg)(SIM_TAMP_BKP0R + 5), 0xCAFE);
    EXPECT_TRUE(no_temporaries());
    sim_board_init(dir.c_str(), 0, nullptr);
    EXPECT_EQ(sim_bkpsram()[100], 0x5A);
    EXPECT_EQ(sim_reg_read((SimReg)(SIM_TAMP_BKP0R + 5)), 0xCAFEu);
    // Write-protected backup domain: writes are ignored
    sim_reg_write((SimReg)(SIM_TAMP_BKP0R + 5), 1);
    EXPECT_EQ(sim_reg_read((SimReg)(SIM_TAMP_BKP0R + 5)), 0xCAFEu);
    sim_board_lose_backup_power();
    EXPECT_EQ(sim_bkpsram()[100], 0);
    EXPECT_EQ(sim_reg_read((SimReg)(SIM_TAMP_BKP0R + 5)), 0u);
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// rtc.json is rewritten when the backup domain changes, not for a register write that leaves it as
// it is (the start-up writes the same set-up again on every boot); what changed survives a reopen.
TEST_F(SimBoard, BackupDomainFileIsRewrittenOnlyWhenItChanges) {
    sim_board_init(dir.c_str(), 0, nullptr);
    sim_reg_write(SIM_PWR_DBPR, SIM_PWR_DBPR_DBP);
    sim_reg_write((SimReg)(SIM_TAMP_BKP0R + 2), 0x1234);
    const std::string path = dir + "/rtc.json";
    ASSERT_TRUE(fs::exists(path));
    const auto inode = [&] { return inode_of(path); };
    const auto first = inode();
    sim_reg_write((SimReg)(SIM_TAMP_BKP0R + 2), 0x1234);
    EXPECT_EQ(inode(), first) << "the same value again: the file stays";
    sim_reg_write((SimReg)(SIM_TAMP_BKP0R + 2), 0x5678);
    EXPECT_NE(inode(), first) << "a new value: the file is replaced";
    EXPECT_TRUE(no_temporaries());
    sim_board_init(dir.c_str(), 0, nullptr);
    EXPECT_EQ(sim_reg_read((SimReg)(SIM_TAMP_BKP0R + 2)), 0x5678u);
    // After a reopen the file is known again: the same value writes nothing, another one does
    const auto reopened = inode();
    sim_reg_write(SIM_PWR_DBPR, SIM_PWR_DBPR_DBP);
    sim_reg_write((SimReg)(SIM_TAMP_BKP0R + 2), 0x5678);
    EXPECT_EQ(inode(), reopened);
    sim_reg_write((SimReg)(SIM_TAMP_BKP0R + 2), 0x9ABC);
    EXPECT_NE(inode(), reopened);
    sim_board_init(dir.c_str(), 0, nullptr);
    EXPECT_EQ(sim_reg_read((SimReg)(SIM_TAMP_BKP0R + 2)), 0x9ABCu);
}

// nvm.bin likewise: a commit of the bytes the file holds (the start commits the record it has just
// read) leaves it; a change replaces it, also after a reopen and after the backup power was lost.
TEST_F(SimBoard, BackupSramFileIsRewrittenOnlyWhenItChanges) {
    sim_board_init(dir.c_str(), 0, nullptr);
    const std::string path = dir + "/nvm.bin";
    sim_bkpsram()[7] = 0x11;
    sim_bkpsram_commit();
    const ino_t first = inode_of(path);
    ASSERT_NE(first, 0u);
    sim_bkpsram_commit();
    EXPECT_EQ(inode_of(path), first) << "nothing changed: the file stays";
    sim_bkpsram()[7] = 0x22;
    sim_bkpsram_commit();
    const ino_t changed = inode_of(path);
    EXPECT_NE(changed, first) << "a new byte: the file is replaced";
    sim_board_init(dir.c_str(), 0, nullptr);
    EXPECT_EQ(sim_bkpsram()[7], 0x22);
    sim_bkpsram_commit();
    EXPECT_EQ(inode_of(path), changed) << "the record as read: the file stays";
    sim_board_lose_backup_power();
    EXPECT_FALSE(fs::exists(path));
    sim_bkpsram_commit();
    EXPECT_TRUE(fs::exists(path)) << "after the loss the zeroed record is written again";
    sim_board_init(dir.c_str(), 0, nullptr);
    EXPECT_EQ(sim_bkpsram()[7], 0);
    EXPECT_TRUE(no_temporaries());
}

TEST_F(SimBoard, PinsFollowTheirElectricalMode) {
    sim_board_init(dir.c_str(), 0, nullptr);
    const uint32_t port = 1, pin = 5;
    auto set_mode = [&](uint32_t mode) {
        sim_reg_modify(SIM_GPIO_REG(port, SimGpioMODER), 3u << (pin * 2), mode << (pin * 2));
    };
    // Analog after reset: the input buffer is off
    sim_gpio_drive(port, pin, true);
    EXPECT_FALSE(sim_gpio_level(port, pin));
    // Input: follows the outside, then its pull when released
    set_mode(SIM_GPIO_MODE_INPUT);
    EXPECT_TRUE(sim_gpio_level(port, pin));
    sim_reg_modify(SIM_GPIO_REG(port, SimGpioPUPDR), 3u << (pin * 2), 2u << (pin * 2)); // pull-down
    sim_gpio_release(port, pin);
    EXPECT_FALSE(sim_gpio_level(port, pin));
    // Push-pull output drives both levels
    set_mode(SIM_GPIO_MODE_OUTPUT);
    sim_reg_write(SIM_GPIO_REG(port, SimGpioBSRR), 1u << pin);
    EXPECT_TRUE(sim_gpio_level(port, pin));
    sim_reg_write(SIM_GPIO_REG(port, SimGpioBRR), 1u << pin);
    EXPECT_FALSE(sim_gpio_level(port, pin));
    // Open drain: high lets the line float to what drives it
    sim_reg_modify(SIM_GPIO_REG(port, SimGpioOTYPER), 0, 1u << pin);
    sim_reg_write(SIM_GPIO_REG(port, SimGpioBSRR), 1u << pin);
    sim_gpio_drive(port, pin, false);
    EXPECT_FALSE(sim_gpio_level(port, pin));
    sim_gpio_release(port, pin);
    sim_reg_modify(SIM_GPIO_REG(port, SimGpioPUPDR), 3u << (pin * 2), 1u << (pin * 2)); // pull-up
    EXPECT_TRUE(sim_gpio_level(port, pin));
}

std::atomic<int> g_runs{0};
std::atomic<uint32_t> g_number{0};
void line_handler() {
    g_runs++;
    g_number = sim_isr_get_number();
}

TEST_F(SimBoard, InterruptsStayPendingUntilEnabled) {
    sim_kernel_start_for_tests();
    sim_board_init(dir.c_str(), 0, nullptr);
    std::vector<SimVector> vectors(SIM_VECTOR_COUNT, nullptr);
    vectors[16 + 40] = line_handler;
    sim_nvic_set_vectors(vectors.data(), vectors.size());
    sim_nvic_raise(40);
    EXPECT_EQ(g_runs, 0);
    EXPECT_TRUE(sim_nvic_is_pending(40));
    sim_reg_write((SimReg)(SIM_NVIC_ISER0 + 1), 1u << 8); // line 40 on: the pending request runs
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(g_number, 16u + 40u);
    EXPECT_FALSE(sim_nvic_is_pending(40));
    // Software-pended through ISPR
    sim_reg_write((SimReg)(SIM_NVIC_ISPR0 + 1), 1u << 8);
    EXPECT_EQ(g_runs, 2);
    // Cleared before it could run
    sim_reg_write((SimReg)(SIM_NVIC_ICER0 + 1), 1u << 8);
    sim_nvic_raise(40);
    sim_reg_write((SimReg)(SIM_NVIC_ICPR0 + 1), 1u << 8);
    sim_reg_write((SimReg)(SIM_NVIC_ISER0 + 1), 1u << 8);
    EXPECT_EQ(g_runs, 2);
    // Lines without a handler are ignored
    sim_reg_write((SimReg)(SIM_NVIC_ISER0 + 1), 1u << 9);
    sim_nvic_raise(41);
    EXPECT_EQ(g_runs, 2);
}

// The panel's tearing-effect edges run on the host clock only while their interrupt is unmasked:
// a masked line costs no wake-up, and unmasking brings the edges back without a kick of its own.
TEST_F(SimBoard, TearingEffectEdgesComeOnlyWhileTheirLineIsUnmasked) {
    using namespace std::chrono_literals;
    sim_board_init(dir.c_str(), 0, nullptr);
    const uint32_t te_line = 1u << SIM_SSD1320_TE_PIN;
    sim_reg_write(SIM_EXTI_IMR1, 0);
    sim_ssd1320_set_tearing_realtime(true);
    const uint32_t masked = sim_ssd1320_tearing_edges();
    std::this_thread::sleep_for(100ms); // six periods of the panel
    EXPECT_EQ(sim_ssd1320_tearing_edges(), masked);
    sim_reg_write(SIM_EXTI_IMR1, te_line);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while(sim_ssd1320_tearing_edges() < masked + 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(sim_ssd1320_tearing_edges(), masked + 3);
    sim_reg_write(SIM_EXTI_IMR1, 0);
    std::this_thread::sleep_for(40ms); // an edge already due may still come
    const uint32_t masked_again = sim_ssd1320_tearing_edges();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sim_ssd1320_tearing_edges(), masked_again);
    sim_ssd1320_set_tearing_realtime(false);
}

TEST_F(SimBoard, FlashKeysAndProgrammingRules) {
    sim_board_init(dir.c_str(), 0, nullptr);
    // A wrong key sequence keeps the controller locked
    sim_reg_write(SIM_FLASH_NSKEYR, SIM_FLASH_KEY2);
    sim_reg_write(SIM_FLASH_NSKEYR, SIM_FLASH_KEY1);
    EXPECT_NE(sim_reg_read(SIM_FLASH_NSCR) & SIM_FLASH_CR_LOCK, 0u);
    // ... until the next reset, even with the right keys
    sim_reg_write(SIM_FLASH_NSKEYR, SIM_FLASH_KEY1);
    sim_reg_write(SIM_FLASH_NSKEYR, SIM_FLASH_KEY2);
    EXPECT_NE(sim_reg_read(SIM_FLASH_NSCR) & SIM_FLASH_CR_LOCK, 0u);
    sim_board_init(dir.c_str(), 0, nullptr);
    sim_reg_write(SIM_FLASH_NSKEYR, SIM_FLASH_KEY1);
    sim_reg_write(SIM_FLASH_NSKEYR, SIM_FLASH_KEY2);
    EXPECT_EQ(sim_reg_read(SIM_FLASH_NSCR) & SIM_FLASH_CR_LOCK, 0u);
    // Writing without PG is a sequence error
    sim_flash_write_word(SIM_INFO_BLOCK_ADDRESS + 0x100, 0);
    EXPECT_NE(sim_reg_read(SIM_FLASH_NSSR) & SIM_FLASH_SR_PGSERR, 0u);
    sim_reg_write(SIM_FLASH_NSSR, SIM_FLASH_SR_ERRORS);
    // A programmed word cannot be programmed again
    sim_reg_modify(SIM_FLASH_NSCR, 0, SIM_FLASH_CR_PG);
    for(int i = 0; i < 4; i++) sim_flash_write_word(SIM_INFO_BLOCK_ADDRESS + 0x100 + 4 * i, 0x12345678);
    EXPECT_NE(sim_reg_read(SIM_FLASH_NSSR) & SIM_FLASH_SR_EOP, 0u);
    for(int i = 0; i < 4; i++) sim_flash_write_word(SIM_INFO_BLOCK_ADDRESS + 0x100 + 4 * i, 0);
    EXPECT_NE(sim_reg_read(SIM_FLASH_NSSR) & SIM_FLASH_SR_PROGERR, 0u);
    EXPECT_EQ(sim_info_block_ptr(SIM_INFO_BLOCK_ADDRESS + 0x100)[0], 0x78);
    // Outside the OTP area: an alignment/area error
    sim_reg_write(SIM_FLASH_NSSR, SIM_FLASH_SR_ERRORS);
    for(int i = 0; i < 4; i++) sim_flash_write_word(SIM_INFO_BLOCK_ADDRESS + SIM_OTP_SIZE + 4 * i, 0);
    EXPECT_NE(sim_reg_read(SIM_FLASH_NSSR) & SIM_FLASH_SR_PGAERR, 0u);
    // Locking again
    sim_reg_modify(SIM_FLASH_NSCR, 0, SIM_FLASH_CR_LOCK);
    EXPECT_NE(sim_reg_read(SIM_FLASH_NSCR) & SIM_FLASH_CR_OPTLOCK, 0u);
}

TEST_F(SimBoard, RandomWordsNeedTheGeneratorsClocks) {
    sim_board_init(dir.c_str(), 0, nullptr);
    sim_reg_write(SIM_RNG_CR, SIM_RNG_CR_RNGEN);
    EXPECT_EQ(sim_reg_read(SIM_RNG_SR) & SIM_RNG_SR_DRDY, 0u); // no bus clock, no 48 MHz clock
    sim_reg_modify(SIM_RCC_AHB2ENR1, 0, 1u << 18);
    EXPECT_EQ(sim_reg_read(SIM_RNG_SR) & SIM_RNG_SR_DRDY, 0u);
    sim_reg_modify(SIM_RCC_CR, 0, SIM_RCC_CR_HSI48ON);
    EXPECT_NE(sim_reg_read(SIM_RNG_SR) & SIM_RNG_SR_DRDY, 0u);
    uint32_t a = sim_reg_read(SIM_RNG_DR), b = sim_reg_read(SIM_RNG_DR);
    EXPECT_NE(a, b);
}

} // namespace
