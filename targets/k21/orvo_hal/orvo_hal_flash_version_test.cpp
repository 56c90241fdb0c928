// Flash controller and OTP records, random numbers, device records and the information dump.
#include <version/version.h>

#include <map>

#include "orvo_hal_test_support.h"

using namespace orvo_hal_test;

namespace {

using BoardFlash = Board;
using BoardFlashDeathTest = Board;

// Offsets count from the start of the information block, which begins with the OTP area: block 3
// lies at (3 - 1) * 128 = 0x100. The unique id is reached through the same helper.
const uint8_t* otp(uint32_t offset) {
    return sim_info_block_ptr(SIM_INFO_BLOCK_ADDRESS + offset);
}

// Writes a record whose length is no multiple of 16, tries to overwrite it, fills a later
// quad-word of the same block, and then reopens the board to see what was kept.
TEST_F(BoardFlash, OtpIsProgrammedOnceByQuadWords) {
    open_board(true);
    // Block 3 is left erased by the factory
    uint8_t record[26];
    // The values run from 0x10 to 0x29, so no byte can be mistaken for the erased 0xFF or for the
    // zeros written later.
    for(size_t i = 0; i < sizeof(record); i++) record[i] = (uint8_t)(0x10 + i);
    ASSERT_TRUE(orvo_hal_flash_otp_program(OrvoHalOtpBlockOtp3, record, sizeof(record)));
    EXPECT_EQ(std::memcmp(otp(0x100), record, sizeof(record)), 0);
    // Two quad-words: the tail of the second is padded with erased bytes, the third is untouched
    for(uint32_t i = 26; i < 48; i++) EXPECT_EQ(otp(0x100)[i], 0xFF) << i;
    EXPECT_EQ(sim_reg_read(SIM_FLASH_NSCR) & SIM_FLASH_CR_LOCK, SIM_FLASH_CR_LOCK); // locked again
    // Programming the same range again is refused, and changes nothing
    uint8_t other[16];
    std::memset(other, 0, sizeof(other));
    // The first word checked already holds record data, so the call returns false before it
    // unlocks the flash.
    EXPECT_FALSE(orvo_hal_flash_otp_program(OrvoHalOtpBlockOtp3, other, sizeof(other)));
    EXPECT_EQ(std::memcmp(otp(0x100), record, sizeof(record)), 0);
    // The next free quad-word of the block can still be written
    EXPECT_TRUE(orvo_hal_flash_program_otp_block(0x0BFA0100u + 32, other, sizeof(other)));
    // Persistent: the device folder keeps it
    sim_board_init(device_dir.c_str(), 0, nullptr);
    EXPECT_EQ(std::memcmp(otp(0x100), record, sizeof(record)), 0);
    // The zeros written at offset 32 came back from the device folder too. That offset is the
    // first one past the two quad-words the record occupies.
    EXPECT_EQ(otp(0x100)[32], 0x00);

    EXPECT_EQ(orvo_hal_flash_otp_get_block_address(OrvoHalOtpBlockOtp1), 0x0BFA0000u);
    // The fourth block starts at 3 * 128 = 0x180.
    EXPECT_EQ(orvo_hal_flash_otp_get_block_address(OrvoHalOtpBlockOtp4), 0x0BFA0180u);
    EXPECT_EQ(orvo_hal_flash_get_base(), 0x08000000u);
    // 2 MiB is 2048 KiB, already a multiple of 16, so the rounding changes nothing.
    EXPECT_EQ((uintptr_t)orvo_hal_flash_get_free_end_address(), 0x08200000u); // 2 MiB device
}

// Each call breaks one precondition. The death checks run their statement in a child process, so
// the crash does not end the test itself.
TEST_F(BoardFlashDeathTest, OtpMisuseStopsTheSystem) {
    const uint8_t data[16] = {};
    // Inside the area, but 8 bytes off a quad-word boundary.
    EXPECT_DEATH(orvo_hal_flash_program_otp_block(0x0BFA0008u, data, 16), "orvo_assert failed");
    // 16 bytes below the start of the area.
    EXPECT_DEATH(orvo_hal_flash_program_otp_block(0x0BF9FFF0u, data, 16), "orvo_assert failed");
    // The start is valid, but 0x1F0 + 32 = 0x210 passes the area's end at 0x200.
    EXPECT_DEATH(orvo_hal_flash_program_otp_block(0x0BFA01F0u, data, 32), "orvo_assert failed");
    EXPECT_DEATH(orvo_hal_flash_program_otp_block(0x0BFA0100u, nullptr, 16), "orvo_assert failed");
    // The cast gets a number past the compiler that matches no case of the switch.
    EXPECT_DEATH(orvo_hal_flash_otp_get_block_address((OrvoHalFlashOtpBlock)5), "Invalid OTP block");
    EXPECT_DEATH(
        {
            open_board(true);
            orvo_hal_flash_lock();
            orvo_hal_flash_ob_unlock(); // needs the flash unlocked first
        },
        "orvo_check failed");
}

// The fix-up runs in a child process that ends with the reset exit code. The parent then opens the
// same device, so it can see the cleared bit only if the change outlived the child.
TEST_F(BoardFlashDeathTest, OptionFixUpResetsOnceThenStaysDone) {
    // Delivery state: PA15 pull-up on. The fix-up programs the option bytes and the reload resets.
    EXPECT_EXIT(
        {
            open_board(true);
            orvo_hal_flash_init();
        },
        ::testing::ExitedWithCode(kResetExit), "");
    // The next start finds the bit clear and does nothing
    open_board(true);
    EXPECT_EQ(sim_reg_read(SIM_FLASH_OPTR) & SIM_FLASH_OPTR_PA15_PUPEN, 0u);
    orvo_hal_flash_init();
    // The lock bit is still set because the second call returned before its unlock.
    EXPECT_EQ(sim_reg_read(SIM_FLASH_NSCR) & SIM_FLASH_CR_LOCK, SIM_FLASH_CR_LOCK);
}

// ---- Random numbers -------------------------------------------------------------------------------

using BoardRandom = Board;
using BoardRandomDeathTest = Board;

// Checks that the words vary, that a buffer is filled to exactly the requested length, and that
// the generator is switched off afterwards.
TEST_F(BoardRandom, WordsAndBuffers) {
    boot();
    // The generator's kernel clock was started by its own start-up step
    EXPECT_NE(sim_reg_read(SIM_RCC_CR) & SIM_RCC_CR_HSI48RDY, 0u);
    uint32_t a = orvo_hal_random_get(), b = orvo_hal_random_get(), c = orvo_hal_random_get();
    // Two equal words in a row are tolerated as chance; only three equal ones count as a stuck
    // generator.
    EXPECT_FALSE(a == b && b == c);
    uint8_t buf[9];
    std::memset(buf, 0xAA, sizeof(buf));
    // Five bytes are one whole word and one byte more, so the fill must cut a word short. Bytes 5
    // to 8 keep the 0xAA marker if it does.
    orvo_hal_random_fill_buf(buf, 5);
    EXPECT_EQ(buf[5], 0xAA); // exactly len bytes
    EXPECT_EQ(buf[8], 0xAA);
    EXPECT_EQ(sim_reg_read(SIM_RNG_CR) & SIM_RNG_CR_RNGEN, 0u); // off between uses
}

// Each injected error is followed by one draw, which has to return instead of stopping the system.
// The values are not looked at.
TEST_F(BoardRandom, SeedAndClockErrorsAreRecovered) {
    boot();
    sim_rng_inject_seed_error();
    (void)orvo_hal_random_get();
    sim_rng_inject_clock_error();
    (void)orvo_hal_random_get();
    // Both error flags must be gone, or a later draw would still find the old error.
    EXPECT_EQ(sim_reg_read(SIM_RNG_SR) & (SIM_RNG_SR_SECS | SIM_RNG_SR_CECS), 0u);
}

// Four threads make 50 requests of 64 bytes each, 200 fills that compete for one generator.
// Success means that every thread finishes; the bytes themselves are not compared.
TEST_F(BoardRandom, ConcurrentUsersAreSerialised) {
    boot();
    std::vector<OrvoThread*> threads;
    for(int i = 0; i < 4; i++) {
        threads.push_back(orvo_thread_alloc_ex(
            "RngUser", 2048,
            [](void*) -> int32_t {
                uint8_t buf[64];
                for(int k = 0; k < 50; k++) orvo_hal_random_fill_buf(buf, sizeof(buf));
                return 0;
            },
            nullptr));
    }
    for(auto* t : threads) orvo_thread_start(t);
    // A thread is freed only after its join has returned.
    for(auto* t : threads) {
        EXPECT_TRUE(orvo_thread_join(t));
        orvo_thread_free(t);
    }
}

// Matching the message tells the generator's own timeout apart from any other way the child might
// die. The clock is cut after the boot, because the boot is what starts it.
TEST_F(BoardRandomDeathTest, ADeadGeneratorStopsWithAMessageInsteadOfHanging) {
    EXPECT_DEATH(
        {
            boot();
            sim_reg_modify(SIM_RCC_CR, SIM_RCC_CR_HSI48ON, 0); // its clock dies
            orvo_hal_random_get();
        },
        "RNG timeout: no random data");
    // A null buffer with a nonzero length must be caught by the argument check.
    EXPECT_DEATH(
        {
            boot();
            orvo_hal_random_fill_buf(nullptr, 4);
        },
        "orvo_check failed");
}

// ---- Device records and information -------------------------------------------------------------

using BoardVersion = Board;

// Patches n bytes at offset in the stored image: with the given bytes, or with 0xFF when bytes is
// null. The file must already exist, so the callers initialise the board first and open it
// afterwards to load the result. The range must fit the image, as nothing here checks it. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void erase_otp(const std::string& dir, uint32_t offset, const uint8_t* bytes, size_t n) {
    // Rewrites otp.bin as a factory programmer would leave it
    std::string path = dir + "/otp.bin";
    std::vector<uint8_t> image(SIM_INFO_BLOCK_SIZE);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(image.data(), 1, image.size(), f), image.size());
    std::fclose(f);
    if(bytes) {
        std::memcpy(&image[offset], bytes, n);
    } else {
        std::memset(&image[offset], 0xFF, n);
    }
    f = std::fopen(path.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
}

