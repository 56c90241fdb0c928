// API token store: long-lived tokens for the local API. A token's plain value is handed to its
// minter once and never kept; the store holds its SHA-256 digest, lists, revokes and checks tokens
// and keeps its table in "/ext/apps_data/tokens/access.json". Published as the record "api_tokens".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_API_TOKENS "api_tokens"
#define API_TOKENS_DIR "/ext/apps_data/tokens"
#define API_TOKENS_PATH "/ext/apps_data/tokens/access.json"
#define API_TOKENS_FILE_MAX 32768U
#define API_TOKENS_FLUSH_MS 30000U
/** At most this many tokens: minting beyond it is refused. */
#define API_TOKENS_MAX 64U
#define API_TOKEN_LENGTH 32U
/** Longest owner name in bytes that the API accepts at minting. */
#define API_TOKENS_OWNER_MAX 64U

typedef enum : uint8_t {
    ApiApiTokensEntryTypeHashed = 0,
    ApiApiTokensEntryTypeFull = 1,
} ApiApiTokensEntryType;

typedef struct {
    ApiApiTokensEntryType type;
    char* short_id;
    char* display_id;
    char* owner;
    union {
        const char* full_token; /**< Full: the plain token (only during the mint callback) */
        char* token_hash; /**< Hashed: SHA-256 of the token, 64 lower-case hex digits */
    };
    int64_t created_at; /**< ms since the Unix epoch */
    int64_t last_used_at; /**< ms since the Unix epoch, 0 = never */
} ApiTokensEntry;

typedef struct ApiTokens ApiTokens;

typedef void (*ApiTokenInfoCallback)(const ApiTokensEntry* entry, void* context);

/** Start hook: creates the store and publishes "api_tokens". */
void api_tokens_start(void);
ApiTokens* api_tokens_alloc(void);

/** Creates a token for `owner` and calls `callback` once with it (type Full) before returning.
 * False (callback not called) when the store is full, or when the file would grow past
 * API_TOKENS_FILE_MAX (counting room for every last-use stamp), which it could not read back. */
bool api_tokens_mint(ApiTokens* tokens, const char* owner, ApiTokenInfoCallback callback, void* context);
void api_tokens_list(ApiTokens* tokens, ApiTokenInfoCallback callback, void* context);
/** Removes the first entry with that short id (written at once); false when none. */
bool api_tokens_revoke(ApiTokens* tokens, const char* short_id);
/** Removes every entry (written at once). */
void api_tokens_reset_all(ApiTokens* tokens);
/** True when the token belongs to an entry, whose last use is then stamped. */
bool api_tokens_validate_and_record_usage(ApiTokens* tokens, const char* token);

/** Writes the table now if it changed (the flush timer's work; tests). */
void api_tokens_flush(ApiTokens* tokens);

#ifdef __cplusplus
}
#endif
