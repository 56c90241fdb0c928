// The API token store over the storage client API's host-folder stand-in: minting, listing,
// checking and revoking; what the file holds; a bad entry skipped; an unreadable file kept aside;
// the cap; and a revocation that is on the card at once.
#include "api_tokens.h"

#include <storage_test_fixture.h>

#include <core/record.h>
#include <orvo_hal.h>
#include <orvo_hal_random.h>
#include <orvo_hal_rtc.h>
#include <sim_board.h>

#include <cjson/cJSON.h>

#include <mutex>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

struct Seen {
    std::vector<std::string> tokens, short_ids, owners;
};

void remember(const ApiTokensEntry* e, void* c) {
    auto* s = static_cast<Seen*>(c);
    if(e->type == ApiApiTokensEntryTypeFull) s->tokens.push_back(e->full_token);
    s->short_ids.push_back(e->short_id);
    s->owners.push_back(e->owner);
}

class ApiTokensTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        storage_test::StorageTest::SetUp();
        static std::once_flag once;
        std::call_once(once, [] {
            static std::string dir = quilbex_test::temp_path("api_tokens_board_XXXXXX");
            sim_board_init(mkdtemp(dir.data()), 0, nullptr);
            orvo_hal_init_early();
            orvo_hal_rtc_init();
            orvo_hal_random_init();
        });
    }
    std::string mint(ApiTokens* t, const char* owner) {
        Seen s;
        EXPECT_TRUE(api_tokens_mint(t, owner, remember, &s));
        return s.tokens.empty() ? "" : s.tokens[0];
    }
    cJSON* file() {
        return cJSON_Parse(get(API_TOKENS_PATH).c_str());
    }
};

TEST_F(ApiTokensTest, MintListCheckRevoke) {
    ApiTokens* t = api_tokens_alloc();
    const std::string token = mint(t, "");
    ASSERT_EQ(token.size(), 32u);
    for(char c : token) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << token;
    const std::string second = mint(t, "laptop");
    Seen listed;
    api_tokens_list(t, remember, &listed);
    EXPECT_TRUE(listed.tokens.empty()); // the plain value is never shown again
    EXPECT_EQ(listed.short_ids, (std::vector<std::string>{token.substr(0, 8), second.substr(0, 8)}));
    EXPECT_EQ(listed.owners, (std::vector<std::string>{"", "laptop"}));

    // Only the digest is on the card, written at once
    const std::string text = get(API_TOKENS_PATH);
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_NE(text.find(token.substr(0, 8) + "..." + token.substr(26)), std::string::npos) << text;

    EXPECT_TRUE(api_tokens_validate_and_record_usage(t, token.c_str()));
    EXPECT_FALSE(
        api_tokens_validate_and_record_usage(t, "A" + token.substr(1) == token ? "B" : ("A" + token.substr(1)).c_str()));
    EXPECT_FALSE(api_tokens_revoke(t, "nothing!"));
    EXPECT_TRUE(api_tokens_revoke(t, token.substr(0, 8).c_str()));
    EXPECT_FALSE(api_tokens_validate_and_record_usage(t, token.c_str()));
    // The revocation is in the file before any flush
    EXPECT_EQ(get(API_TOKENS_PATH).find(token.substr(0, 8)), std::string::npos);
    api_tokens_reset_all(t);
    cJSON* root = file();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "tokens")), 0);
    cJSON_Delete(root);
}

TEST_F(ApiTokensTest, UseIsStampedAndFlushedAndSurvivesARestart) {
    ApiTokens* t = api_tokens_alloc();
    const std::string token = mint(t, "ci");
    EXPECT_NE(get(API_TOKENS_PATH).find("\"last_used_at\":\t\"0\""), std::string::npos);
    ASSERT_TRUE(api_tokens_validate_and_record_usage(t, token.c_str()));
    api_tokens_flush(t);
    EXPECT_EQ(get(API_TOKENS_PATH).find("\"last_used_at\":\t\"0\""), std::string::npos) << get(API_TOKENS_PATH);
    // A store started on the same card knows the token
    ApiTokens* again = api_tokens_alloc();
    EXPECT_TRUE(api_tokens_validate_and_record_usage(again, token.c_str()));
}