// Reads a device as the simulator provisions it: records 1 and 2 are present and record 3 is
// erased.
TEST_F(BoardVersion, ProvisionedDeviceRecords) {
    open_board(true);
    EXPECT_TRUE(orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp1));
    EXPECT_TRUE(orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp2));
    EXPECT_FALSE(orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp3));
    EXPECT_STREQ(orvo_hal_version_get_model_code(), "QUILBEX1");
    EXPECT_STREQ(orvo_hal_version_get_hw_version_code(), "1.K22.B1.C1");
    // The same number stands in the version code above, as K22.
    EXPECT_EQ(orvo_hal_version_get_hw_target(), 22);
    EXPECT_EQ(orvo_hal_version_get_hw_color(), OrvoHalVersionColorWhite);
    EXPECT_GT(orvo_hal_version_get_hw_timestamp(), 1700000000u);
    // The key belongs to record 3, which is erased here, so there is nothing to point to.
    EXPECT_EQ(orvo_hal_version_get_sign_pubkey(), nullptr);
    // The address is taken from record 1, bytes 8 to 13.
    EXPECT_EQ(std::memcmp(orvo_hal_version_get_usb_mac(), otp(8), 6), 0);
    // The unique id is stored in reverse byte order
    for(int i = 0; i < 12; i++) EXPECT_EQ(orvo_hal_version_uid()[i], otp(SIM_INFO_UID_OFFSET)[11 - i]);
    EXPECT_STREQ(orvo_hal_version_get_fcc_id(), "2ZZZZ-QX1");
}

