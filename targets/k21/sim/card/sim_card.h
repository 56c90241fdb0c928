// SD card model: the card that sits on the board's SDMMC1 slot.
//
// The card is the device folder's `card/` with one host folder per volume (`card/bkp`, `card/ext`)
// and `card.json`: geometry, CID, the MBR partition table and, per volume, the file-system type,
// cluster size and label. Raw blocks other than the MBR live in a sparse image `card/blocks.img`.
// Faults can be injected for tests (dead card, failing or short writes, full card, failing rename).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_CARD_BLOCK_SIZE 512u
#define SIM_CARD_VOLUMES 2u // 0: "/bkp" (partition 1), 1: "/ext" (partition 2)

/** File-system type of a volume (values as the file-system layer reports them; 0 = none). */
typedef enum {
    SimCardFsNone = 0,
    SimCardFsFat12 = 1,
    SimCardFsFat16 = 2,
    SimCardFsFat32 = 3,
    SimCardFsExFat = 4,
} SimCardFsType;

/** Card identification (CID, SD layout). */
typedef struct {
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SimCardCid;

/** One MBR entry (0 sectors: no partition). */
typedef struct {
    uint32_t start_sector;
    uint32_t sector_count;
    uint8_t system_type;
} SimCardPartition;

/** Injected faults (bit mask). */
typedef enum {
    SimCardFaultNone = 0,
    SimCardFaultDead = 1 << 0, /**< the card answers nothing: bring-up and every access fail */
    SimCardFaultWriteFail = 1 << 1, /**< every write fails with a disk error, nothing is written */
    SimCardFaultShortWrite = 1 << 2, /**< writes store only half of what they are given */
    SimCardFaultFull = 1 << 3, /**< no free cluster is left */
    SimCardFaultRenameFail = 1 << 4, /**< renames fail with a disk error */
    SimCardFaultNoProtocol = 1 << 5, /**< the card takes the reset but answers neither the MMC nor the SD sequence */
    SimCardFaultCommandCrc = 1 << 6, /**< the identification response (CMD2) arrives with a CRC error */
} SimCardFault;

/** What sits in the slot: an SD card (the factory's) or an eMMC-like MMC card (tests). */
typedef enum {
    SimCardKindSd = 0,
    SimCardKindMmc = 1,
} SimCardKind;

/** Opens the card of a device folder; a missing card is made as the factory does (partitioned,
 * both volumes formatted, the asset bundle installed). A newer asset bundle replaces the card's
 * assets, leaving everything else alone. Calling it again re-opens (tests). */
bool sim_card_open(const char* device_dir);
/** Opens the card of the board's device folder if it is not open yet; waits for an opening begun by
 * sim_card_open_early. */
bool sim_card_ensure_open(void);
/** Begins opening the card of the board's device folder on a host thread of its own, so that it
 * goes on while the board starts (on the board the card is simply in its slot). */
void sim_card_open_early(void);
void sim_card_close(void);
bool sim_card_is_open(void);

/** Factory geometry of a new card: set before sim_card_open creates one (tests). 0: default. */
void sim_card_set_new_card_blocks(uint32_t block_count);
/** The asset bundle folder installed on the card (default: the built bundle). "" disables. */
void sim_card_set_assets_bundle_dir(const char* dir);
/** The factory files copied to the backup volume of a new card (default: the built backup bundle,
 * with the battery calibration). "" disables. */
void sim_card_set_backup_bundle_dir(const char* dir);

uint32_t sim_card_block_count(void);
void sim_card_get_cid(SimCardCid* cid);
SimCardKind sim_card_kind(void);
/** Kind of a new card: set before sim_card_open creates one (tests); kept in card.json. */
void sim_card_set_new_card_kind(SimCardKind kind);

// ---- The card's command interface (what the SDMMC peripheral exchanges with it) ----
//
// The card answers the MMC and SD bring-up commands as a card does: CMD0 resets it, an SD card
// does not answer CMD1 and an MMC card does not answer CMD8 as SD's interface condition nor
// CMD55/ACMD41; CID and CSD describe the card of card.json (the CSD's capacity gives its block
// count), and the state machine goes idle → ready → identification → stand-by → transfer. The
// card answers nothing until its supply has been on for SIM_CARD_SUPPLY_RAMP_US. Block transfers
// go through sim_card_read_blocks / sim_card_write_blocks.

#define SIM_CARD_SUPPLY_RAMP_US 100000u

typedef enum {
    SimCardAnswerOk = 0,
    SimCardAnswerNone = 1, /**< no response: the host's response time-out */
    SimCardAnswerCrcError = 2, /**< a response with a wrong CRC */
} SimCardAnswer;

/** Switches the card's supply on (again): the card starts from its power-up state. */
void sim_card_power_on(void);
/** One command; `response` gets the response words (R2: four words, most significant first;
 * other responses: word 0). After CMD55 the next command is an application command. */
SimCardAnswer sim_card_command(uint8_t index, uint32_t argument, uint32_t response[4]);
/** The data block the last command put on the bus (EXT_CSD, SD status, SCR); bytes copied. */
size_t sim_card_read_data(uint8_t* data, size_t size);

/** Host folder of a volume ("" when the card is not open). */
const char* sim_card_volume_dir(uint8_t volume);
/** The card's own folder (`card/`). */
const char* sim_card_dir(void);

SimCardPartition sim_card_get_partition(uint8_t index); // index 0..3
/** Lays out the partitions of a size list as an MBR does: whole cylinders of 63 sectors x heads
 * (16, doubled while there would be more than 1024 cylinders, at most 255), the first partition
 * starting at sector 63, sizes rounded down to whole cylinders. False when the list does not fit. */
bool sim_card_layout_partitions(uint32_t block_count, const uint32_t sizes[4], SimCardPartition out[4]);
/** Rewrites the partition table (4 entries) and saves the model. */
void sim_card_set_partitions(const SimCardPartition partitions[4]);

/** Per-volume file-system state. */
SimCardFsType sim_card_volume_fs_type(uint8_t volume);
uint16_t sim_card_volume_cluster_sectors(uint8_t volume);
const char* sim_card_volume_label(uint8_t volume);
uint32_t sim_card_volume_serial(uint8_t volume);
void sim_card_volume_set_label(uint8_t volume, const char* label);
/** Records a fresh file system on the volume (its folder is emptied by the caller). */
void sim_card_volume_set_fs(uint8_t volume, SimCardFsType type, uint16_t cluster_sectors);

/** Fault injection. */
void sim_card_set_faults(uint32_t faults);
uint32_t sim_card_get_faults(void);

/** Raw blocks: the MBR at block 0 is made from (and parsed into) the partition table. */
bool sim_card_read_blocks(uint8_t* data, uint32_t address, uint32_t count);
bool sim_card_write_blocks(const uint8_t* data, uint32_t address, uint32_t count);

#ifdef __cplusplus
}
#endif