TEST_F(ApiTokensTest, ABadEntryIsSkippedAndTheOthersStay) {
    ApiTokens* t = api_tokens_alloc();
    const std::string good = mint(t, "good");
    cJSON* root = file();
    cJSON* array = cJSON_GetObjectItem(root, "tokens");
    cJSON* bad = cJSON_Duplicate(cJSON_GetArrayItem(array, 0), true);
    cJSON_DeleteItemFromObject(bad, "owner");
    cJSON_InsertItemInArray(array, 0, bad);
    cJSON* number = cJSON_Duplicate(cJSON_GetArrayItem(array, 1), true);
    cJSON_ReplaceItemInObject(number, "created_at", cJSON_CreateString("abc"));
    cJSON_ReplaceItemInObject(number, "short_id", cJSON_CreateString("second"));
    cJSON_AddItemToArray(array, number);
    char* text = cJSON_Print(root);
    put(API_TOKENS_PATH, text);
    cJSON_free(text);
    cJSON_Delete(root);
    clear_log();
    ApiTokens* loaded = api_tokens_alloc();
    EXPECT_NE(log().find("'tokens[i].owner' must be a string"), std::string::npos) << log();
    EXPECT_TRUE(api_tokens_validate_and_record_usage(loaded, good.c_str()));
    Seen listed;
    api_tokens_list(loaded, remember, &listed);
    EXPECT_EQ(listed.short_ids, (std::vector<std::string>{good.substr(0, 8), "second"}));
}

TEST_F(ApiTokensTest, AnUnreadableFileIsKeptAsideNotOverwritten) {
    put(API_TOKENS_PATH, "{ this is not json");
    ApiTokens* t = api_tokens_alloc();
    EXPECT_TRUE(exists(std::string(API_TOKENS_PATH) + ".bad"));
    EXPECT_EQ(get(std::string(API_TOKENS_PATH) + ".bad"), "{ this is not json");
    mint(t, "new");
    cJSON* root = file();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "tokens")), 1);
    cJSON_Delete(root);
    // A "tokens" member of another kind is no damage: an empty store, the file stays
    put(API_TOKENS_PATH, "{\"tokens\":{}}");
    clear_log();
    api_tokens_alloc();
    EXPECT_NE(log().find("'tokens' must be an array"), std::string::npos) << log();
}

TEST_F(ApiTokensTest, MintingStopsAtTheCap) {
    ApiTokens* t = api_tokens_alloc();
    for(unsigned i = 0; i < API_TOKENS_MAX; i++) ASSERT_FALSE(mint(t, "x").empty()) << i;
    Seen s;
    EXPECT_FALSE(api_tokens_mint(t, "one too many", remember, &s));
    EXPECT_TRUE(s.tokens.empty());
}

} // namespace

namespace {

// Owners whose JSON escaping is six times their length: the store stops minting before its file
// would pass what a start reads back, with room for every last-use stamp, and a restart after
// every token was used keeps all of them.
TEST_F(ApiTokensTest, MintingStopsBeforeTheFilePassesTheReadCap) {
    ApiTokens* t = api_tokens_alloc();
    const std::string owner(64, '\x01');
    std::vector<std::string> tokens;
    for(unsigned i = 0; i < API_TOKENS_MAX; i++) {
        Seen s;
        if(!api_tokens_mint(t, owner.c_str(), remember, &s)) {
            EXPECT_TRUE(s.tokens.empty()); // nothing shown for a refused mint
            break;
        }
        tokens.push_back(s.tokens.at(0));
    }
    ASSERT_GT(tokens.size(), 1u);
    ASSERT_LT(tokens.size(), API_TOKENS_MAX);
    EXPECT_LE(get(API_TOKENS_PATH).size(), API_TOKENS_FILE_MAX);
    for(const std::string& token : tokens) ASSERT_TRUE(api_tokens_validate_and_record_usage(t, token.c_str()));
    api_tokens_flush(t);
    EXPECT_LE(get(API_TOKENS_PATH).size(), API_TOKENS_FILE_MAX);
    ApiTokens* again = api_tokens_alloc();
    for(const std::string& token : tokens) EXPECT_TRUE(api_tokens_validate_and_record_usage(again, token.c_str()));
    Seen listed;
    api_tokens_list(again, remember, &listed);
    EXPECT_EQ(listed.short_ids.size(), tokens.size());
}

} // namespace