// The folder has to be provisioned before its OTP area can be wiped, and wiped before the board is
// opened.
TEST_F(BoardVersion, BlankDeviceFallsBack) {
    sim_board_init(device_dir.c_str(), 0, nullptr); // provisions the folder
    erase_otp(device_dir, 0, nullptr, SIM_OTP_SIZE);
    open_board(true);
    EXPECT_NE(log().find("OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty"), std::string::npos);
    EXPECT_STREQ(orvo_hal_version_get_model_code(), "Unknown");
    EXPECT_STREQ(orvo_hal_version_get_hw_version_code(), "Unknown");
    // Without a record the target comes from the firmware's own version data, while the getter
    // that reads only the OTP reports 0.
    EXPECT_EQ(orvo_hal_version_get_hw_target(), version_get_target(version_get()));
    EXPECT_EQ(orvo_hal_version_get_hw_target_otp(), 0);
    EXPECT_EQ(orvo_hal_version_get_hw_timestamp(), 0u);
    // MAC: the fixed prefix, then bits 16-23 and 0-7 of UID word 0 and bits 16-23 of word 1
    const uint8_t* uid = otp(SIM_INFO_UID_OFFSET);
    const uint8_t* mac = orvo_hal_version_get_usb_mac();
    EXPECT_EQ(mac[0], 0x02);
    // The id's words are little-endian, so bits 16-23 of word 0 are byte 2, and those of word 1
    // are byte 4 + 2 = 6.
    EXPECT_EQ(mac[3], uid[2]);
    EXPECT_EQ(mac[4], uid[0]);
    EXPECT_EQ(mac[5], uid[6]);
}

