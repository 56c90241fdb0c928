// Path rules of the storage service: canonical form, aliases and volumes.
#include <gtest/gtest.h>

#include <core/log_test_support.h>

#include "storage_internal.h"

namespace {

// Table-driven tests of the pure path functions, which need no running service. The first test
// sends each row through canonicalizing, then aliasing, then the volume lookup, and compares the
// text and volume at the end. The second pins the texts for error codes, filesystem types and
// volume states, with an unknown code in each group. The third folds spellings that name one file
// and expects a single form.
struct PathCase {
    const char* input;
    const char* resolved; // nullptr: refused
    // Compared only for rows that resolve; in refused rows it is a filler.
    StorageType volume;
};

TEST(StoragePaths, CanonicalFormAliasesAndVolumes) {
    orvo_test::runtime_init();
    const PathCase cases[] = {
        {"/ext", "/ext", ST_EXT},
        {"/ext/", "/ext", ST_EXT},
        {"/ext//a///b/", "/ext/a/b", ST_EXT},
        {"/ext/./a/.", "/ext/a", ST_EXT},
        {"/bkp/x", "/bkp/x", ST_BKP},
        {"/extra/x", "/extra/x", ST_MAX},
        {"/EXT/x", "/EXT/x", ST_MAX},
        {"/", "/", ST_MAX},
        {"//ext/a", "/ext/a", ST_EXT},
        {"/data", "/ext/apps_data/kivo", ST_EXT},
        {"/data/state.json", "/ext/apps_data/kivo/state.json", ST_EXT},
        {"/data//state.json", "/ext/apps_data/kivo/state.json", ST_EXT},
        {"/database", "/database", ST_MAX}, // "/data" only as a whole segment
        {"/assets/x", "/ext/apps_assets/kivo/x", ST_EXT},
        {"/assetsx", "/assetsx", ST_MAX},
        {"/./data/x", "/ext/apps_data/kivo/x", ST_EXT}, // canonical before the alias
        {"/ext/../bkp/x", nullptr, ST_MAX},
        {"/data/../../bkp", nullptr, ST_MAX},
        {"/ext/a/..", nullptr, ST_MAX},
        {"ext/a", nullptr, ST_MAX},
        {"", nullptr, ST_MAX},
    };
    // Trace of one row: "/data//state.json" loses the doubled slash, "/data" becomes
    // "/ext/apps_data/kivo", and the result lies on ST_EXT.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.input);
        OrvoString* path = orvo_string_alloc();
        const bool ok = storage_canonicalize_path(c.input, path);
        if(!c.resolved) {
            EXPECT_FALSE(ok);
        } else {
            ASSERT_TRUE(ok);
            // The alias step runs on the canonical text, as it matches "/data" and "/assets" as
            // leading segments. Paths without such a segment must come out unchanged, "/database"
            // among them.
            storage_alias_path(path, "kivo");
            EXPECT_STREQ(orvo_string_get_cstr(path), c.resolved);
            EXPECT_EQ(storage_get_type_by_path(orvo_string_get_cstr(path)), c.volume);
        }
        orvo_string_free(path);
    }
}

TEST(StoragePaths, ErrorAndTypeTexts) {
    const struct {
        FS_Error error;
        const char* text;
    } errors[] = {
        {FSE_OK, "OK"},
        {FSE_NOT_READY, "filesystem not ready"},
        {FSE_EXIST, "file/dir already exist"},
        {FSE_NOT_EXIST, "file/dir not exist"},
        {FSE_INVALID_PARAMETER, "invalid parameter"},
        {FSE_DENIED, "access denied"},
        {FSE_INVALID_NAME, "invalid name/path"},
        {FSE_INTERNAL, "internal error"},
        {FSE_NOT_IMPLEMENTED, "function not implemented"},
        {FSE_ALREADY_OPEN, "file is already open"},
        {42, "unknown error"},
    };
    // The last row, 42, stands for codes outside the known set: the lookup must still return a
    // printable text.
    for(const auto& e : errors) EXPECT_STREQ(storage_error_get_desc(e.error), e.text);
    EXPECT_STREQ(sd_api_get_fs_type_text(FST_EXFAT), "EXFAT");
    EXPECT_STREQ(sd_api_get_fs_type_text(FST_FAT32), "FAT32");
    EXPECT_STREQ(sd_api_get_fs_type_text(9), "UNKNOWN");
    EXPECT_STREQ(storage_data_status_text(StorageStatusNoFS), "no filesystem");
    EXPECT_STREQ(storage_data_status_text(77), "unknown");
}

// Names as the card tells them apart: one folded form for every spelling of the same file.
TEST(StoragePaths, FoldedFormNamesTheSameFileOnce) {
    orvo_test::runtime_init();
    const std::pair<const char*, const char*> cases[] = {
        {"/ext/apps_data/tokens/access.json", "/ext/apps_data/tokens/access.json"},
        {"/EXT/Apps_Data/TOKENS/Access.JSON", "/ext/apps_data/tokens/access.json"},
        {"/ext/apps_data/tokens./access.json", "/ext/apps_data/tokens/access.json"},
        {"/ext/apps_data/tokens . /access.json", "/ext/apps_data/tokens/access.json"},
        {"/ext\\apps_data\\tokens", "/ext/apps_data/tokens"},
        {"//ext///a/", "/ext/a"},
        {"/ext/.sys_update.txt", "/ext/.sys_update.txt"},
        {"/", "/"},
        {"", "/"},
    };
    // One string serves all rows, so folding must replace the old contents; a leftover from the
    // previous row would fail the comparison.
    OrvoString* out = orvo_string_alloc();
    for(const auto& [path, folded] : cases) {
        // Case is lowered, backslashes count as separators, and dots or spaces at the end of a
        // segment go: "tokens . " becomes "tokens". A leading dot, as in ".sys_update.txt", is
        // part of the name and stays.
        storage_path_fold(path, out);
        EXPECT_STREQ(orvo_string_get_cstr(out), folded) << path;
    }
    orvo_string_free(out);
}

} // namespace
