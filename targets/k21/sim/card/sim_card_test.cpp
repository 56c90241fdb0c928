// Card model, SD/MMC block driver and asset bundle installation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <core/log.h>
#include <core/log_test_support.h>
#include <core/sim_clock.h>

#include "fatfs.h"
#include "orvo_hal_sdmmc.h"
#include "sim_card.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Buffers are declared as 32-bit words so that the byte pointer given to the driver is word
// aligned, which decides how the driver splits a transfer. The pointer holds only until the vector
// is resized.
uint8_t* bytes(std::vector<uint32_t>& words) {
    return reinterpret_cast<uint8_t*>(words.data());
}

// The parent folders are made first because an ofstream does not create them. An existing file is
// replaced, not appended to.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class Card : public ::testing::Test {
protected:
    // The bundle folder, card size and faults are settings outside the fixture, so they are reset
    // before the card is opened; values left by an earlier test would otherwise shape this card.
    void SetUp() override {
        orvo_test::runtime_init();
        std::string tmpl = quilbex_test::temp_path("card_test_XXXXXX");
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer.
        dir_ = mkdtemp(tmpl.data());
        sim_card_set_assets_bundle_dir("");
        sim_card_set_new_card_blocks(0);
        sim_card_set_faults(0);
        ASSERT_TRUE(sim_card_open(dir_.c_str()));
        ASSERT_EQ(orvo_hal_sdmmc_init_card(), OrvoHalSdErrorNone);
    }
    void TearDown() override {
        // The card is closed before its folder is deleted. The error_code form of remove_all does
        // not throw, so a failed cleanup does not end the test.
        sim_card_set_faults(0);
        sim_card_close();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string dir_;
};

TEST_F(Card, FactoryCardIsPartitionedAndFormatted) {
    EXPECT_TRUE(fs::is_directory(dir_ + "/card/bkp"));
    EXPECT_TRUE(fs::is_directory(dir_ + "/card/ext"));
    EXPECT_TRUE(fs::exists(dir_ + "/card.json"));
    const SimCardPartition p0 = sim_card_get_partition(0);
    EXPECT_EQ(p0.start_sector, 63u);
    EXPECT_EQ(p0.system_type, 7);
    EXPECT_EQ(sim_card_volume_fs_type(0), SimCardFsExFat);
    EXPECT_EQ(sim_card_volume_fs_type(1), SimCardFsExFat);
    OrvoHalSdInfo info;
    ASSERT_EQ(orvo_hal_sdmmc_get_card_info(&info), OrvoHalSdErrorNone);
    EXPECT_EQ(info.logical_block_count, sim_card_block_count());
    EXPECT_EQ(info.logical_block_size, 512u);
    // The model survives a reopen.
    const uint32_t serial = info.product_serial_number;
    sim_card_close();
    ASSERT_TRUE(sim_card_open(dir_.c_str()));
    ASSERT_EQ(orvo_hal_sdmmc_init_card(), OrvoHalSdErrorNone);
    ASSERT_EQ(orvo_hal_sdmmc_get_card_info(&info), OrvoHalSdErrorNone);
    EXPECT_EQ(info.product_serial_number, serial);
}

// A range is refused without trusting a 32-bit sum of address and length. 0xFFFFFFFF + 2 wraps to
// 1 and 0xFFFFFF00 + 0x100 wraps to 0, and both would look like ends well inside the card. The
// first two entries are the plain cases: a range that ends one block too late, and one that starts
// just past the last block.
TEST_F(Card, RangeCheckCannotWrap) {
    const uint32_t count = sim_card_block_count();
    // 256 words hold two blocks, far less than some of the lengths below ask for, so the refusal
    // has to come before the buffer is touched.
    std::vector<uint32_t> buf(256);
    EXPECT_EQ(orvo_hal_sdmmc_read_blocks(bytes(buf), count - 1, 1, 10000), OrvoHalSdErrorNone);
    const struct {
        uint32_t address;
        uint32_t blocks;
    } outside[] = {{count - 1, 2}, {count, 1}, {0xFFFFFFFFu, 2}, {1, 0xFFFFFFFFu}, {0xFFFFFF00u, 0x100u}};
    for(const auto& c : outside) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(orvo_hal_sdmmc_read_blocks(bytes(buf), c.address, c.blocks, 10000), OrvoHalSdErrorParam);
        EXPECT_EQ(orvo_hal_sdmmc_write_blocks(bytes(buf), c.address, c.blocks, 10000), OrvoHalSdErrorParam);
    }
    EXPECT_TRUE(orvo_hal_sd_alive()); // a refused range leaves the card in service
}