TEST_F(BoardVersion, ARecordWithTheWrongIndexIsInvalid) {
    sim_board_init(device_dir.c_str(), 0, nullptr);
    const uint8_t header[4] = {0x13, 0x37, 2, 1}; // magic right, index 2 in block 1
    // Only the four header bytes change. The rest of record 1 keeps its provisioned contents.
    erase_otp(device_dir, 0, header, sizeof(header));
    open_board(true);
    EXPECT_FALSE(orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp1));
    EXPECT_TRUE(orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp2));
    // The model code falls back although its bytes are still in the block, since an invalid record
    // is not used at all.
    EXPECT_STREQ(orvo_hal_version_get_model_code(), "Unknown");
}

// Collects what the information callback delivers. A count of 1 in lasts together with
// last_was_final proves that the end mark came exactly once and on the closing call.
struct Dump {
    std::vector<std::pair<std::string, std::string>> pairs;
    int lasts = 0;
    bool last_was_final = false;
};

// The context must point to a Dump. Key and value are copied into strings, so they need to live
// only for the call. The final flag is overwritten each time and ends up describing the last call.
void collect(const char* key, const char* value, bool last, void* ctx) {
    auto* d = static_cast<Dump*>(ctx);
    d->pairs.emplace_back(key, value);
    if(last) d->lasts++;
    d->last_was_final = last;
}

// Runs the dump with both separators and compares the key order, the end mark and chosen values.
TEST_F(BoardVersion, InformationDumpInBothSeparators) {
    open_board(true);
    const Version* v = version_get();
    Dump dotted, flat;
    orvo_hal_info_get(collect, '.', &dotted);
    orvo_hal_info_get(collect, '_', &flat);
    const std::vector<std::string> dotted_keys = {
        "u5.firmware.commit.hash",
        "u5.firmware.branch.name",
        "u5.firmware.commit.dirty",
        "u5.firmware.version",
        "u5.firmware.builddate",
        "u5.firmware.target",
        "u5.firmware.api.major",
        "u5.firmware.api.minor",
        "u5.firmware.origin.fork",
        "u5.firmware.origin.git",
        "u5.usb.mac",
        "u5.hardware.uid",
        "u5.otp1.valid",
        "u5.otp1.model",
        "u5.otp1.version",
        "u5.otp1.target",
        "u5.otp1.body",
        "u5.otp1.connect",
        "u5.otp1.version_code",
        "u5.otp1.timestamp",
        "u5.otp2.valid",
        "u5.otp2.color",
        "u5.otp2.region",
        "u5.otp2.timestamp",
        "u5.otp3.valid",
        "u5.otp3.curve",
        "u5.otp3.pubkey",
        "u5.otp4.valid",
        "u5.otp4.mcu_uid",
        "u5.otp4.otp1_sig",
        "u5.otp4.otp2_sig",
    };
    // ASSERT ends the test on a wrong count, so the loop below cannot index past the end.
    ASSERT_EQ(dotted.pairs.size(), dotted_keys.size());
    for(size_t i = 0; i < dotted_keys.size(); i++) EXPECT_EQ(dotted.pairs[i].first, dotted_keys[i]);
    EXPECT_EQ(dotted.lasts, 1);
    EXPECT_TRUE(dotted.last_was_final);
    ASSERT_EQ(flat.pairs.size(), dotted_keys.size());
    // The flat form is more than a change of separator: commit.hash shortens to commit, and
    // branch.name to branch.
    EXPECT_EQ(flat.pairs[0].first, "u5_firmware_commit");
    EXPECT_EQ(flat.pairs[1].first, "u5_firmware_branch");
    EXPECT_EQ(flat.pairs.back().first, "u5_otp4_otp2_sig");

    // Looking up a missing key in the map gives an empty string, so it shows up as a failed
    // comparison.
    std::map<std::string, std::string> m(dotted.pairs.begin(), dotted.pairs.end());
    EXPECT_EQ(m["u5.firmware.commit.hash"], version_get_githash(v));
    EXPECT_EQ(m["u5.firmware.commit.dirty"], version_get_dirty_flag(v) ? "true" : "false");
    EXPECT_EQ(m["u5.firmware.target"], "22");
    EXPECT_EQ(m["u5.firmware.api.major"], "0");
    // 12 bytes make 24 hex digits. The 6 MAC bytes make 12 digits plus 5 colons, 17 in all.
    EXPECT_EQ(m["u5.hardware.uid"].size(), 24u);
    EXPECT_EQ(m["u5.usb.mac"].size(), 17u);
    EXPECT_EQ(m["u5.usb.mac"][2], ':');
    EXPECT_EQ(m["u5.otp1.valid"], "true");
    EXPECT_EQ(m["u5.otp1.model"], "QUILBEX1");
    EXPECT_EQ(m["u5.otp1.version_code"], "1.K22.B1.C1");
    EXPECT_EQ(m["u5.otp2.color"], "1");
    EXPECT_EQ(m["u5.otp3.valid"], "false");
    // Fields of an invalid record are still reported, as null, so the set of keys stays the same
    // on every device tested here.
    EXPECT_EQ(m["u5.otp3.pubkey"], "null");
    EXPECT_EQ(m["u5.otp4.otp2_sig"], "null");
}

TEST_F(BoardVersion, HexFieldsOfAFullyProgrammedDevice) {
    sim_board_init(device_dir.c_str(), 0, nullptr);
    // Four header bytes and the curve number come first, then 56 key bytes: 5 + 56 = 61.
    uint8_t otp3[61] = {0x13, 0x37, 3, 1, 1};
    for(int i = 0; i < 56; i++) otp3[5 + i] = (uint8_t)i;
    erase_otp(device_dir, 0x100, otp3, sizeof(otp3));
    uint8_t otp4[128] = {0x13, 0x37, 4, 1};
    // The 124 bytes after the header hold a 12-byte id and two 56-byte signatures. As they all
    // have one value, this record checks the field lengths but not the byte order.
    for(int i = 4; i < 128; i++) otp4[i] = 0xAB;
    erase_otp(device_dir, 0x180, otp4, sizeof(otp4));
    open_board(true);
    Dump d;
    orvo_hal_info_get(collect, '.', &d);
    std::map<std::string, std::string> m(d.pairs.begin(), d.pairs.end());
    EXPECT_EQ(m["u5.otp3.curve"], "1");
    // 56 bytes give 112 hex digits. The rising values make the next check show the byte order and
    // the leading zeros.
    EXPECT_EQ(m["u5.otp3.pubkey"].size(), 112u);
    EXPECT_EQ(m["u5.otp3.pubkey"].substr(0, 8), "00010203");
    std::string ab;
    for(int i = 0; i < 56; i++) ab += "ab";
    EXPECT_EQ(m["u5.otp4.mcu_uid"], ab.substr(0, 24));
    EXPECT_EQ(m["u5.otp4.otp1_sig"], ab);
    EXPECT_EQ(m["u5.otp4.otp2_sig"], ab);
}

} // namespace