TEST_F(Card, BlocksRoundTripAndTheMbrFollowsThePartitionTable) {
    std::vector<uint32_t> out(256), in(256);
    // Multiplying by an odd constant gives a different word for each index, so swapped, repeated
    // or shifted blocks show up in the comparison.
    for(size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint32_t>(i * 2654435761u);
    ASSERT_EQ(orvo_hal_sdmmc_write_blocks(bytes(out), 1000, 2, 10000), OrvoHalSdErrorNone);
    ASSERT_EQ(orvo_hal_sdmmc_read_blocks(bytes(in), 1000, 2, 10000), OrvoHalSdErrorNone);
    EXPECT_EQ(in, out);

    uint8_t mbr[512];
    ASSERT_EQ(orvo_hal_sdmmc_read_blocks(mbr, 0, 1, 10000), OrvoHalSdErrorNone);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    uint32_t start = 0;
    // The partition table starts at byte 446 and its entries are 16 bytes long, with the start
    // sector at offset 8 as a little-endian word. That is byte 454, which is not word aligned,
    // hence the memcpy; comparing the result directly assumes a little-endian host.
    std::memcpy(&start, mbr + 446 + 8, 4);
    EXPECT_EQ(start, sim_card_get_partition(0).start_sector);
    // Writing a new table updates the model (and its file).
    std::memset(mbr + 446 + 16, 0, 16);
    // Only bytes 462 to 477, the second entry, were cleared. The first entry and the 0x55 0xAA
    // signature go back as they were read.
    ASSERT_EQ(orvo_hal_sdmmc_write_blocks(mbr, 0, 1, 10000), OrvoHalSdErrorNone);
    // Checked once before closing and once after reopening: the first shows that the model in
    // memory follows the write, the second that the change was stored.
    EXPECT_EQ(sim_card_get_partition(1).sector_count, 0u);
    sim_card_close();
    ASSERT_TRUE(sim_card_open(dir_.c_str()));
    EXPECT_EQ(sim_card_get_partition(1).sector_count, 0u);
}

TEST_F(Card, UnalignedBuffersMoveBlockByBlockWithTheSameData) {
    // Three blocks of 128 words, so one multiple-block transfer can be told from three single
    // ones.
    std::vector<uint32_t> out(3 * 128);
    for(size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint32_t>(i * 40503u + 7u);
    // The tests compare differences of this counter, so transfers made earlier, such as during
    // SetUp, do not matter.
    uint32_t before = orvo_hal_sdmmc_transfer_count();
    ASSERT_EQ(orvo_hal_sdmmc_write_blocks(bytes(out), 2000, 3, 10000), OrvoHalSdErrorNone);
    EXPECT_EQ(orvo_hal_sdmmc_transfer_count() - before, 1u); // aligned: one multiple-block transfer

    // The spare byte lets the data start at index 1, an odd address, and still have room for all
    // three blocks.
    std::vector<uint8_t> odd(3 * 512 + 1);
    before = orvo_hal_sdmmc_transfer_count();
    ASSERT_EQ(orvo_hal_sdmmc_read_blocks(odd.data() + 1, 2000, 3, 10000), OrvoHalSdErrorNone);
    EXPECT_EQ(orvo_hal_sdmmc_transfer_count() - before, 3u);
    EXPECT_EQ(std::memcmp(odd.data() + 1, out.data(), 3 * 512), 0);

    // Written from an odd address too, read back aligned.
    for(size_t i = 1; i < odd.size(); i++) odd[i] = static_cast<uint8_t>(i * 31u);
    // Sector 3000 lies clear of sectors 2000 to 2002 used above, so the earlier data cannot make
    // this comparison pass.
    ASSERT_EQ(orvo_hal_sdmmc_write_blocks(odd.data() + 1, 3000, 3, 10000), OrvoHalSdErrorNone);
    std::vector<uint32_t> in(3 * 128);
    ASSERT_EQ(orvo_hal_sdmmc_read_blocks(bytes(in), 3000, 3, 10000), OrvoHalSdErrorNone);
    EXPECT_EQ(std::memcmp(odd.data() + 1, in.data(), 3 * 512), 0);

    // No blocks: nothing is sent.
    before = orvo_hal_sdmmc_transfer_count();
    // A length of zero counts as success, and the unchanged counter proves that the card was not
    // addressed.
    EXPECT_EQ(orvo_hal_sdmmc_read_blocks(bytes(in), 0, 0, 10000), OrvoHalSdErrorNone);
    EXPECT_EQ(orvo_hal_sdmmc_transfer_count(), before);
}

// SetUp has already brought the card up, so this shows that starting the driver takes it out of
// service again: it is not alive and gives no card info until orvo_hal_sdmmc_init_card() runs.
TEST_F(Card, DriverStartLeavesTheCardToBeBroughtUp) {
    // The capture has to exist before the driver starts, or the message looked for below would be
    // missed.
    orvo_test::LogCapture log;
    orvo_hal_sdmmc_init(false);
    EXPECT_NE(log.text().find("Init OK"), std::string::npos);
    EXPECT_FALSE(orvo_hal_sd_alive());
    OrvoHalSdInfo info;
    EXPECT_EQ(orvo_hal_sdmmc_get_card_info(&info), OrvoHalSdErrorCardAbsent);
    ASSERT_EQ(orvo_hal_sdmmc_init_card(), OrvoHalSdErrorNone);
    EXPECT_TRUE(orvo_hal_sd_alive());
}

// One failed write puts the driver in a state that lasts: reads and card info answer CardAbsent
// until the card is brought up again.
TEST_F(Card, AFailedWriteIsReportedAndTakesTheCardOutOfService) {
    std::vector<uint32_t> buf(128);
    sim_card_set_faults(SimCardFaultWriteFail);
    EXPECT_NE(orvo_hal_sdmmc_write_blocks(bytes(buf), 10, 1, 10000), OrvoHalSdErrorNone);
    EXPECT_FALSE(orvo_hal_sd_alive());
    // With the fault gone the card itself would answer, so the refusals that follow come from the
    // driver's own state.
    sim_card_set_faults(0);
    EXPECT_EQ(orvo_hal_sdmmc_read_blocks(bytes(buf), 10, 1, 10000), OrvoHalSdErrorCardAbsent);
    OrvoHalSdInfo info;
    EXPECT_EQ(orvo_hal_sdmmc_get_card_info(&info), OrvoHalSdErrorCardAbsent);
    EXPECT_EQ(orvo_hal_sdmmc_init_card(), OrvoHalSdErrorNone);
    EXPECT_EQ(orvo_hal_sdmmc_read_blocks(bytes(buf), 10, 1, 10000), OrvoHalSdErrorNone);
}

// Bring-up tries MMC first and then SD, so a dead card has to leave both failure messages. The
// card was in service after SetUp, so the failed attempt must also withdraw it.
TEST_F(Card, DeadCardFailsBringUp) {
    orvo_test::LogCapture log;
    sim_card_set_faults(SimCardFaultDead);
    EXPECT_NE(orvo_hal_sdmmc_init_card(), OrvoHalSdErrorNone);
    EXPECT_FALSE(orvo_hal_sd_alive());
    EXPECT_NE(log.text().find("MMC init failed, trying SD card"), std::string::npos);
    EXPECT_NE(log.text().find("SD card init failed"), std::string::npos);
}

// The bring-up at command level: the MMC sequence finds no MMC card, the SD sequence brings the
// card up, and what the driver reports is what the card's CID and CSD say.
struct BringUpCase {
    // Also used as the suffix of the test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    SimCardKind kind;
    // Given to the model before it is opened and expected back from the driver as the block count.
    uint32_t blocks;
    OrvoHalSdType type;
    OrvoHalSdSpeed speed;
    std::vector<const char*> lines; // in this order
    // Texts that must not occur anywhere in the log, which proves that a path was not taken.
    std::vector<const char*> absent;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BringUpCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BringUpCase& c, std::ostream* os) {
    *os << c.name;
}

// Opens no card in SetUp, unlike Card, because the tests choose the kind and size, or have no card
// at all. Tests declared with TEST_F on this fixture have no parameter and must not call
// GetParam().
class CardBringUp : public ::testing::TestWithParam<BringUpCase> {
protected:
    void SetUp() override {
        orvo_test::runtime_init();
        std::string tmpl = quilbex_test::temp_path("card_bringup_XXXXXX");
        dir_ = mkdtemp(tmpl.data());
        sim_card_set_assets_bundle_dir("");
        sim_card_set_faults(0);
    }
    void TearDown() override {
        // The size and kind outlast the fixture. Card::SetUp() resets the size but not the kind,
        // so an MMC kind left here would carry over into those tests.
        sim_card_set_new_card_blocks(0);
        sim_card_set_new_card_kind(SimCardKindSd);
        sim_card_set_faults(0);
        sim_card_close();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string dir_;
};

TEST_P(CardBringUp, RunsTheCommandSequencesAndDecodesTheCard) {
    const BringUpCase& c = GetParam();
    // Size and kind are set before the card is opened, since the folder is new and the card is
    // created with what is set at that moment.
    sim_card_set_new_card_blocks(c.blocks);
    sim_card_set_new_card_kind(c.kind);
    ASSERT_TRUE(sim_card_open(dir_.c_str()));
    // The level is raised just around the bring-up so that the command sequence's messages reach
    // the capture, then put back.
    orvo_log_set_level(OrvoLogLevelDebug);
    orvo_test::LogCapture log;
    ASSERT_EQ(orvo_hal_sdmmc_init_card(), OrvoHalSdErrorNone) << log.text();
    orvo_log_set_level(OrvoLogLevelDefault);
    EXPECT_TRUE(orvo_hal_sd_alive());
    const std::string text = log.text();
    size_t at = 0;
    // Each search starts where the last hit began, so the lines must appear in the given order,
    // with other messages allowed between them. The assertion stops the test at the first missing
    // line, because there is then no position to go on from.
    for(const char* line : c.lines) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found;
    }
    for(const char* line : c.absent) EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;

    OrvoHalSdInfo info;
    ASSERT_EQ(orvo_hal_sdmmc_get_card_info(&info), OrvoHalSdErrorNone);
    // The manufacturer, serial number and date are compared with the model's own CID instead of
    // constants, so the check covers the driver's decoding and not one chosen card.
    SimCardCid cid{};
    sim_card_get_cid(&cid);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.speed, c.speed);
    EXPECT_EQ(info.logical_block_count, c.blocks);
    EXPECT_EQ(info.logical_block_size, 512u);
    EXPECT_EQ(info.manufacturer_id, cid.manufacturer_id);
    EXPECT_STREQ(info.oem_id, "SM");
    EXPECT_STREQ(info.product_name, "QBX08");
    EXPECT_EQ(info.product_revision_major, 1);
    EXPECT_EQ(info.product_revision_minor, 0);
    EXPECT_EQ(info.product_serial_number, cid.product_serial_number);
    EXPECT_EQ(info.manufacturing_month, cid.manufacturing_month);
    EXPECT_EQ(info.manufacturing_year, cid.manufacturing_year);
    // The last block is there, one past it is not.
    std::vector<uint32_t> buf(128);
    // With 100000 blocks, block 99999 can be read alone, but two blocks from there would end at
    // 100001 and are refused.
    EXPECT_EQ(orvo_hal_sdmmc_read_blocks(bytes(buf), c.blocks - 1, 1, 10000), OrvoHalSdErrorNone);
    EXPECT_EQ(orvo_hal_sdmmc_read_blocks(bytes(buf), c.blocks - 1, 2, 10000), OrvoHalSdErrorParam);
}

// Both kinds run with the same two sizes: 15523840 blocks of 512 bytes are about 7.9 GB, beyond
// the 2 GB of standard capacity, and 100000 blocks are 51.2 MB. The size therefore decides the
// expected type within a kind. For the MMC cases the absent texts show that the driver never fell
// back to the SD sequence.
INSTANTIATE_TEST_SUITE_P(
    Cards, CardBringUp,
    ::testing::Values(BringUpCase{"HighCapacitySd",
                                  SimCardKindSd,
                                  15523840u,
                                  OrvoHalSdTypeHCXC,
                                  OrvoHalSdSpeedHigh,
                                  {"sdmmc_mmc_power_on failed with error 0x00000004", "sdmmc_init_mmc failed",
                                   "MMC init failed, trying SD card", "Response to CMD8, assume SD card v2.x"},
                                  {"SD card init failed", "Found"}},
                      BringUpCase{"StandardCapacitySd",
                                  SimCardKindSd,
                                  100000u,
                                  OrvoHalSdTypeSC,
                                  OrvoHalSdSpeedNormal,
                                  {"MMC init failed, trying SD card", "Response to CMD8, assume SD card v2.x"},
                                  {"SD card init failed"}},
                      BringUpCase{"HighCapacityMmc",
                                  SimCardKindMmc,
                                  15523840u,
                                  OrvoHalSdTypeMMCHighCapacity,
                                  OrvoHalSdSpeedHigh,
                                  {"Found high capacity MMC"},
                                  {"MMC init failed", "CMD8"}},
                      BringUpCase{"LowCapacityMmc",
                                  SimCardKindMmc,
                                  100000u,
                                  OrvoHalSdTypeMMCLowCapacity,
                                  OrvoHalSdSpeedHigh,
                                  {"Found low capacity MMC"},
                                  {"MMC init failed"}}),
    [](const ::testing::TestParamInfo<BringUpCase>& info) { return std::string(info.param.name); });

// What cannot be brought up says so and leaves the card out of service.
TEST_F(CardBringUp, CardsThatCannotBeBroughtUp) {
    // A case with card set to false leaves the model closed, which is how an empty slot is played.
    struct Case {
        const char* name;
        uint32_t faults;
        bool card;
        OrvoHalSdError error;
        std::vector<const char*> lines;
    };
    // The cases differ in how far bring-up gets. Without any answer to CMD8 the driver assumes a
    // v1.x card and fails at power-on; with the CRC fault CMD8 is answered and the failure comes
    // later, in sdmmc_init_card. Its error 0x00000001 ends as OrvoHalSdErrorOther, the same
    // pairing that TranslationOfPeripheralErrorBits checks.
    const Case cases[] = {
        {"no card",
         0,
         false,
         OrvoHalSdErrorUnsupportedFeature,
         {"sdmmc_mmc_power_on failed with error 0x00000004", "MMC init failed, trying SD card",
          "No response to CMD8, assume SD card v1.x", "sdmmc_power_on failed with error 0x10000000",
          "SD card init failed"}},
        {"neither protocol",
         SimCardFaultNoProtocol,
         true,
         OrvoHalSdErrorUnsupportedFeature,
         {"MMC init failed, trying SD card", "No response to CMD8, assume SD card v1.x",
          "sdmmc_power_on failed with error 0x10000000", "SD card init failed"}},
        {"CRC error",
         SimCardFaultCommandCrc,
         true,
         OrvoHalSdErrorOther,
         {"MMC init failed, trying SD card", "Response to CMD8, assume SD card v2.x",
          "sdmmc_init_card failed with error 0x00000001", "sdmmc_init_card failed", "SD card init failed"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closing first keeps a card opened by one round from being found in the next, which
        // matters for a case that wants none.
        sim_card_close();
        if(c.card) {
            ASSERT_TRUE(sim_card_open(dir_.c_str()));
        }
        // Faults are set only after opening, so they act on the bring-up and not on the creation
        // of the card.
        sim_card_set_faults(c.faults);
        orvo_log_set_level(OrvoLogLevelDebug);
        orvo_test::LogCapture log;
        EXPECT_EQ(orvo_hal_sdmmc_init_card(), c.error) << log.text();
        orvo_log_set_level(OrvoLogLevelDefault);
        EXPECT_FALSE(orvo_hal_sd_alive());
        OrvoHalSdInfo info;
        EXPECT_EQ(orvo_hal_sdmmc_get_card_info(&info), OrvoHalSdErrorCardAbsent);
        // The FatFs layer has to agree with the driver, so that no volume is used on a card that
        // failed to start.
        EXPECT_EQ(sd_fatfs_driver.disk_status(0), STA_NOINIT);
        const std::string text = log.text();
        size_t at = 0;
        for(const char* line : c.lines) {
            const size_t found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << text;
            at = found;
        }
        sim_card_set_faults(0);
    }
    // The same card without the fault comes up again.
    ASSERT_EQ(orvo_hal_sdmmc_init_card(), OrvoHalSdErrorNone);
}

// The card answers nothing until its supply has settled: the driver's wait is what lets it answer.
TEST_F(CardBringUp, TheCardAnswersOnlyOnceItsSupplyHasSettled) {
    ASSERT_TRUE(sim_card_open(dir_.c_str()));
    // On the virtual clock the supply ramp passes only when the test advances it, so the
    // unanswered command cannot turn into an answer by chance on a slow host.
    sim_clock_set_virtual(true);
    uint32_t response[4];
    sim_card_power_on();
    EXPECT_EQ(sim_card_command(8, 0x1AA, response), SimCardAnswerNone);
    // The ramp is kept in microseconds and passed on in milliseconds. The division drops a
    // remainder, so a ramp that is not a whole number of milliseconds would end this wait too
    // early.
    ASSERT_TRUE(sim_clock_advance(SIM_CARD_SUPPLY_RAMP_US / 1000u));
    EXPECT_EQ(sim_card_command(0, 0, response), SimCardAnswerOk);
    // The same command that got no answer before the wait now succeeds, and the card echoes its
    // argument in the first response word.
    EXPECT_EQ(sim_card_command(8, 0x1AA, response), SimCardAnswerOk);
    EXPECT_EQ(response[0], 0x1AAu);
    sim_clock_set_virtual(false);
}

// The bits are passed directly, without a card or fixture. The last entry, 0x6, is 0x2 and 0x4
// together: 0x2 alone is a data CRC failure, but the pair gives Other, so a combination is not
// reduced to one of its bits.
TEST(CardErrors, TranslationOfPeripheralErrorBits) {
    const struct {
        uint32_t bits;
        OrvoHalSdError error;
    } cases[] = {
        {0, OrvoHalSdErrorNone},         {0x1, OrvoHalSdErrorOther},       {0x2, OrvoHalSdErrorDataCrcFail},
        {0x4, OrvoHalSdErrorOther},      {0x8, OrvoHalSdErrorDataTimeout}, {0x10, OrvoHalSdErrorTxUnderrun},
        {0x20, OrvoHalSdErrorRxOverrun}, {0x40000000, OrvoHalSdErrorDma},  {0x80000000, OrvoHalSdErrorTimeout},
        {0x6, OrvoHalSdErrorOther},
    };
    for(const auto& c : cases) EXPECT_EQ(translate_sd_error(c.bits), c.error) << c.bits;
}

TEST(CardModel, UnreadableModelIsKeptAside) {
    orvo_test::runtime_init();
    std::string tmpl = quilbex_test::temp_path("card_test_XXXXXX");
    const std::string dir = mkdtemp(tmpl.data());
    // The broken file has to be there before the card is opened. Opening still succeeds: the text
    // is kept under a new name and a freshly formatted card takes its place.
    write_file(dir + "/card.json", "{ not json");
    sim_card_set_assets_bundle_dir("");
    ASSERT_TRUE(sim_card_open(dir.c_str()));
    EXPECT_EQ(read_file(dir + "/card.json.bad"), "{ not json");
    EXPECT_EQ(sim_card_volume_fs_type(1), SimCardFsExFat);
    sim_card_close();
    fs::remove_all(dir);
}

TEST(CardModel, AssetBundleIsInstalledAndANewerOneRefreshesOnlyTheAssets) {
    orvo_test::runtime_init();
    std::string tmpl = quilbex_test::temp_path("card_test_XXXXXX");
    const std::string dir = mkdtemp(tmpl.data());
    // The bundle and the device folder share one temporary folder, so a single remove_all clears
    // both.
    const std::string bundle = dir + "/bundle";
    write_file(bundle + "/fonts/a.font", "A1");
    write_file(bundle + "/old.txt", "stale");
    sim_card_set_assets_bundle_dir(bundle.c_str());
    ASSERT_TRUE(sim_card_open((dir + "/device").c_str()));
    EXPECT_EQ(read_file(dir + "/device/card/ext/apps_assets/fonts/a.font"), "A1");
    // This file lies outside apps_assets and stands for the user's data, which the refresh must
    // leave alone.
    write_file(dir + "/device/card/ext/apps_data/kivo/state.json", "data");
    sim_card_close();

    fs::remove(bundle + "/old.txt");
    // The new text has 9 bytes instead of 2, so the file differs in size as well as content, even
    // if the time stamps were alike.
    write_file(bundle + "/fonts/a.font", "A2-longer");
    ASSERT_TRUE(sim_card_open((dir + "/device").c_str()));
    EXPECT_EQ(read_file(dir + "/device/card/ext/apps_assets/fonts/a.font"), "A2-longer");
    // A file dropped from the bundle must vanish from the card too, so the refresh replaces the
    // folder and does not merge into it.
    EXPECT_FALSE(fs::exists(dir + "/device/card/ext/apps_assets/old.txt"));
    EXPECT_EQ(read_file(dir + "/device/card/ext/apps_data/kivo/state.json"), "data");
    sim_card_close();
    sim_card_set_assets_bundle_dir("");
    fs::remove_all(dir);
}

// A bundle of nested folders (one of them empty) arrives whole; a bundle that cannot be copied (a
// FIFO among its files) leaves the assets already installed, and no half-made copy.
TEST(CardModel, AWholeBundleTreeArrivesAndAFailedCopyKeepsTheInstalledAssets) {
    orvo_test::runtime_init();
    std::string tmpl = quilbex_test::temp_path("card_test_XXXXXX");
    const std::string dir = mkdtemp(tmpl.data());
    const std::string bundle = dir + "/bundle";
    const std::string assets = dir + "/device/card/ext/apps_assets";
    std::vector<std::string> files;
    // Four folders with eight files each give 32 files, nested up to three levels deep.
    for(const char* folder : {"a", "a/b", "a/b/c", "f"}) {
        for(int i = 0; i < 8; i++) files.push_back(std::string(folder) + "/" + std::to_string(i) + ".bin");
    }
    // Each file holds its own path, so one that lands in the wrong place is noticed.
    for(const std::string& f : files) write_file(bundle + "/" + f, "content of " + f);
    // write_file() makes only folders that get a file, so the empty one is created separately.
    fs::create_directories(bundle + "/e");
    sim_card_set_assets_bundle_dir(bundle.c_str());
    ASSERT_TRUE(sim_card_open((dir + "/device").c_str()));
    for(const std::string& f : files) EXPECT_EQ(read_file(assets + "/" + f), "content of " + f) << f;
    EXPECT_TRUE(fs::is_directory(assets + "/e"));
    sim_card_close();

    // A changed file gives the bundle something new to install. It also tells a partial update
    // from none: if files were replaced one by one, the new text could show up on the card.
    write_file(bundle + "/a/b/c/0.bin", "a newer content");
    ASSERT_EQ(mkfifo((bundle + "/a/b/pipe").c_str(), 0644), 0);
    // Opening succeeds although the bundle cannot be copied; a failed refresh does not cost the
    // user the card.
    ASSERT_TRUE(sim_card_open((dir + "/device").c_str()));
    EXPECT_EQ(read_file(assets + "/a/b/c/0.bin"), "content of a/b/c/0.bin");
    EXPECT_FALSE(fs::exists(dir + "/device/card/ext/.apps_assets.new"));
    sim_card_close();
    sim_card_set_assets_bundle_dir("");
    fs::remove_all(dir);
}

} // namespace
